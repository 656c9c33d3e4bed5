// The window module inside the process: its rows, run entry, views and dry runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/config.h"
#include "core/files.h"
#include "core/match.h"
#include "core/module.h"
#include "harness/sandbox.h"
#include "modules/window/apply.h"
#include "modules/window/window.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"

// Runs the window module inside the test process on a headless platform: rows from query, commands
// by id, and the views or messages that winActivate and winPerform return. The fixture points data
// and configuration at a temporary folder and clears the environment switches, so each test picks
// its path by setting the few it needs. Dry runs leave a line in dryrun.log and one on standard
// error, and both are compared as text. Environment and gSettings are shared by the whole process,
// so the fixture saves and restores the variables and drops the gap setting around each test.
extern const Module windowModule;

namespace {

namespace fs = std::filesystem;

// A temporary data and configuration folder plus environment switches, all undone at the end.
class WindowModule : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes running side by side, and the tests
    // within one process, out of each other's folders.
    dir_ = fs::temp_directory_path() /
           ("kestrun-window-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "config");
    set("KS_DATA_DIR", (dir_ / "data").string());
    set("KS_CONFIG_DIR", (dir_ / "config").string());
    // No display: the window service is the unavailable one.
    for (const char* k :
         {"DISPLAY", "KS_DRYRUN", "KS_HEADLESS", "KS_NOHOTKEY", "KS_WINFAIL", "KS_AXTRUST"}) {
      set(k, std::nullopt);
    }
    set("KS_HEADLESS", "1");
    // A new platform for each test, so the workspace log read further down holds only that test's
    // entries.
    ksSetPlatform(ksMakeHeadlessPlatform());
    gSettings.erase("window.gap");
  }
  void TearDown() override {
    // Variables that did not exist before are unset again, not left as empty strings.
    for (auto& [k, v] : saved_) {
      if (v) {
        ksSetEnv(k.c_str(), v->c_str());
      } else {
        ksSetEnv(k.c_str(), nullptr);
      }
    }
    gSettings.erase("window.gap");
    fs::remove_all(dir_);
  }
  void set(const std::string& k, std::optional<std::string> v) {
    // Only the first change of a name records the old value. Recording again would save the test's
    // own value, and TearDown would then leave it in place.
    if (!saved_.count(k)) {
      const char* old = std::getenv(k.c_str());
      // The text is copied before the variable changes, because the pointer from getenv may not
      // survive that.
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (v) {
      ksSetEnv(k.c_str(), v->c_str());
    } else {
      ksSetEnv(k.c_str(), nullptr);
    }
  }
  void setGap(const std::string& v) {
    // The file and the loaded settings get the same value, so they agree whichever of them is
    // read.
    ksWriteFileAtomic((dir_ / "config" / "config").string(), "window.gap = " + v + "\n");
    gSettings["window.gap"] = v;
  }
  // A missing log reads as empty, which lets tests check that nothing was logged.
  std::string dryLog() { return ksReadFile((dir_ / "data" / "dryrun.log").string()).value_or(""); }

  // The id must be in the table: the lookup gives null for others, and it is dereferenced here.
  const WinLayout& row(const char* id) { return *winLayoutById(id); }

  fs::path dir_;
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(WindowModule, RowsForMatchingLayouts) {
  std::vector<CmdP> out;
  windowModule.query("Left Half", "left half", out);
  ASSERT_FALSE(out.empty());
  // Refers into out, so it must not be used after out is cleared below.
  const CmdP& c = out.front();
  EXPECT_EQ(c->cid, "window.left-half");
  EXPECT_EQ(c->title, "Left Half");
  EXPECT_EQ(c->sub, "Window Management");
  EXPECT_EQ(c->glyph, "◧");
  EXPECT_EQ(c->type, "Window");
  EXPECT_EQ(c->verb, "Move Window");
  std::string kw = row("left-half").keywords;
  // The score has to equal a match of the lower-case query against title and keywords together.
  EXPECT_EQ(c->score, ksMatch("Left Half", &kw, "left half"));
  EXPECT_GT(c->score, 0);

  // Keywords find rows whose titles do not match.
  out.clear();
  windowModule.query("monitor", "monitor", out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]->cid, "window.next-display");
  EXPECT_EQ(out[1]->cid, "window.previous-display");

  out.clear();
  windowModule.query("qqzz", "qqzz", out);
  EXPECT_TRUE(out.empty());
}

TEST_F(WindowModule, RunEntryKnowsOnlyTableIds) {
  set("KS_DRYRUN", "1");
  // Three ways to miss: an id that is not in the table, a missing dot after the prefix, and
  // another module's prefix. Each returns false and logs nothing, as the exact comparison of the
  // log at the end shows.
  EXPECT_FALSE(windowModule.run("window.nosuch"));
  EXPECT_FALSE(windowModule.run("windowmaximize"));
  EXPECT_FALSE(windowModule.run("system.sleep"));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(windowModule.run("window.maximize"));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(dryLog(), "window.maximize\tpid=0 gap=0\n");
}

TEST_F(WindowModule, DryRunLogsAndSucceedsOrReportsTheSimulatedFailure) {
  set("KS_HEADLESS", std::nullopt);
  // Any one of these switches is enough for a dry run. The one from SetUp was removed above and
  // each is cleared after its turn, so they are tried one at a time.
  for (const char* sw : {"KS_DRYRUN", "KS_HEADLESS", "KS_NOHOTKEY"}) {
    set(sw, "1");
    testing::internal::CaptureStderr();
    // A null view means success: there is nothing to show.
    EXPECT_EQ(winActivate(row("center")), nullptr) << sw;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrun: dry run: window.center\tpid=0 gap=0\n");
    set(sw, std::nullopt);
  }
  EXPECT_EQ(dryLog(),
            "window.center\tpid=0 gap=0\nwindow.center\tpid=0 gap=0\nwindow.center\tpid=0 gap=0\n");

  set("KS_DRYRUN", "1");
  set("KS_WINFAIL", "The window is in full screen: left alone");
  testing::internal::CaptureStderr();
  // The operation is logged before the simulated failure is reported, and the message comes back
  // as a view with a single row.
  ViewP v = winActivate(row("maximize"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestrun: dry run: window.maximize\tpid=0 gap=0\n"
            "kestrun: window.maximize: The window is in full screen: left alone\n");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->title, "Maximize");
  EXPECT_EQ(v->placeholder, "Window Management");
  auto rows = v->rows("");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->title, "The window is in full screen: left alone");
  EXPECT_EQ(rows[0]->sub, "Nothing was moved");
  EXPECT_EQ(rows[0]->glyph, "ⓘ");
  EXPECT_EQ(rows[0]->type, "Info");
  EXPECT_EQ(rows[0]->verb, "Close");
  EXPECT_TRUE(rows[0]->run);
}

