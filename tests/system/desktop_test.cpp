// Quitting applications and killing processes through the launcher on a real X server (Xvfb
// with openbox). Every check polls until it holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "harness/sandbox.h"
#include "harness/xvfb.h"

namespace {

// A program this test started; stopped at the end if it still runs.
struct Started {
  pid_t pid = -1;
  Started(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    SpawnOptions o;
    o.argv = argv;
    o.env = env;
    pid = ksSpawn(o).value_or(-1);
  }
  ~Started() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  /// 0 while it runs; once it has ended, the signal that ended it (or -1 for an exit).
  int ended() {
    int st = 0;
    if (pid <= 0) return -1;
    if (waitpid(pid, &st, WNOHANG) != pid) return 0;
    pid = -1;
    return WIFSIGNALED(st) ? WTERMSIG(st) : -1;
  }
};

struct SystemDesktop : ::testing::Test {
  Xvfb x;
  Sandbox sb;
  void SetUp() override {
    if (!x.ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(x.startWindowManager()) << x.windowManagerLog();
    x.useFor(sb);
  }
};

TEST_F(SystemDesktop, QuitXtermClosesIt) {
  if (!ksFindProgram("xterm")) GTEST_SKIP() << "no xterm";
  // XTerm's desktop entry names its window class, as the distribution's does.
  sb.write("xdg-data/applications/debian-xterm.desktop",
           "[Desktop Entry]\nType=Application\nName=XTerm\nExec=xterm\nStartupWMClass=XTerm\n");
  Started term({"xterm", "-e", "sleep", "1000"}, sb.environment());
  // A window without a desktop entry is known by its class.
  Started other({"xterm", "-name", "ksother", "-class", "KsOther", "-e", "sleep", "1000"},
                sb.environment());
  ASSERT_GT(term.pid, 0);
  ASSERT_GT(other.pid, 0);
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();

  // Quits the app of the only quit row for `query`; asks again when a window that had only just
  // appeared missed the request (xterm reads close requests once it has finished starting).
  auto quit = [&](const std::string& query, const std::string& row, Started& app) {
    std::string dump;
    return waitFor(
        [&] {
          dump = gui.snapshot(query + "|nopng");
          if (dump.find("\n> " + row + "\n") == std::string::npos) return false;
          gui.snapshot("@same|enter|nopng");
          return waitFor([&] { return app.ended() != 0; }, 3);
        },
        40);
  };
  EXPECT_TRUE(quit("quit xterm", "Quit XTerm {system.quit.debian-xterm}", term))
      << gui.snapshot("quit xterm|nopng");
  EXPECT_EQ(other.ended(), 0);
  EXPECT_TRUE(quit("close ksoth", "Quit KsOther {system.quit.KsOther}", other))
      << gui.snapshot("close ksoth|nopng");
  EXPECT_TRUE(gui.alive());
}

TEST_F(SystemDesktop, KillProcessEndsTheChosenSleepOnly) {
  Started sleeper({"sleep", "1000"}, sb.environment());
  Started bystander({"sleep", "1000"}, sb.environment());
  ASSERT_GT(sleeper.pid, 0);
  ASSERT_GT(bystander.pid, 0);
  const std::string pid = std::to_string(sleeper.pid);
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();

  std::string dump = gui.snapshot("kill process|enter|q=" + pid + "|nopng");
  EXPECT_EQ(dump.rfind("? " + pid + " [Filter by name or pid…]\n", 0), 0u) << dump;
  EXPECT_NE(dump.find("\n> sleep | pid " + pid + " · "), std::string::npos) << dump;
  EXPECT_NE(dump.find("{system.kill." + pid + "}\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("= ↩ TERM   ⌘↩ KILL\n"), std::string::npos) << dump;

  dump = gui.snapshot("@same|enter|nopng");
  EXPECT_NE(dump.find("Sent TERM to sleep (" + pid + ") {system.kill.note}"), std::string::npos)
      << dump;
  int sig = 0;
  EXPECT_TRUE(waitFor([&] { return (sig = sleeper.ended()) != 0; }, 20));
  EXPECT_EQ(sig, SIGTERM);
  EXPECT_EQ(bystander.ended(), 0);
  EXPECT_TRUE(gui.alive());
}

}  // namespace
