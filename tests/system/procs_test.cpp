// Quitting applications and the Kill Process view: a stand-in /proc for the rules, and real
// child processes for reading and signalling.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "env.h"
#include "platform/process.h"

namespace {

// A child process this test started, stopped at the end if still running.
struct Child {
  pid_t pid = -1;
  explicit Child(const std::vector<std::string>& argv) {
    SpawnOptions o;
    o.argv = argv;
    pid = ksSpawn(o).value_or(-1);
  }
  ~Child() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  /// The signal that ended it, once it has ended (0 while it runs).
  int endedBy() {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) != pid) return 0;
    pid = -1;
    return WIFSIGNALED(st) ? WTERMSIG(st) : -1;
  }
};

TEST(SystemQuit, RowsForRunningApps) {
  SysEnv env;
  env.workspace().running = {
      {"Safari", "/apps/org.webkit.Safari.desktop", 100, "org.webkit.Safari"},
      {"Safari", "/apps/org.webkit.Safari.desktop", 101, "org.webkit.Safari"},
      {"XTerm", "", 102, "XTerm"},
      {"", "", 103, "nameless"},
      {"No Id", "", 104, ""},
      {"Safari Helper", "", static_cast<int>(getpid()), "kestrun"},
  };
  auto quitRows = [&](const std::string& q) {
    auto rows = rowsWith(env.rows(q), "system.quit.");
    for (auto& r : rowsWith(env.rows(q), "system.force-quit.")) rows.push_back(r);
    return rows;
  };
  EXPECT_TRUE(quitRows("quit ").empty());
  EXPECT_TRUE(quitRows("quitsaf").empty());

  auto rows = quitRows("quit saf");
  ASSERT_EQ(rows.size(), 1u);  // one row for both processes, none for kestrun itself
  CmdP quit = rows[0];
  EXPECT_EQ(*quit->cid, "system.quit.org.webkit.Safari");
  EXPECT_EQ(quit->title, "Quit Safari");
  EXPECT_EQ(*quit->glyph, "⨯");
  EXPECT_EQ(*quit->type, "System");
  EXPECT_EQ(*quit->verb, "Quit");
  EXPECT_EQ(*quit->altVerb, "Force Quit");
  EXPECT_GT(quit->score, 1000);

  rows = quitRows("force quit saf");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0]->cid, "system.force-quit.org.webkit.Safari");
  EXPECT_EQ(rows[0]->title, "Force Quit Safari");
  EXPECT_EQ(*rows[0]->glyph, "⌧");
  EXPECT_EQ(*rows[0]->verb, "Force Quit");
  EXPECT_FALSE(rows[0]->altVerb);

  EXPECT_EQ(quitRows("close xt").at(0)->title, "Quit XTerm");
  EXPECT_TRUE(quitRows("quit no id").empty());

  quit->run(false);
  quitRows("close xterm").at(0)->run(true);  // ⌘↩ forces
  EXPECT_EQ(env.workspace().log,
            (std::vector<std::string>{"quit org.webkit.Safari 100", "quit org.webkit.Safari 101",
                                      "force-quit XTerm 102"}));
  EXPECT_EQ(env.calls, (std::vector<std::string>{"hide", "hide"}));

  // kestrun never quits itself, even when asked by its id.
  quitApp("kestrun", true);
  EXPECT_EQ(env.workspace().log.size(), 3u);

  env.dryRun(true);
  quitApp("org.webkit.Safari", false);
  quitApp("XTerm", true);
  EXPECT_EQ(env.dryLog(),
            "system.quit.org.webkit.Safari\tterminate org.webkit.Safari\n"
            "system.force-quit.XTerm\tforceTerminate XTerm\n");
  EXPECT_EQ(env.workspace().log.size(), 3u);
}

// A stand-in /proc: processes with chosen owners, times and sizes.
class KillFixture : public ::testing::Test {
 protected:
  SysEnv env;
  const long hz = sysconf(_SC_CLK_TCK);
  const long pageKiB = sysconf(_SC_PAGESIZE) / 1024;
  const uint32_t me = getuid();
  // Another user with a name, and a user id nobody has.
  const uint32_t other = getuid() == 0 ? 65534 : 0;
  const uint32_t nameless = 3999999;

  void SetUp() override { env.sb.write("root/proc/uptime", "1000.00 1500.00\n"); }