TEST_F(WindowModule, GapSettingIsReadForEveryOperation) {
  set("KS_DRYRUN", "1");
  // Reading takes the number at the start and ignores what follows, so "6px" gives 6. Text without
  // a number, negative values and infinity give 0, and "0x10" is not taken as hexadecimal.
  struct {
    const char* value;
    const char* logged;
  } cases[] = {{"12.5", "gap=12.5"}, {"-3", "gap=0"},  {"abc", "gap=0"}, {"8", "gap=8"},
               {"0x10", "gap=0"},    {"inf", "gap=0"}, {"6px", "gap=6"}, {"+4", "gap=4"}};
  for (const auto& c : cases) {
    setGap(c.value);
    testing::internal::CaptureStderr();
    winActivate(row("left-half"));
    testing::internal::GetCapturedStderr();
    // The line break at the end of the searched text makes the whole value count: "gap=6px" would
    // not pass for "gap=6".
    EXPECT_NE(dryLog().find(std::string("window.left-half\tpid=0 ") + c.logged + "\n"),
              std::string::npos)
        << c.value;
  }
}

TEST_F(WindowModule, PermissionViewWhenNotTrusted) {
  set("KS_AXTRUST", "0");
  // KS_HEADLESS is still set, yet the missing permission is noticed first, so this returns a view
  // instead of making a dry run.
  ViewP v = winActivate(row("top-half"));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->title, "Window Management needs Accessibility");
  EXPECT_EQ(v->placeholder, "Accessibility permission");
  EXPECT_EQ(v->hint, "System Settings → Privacy & Security → Accessibility: turn on kestrun");
  // The query does not filter this view: both rows come back whatever was typed.
  auto rows = v->rows("anything");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->title, "Open Accessibility Settings");
  EXPECT_EQ(rows[0]->sub, "Turn on kestrun in the list, then run the command again");
  EXPECT_EQ(rows[0]->glyph, "⚙");
  EXPECT_EQ(rows[0]->type, "Settings");
  EXPECT_EQ(rows[0]->verb, "Open Settings");
  EXPECT_EQ(rows[1]->title, "Top Half moves windows of other apps");
  EXPECT_EQ(rows[1]->sub, "macOS allows that only to apps listed under Accessibility");
  EXPECT_EQ(rows[1]->glyph, "ⓘ");
  EXPECT_EQ(rows[1]->type, "Info");
  EXPECT_FALSE(rows[1]->verb);
  // Nothing was performed or logged.
  EXPECT_EQ(dryLog(), "");

  // Headless, opening the settings is only logged.
  rows[0]->run(false);
  EXPECT_EQ(dryLog(),
            "window.permission\topen "
            "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility\n");
  // Otherwise the address is opened.
  set("KS_HEADLESS", std::nullopt);
  // The same row object now behaves differently, so the switch is read when the row runs, not when
  // the view is built.
  rows[0]->run(false);
  auto* ws = dynamic_cast<HeadlessWorkspace*>(ksPlatform().workspace.get());
  ASSERT_TRUE(ws);
  ASSERT_EQ(ws->log.size(), 1u);
  EXPECT_EQ(ws->log[0],
            "url x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
}

