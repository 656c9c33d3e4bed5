// One launcher per user: the pid file and its lock in the runtime folder, a second start,
// and the requests of window-manager bindings (--toggle, --show, --hide).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app/instance.h"
#include "harness/sandbox.h"

namespace {

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Instance : ::testing::Test {
  Sandbox sb;
  void SetUp() override {
    sb.env["KS_HEADLESS"] = "1";
    sb.env["KS_NOHOTKEY"] = "1";
    sb.env["KS_DEBUG"] = "1";  // every show writes a "shown in" line
  }
  std::string pidFile() const { return sb.read("runtime/kestrun/kestrun.pid"); }
};

TEST_F(Instance, ASecondStartShowsTheRunningLauncherAndEnds) {
  Launcher first(sb);
  ASSERT_TRUE(first.alive()) << first.stderrText();
  EXPECT_EQ(pidFile(), std::to_string(first.pid()) + "\n");
  struct stat st;
  ASSERT_EQ(stat(sb.path("runtime/kestrun").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  sb.env["MallocSpaceEfficient"] = std::nullopt;  // a plain start, renewing itself once first
  auto second = sb.run({}, "", 30);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(waitFor([&] { return count(first.stderrText(), "shown in") == 1; }, 20))
      << first.stderrText();
  EXPECT_TRUE(first.alive());
  EXPECT_EQ(pidFile(), std::to_string(first.pid()) + "\n");
}

TEST_F(Instance, RequestsReachTheRunningLauncher) {
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive());
  EXPECT_EQ(sb.run({"--show"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return count(gui.stderrText(), "shown in") == 1; }, 20));
  EXPECT_EQ(sb.run({"--show"}).status, 0);  // already shown: nothing happens
  EXPECT_EQ(sb.run({"--hide"}).status, 0);
  EXPECT_EQ(sb.run({"--toggle"}).status, 0);  // hidden → shown
  EXPECT_TRUE(waitFor([&] { return count(gui.stderrText(), "shown in") == 2; }, 20))
      << gui.stderrText();
  EXPECT_EQ(sb.run({"--toggle"}).status, 0);  // shown → hidden
  EXPECT_EQ(sb.run({"--toggle"}).status, 0);  // and shown again
  EXPECT_TRUE(waitFor([&] { return count(gui.stderrText(), "shown in") == 3; }, 20))
      << gui.stderrText();
}

TEST_F(Instance, RequestsWithoutALauncherFail) {
  for (const char* request : {"--toggle", "--show", "--hide"}) {
    auto r = sb.run({request});
    EXPECT_EQ(r.status, 1) << request;
    EXPECT_EQ(r.err, "kestrun: no launcher is running\n") << request;
    EXPECT_EQ(r.out, "") << request;
  }
}

// A pid file nobody holds locked is stale, even when the pid it names is alive (this test's).
TEST_F(Instance, AStalePidFileIsTakenOver) {
  ASSERT_EQ(mkdir(sb.path("runtime").c_str(), 0700) == 0 || errno == EEXIST, true);
  ASSERT_EQ(mkdir(sb.path("runtime/kestrun").c_str(), 0700), 0);
  sb.write("runtime/kestrun/kestrun.pid", std::to_string(getpid()) + "\n");
  EXPECT_EQ(sb.run({"--toggle"}).status, 1);
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  EXPECT_EQ(pidFile(), std::to_string(gui.pid()) + "\n");
  EXPECT_EQ(sb.run({"--toggle"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return count(gui.stderrText(), "shown in") == 1; }, 20));
}

// The launcher renews its image under the same pid; it keeps the pid file locked throughout,
// so a start afterwards still finds it.
TEST_F(Instance, TheLockOutlivesARenewal) {
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive());
  ASSERT_TRUE(waitFor([&] { return count(gui.stderrText(), "started in") == 1; }, 20));
  EXPECT_EQ(sb.run({"--toggle"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return count(gui.stderrText(), "shown in") == 1; }, 20));
  EXPECT_EQ(sb.run({"--hide"}).status, 0);
  // Hidden for four seconds, it renews itself.
  ASSERT_TRUE(waitFor([&] { return count(gui.stderrText(), "started in") == 2; }, 30))
      << gui.stderrText();
  auto second = sb.run({});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(waitFor([&] { return count(gui.stderrText(), "shown in") == 2; }, 20))
      << gui.stderrText();
  EXPECT_EQ(pidFile(), std::to_string(gui.pid()) + "\n");
}

// Each notice is given once per launcher process, several of them side by side (a second
// one must not make the first one due again).
TEST(InstanceNotices, EachNoticeIsDueOncePerProcess) {
  Sandbox sb;
  const char* had = std::getenv("XDG_RUNTIME_DIR");
  const std::string old = had ? had : "";
  ksSetEnv("XDG_RUNTIME_DIR", sb.path("runtime").c_str());
  EXPECT_TRUE(ksToggleNoticeDue("wayland"));
  EXPECT_FALSE(ksToggleNoticeDue("wayland"));
  EXPECT_TRUE(ksToggleNoticeDue("the clipboard: only while open"));
  EXPECT_FALSE(ksToggleNoticeDue("wayland"));
  EXPECT_FALSE(ksToggleNoticeDue("the clipboard: only while open"));
  EXPECT_TRUE(ksToggleNoticeDue("cmd+space"));
  // Notes left by another process are not this one's.
  sb.write("runtime/kestrun/toggle-notice", "1 other\n");
  EXPECT_TRUE(ksToggleNoticeDue("other"));
  EXPECT_FALSE(ksToggleNoticeDue("other"));
  ksSetEnv("XDG_RUNTIME_DIR", had ? old.c_str() : nullptr);
}

}  // namespace
