// The runner: environment, folder, arguments, statuses, the timeout, the output limits,
// processes left behind, the running table and its clean-up, and the login shell's PATH.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <sstream>

#include "env.h"

namespace {

// Starts a script and pumps until its result arrives. Gives nothing if that takes longer than the
// given seconds.
std::optional<ScriptResult> runToEnd(ScriptsEnv& env, const ScriptP& s,
                                     std::vector<std::string> values = {}, double seconds = 60) {
  // The callback shares ownership of this slot, so a result that comes after the time ran out
  // still has a place to go.
  auto got = std::make_shared<std::optional<ScriptResult>>();
  runScript(s, std::move(values), [got](const ScriptResult& r) { *got = r; });
  env.pump([&] { return got->has_value(); }, seconds);
  return *got;
}

std::string field(const std::string& out, const std::string& name) {
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // With a start position of 0 this only matches at the beginning of the line. The extra 1 skips
    // the equals sign: "cwd=/x" gives "/x".
    if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
  }
  return "<none>";
}

// One script prints all it can see of its surroundings, and each line is then checked on its own.
TEST(Runner, EnvironmentFolderArgumentsAndGroup) {
  ScriptsEnv env;
  ksSetEnv("KS_RUNNER_TEST", "passed through");
  // The cat would wait for ever if stdin were left open. The fifth field of the stat file is the
  // process group; cutting at spaces works because the script's name has none.
  env.sh("sub/env.sh", {},
         "echo \"path=$PATH\"; echo \"cwd=$(pwd)\"; echo \"stdin=$(cat)\"; "
         "echo \"pid=$$\"; echo \"pgid=$(cut -d' ' -f5 /proc/$$/stat)\"; "
         "echo \"var=$KS_RUNNER_TEST\"; echo \"args=$#:$1|$2\"; echo oops >&2");
  // The "~" stands for the home folder of the sandbox, where the work folder must exist before the
  // run.
  env.sh("home.sh", {"currentDirectoryPath ~/work"}, "pwd");
  ksMakeDirs(env.sb.path("home/work"));
  // One value with a space and one empty value: "2:a b|" shows that the first is not split and the
  // second not dropped.
  auto r = runToEnd(env, env.find("sub/env.sh"), {"a b", ""});
  // Removed before the first assertion, which could leave the test early and pass the variable on
  // to later ones.
  ksSetEnv("KS_RUNNER_TEST", nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(field(r->out, "path"), "/usr/local/bin:/usr/bin:/bin");
  EXPECT_EQ(field(r->out, "cwd"), env.dir() + "/sub");
  EXPECT_EQ(field(r->out, "stdin"), "");
  // The script leads its own process group, which is what allows the whole group to be stopped at
  // once.
  EXPECT_EQ(field(r->out, "pgid"), field(r->out, "pid"));
  EXPECT_EQ(field(r->out, "var"), "passed through");
  EXPECT_EQ(field(r->out, "args"), "2:a b|");
  EXPECT_EQ(r->err, "oops\n");
  EXPECT_EQ(env.busy, 0);
  EXPECT_EQ(runToEnd(env, env.find("home.sh"))->out, env.sb.path("home/work") + "\n");
}

// Sorts the endings into exit codes, signals and failed starts, which must not be mixed up.
TEST(Runner, StatusesAndStartFailures) {
  ScriptsEnv env;
  env.sh("three.sh", {}, "exit 3");
  env.sh("term.sh", {}, "kill -TERM $$");
  env.script("osa.applescript", "#!/usr/bin/osascript\n# @raycast.title Apple\nbeep\n");
  env.script("noshebang.sh", "echo hi\n");
  env.sh("nodir.sh", {"currentDirectoryPath /no/such/folder"}, "true");
  EXPECT_EQ(runToEnd(env, env.find("three.sh"))->status, 3);
  // A script ended by a signal reports 128 plus its number, so SIGTERM gives 128 + 15 = 143.
  EXPECT_EQ(runToEnd(env, env.find("term.sh"))->status, 143);
  // None of these gets as far as running: the interpreter is missing, the file has no "#!" line,
  // or the folder does not exist. The status is then -1, which no script can return, and err holds
  // the system's message.
  struct {
    const char* rel;
    const char* err;
  } failures[] = {{"osa.applescript", "No such file or directory"},
                  {"noshebang.sh", "Exec format error"},
                  {"nodir.sh", "No such file or directory"}};
  for (auto& f : failures) {
    auto r = runToEnd(env, env.find(f.rel));
    ASSERT_TRUE(r) << f.rel;
    EXPECT_EQ(r->status, -1) << f.rel;
    EXPECT_EQ(r->out, "") << f.rel;
    EXPECT_EQ(r->err, f.err) << f.rel;
  }
  EXPECT_EQ(env.busy, 0);
  EXPECT_FALSE(env.sb.exists("data/running"));
}

// Forces the failure to make a pipe by leaving no free descriptor numbers for the start.
TEST(Runner, NoDescriptorsLeftForThePipes) {
  ScriptsEnv env;
  env.sh("ok.sh", {}, "echo fine");
  ScriptP s = env.find("ok.sh");
  ASSERT_EQ(runToEnd(env, s)->out, "fine\n");  // the login PATH is known now
  // With every descriptor number below the limit taken, no pipe can be made.
  int lowest = dup(0);
  // dup returns the lowest free number, and closing it makes it free again. The limit is one above
  // the highest number allowed, so a limit equal to this number leaves none to hand out.
  close(lowest);
  rlimit saved;
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit tight = saved;
  // Only the soft limit is lowered, because a process may raise that one again without special
  // rights.
  tight.rlim_cur = static_cast<rlim_t>(lowest);
  setrlimit(RLIMIT_NOFILE, &tight);
  auto got = std::make_shared<std::optional<ScriptResult>>();
  runScript(s, {}, [got](const ScriptResult& r) { *got = r; });
  // Put back before pumping or asserting, since both may need descriptors of their own.
  setrlimit(RLIMIT_NOFILE, &saved);
  // This failure also arrives through the callback, so a caller needs no second path for errors.
  ASSERT_TRUE(env.pump([&] { return got->has_value(); }));
  EXPECT_EQ((*got)->status, -1);
  EXPECT_EQ((*got)->err, "can't create a pipe");
  EXPECT_EQ(env.busy, 0);
}

TEST(Runner, TimeoutKillsTheWholeGroup) {
  ScriptsEnv env;
  gSettings["scripts.timeout"] = "0.2";  // below 1 counts as 1
  // The background sleep and the shell are two processes of one group. Both print their ids before
  // the timeout, so the result can be checked after they are gone.
  env.sh("forever.sh", {}, "sleep 300 & echo \"child=$!\"; echo \"self=$$\"; sleep 300");
  auto r = runToEnd(env, env.find("forever.sh"));
  ASSERT_TRUE(r);
  // 128 plus 9, the number of SIGKILL.
  EXPECT_EQ(r->status, 137);
  pid_t child = std::stoi(field(r->out, "child")), self = std::stoi(field(r->out, "self"));
  // The background child is not a direct child of the test, so its end is found by polling.
  EXPECT_TRUE(waitFor([&] { return !processAlive(child) && !processAlive(self); }));
  EXPECT_FALSE(env.sb.exists("data/running"));
}

TEST(Runner, OutputBeyondTheLimitIsReadAndDropped) {
  ScriptsEnv env;
  // 100 MB on each stream; the script is never blocked by a full pipe and ends normally.
  env.sh(
      "big.sh", {},
      "yes 0123456789abcdef | head -c 104857600; yes err | head -c 104857600 >&2; echo done >&2");
  // Twice the usual waiting time, as 200 MB have to pass through the pipes.
  auto r = runToEnd(env, env.find("big.sh"), {}, 120);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 0);
  // The size kept may pass 0x3FFFFF, which is 4194303, but by no more than 16384 bytes. The checks
  // allow that range and not one exact size.
  EXPECT_GT(r->out.size(), 0x3FFFFFu);
  EXPECT_LE(r->out.size(), 0x3FFFFFu + 16384);
  EXPECT_GT(r->err.size(), 0x3FFFFFu);
  EXPECT_LE(r->err.size(), 0x3FFFFFu + 16384);
  // The beginning of the output is what is kept.
  EXPECT_EQ(r->out.substr(0, 17), "0123456789abcdef\n");
  EXPECT_EQ(r->err.find("done"), std::string::npos);  // past the limit
}