TEST_F(WindowModule, ErrorsInTheirOrder) {
  set("KS_HEADLESS", std::nullopt);
  const WinLayout& r = row("maximize");
  testing::internal::CaptureStderr();
  // Process 0 and our own process are refused before permission is looked at, and permission is
  // checked before any window is searched for. Each message is returned and also written to
  // standard error.
  EXPECT_EQ(winPerform(0, r), "No app to act on");
  EXPECT_EQ(winPerform(getpid(), r), "No app to act on");
  set("KS_AXTRUST", "0");
  EXPECT_EQ(winPerform(1, r), "Accessibility permission is missing");
  set("KS_AXTRUST", "1");
  // No display here: no window can be found.
  EXPECT_EQ(winPerform(1, r), "No window to move");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestrun: window.maximize: No app to act on\n"
            "kestrun: window.maximize: No app to act on\n"
            "kestrun: window.maximize: Accessibility permission is missing\n"
            "kestrun: window.maximize: No window to move\n");
}

// A window whose frame cannot be read.
class Unreadable : public SimWindow {
 public:
  // Only the frame is replaced; everything else, trace included, is inherited from SimWindow.
  std::optional<WinRect> frame() override { return std::nullopt; }
};

TEST_F(WindowModule, ApplyNeedsAReadableFrame) {
  Unreadable w;
  WinCtx ctx{&w, std::nullopt, ""};
  EXPECT_EQ(winApply(ctx, row("maximize"), {{0, 0, 100, 100}}, 0), "No window to move");
  EXPECT_EQ(winApply(ctx, row("toggle-fullscreen"), {{0, 0, 100, 100}}, 0), "No window to move");
  // Both the layout and the full-screen path give up before doing anything to the window, so its
  // trace has no entry.
  EXPECT_EQ(w.trace, "");
}

}  // namespace