  // cpuSeconds of CPU over a life that began at startSecond; rss in KiB.
  void proc(int pid, const std::string& comm, uint32_t uid, long startSecond, long cpuSeconds,
            long rssKiB, char state = 'S', const std::string& cmdline = "") {
    std::string stat = std::to_string(pid) + " (" + comm + ") " + state;
    for (int f = 4; f <= 52; ++f) {
      long v = 0;
      if (f == 14) v = cpuSeconds * hz;
      if (f == 22) v = startSecond * hz;
      if (f == 24) v = rssKiB / pageKiB;
      stat += " " + std::to_string(v);
    }
    const std::string dir = "root/proc/" + std::to_string(pid);
    env.sb.write(dir + "/stat", stat + "\n");
    env.sb.write(dir + "/status", "Name:\t" + comm.substr(0, 15) + "\nUmask:\t0022\nState:\tS\n" +
                                      "Uid:\t" + std::to_string(uid) + "\t" + std::to_string(uid) +
                                      "\t" + std::to_string(uid) + "\t" + std::to_string(uid) +
                                      "\n");
    env.sb.write(dir + "/cmdline", cmdline);
  }

  void standardList() {
    // CPU: 50 s over 500 s is 10 %; memory in KiB.
    proc(1201, "editor", me, 500, 50, 400000);
    proc(12, "kworker/0:1", 0 == me ? other : 0, 1, 0, 0);
    proc(120, "chromium", me, 900, 90, 2000000);  // 90 %
    proc(3120, "daemon", other, 100, 9, 1000);    // 1 %
    proc(4000, "ghost", nameless, 100, 0, 500);
    proc(4001, "zombie", me, 100, 0, 0, 'Z');
    proc(4002, "gnome-shell-cal", me, 100, 0, 100, 'S',
         std::string("/usr/libexec/gnome-shell-calendar-server\0--x", 45));
    proc(4003, "Web Content (1)", me, 100, 0, 100);
    proc(4004, "sshd", me, 100, 0, 100, 'S', std::string("sshd: ann@pts/0\0", 16));
  }

  std::vector<std::string> titles(const std::vector<CmdP>& rows) {
    std::vector<std::string> out;
    for (auto& r : rows) out.push_back(r->title);
    return out;
  }
};

TEST_F(KillFixture, ReadsTheProcessList) {
  standardList();
  auto list = readProcesses(env.sb.path("root/proc"));
  std::map<int, ProcEntry> byPid;
  for (auto& e : list) byPid[e.pid] = e;
  EXPECT_EQ(byPid.size(), 8u);  // the zombie is left out
  EXPECT_FALSE(byPid.count(4001));
  EXPECT_NEAR(byPid[1201].pcpu, 10.0, 0.01);
  EXPECT_NEAR(byPid[120].pcpu, 90.0, 0.01);
  EXPECT_EQ(byPid[1201].rss, 400000 / pageKiB * pageKiB);
  EXPECT_EQ(byPid[1201].uid, me);
  EXPECT_EQ(byPid[1201].started, static_cast<uint64_t>(500 * hz));
  EXPECT_EQ(byPid[12].name, "kworker/0:1");
  EXPECT_EQ(byPid[4002].name, "gnome-shell-calendar-server");
  EXPECT_EQ(byPid[4003].name, "Web Content (1)");
  EXPECT_EQ(byPid[4004].name, "sshd");
  for (auto& e : list) EXPECT_GT(e.snapshot, 1700000000);
}

