// The agent process: what it is given, what comes back, and that nothing of it is left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "env.h"

namespace {

// The chat id also names the agent's working directory: the first test expects it as the last part
// of the path under data/ai/work.
const char* kChat = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";

// Plays the conversation's part for a run and records what it is told. The callbacks hold a
// pointer to this object, so it must outlive their use. Calling host() again is fine, because each
// host writes to the same lists; the timeout tests do that.
struct Recorder {
  std::vector<int> statuses;
  int changes = 0;
  std::vector<QA> earlier;
  RunHost host() {
    RunHost h;
    h.earlier = [this] { return earlier; };
    h.finish = [this](const AIRunP& run, int status) {
      // Without this check a run answered at its final event would be recorded again when its
      // process exits. It lets the tests read the length of statuses as the number of times the
      // run really finished.
      if (run->finished) return;  // as the conversation does
      run->finished = true;
      statuses.push_back(status);
    };
    h.changed = [this](const AIRunP&) { ++changes; };
    return h;
  }
};

// Fills in what a caller supplies before startRun: the kind, question, chat and wall-clock start.
// The pid and lastOut are left alone, so a test that calls checkTimeout without a process has to
// set lastOut itself.
AIRunP newRun(int32_t kind, const std::string& question) {
  auto run = std::make_shared<AIRun>();
  run->kind = kind;
  run->question = question;
  run->chat = kChat;
  run->started = aiWallClock();
  return run;
}

// The gate in the scripted reply holds the agent between its first message and its answer, so the
// state in the middle can be checked without racing the process.
TEST(Runner, StreamsOutputAndFinishesAtTheFinalEvent) {
  AIEnv env;
  env.agents.reply("codex", R"({"type":"thread.started","thread_id":"T-1"}
@sleep 0.05
{"type":"turn.started"}
{"type":"item.completed","item":{"id":"i1","type":"agent_message","text":"Checking."}}
{"type":"item.started","item":{"id":"i2","type":"command_execution","command":"ls"}}
@gate go
{"type":"item.completed","item":{"id":"i2","type":"command_execution","command":"ls"}}
{"type":"item.completed","item":{"id":"i3","type":"agent_message","text":"It is **42**."}}
{"type":"turn.completed"}
)");
  Recorder rec;
  rec.earlier = {{"Earlier?", "Yes."}};
  AIRunP run = newRun(kCodex, "Why?");
  startRun(run, std::nullopt, rec.host());
  EXPECT_EQ(env.busy, 1);
  // Both conditions are needed, as the message comes an event earlier than the command that puts a
  // status beside it.
  ASSERT_TRUE(pump([&] { return run->text == "Checking." && run->status; }));
  EXPECT_GT(rec.changes, 0);
  EXPECT_EQ(run->status, "Working on it");
  EXPECT_TRUE(rec.statuses.empty());
  EXPECT_GT(run->pid, 0);
  // While the agent lives, its pid is also the guarded one; after it is reaped the value goes back
  // to 0.
  EXPECT_EQ(guardedPid(), run->pid);
  const double before = run->lastOut;

  env.agents.open("go");
  ASSERT_TRUE(pump([&] { return !rec.statuses.empty(); }));
  // The finish comes from the final event, with status 0, and does not wait for the process to
  // exit. That is why the busy count needs a pump of its own further down.
  EXPECT_EQ(rec.statuses, std::vector<int>{0});
  EXPECT_TRUE(run->done);
  // "Checking." was the running answer while the gate was shut; once the later message came, it
  // moved to the notes.
  EXPECT_EQ(run->notes, std::vector<std::string>{"Checking."});
  EXPECT_EQ(run->text, "It is **42**.");
  EXPECT_EQ(run->session, "T-1");
  EXPECT_FALSE(run->status);
  EXPECT_GT(run->lastOut, before);  // every chunk restarts the timeout

  auto calls = env.agents.calls("codex");
  ASSERT_EQ(calls.size(), 1u);
  // The closing "-" makes codex read its prompt from standard input, which the next check
  // confirms.
  EXPECT_EQ(env.agents.args("codex", calls[0]),
            (std::vector<std::string>{"exec", "--skip-git-repo-check", "--json", "-c",
                                      "sandbox_mode=\"read-only\"", "-"}));
  EXPECT_EQ(env.agents.input("codex", calls[0]), run->prompt);
  EXPECT_NE(run->prompt.find("User: Earlier?\n\nAssistant: Yes.\n\nUser: Why?"), std::string::npos);
  EXPECT_EQ(env.agents.cwd("codex", calls[0]), env.sb.path("data/ai/work/") + kChat);
  EXPECT_EQ(env.agents.pathOf("codex", calls[0]), env.agents.path());
  // The process is reaped and its busy unit given back.
  ASSERT_TRUE(pump([&] { return env.busy == 0; }));
  EXPECT_EQ(guardedPid(), 0);
}

// Standard output becomes the answer of a custom command, while standard error is collected in
// stray. A signal is reported the way a shell does it, 128 plus its number, so kill -9 gives 137.
// Both commands read their input to the end first, so they do not exit with the prompt still
// unread.
TEST(Runner, ExitStatusStandardErrorAndSignals) {
  AIEnv env;
  struct {
    const char* command;
    int status;
    const char* text;
    const char* stray;
  } rows[] = {
      {"cat >/dev/null; printf 'part'; echo oops >&2; exit 3", 3, "part", "oops\n"},
      {"cat >/dev/null; printf 'x'; kill -9 $$", 137, "x", ""},
  };
  for (auto& r : rows) {
    env.set("ai.command", r.command);
    Recorder rec;
    AIRunP run = newRun(kCustom, "Q");
    startRun(run, std::nullopt, rec.host());
    ASSERT_TRUE(pump([&] { return !rec.statuses.empty(); })) << r.command;
    EXPECT_EQ(rec.statuses, std::vector<int>{r.status}) << r.command;
    EXPECT_EQ(run->stray, r.stray) << r.command;
    EXPECT_EQ(run->text, r.text) << r.command;
  }
  // The custom command gets the whole prompt on standard input.
  env.set("ai.command", "cat");
  Recorder rec;
  AIRunP run = newRun(kCustom, "echo me");
  startRun(run, std::nullopt, rec.host());
  ASSERT_TRUE(pump([&] { return !rec.statuses.empty(); }));
  // cat returns its input unchanged, so this compares the prompt sent and the answer received byte
  // for byte.
  EXPECT_EQ(run->text, run->prompt);
  // Plain text has no final event, so a custom run ends through the exit of its process and done
  // stays false.
  EXPECT_FALSE(run->done);
}

TEST(Runner, MissingHarnessIsALocalError) {
  AIEnv env;
  // The search path has a directory without the program, an empty entry and a directory that does
  // not exist; none of them may produce a match or stop the search with a different error.
  env.setEnv("KS_AI_PATH", env.sb.path("empty") + "::/nonexistent");
  Recorder rec;
  AIRunP run = newRun(kGemini, "Q");
  startRun(run, std::nullopt, rec.host());
  // There is no pump here: the failure is reported before startRun returns. Status -1 marks an end
  // that did not come from an exit code.
  ASSERT_EQ(rec.statuses, std::vector<int>{-1});
  EXPECT_EQ(run->err,
            "gemini is not installed: it is not on the PATH your Terminal has. Install it, or set "
            "ai.harness to one you have.");
  EXPECT_TRUE(run->local);
  EXPECT_TRUE(run->retried);
  // With no process started, no busy unit may stay taken, as no exit would ever give it back.
  EXPECT_EQ(env.busy, 0);
  // A directory of that name is not the program.
  ksMakeDirs(env.sb.path("empty/gemini"));
  // Directories normally have the execute bit too, so testing that bit alone would accept this
  // one. The list is cleared so that the -1 below can only come from the second start.
  rec.statuses.clear();
  startRun(run, std::nullopt, rec.host());
  EXPECT_EQ(rec.statuses, std::vector<int>{-1});
}

// The agent itself exits normally but leaves a child behind, so the status is 0 and the cleanup
// has to reach beyond the agent's own pid.
TEST(Runner, ChildLeftRunningDiesWithTheGroup) {
  AIEnv env;
  env.agents.reply("opencode", R"({"type":"step_start","sessionID":"ses_1"}
@child
{"type":"text","sessionID":"ses_1","part":{"type":"text","text":"Done."}}
)");
  Recorder rec;
  AIRunP run = newRun(kOpencode, "Q");
  startRun(run, std::nullopt, rec.host());
  ASSERT_TRUE(pump([&] { return !rec.statuses.empty(); }));
  EXPECT_EQ(rec.statuses, std::vector<int>{0});
  EXPECT_EQ(run->text, "Done.");
  EXPECT_EQ(run->session, "ses_1");
  const int child = env.agents.child("opencode");
  ASSERT_GT(child, 0);
  // The agent leads its own process group, so its pid is also the group id. Killing takes a
  // moment, hence the pump.
  EXPECT_TRUE(pump([&] { return !processAlive(child) && groupMembers(run->pid).empty(); }));
  // opencode takes its prompt as the last argument and nothing on standard input.
  auto calls = env.agents.calls("opencode");
  ASSERT_EQ(calls.size(), 1u);
  auto args = env.agents.args("opencode", calls[0]);
  ASSERT_GE(args.size(), 2u);
  // The "--" ends the options, so a prompt that begins with a dash is still read as text.
  EXPECT_EQ(args[args.size() - 2], "--");
  EXPECT_EQ(args.back(), run->prompt);
  EXPECT_EQ(env.agents.input("opencode", calls[0]), "");
}

// The reply hangs after starting a child, so this run can only end by being killed.
TEST(Runner, StoppingKillsTheWholeGroup) {
  AIEnv env;
  env.agents.reply("codex", "{\"type\":\"thread.started\",\"thread_id\":\"T\"}\n@child\n@hang\n");
  Recorder rec;
  AIRunP run = newRun(kCodex, "Q");
  startRun(run, std::nullopt, rec.host());
  // Waiting for the session as well makes sure that output has been read before the kill.
  ASSERT_TRUE(pump([&] { return env.agents.child("codex") > 0 && run->session == "T"; }));
  const int child = env.agents.child("codex");
  const int pgid = run->pid;
  // The agent, the command it waits for and the child.
  EXPECT_TRUE(pump([&] { return groupMembers(pgid).size() == 3; }));
  killRun(*run);
  ASSERT_TRUE(pump([&] { return !rec.statuses.empty(); }));
  // The status comes from the real exit of the killed agent, 128 + 9 = 137, and not from killRun
  // itself.
  EXPECT_EQ(rec.statuses, std::vector<int>{128 + SIGKILL});
  // These checks run without another pump: when a stopped run reports its finish, the group is
  // already gone and the busy unit returned.
  EXPECT_FALSE(processAlive(child));
  EXPECT_TRUE(groupMembers(pgid).empty());
  EXPECT_EQ(env.busy, 0);
}

// The finish belongs to the result event, so status 0 is recorded while the process still hangs.
// The kill that follows must not add a second status.
TEST(Runner, ProcessStillRunningAfterItsAnswerIsKilled) {
  AIEnv env;
  env.agents.reply("claude", R"({"type":"result","is_error":false,"result":"Hi."}
@child
@hang
)");
  Recorder rec;
  AIRunP run = newRun(kClaude, "Q");
  startRun(run, std::nullopt, rec.host());
  ASSERT_TRUE(pump([&] { return !rec.statuses.empty(); }));
  EXPECT_EQ(rec.statuses, std::vector<int>{0});
  EXPECT_EQ(run->text, "Hi.");
  const int pgid = run->pid;
  // The child is started after the result line, so it may not exist yet when the answer arrives.
  ASSERT_TRUE(pump([&] { return env.agents.child("claude") > 0; }));
  const int child = env.agents.child("claude");
  // Within three seconds of the answer the group is killed.
  EXPECT_TRUE(pump([&] { return groupMembers(pgid).empty(); }));
  EXPECT_FALSE(processAlive(child));
  EXPECT_TRUE(pump([&] { return env.busy == 0; }));
  EXPECT_EQ(rec.statuses.size(), 1u);  // the exit of an answered run changes nothing
}

// Starts the same run twice while both shells wait for one gate file. Each shell prints its own
// pid, so the text shows which attempt it came from.
TEST(Runner, OutputOfAnEarlierAttemptIsIgnored) {
  AIEnv env;
  const std::string gate = env.agents.dir + "/go";
  env.set("ai.command",
          "cat >/dev/null; while [ ! -e '" + gate + "' ]; do sleep 0.02; done; echo $$");
  Recorder rec;
  AIRunP run = newRun(kCustom, "Q");
  startRun(run, std::nullopt, rec.host());
  ASSERT_TRUE(pump([&] { return run->pid > 0; }));
  const int first = run->pid;
  startRun(run, std::nullopt, rec.host());
  // run->pid changes to the new process, which is how the test knows that the second attempt is
  // under way.
  ASSERT_TRUE(pump([&] { return run->pid > 0 && run->pid != first; }));
  const int second = run->pid;
  env.agents.open("go");
  // Once the count is zero neither attempt is running, so a line wrongly taken from the first
  // would already be in the text.
  ASSERT_TRUE(pump([&] { return env.busy == 0; }));
  EXPECT_EQ(run->text, std::to_string(second) + "\n");
  EXPECT_EQ(rec.statuses, std::vector<int>{0});  // only the current attempt finishes
}

// A configured 2 s is raised to 5, and the error message names the raised value. The silence must
// be longer than the limit: 5.0 s does not stop the run, 5.2 s does. The current time is passed
// in, so nothing here has to wait.
TEST(Timeout, StopsASilentRunAfterAtLeastFiveSeconds) {
  AIEnv env;
  env.set("ai.timeout", "2");
  struct {
    int32_t kind;
    double silent;
    bool stops;
    const char* name;
  } rows[] = {{kCodex, 5.0, false, "codex"},
              {kCodex, 5.2, true, "codex"},
              {kCustom, 6, true, "ai.command"},
              {kOpencode, 4, false, "opencode"}};
  for (auto& r : rows) {
    Recorder rec;
    auto run = newRun(r.kind, "Q");
    run->lastOut = 100;
    EXPECT_EQ(checkTimeout(run, 100 + r.silent, rec.host()), r.stops) << r.silent;
    if (!r.stops) {
      EXPECT_TRUE(rec.statuses.empty());
      continue;
    }
    EXPECT_EQ(rec.statuses, std::vector<int>{-1});
    EXPECT_EQ(run->err, std::string("No answer: ") + r.name +
                            " said nothing for 5 s and was stopped. ai.timeout in the config sets "
                            "how long to wait.");
    EXPECT_TRUE(run->local && run->retried);
    // At 200 the silence would be 100 s, far over the limit, but the finish callback has marked
    // the run as finished.
    EXPECT_FALSE(checkTimeout(run, 200, rec.host()));  // a finished run is left alone
  }
}

// The agent prints nothing, so the silence is measured from the start of the run. No timeout is
// configured here, and 121 s of silence is already too long.
TEST(Timeout, KillsTheHangingAgentsGroup) {
  AIEnv env;
  env.agents.reply("gemini", "@child\n@hang\n");
  Recorder rec;
  AIRunP run = newRun(kGemini, "Q");
  startRun(run, std::nullopt, rec.host());
  ASSERT_TRUE(pump([&] { return env.agents.child("gemini") > 0; }));
  const int pgid = run->pid;
  EXPECT_FALSE(checkTimeout(run, aiMonotonic(), rec.host()));
  EXPECT_TRUE(checkTimeout(run, run->lastOut + 121, rec.host()));
  // The timeout reports -1 itself; the exit of the killed process comes later and adds nothing.
  EXPECT_EQ(rec.statuses, std::vector<int>{-1});
  EXPECT_TRUE(pump([&] { return groupMembers(pgid).empty() && env.busy == 0; }));
  EXPECT_FALSE(processAlive(env.agents.child("gemini")));
}

// ---- the PATH of the user's login shell ----

struct FakeShell {
  // The script that SHELL points to, the file with the arguments it was given, and the file with
  // the environment it saw.
  std::string path, log, env;
  // The script writes its arguments, each followed by "|", and its environment to files before it
  // reaches the body, so both are there even if the body hangs. Its standard output therefore
  // holds only what the body prints. It calls env by its full path, as it cannot count on a PATH.
  FakeShell(AIEnv& e, const std::string& body)
      : path(e.sb.path("shell/fake-sh")),
        log(e.sb.path("shell/args")),
        env(e.sb.path("shell/env")) {
    ksMakeDirs(e.sb.path("shell"));
    ksWriteFileAtomic(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > '" + log +
                                "'\n/usr/bin/env > '" + env + "'\n" + body);
    chmod(path.c_str(), 0755);
    e.setEnv("SHELL", path);
  }
  // Tells from the argument file whether the script was started; a test can delete that file to
  // watch for a further start.
  bool ran() const { return ksExists(log); }
};

// Moves a file's modification time back by the given number of seconds, so cache age can be tested
// without waiting. A day has 86400 s: the tests use 86000 for a fresh cache, and 90000 and 200000
// for stale ones.
void setAge(const std::string& file, long seconds) {
  timespec t[2];
  t[0].tv_sec = t[1].tv_sec = static_cast<time_t>(aiWallClock()) - seconds;
  t[0].tv_nsec = t[1].tv_nsec = 0;
  utimensat(AT_FDCWD, file.c_str(), t, 0);
}

TEST(TerminalPath, FreshCacheIsUsedWithoutAShell) {
  AIEnv env;
  FakeShell sh(env, "echo PATH=/from/shell\n");
  const std::string cache = env.sb.path("data/ai/terminal-path.txt");
  env.sb.write("data/ai/terminal-path.txt", "/cached/bin:/usr/bin");
  setAge(cache, 86000);
  EXPECT_EQ(captureTerminalPath(cache), "/cached/bin:/usr/bin");
  EXPECT_FALSE(sh.ran());
}

// Startup files may print lines of their own, so the last line that starts with PATH= wins: /first
// is replaced and XPATH= does not match. The new value is returned and also written over the old
// cache.
TEST(TerminalPath, StaleCacheIsRenewedFromTheLoginShell) {
  AIEnv env;
  env.setEnv("FOO_SECRET", "x");
  FakeShell sh(env,
               "echo 'PATH=/first'\necho 'XPATH=/not/this'\necho 'PATH=/home/me/bin:/usr/bin'\n"
               "echo 'HOME=/h'\n");
  const std::string cache = env.sb.path("data/ai/terminal-path.txt");
  env.sb.write("data/ai/terminal-path.txt", "/old");
  setAge(cache, 90000);
  EXPECT_EQ(captureTerminalPath(cache), "/home/me/bin:/usr/bin");
  EXPECT_EQ(env.sb.read("data/ai/terminal-path.txt"), "/home/me/bin:/usr/bin");
  // A login and interactive shell is asked to run env, so the PATH includes what both kinds of
  // startup file add.
  EXPECT_EQ(ksReadFile(sh.log).value_or(""), "-l|-ic|/usr/bin/env|");
  // The shell gets only the login basics.
  const std::string shellEnv = ksReadFile(sh.env).value_or("");
  EXPECT_NE(shellEnv.find("HOME=" + env.sb.path("home")), std::string::npos);
  EXPECT_NE(shellEnv.find("SHELL=" + sh.path), std::string::npos);
  EXPECT_EQ(shellEnv.find("FOO_SECRET"), std::string::npos);
  EXPECT_EQ(shellEnv.find("KS_DATA_DIR"), std::string::npos);
}

// An old PATH is better than none when the shell's answer has no PATH line. That the shell ran
// shows the cache was really treated as stale.
TEST(TerminalPath, ShellWithoutAPathKeepsTheStaleCache) {
  AIEnv env;
  FakeShell sh(env, "echo 'HOME=/h'\n");
  const std::string cache = env.sb.path("data/ai/terminal-path.txt");
  env.sb.write("data/ai/terminal-path.txt", "/stale/bin");
  setAge(cache, 200000);
  EXPECT_EQ(captureTerminalPath(cache), "/stale/bin");
  EXPECT_TRUE(sh.ran());
}

// The shell prints a PATH but never exits, so that line is not used. With no cache to fall back
// on, the program's own PATH is returned and nothing is saved, which leaves the next capture free
// to ask again.
TEST(TerminalPath, HangingShellIsKilledAtTheDeadline) {
  AIEnv env;
  const std::string pidFile = env.sb.path("shell/pid");
  FakeShell sh(env, "echo $$ > '" + pidFile +
                        "'\necho PATH=/too/late\n/bin/sleep 1000 &\n/bin/sleep 1000\n");
  // Copied into a string first, because changing the variable can invalidate the pointer that
  // getenv returned.
  const std::string ownPath = std::getenv("PATH");
  env.setEnv("PATH", "/own/bin:" + ownPath);
  const std::string got = captureTerminalPath(env.sb.path("data/ai/terminal-path.txt"));
  EXPECT_EQ(got.rfind("/own/bin:", 0), 0u) << got;  // the program's own PATH
  EXPECT_FALSE(ksExists(env.sb.path("data/ai/terminal-path.txt")));
  const int pid = std::atoi(ksReadFile(pidFile).value_or("0").c_str());
  // A missing pid file reads as 0, which is no usable group id, so the test stops here. The group
  // holds the shell and both of its sleeps.
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(waitFor([&] { return groupMembers(pid).empty(); }));
}

// The order of the two halves matters: a PATH captured from the shell stays known to the process,
// so the start with the switch has to come first to prove that it needs no shell.
TEST(TerminalPath, CapturedOnceAndNotAtAllWithAPathSwitch) {
  AIEnv env;
  FakeShell sh(env, "echo PATH=" + env.agents.path() + "\n");
  env.agents.reply("codex", "{\"type\":\"turn.completed\"}\n");
  // With KS_AI_PATH no shell is started.
  Recorder rec;
  AIRunP run = newRun(kCodex, "Q");
  startRun(run, std::nullopt, rec.host());
  ASSERT_TRUE(pump([&] { return rec.statuses.size() == 1; }));
  EXPECT_FALSE(sh.ran());
  // Without it, the login shell's PATH finds the agent, and is asked only once.
  env.setEnv("KS_AI_PATH", nullptr);
  startRun(run, std::nullopt, rec.host());
  ASSERT_TRUE(pump([&] { return rec.statuses.size() == 2; }));
  EXPECT_TRUE(sh.ran());
  EXPECT_EQ(knownTerminalPath(), env.agents.path());
  // Deleting the log resets ran(), so the last check sees only a shell started by the third run.
  std::remove(sh.log.c_str());
  startRun(run, std::nullopt, rec.host());
  ASSERT_TRUE(pump([&] { return rec.statuses.size() == 3; }));
  EXPECT_FALSE(sh.ran());
  EXPECT_EQ(rec.statuses, (std::vector<int>{0, 0, 0}));
  // Three calls show that the third start found codex through the remembered PATH.
  EXPECT_EQ(env.agents.calls("codex").size(), 3u);
}

}  // namespace