// A pipe reaches its end only when the last process holding it is gone, so waiting for that alone
// could keep a run open long after its script.
TEST(Runner, ProcessesLeftHoldingThePipe) {
  ScriptsEnv env;
  // A child in the script's group ends with it.
  env.sh("fork.sh", {}, "sleep 300 & echo \"child=$!\"; echo bye");
  // The sleep has inherited the output pipe and would hold it for 300 seconds if it were not
  // stopped with the group.
  auto r = runToEnd(env, env.find("fork.sh"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 0);
  pid_t child = std::stoi(field(r->out, "child"));
  EXPECT_TRUE(waitFor([&] { return !processAlive(child); }));

  // One that left the group and keeps the pipe open (quietly, or writing for ever) no longer
  // holds the run once the script has been gone for half a second.
  // (Each script waits until its child has left its group before it ends.)
  const std::string left =
      "c=$!; while [ \"$(cut -d' ' -f5 /proc/$c/stat)\" = $$ ]; do sleep 0.01; done; "
      "echo \"child=$c\"";
  // setsid moves the child to a session and group of its own. It keeps its process id here because
  // it does not lead a group at that moment, so "$!" still names the right process.
  env.sh("quiet.sh", {}, "setsid sleep 300 & " + left);
  env.sh("noisy.sh", {}, "setsid sh -c 'while :; do echo x; done' & " + left);
  for (const char* rel : {"quiet.sh", "noisy.sh"}) {
    auto held = runToEnd(env, env.find(rel));
    ASSERT_TRUE(held) << rel;
    EXPECT_EQ(held->status, 0) << rel;
    pid_t escaped = std::stoi(field(held->out, "child"));
    // Not in the group, so not stopped with it (the noisy one may die of the closed pipe).
    if (std::string(rel) == "quiet.sh") {
      EXPECT_TRUE(processAlive(escaped));
    }
    // Nothing else stops this process, so the test has to. The call may fail for the noisy one,
    // which does no harm.
    kill(escaped, SIGKILL);
  }
  EXPECT_EQ(env.busy, 0);
}

// Sorted, because the order of the lines is not part of what is tested.
std::vector<std::string> runningLines(const ScriptsEnv& env) {
  std::vector<std::string> out;
  std::istringstream in(env.sb.read("data/running"));
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RunningTable, MirroredInTheFileWhileRunsLast) {
  ScriptsEnv env;
  // The script waits for the file named in its first argument to appear, so the test decides which
  // run ends first.
  env.sh("wait.sh", {}, "while [ ! -e \"$1\" ]; do sleep 0.02; done");
  std::string go1 = env.sb.path("go1"), go2 = env.sb.path("go2");
  int done = 0;
  // The callbacks refer to a local variable, so both must have been called before the test
  // returns; the waits for done see to that.
  runScript(env.find("wait.sh"), {go1}, [&](const ScriptResult&) { ++done; });
  runScript(env.find("wait.sh"), {go2}, [&](const ScriptResult&) { ++done; });
  EXPECT_EQ(env.busy, 2);
  // busy rises with the call, but a process is listed only once it has been started, hence the
  // pumping.
  ASSERT_TRUE(env.pump([] { return scriptsRunning().size() == 2; }));
  std::vector<std::string> expect;
  for (pid_t p : scriptsRunning()) {
    // A line holds the process id and its start time. The id alone would not do, because the
    // system hands it out again.
    expect.push_back(std::to_string(p) + " " + std::to_string(procInfo(p)->start));
  }
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(runningLines(env), expect);
  env.sb.write("go1", "");
  ASSERT_TRUE(env.pump([&] { return done == 1; }));
  EXPECT_EQ(runningLines(env).size(), 1u);
  env.sb.write("go2", "");
  ASSERT_TRUE(env.pump([&] { return done == 2; }));
  // The file goes away with the last run and is not left behind empty.
  EXPECT_FALSE(env.sb.exists("data/running"));
  EXPECT_EQ(env.busy, 0);
}

// Starts a shell command, by default as leader of a new group, so its process id is also the group
// id. The caller has to stop and reap it.
pid_t spawnGroup(const std::string& shell, bool group = true) {
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", shell};
  o.newGroup = group;
  return *ksSpawn(o);
}

// Builds a table with one line for each case the clean-up must tell apart, then starts as a new
// instance would.
TEST(RunningTable, StartStopsWhatAnEarlierInstanceLeft) {
  ScriptsEnv env;
  // Left running, recorded with its real start time: the group is stopped.
  std::string memberFile = env.sb.path("member");
  // The wait keeps the shell alive beside its child, so both leader and member have to be stopped.
  pid_t leader = spawnGroup("sleep 300 & echo $! > " + memberFile + "; wait");
  // The file exists before echo has written to it, so the test waits for content: at least a digit
  // and the newline.
  ASSERT_TRUE(waitFor([&] { return env.sb.read("member").size() > 1; }));
  pid_t member = std::stoi(env.sb.read("member"));
  // The id was taken again by an unrelated process (its start time differs): left alone.
  pid_t reused = spawnGroup("sleep 300");
  // Gone, but something of its group lives on: that group is stopped.
  std::string orphanFile = env.sb.path("orphan");
  pid_t gone = spawnGroup("sleep 300 & echo $! > " + orphanFile);
  // After this the leader is gone for good, while the group id lives on through the sleep.
  waitpid(gone, nullptr, 0);
  ASSERT_TRUE(waitFor([&] { return env.sb.read("orphan").size() > 1; }));
  pid_t orphan = std::stoi(env.sb.read("orphan"));

  // Only the first line has a true start time; the second is off by 10000 and must not match. The
  // line with process 1 has to be passed over, because a group kill negates the id, and -1 would
  // mean every process the user may signal. The last line does not parse.
  env.sb.write("data/running",
               std::to_string(leader) + " " + std::to_string(procInfo(leader)->start) + "\n" +
                   std::to_string(reused) + " " + std::to_string(procInfo(reused)->start + 10000) +
                   "\n" + std::to_string(gone) + " 12345\n" + "1 0\nnot a line\n");
  scriptsStart();
  EXPECT_TRUE(waitFor([&] { return !processAlive(leader) && !processAlive(member); }));
  EXPECT_TRUE(waitFor([&] { return !processAlive(orphan); }));
  EXPECT_TRUE(processAlive(reused));
  EXPECT_FALSE(env.sb.exists("data/running"));
  EXPECT_EQ(env.log(), "start\n");
  // The minus sign addresses the whole group. The next line then reaps the two leaders that are
  // still children of the test.
  kill(-reused, SIGKILL);
  for (pid_t p : {leader, reused}) waitpid(p, nullptr, 0);
}

// The clean-up trusts these values, so they are compared with what the system calls report.
TEST(RunningTable, ProcessStartTimes) {
  auto self = procInfo(getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->ppid, getppid());
  EXPECT_EQ(self->pgrp, getpgrp());
  pid_t child = spawnGroup("sleep 300");
  auto info = procInfo(child);
  ASSERT_TRUE(info);
  // Not strictly greater, since the two may have started within the same tick of the clock.
  EXPECT_GE(info->start, self->start);
  EXPECT_EQ(info->pgrp, child);
  EXPECT_EQ(procInfo(child)->start, info->start);  // stable
  kill(child, SIGKILL);
  // An ended child keeps its entry until it is reaped, so the check for no information must come
  // after this.
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(procInfo(child));
}

// A stand-in login shell that records how it was started and prints an environment.
std::string standInShell(const ScriptsEnv& env, const std::string& body) {
  std::string p = env.sb.path("bin/fake-shell");
  // The arguments are appended, so the number of lines is the number of calls. The environment is
  // overwritten and shows the last call only.
  env.sb.write("bin/fake-shell", "#!/bin/sh\necho \"$@\" >> " + env.sb.path("shell-calls") +
                                     "\nenv | sort > " + env.sb.path("shell-env") + "\n" + body +
                                     "\n");
  chmod(p.c_str(), 0755);
  return p;
}

// All inputs are passed in, so the tests do not depend on the environment they run in. The odd
// path makes it plain when the fallback was used.
LoginPathInputs inputsFor(const ScriptsEnv& env, const std::string& shell) {
  LoginPathInputs in;
  in.dataDir = env.sb.path("data");
  in.shell = shell;
  in.home = env.sb.path("home");
  in.lang = "C.UTF-8";
  in.path = "/own/path";
  return in;
}

TEST(LoginPath, FreshFileStaleFileAndTheShell) {
  ScriptsEnv env;
  // The last PATH line wins over the first, and "X=PATH=no" must not count because PATH= is not at
  // its start.
  std::string shell =
      standInShell(env, "printf 'FOO=1\\nPATH=/a:/b\\nX=PATH=no\\nPATH=/c:/d\\nZ=2\\n'");
  // Fresh: used as it is.
  EXPECT_EQ(captureLoginPath(inputsFor(env, shell)), "/usr/local/bin:/usr/bin:/bin");
  EXPECT_FALSE(env.sb.exists("shell-calls"));
  // Older than a day: the login shell is asked, and its answer stored.
  std::string file = env.sb.path("data/login-path.txt");
  // A day has 86400 seconds, so this file is one second too old.
  utimbuf old{time(nullptr) - 86401, time(nullptr) - 86401};
  utime(file.c_str(), &old);
  EXPECT_EQ(captureLoginPath(inputsFor(env, shell)), "/c:/d");
  EXPECT_EQ(env.sb.read("shell-calls"), "-l -c /usr/bin/env\n");
  EXPECT_EQ(env.sb.read("data/login-path.txt"), "/c:/d");
  // Only these variables reach the shell (sh itself adds PWD and SHLVL).
  std::string seen = env.sb.read("shell-env");
  EXPECT_NE(seen.find("HOME=" + env.sb.path("home") + "\n"), std::string::npos);
  EXPECT_NE(seen.find("LANG=C.UTF-8\n"), std::string::npos);
  EXPECT_NE(seen.find("SHELL=" + shell + "\n"), std::string::npos);
  EXPECT_EQ(seen.find("KS_"), std::string::npos);
  EXPECT_EQ(seen.find("USER="), std::string::npos);
  EXPECT_EQ(seen.find("/own/path"), std::string::npos);
}

// Takes the fallbacks away one by one to show their order: the old file, then the process's own
// PATH, then a fixed list. "NOPATH=1" contains PATH= but not at the start, so it is no answer.
TEST(LoginPath, FallbacksWhenTheShellSaysNothing) {
  ScriptsEnv env;
  std::string shell = standInShell(env, "echo NOPATH=1");
  std::string file = env.sb.path("data/login-path.txt");
  env.sb.write("data/login-path.txt", "/stale");
  utimbuf old{time(nullptr) - 90000, time(nullptr) - 90000};
  utime(file.c_str(), &old);
  EXPECT_EQ(captureLoginPath(inputsFor(env, shell)), "/stale");
  unlink(file.c_str());
  EXPECT_EQ(captureLoginPath(inputsFor(env, shell)), "/own/path");
  auto in = inputsFor(env, shell);
  in.path.reset();
  EXPECT_EQ(captureLoginPath(in), "/usr/bin:/bin:/usr/sbin:/sbin");
  // A fallback is not stored, so a later capture cannot take it for an answer from the shell.
  EXPECT_FALSE(env.sb.exists("data/login-path.txt"));
}

TEST(LoginPath, AShellThatHangsIsStoppedAfterFiveSeconds) {
  ScriptsEnv env;
  unlink(env.sb.path("data/login-path.txt").c_str());
  std::string shell = standInShell(
      env, "echo PATH=/too/late; echo $$ > " + env.sb.path("shell-pid") + "; sleep 300");
  EXPECT_EQ(captureLoginPath(inputsFor(env, shell)), "/own/path");
  pid_t pid = std::stoi(env.sb.read("shell-pid"));
  EXPECT_TRUE(waitFor([&] { return !processAlive(pid); }));
}

// The path is captured in the background, so a script started meanwhile must wait for it and not
// run with another PATH.
TEST(LoginPath, RunsWaitForTheCaptureThatTheFirstQueryStarts) {
  ScriptsEnv env;
  // Without the stored file the shell has to be asked.
  unlink(env.sb.path("data/login-path.txt").c_str());
  std::string shell = standInShell(env, "sleep 0.3; echo PATH=/captured");
  ksSetEnv("SHELL", shell.c_str());
  env.sh("p.sh", {"title Show Path"}, "echo \"$PATH\"");
  env.query("show path");  // starts the capture
  // The shell has been called before any script is run, so it was the query that started the
  // capture. The sleep in the shell keeps the capture going while the run begins.
  ASSERT_TRUE(waitFor([&] { return env.sb.exists("shell-calls"); }));
  auto r = runToEnd(env, env.find("p.sh"));
  ksSetEnv("SHELL", nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "/captured\n");
  EXPECT_EQ(env.sb.read("shell-calls"), "-l -c /usr/bin/env\n");  // asked once
  EXPECT_EQ(env.sb.read("data/login-path.txt"), "/captured");
}

}  // namespace