TEST_F(KillFixture, ViewRowsSortAndFilter) {
  standardList();
  ViewP v = killView();
  EXPECT_EQ(*v->title, "Kill Process");
  EXPECT_EQ(*v->placeholder, "Filter by name or pid…");
  EXPECT_EQ(*v->hint, "↩ TERM   ⌘↩ KILL");

  auto rows = v->rows("");
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(*rows[0]->cid, "system.kill.sort");
  EXPECT_EQ(rows[0]->title, "Sort by Memory");
  EXPECT_EQ(*rows[0]->sub, "Sorted by CPU");
  EXPECT_EQ(*rows[0]->glyph, "⇅");
  EXPECT_EQ(*rows[0]->type, "Sort");
  EXPECT_EQ(*rows[0]->verb, "Switch Sort");
  EXPECT_EQ(titles(rows)[1], "chromium");
  EXPECT_EQ(titles(rows)[2], "editor");
  EXPECT_EQ(titles(rows)[3], "daemon");

  CmdP editor = rows[2];
  EXPECT_EQ(*editor->cid, "system.kill.1201");
  EXPECT_EQ(*editor->sub,
            "pid 1201 · 10.0% CPU · " + fileSizeText(400000 / pageKiB * pageKiB * 1024));
  EXPECT_EQ(*editor->glyph, "✕");
  EXPECT_EQ(*editor->type, "Process");
  EXPECT_EQ(*editor->verb, "Quit (TERM)");
  EXPECT_EQ(*editor->altVerb, "Force Kill (KILL)");
  CmdP daemon = rows[3];
  const std::string otherName = other == 0 ? "root" : "nobody";
  EXPECT_EQ(*daemon->sub, "pid 3120 · 1.0% CPU · 1 MB · not yours (" + otherName + ")");
  EXPECT_EQ(*daemon->type, "Not Yours");
  EXPECT_EQ(*daemon->verb, "Can't Kill");
  EXPECT_FALSE(daemon->altVerb);
  CmdP ghost = rowWithId(rows, "system.kill.4000");
  ASSERT_TRUE(ghost);
  EXPECT_NE(ghost->sub->find(" · not yours (uid 3999999)"), std::string::npos);

  rows[0]->run(false);
  EXPECT_EQ(env.calls, (std::vector<std::string>{"refresh"}));
  rows = v->rows("");
  EXPECT_EQ(rows[0]->title, "Sort by CPU");
  EXPECT_EQ(*rows[0]->sub, "Sorted by memory");
  EXPECT_EQ(titles(rows)[1], "chromium");
  EXPECT_EQ(titles(rows)[2], "editor");
  EXPECT_EQ(titles(rows)[3], "daemon");  // 1000 KiB
  EXPECT_EQ(titles(rows)[4], "ghost");   // 500 KiB

  // Digits are process ids: the exact one first, then those beginning with them.
  rows = v->rows("12");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(*rows[0]->cid, "system.kill.12");
  EXPECT_EQ(*rows[1]->cid, "system.kill.120");
  EXPECT_EQ(*rows[2]->cid, "system.kill.1201");
  rows = v->rows("312");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0]->cid, "system.kill.3120");
  // Other text matches names.
  EXPECT_EQ(titles(v->rows("chr")), (std::vector<std::string>{"chromium"}));
  EXPECT_EQ(titles(v->rows("CAL")), (std::vector<std::string>{"gnome-shell-calendar-server"}));
  EXPECT_TRUE(v->rows("zzz").empty());
}

TEST_F(KillFixture, AtMostThreeHundredRows) {
  for (int pid = 5000; pid < 5400; ++pid) proc(pid, "worker", me, 100, 0, 100);
  ViewP v = killView();
  EXPECT_EQ(v->rows("").size(), 300u);  // the sort row and 299 processes
  EXPECT_EQ(v->rows("work").size(), 300u);
  EXPECT_EQ(v->rows("5").size(), 300u);
}

TEST_F(KillFixture, RefusalsAndNotes) {
  standardList();
  proc(static_cast<int>(getpid()), "kestrun", me, 100, 0, 100);
  env.dryRun(true);
  ViewP v = killView();

  // Someone else's process: a note where its row was, and no signal.
  auto rows = v->rows("daemon");
  ASSERT_EQ(rows.size(), 1u);
  rows[0]->run(false);
  const std::string otherName = other == 0 ? "root" : "nobody";
  rows = v->rows("daemon");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(*rows[0]->cid, "system.kill.note");
  EXPECT_EQ(rows[0]->title, "daemon belongs to " + otherName + ": not yours to kill");
  EXPECT_EQ(*rows[0]->glyph, "✓");
  EXPECT_EQ(*rows[0]->type, "Done");
  EXPECT_EQ(*rows[0]->verb, "Nothing (pick another row)");
  EXPECT_EQ(env.dryLog(), "");
  // Typing another character removes the note, and it does not come back.
  EXPECT_EQ(v->rows("daemo").size(), 1u);
  EXPECT_EQ(v->rows("daemon").size(), 1u);

  // kestrun itself.
  rows = v->rows(std::to_string(getpid()));
  ASSERT_FALSE(rows.empty());
  rows[0]->run(true);
  EXPECT_EQ(v->rows(std::to_string(getpid()))[0]->title, "That is kestrun itself");
  EXPECT_EQ(env.dryLog(), "");

  // ⌘↩ in a dry run: logged, noted, nothing sent; the note goes where the row was.
  rows = v->rows("");
  CmdP editor = rowWithId(rows, "system.kill.1201");
  ASSERT_TRUE(editor);
  editor->run(true);
  EXPECT_EQ(env.dryLog(), "system.kill.1201\tkill -KILL 1201\n");
  rows = v->rows("");
  EXPECT_EQ(rows[2]->title, "Sent KILL to editor (1201)");
  EXPECT_EQ(*rows[3]->cid, "system.kill.1201");
  rowWithId(rows, "system.kill.120")->run(false);
  EXPECT_EQ(env.dryLog(), "system.kill.1201\tkill -KILL 1201\nsystem.kill.120\tkill -TERM 120\n");
  EXPECT_EQ(v->rows("")[1]->title, "Sent TERM to chromium (120)");
}

