// Script commands in the running launcher, driven headless through the snapshot protocol:
// rows, argument and output views, scripts that misbehave, and the clean-up of script
// processes that a crashed or renewed launcher left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "core/files.h"
#include "harness/sandbox.h"
#include "modules/scripts/scripts.h"

namespace {

using Lines = std::vector<std::string>;

Lines lines(const std::string& dump) {
  Lines out;
  std::istringstream in(dump);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

bool has(const Lines& ls, const std::string& line) {
  return std::find(ls.begin(), ls.end(), line) != ls.end();
}

std::string hint(const Lines& ls) {
  return !ls.empty() && ls.back().rfind("= ", 0) == 0 ? ls.back().substr(2) : "";
}

bool alive(pid_t pid) {
  std::string stat = ksReadFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

pid_t pidIn(const Sandbox& sb, const std::string& rel) {
  waitFor([&] { return sb.read(rel).size() > 1; });
  std::string t = sb.read(rel);
  return t.empty() ? -1 : std::stoi(t);
}

struct Gui {
  Sandbox sb;
  Gui() {
    sb.write("data/login-path.txt", "/usr/local/bin:/usr/bin:/bin");
    sb.write("config/kestrun/config", "scripts.timeout = 2\n");
    sb.env["KS_SCRIPTS_LOG"] = sb.path("scripts.log");
  }
  void script(const std::string& rel, const std::vector<std::string>& meta,
              const std::string& body) const {
    std::string text = "#!/bin/sh\n";
    for (const std::string& m : meta) text += "# @raycast." + m + "\n";
    sb.write("config/kestrun/scripts/" + rel, text + body + "\n");
    chmod(sb.path("config/kestrun/scripts/" + rel).c_str(), 0755);
  }
  std::string log() const { return sb.read("scripts.log"); }
};

// Snapshots until the dump satisfies cond; returns the last dump.
Lines until(Launcher& l, const std::function<bool(const Lines&)>& cond, double seconds = 30) {
  Lines last;
  waitFor(
      [&] {
        last = lines(l.snapshot("@same|nopng"));
        return cond(last);
      },
      seconds);
  return last;
}

TEST(ScriptsGui, RowsArgumentsAndACompactResult) {
  Gui g;
  g.script("greet.sh",
           {"title Greet", "icon 👋", R"(argument1 {"type":"text","placeholder":"name"})"},
           "echo \"Hello $1\"");
  g.script("secret.sh", {"title Secret", R"(argument1 {"type":"password"})"}, "echo ok");
  Launcher l(g.sb);
  ASSERT_TRUE(l.alive());
  Lines rows = lines(l.snapshot("greet|nopng"));
  EXPECT_TRUE(has(rows, "> Greet | Script Command {scripts.greet.sh}"))
      << l.snapshot("@same|nopng");

  Lines arg = lines(l.snapshot("greet|enter|nopng"));
  EXPECT_EQ(arg[0], "?  [name]");
  EXPECT_EQ(arg[1], "# Greet");
  EXPECT_EQ(arg[2], "> Type the name | name");
  EXPECT_EQ(hint(arg), "Argument");
  EXPECT_EQ(hint(lines(l.snapshot("@same|enter|nopng"))), "name is required");
  Lines typed = lines(l.snapshot("@same|q=Bob|nopng"));
  EXPECT_EQ(typed[2], "> Bob | name");
  l.snapshot("@same|enter|nopng");
  Lines done = until(l, [](const Lines& d) { return hint(d) == "Finished"; });
  EXPECT_EQ(done[0], "?  [Greet]");
  EXPECT_EQ(done[1], "# Greet");
  EXPECT_EQ(done[2], "> Hello Bob");

  // Title, space, value: straight to the run.
  Lines one = lines(l.snapshot("greet Ann Lee|nopng"));
  EXPECT_TRUE(has(one, "> Greet | Ann Lee {scripts.greet.sh}"));
  l.snapshot("greet Ann Lee|enter|nopng");
  EXPECT_EQ(until(l, [](const Lines& d) { return hint(d) == "Finished"; })[2], "> Hello Ann Lee");

  // A hidden argument is typed hidden.
  Lines pw = lines(l.snapshot("secret|enter|q=hunter2|nopng"));
  EXPECT_EQ(pw[0], "? ••••••• [Argument 1]");
  EXPECT_EQ(pw[2], "> ••••••• | Argument 1");
  EXPECT_NE(g.log().find("run greet.sh compact\nexit greet.sh 0\n"), std::string::npos);
}

TEST(ScriptsGui, ConfirmationRunsOnALaterReturn) {
  Gui g;
  g.script("confirm.sh", {"title Confirm Me", "needsConfirmation true"}, "echo confirmed");
  Launcher l(g.sb);
  Lines c = lines(l.snapshot("|cmd=scripts.confirm.sh|nopng"));
  EXPECT_EQ(c[0], "?  [↩ to confirm, esc to cancel]");
  EXPECT_EQ(c[1], "# Confirm Me?");
  EXPECT_EQ(c[2], "> Confirm Me | Script Command");
  EXPECT_EQ(hint(c), "↩ Run Confirm Me   esc Cancel");
  // Return within 0.3 s of the view opening is ignored (checked with a clock of its own in
  // the unit tests); a later one runs the script.
  ASSERT_TRUE(waitFor([&] {
    Lines d = lines(l.snapshot("@same|enter|nopng"));
    return d.size() > 1 && d[1] == "# Confirm Me";
  }));
  EXPECT_EQ(until(l, [](const Lines& d) { return hint(d) == "Finished"; })[2], "> confirmed");
  // Escape on the confirmation view runs nothing.
  l.snapshot("|cmd=scripts.confirm.sh|esc|nopng");
  std::string log = g.log();
  size_t runs = 0;
  for (size_t at = log.find("run confirm.sh"); at != std::string::npos;
       at = log.find("run confirm.sh", at + 1)) {
    ++runs;
  }
  EXPECT_EQ(runs, 1u);
}

TEST(ScriptsGui, ANeverEndingScriptAfterEscapeEndsAtTheTimeout) {
  Gui g;
  g.script("forever.sh", {"title Forever"},
           "sleep 300 & echo $! > " + g.sb.path("child") + "; echo $$ > " + g.sb.path("self") +
               "; sleep 300");
  Launcher l(g.sb);
  Lines running = lines(l.snapshot("forever|enter|nopng"));
  EXPECT_EQ(running[2], "> Running…");
  EXPECT_EQ(hint(running), "Running…");
  pid_t self = pidIn(g.sb, "self"), child = pidIn(g.sb, "child");
  ASSERT_GT(self, 0);
  EXPECT_TRUE(waitFor([&] { return g.sb.exists("data/running"); }));
  // Escape leaves the view; the launcher goes on answering while the script runs.
  Lines back = lines(l.snapshot("@same|esc|nopng"));
  EXPECT_EQ(back[0], "?  [Search for apps and conversions…]");
  EXPECT_TRUE(
      has(lines(l.snapshot("forever|nopng")), "> Forever | Script Command {scripts.forever.sh}"));
  // At the timeout the script and what it started end, and nothing reopens.
  EXPECT_TRUE(waitFor([&] { return !alive(self) && !alive(child); }, 30));
  EXPECT_TRUE(waitFor([&] { return g.log().find("exit forever.sh 137\n") != std::string::npos; }));
  EXPECT_FALSE(g.sb.exists("data/running"));
  EXPECT_EQ(lines(l.snapshot("@same|nopng"))[1], "# Results");
}

TEST(ScriptsGui, OutputFloodForkedChildAndFailure) {
  Gui g;
  g.script("flood.sh", {"title Flood", "mode fullOutput"},
           "yes 0123456789abcdef | head -c 104857600");
  g.script("fork.sh", {"title Fork"},
           "sleep 300 & echo $! > " + g.sb.path("child") + "; echo started");
  g.script("fail.sh", {"title Fail"}, "echo 'progress'; echo 'no network' >&2; exit 1");
  Launcher l(g.sb);

  l.snapshot("flood|enter|nopng");
  Lines flood = until(
      l, [](const Lines& d) { return hint(d).rfind("Finished", 0) == 0; }, 60);
  std::smatch m;
  std::string h = hint(flood);
  ASSERT_TRUE(
      std::regex_match(h, m, std::regex("Finished · showing the first 2000 of ([0-9]+) lines")))
      << h;
  // Only the first 4 MiB were kept: about 246,700 lines of 17 bytes.
  long shown = std::stol(m[1]);
  EXPECT_GT(shown, 0x3FFFFF / 17);
  EXPECT_LE(shown, (0x3FFFFF + 16384) / 17 + 1);
  EXPECT_EQ(flood[2], "> 0123456789abcdef");
  std::string status = ksReadFile("/proc/" + std::to_string(l.pid()) + "/status").value_or("");
  size_t hwm = status.find("VmHWM:");
  std::cout << "launcher after the flood: "
            << (hwm == std::string::npos ? "?" : status.substr(hwm, status.find('\n', hwm) - hwm))
            << "\n";
  l.snapshot("fork|enter|nopng");
  Lines fork = until(l, [](const Lines& d) { return hint(d) == "Finished"; });
  EXPECT_EQ(fork[2], "> started");
  pid_t child = pidIn(g.sb, "child");
  EXPECT_TRUE(waitFor([&] { return !alive(child); }));

  l.snapshot("fail|enter|nopng");
  Lines fail = until(l, [](const Lines& d) { return hint(d).rfind("Failed", 0) == 0; });
  EXPECT_EQ(fail[2], "> no network");
  EXPECT_EQ(hint(fail), "Failed with exit code 1");
  EXPECT_FALSE(g.sb.exists("data/running"));

  // Copy All of the flood holds no more than was kept (this hides the panel, so it comes last).
  l.snapshot("flood|enter|nopng");
  until(
      l, [](const Lines& d) { return hint(d).rfind("Finished", 0) == 0; }, 60);
  l.snapshot("@same|cmdenter|nopng");
  auto all = g.sb.run({"--run", "scripts", "pb-get"});
  EXPECT_LE(all.out.size(), 0x3FFFFFu + 16384);
  EXPECT_GT(all.out.size(), 0x3FFFFFu - 17);
}

TEST(ScriptsGui, SigtermStopsRunningScripts) {
  Gui g;
  g.script("quiet.sh", {"mode silent"}, "echo $$ > " + g.sb.path("self") + "; sleep 300");
  Launcher l(g.sb);
  l.snapshot("|cmd=scripts.quiet.sh|nopng");
  pid_t self = pidIn(g.sb, "self");
  ASSERT_GT(self, 0);
  ASSERT_TRUE(waitFor([&] { return g.sb.exists("data/running"); }));
  l.stop();
  EXPECT_TRUE(waitFor([&] { return !alive(self); }));
  EXPECT_FALSE(g.sb.exists("data/running"));
}

// An unrelated process in its own group, recorded as if its id had been reused.
pid_t unrelatedProcess() {
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", "exec sleep 300"};
  return *ksSpawn(o);
}

TEST(ScriptsGui, ANewLauncherStopsWhatACrashedOneLeft) {
  Gui g;
  g.script("quiet.sh", {"mode silent"}, "sleep 300 & echo $$ > " + g.sb.path("self") + "; wait");
  pid_t self = -1;
  {
    Launcher crashed(g.sb);
    crashed.snapshot("|cmd=scripts.quiet.sh|nopng");
    self = pidIn(g.sb, "self");
    ASSERT_GT(self, 0);
    ASSERT_TRUE(waitFor([&] { return g.sb.exists("data/running"); }));
    crashed.signal(SIGKILL);
    ASSERT_TRUE(waitFor([&] { return !crashed.alive(); }));
  }
  EXPECT_TRUE(alive(self));  // orphaned, still running
  pid_t other = unrelatedProcess();
  std::string recorded = g.sb.read("data/running");
  ASSERT_EQ(recorded, std::to_string(self) + " " + std::to_string(procInfo(self)->start) + "\n");
  g.sb.write("data/running", recorded + std::to_string(other) + " " +
                                 std::to_string(procInfo(other)->start - 1) + "\n");
  Launcher next(g.sb);
  EXPECT_TRUE(waitFor([&] { return !alive(self); }));
  EXPECT_TRUE(waitFor([&] { return !g.sb.exists("data/running"); }));
  EXPECT_TRUE(alive(other));
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
}

TEST(ScriptsGui, ARenewedLauncherReapsTheScriptItInherited) {
  // The launcher renews itself by replacing its image; a script it started then is a child
  // of the new image. Here a shell starts such a script, records it as the launcher does,
  // and becomes the launcher.
  Gui g;
  pid_t other = unrelatedProcess();
  // (It waits until the script leads a group of its own, as scripts do.)
  std::string wrapper =
      "setsid sleep 300 & p=$!; "
      "while [ \"$(cut -d' ' -f5 /proc/$p/stat)\" != $p ]; do sleep 0.01; done; "
      "echo $p > " +
      g.sb.path("self") +
      "; t=$(cut -d' ' -f22 /proc/$p/stat); hz=$(getconf CLK_TCK); "
      "printf '%s %s\\n%s %s\\n' $p $((t * 1000000 / hz)) " +
      std::to_string(other) + " " + std::to_string(procInfo(other)->start + 10000) + " > " +
      g.sb.path("data/running") + "; exec \"$0\"";
  std::vector<std::string> env = g.sb.environment();
  env.push_back("KS_HEADLESS=1");
  env.push_back("KS_NOHOTKEY=1");
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", wrapper, KESTRUN_BIN};
  o.env = env;
  pid_t launcher = *ksSpawn(o);
  pid_t self = pidIn(g.sb, "self");
  ASSERT_GT(self, 0);
  // Gone entirely: stopped and reaped by the process that inherited it.
  EXPECT_TRUE(waitFor([&] { return !ksExists("/proc/" + std::to_string(self)); }, 30));
  EXPECT_TRUE(waitFor([&] { return !g.sb.exists("data/running"); }));
  EXPECT_TRUE(alive(other));
  EXPECT_NE(g.log().find("start\n"), std::string::npos);
  kill(launcher, SIGTERM);
  waitpid(launcher, nullptr, 0);
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
}

TEST(ScriptsGui, CreateAndRevealInADryRun) {
  Gui g;
  g.sb.env["KS_DRYRUN"] = "1";
  Launcher l(g.sb);
  l.snapshot("|cmd=scripts.@create|nopng");
  std::string made = g.sb.path("config/kestrun/scripts/my-script.sh");
  EXPECT_TRUE(waitFor(
      [&] { return l.stderrText().find("dry-run: open -t " + made + "\n") != std::string::npos; }));
  EXPECT_TRUE(
      has(lines(l.snapshot("my script|nopng")), "> My Script | My Scripts {scripts.my-script.sh}"));
  l.snapshot("|cmd=scripts.@reveal|nopng");
  EXPECT_TRUE(waitFor([&] {
    return l.stderrText().find("dry-run: open " + g.sb.path("config/kestrun/scripts") + "\n") !=
           std::string::npos;
  }));
}

}  // namespace