TEST_F(KillFixture, GoneOrReusedProcessesGetNoSignal) {
  standardList();
  proc(4005, "dying", me, 100, 0, 100);
  env.dryRun(true);
  ViewP v = killView();
  auto rows = v->rows("");
  CmdP editor = rowWithId(rows, "system.kill.1201");
  CmdP chromium = rowWithId(rows, "system.kill.120");
  // The editor exits, and its pid is taken by a process that started after the list was read.
  proc(1201, "other", me, 999, 0, 100);
  editor->run(false);
  rows = v->rows("");
  EXPECT_EQ(rows[2]->title, "editor (1201) has already exited: nothing sent");
  // The list was read again: the pid is now the other process.
  EXPECT_EQ(rowWithId(rows, "system.kill.1201")->title, "other");
  std::filesystem::remove_all(env.sb.path("root/proc/120"));
  chromium->run(true);
  EXPECT_EQ(v->rows("")[1]->title, "chromium (120) has already exited: nothing sent");
  EXPECT_FALSE(rowWithId(v->rows(""), "system.kill.120"));
  rows = v->rows("dying");
  ASSERT_EQ(rows.size(), 1u);
  proc(4005, "dying", me, 100, 0, 100, 'Z');  // exited, not yet reaped by its parent
  rows[0]->run(false);
  EXPECT_EQ(v->rows("dying")[0]->title, "dying (4005) has already exited: nothing sent");
  EXPECT_EQ(env.dryLog(), "");
}

TEST_F(KillFixture, TheListIsReadAgainOnlyWhileTheViewIsOpen) {
  standardList();
  env.dryRun(true);
  for (bool close : {false, true}) {
    ViewP v = killView();
    v->rows("editor")[0]->run(false);
    // The editor is gone by the time the list is read again.
    std::filesystem::remove_all(env.sb.path("root/proc/1201"));
    if (close) v->closed();
    env.calls.clear();
    bool later = false;
    ksAfter(0.5, [&] { later = true; });  // after the reread, which comes at 0.3 s
    EXPECT_TRUE(env.settle([&] { return later; }));
    EXPECT_EQ(env.calls, close ? std::vector<std::string>{} : std::vector<std::string>{"refresh"});
    if (!close) {
      EXPECT_EQ(v->rows("editor").size(), 1u);  // the note alone
      EXPECT_TRUE(v->rows("edito").empty());
    }
    standardList();
  }
}

// Real processes: the list shows them, TERM and KILL end exactly the one asked for.
TEST(SystemKill, SignalsEndTheChosenProcessOnly) {
  SysEnv env;
  ksSetEnv("KS_SYSROOT", nullptr);
  Child first({"sleep", "1000"}), second({"sleep", "1000"});
  ASSERT_GT(first.pid, 0);
  ASSERT_GT(second.pid, 0);
  const std::string firstPid = std::to_string(first.pid);
  ViewP v = killView();
  auto rows = v->rows(firstPid);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(*rows[0]->cid, "system.kill." + firstPid);
  EXPECT_EQ(rows[0]->title, "sleep");
  EXPECT_EQ(*rows[0]->type, "Process");
  rows[0]->run(false);
  int sig = 0;
  EXPECT_TRUE(waitFor([&] { return (sig = first.endedBy()) != 0; }, 10));
  EXPECT_EQ(sig, SIGTERM);
  EXPECT_EQ(second.endedBy(), 0);  // still running
  EXPECT_EQ(v->rows(firstPid)[0]->title, "Sent TERM to sleep (" + firstPid + ")");

  auto again = v->rows(std::to_string(second.pid));
  ASSERT_FALSE(again.empty());
  again[0]->run(true);
  EXPECT_TRUE(waitFor([&] { return (sig = second.endedBy()) != 0; }, 10));
  EXPECT_EQ(sig, SIGKILL);
  EXPECT_EQ(env.dryLog(), "");
}

}  // namespace
