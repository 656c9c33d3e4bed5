#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "core/ui.h"
#include "fixture.h"
#include "harness/sandbox.h"
#include "launcher/catalog.h"

using Lines = std::vector<std::string>;

namespace {

// Runs the main queue until `cond` holds (bounded).
bool pump(const std::function<bool()>& cond, double seconds) {
  return waitFor(
      [&] {
        ksDrainMainQueue();
        return cond();
      },
      seconds);
}

}  // namespace

TEST_F(Ctl, ShowingAgainSoonReusesThePreparedList) {
  app("Alpha");
  gSettings["launcher.pin"] = "x";  // every idle build asks the modules once
  gR->show();
  double scanned = gR->lastScan;
  EXPECT_EQ(gQueries, 1);
  gR->hide();
  EXPECT_FALSE(gR->shown);
  ASSERT_TRUE(pump([&] { return gR->prepared; }, 5));  // rebuilt while hidden
  EXPECT_EQ(gQueries, 2);
  app("Beta");  // a new entry appears only with a rescan
  gR->show();
  EXPECT_EQ(gQueries, 2);
  EXPECT_EQ(gR->lastScan, scanned);
  EXPECT_EQ(lines(gR->dumpText()).size(), 3u);
  // The configuration changes while hidden: the next show rebuilds the idle list.
  gR->hide();
  ASSERT_TRUE(pump([&] { return gR->prepared; }, 5));
  int before = gQueries;
  sb.write("config/kestrun/config", "launcher.pin = x\n");
  struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 5, 0}};
  utimensat(AT_FDCWD, sb.path("config/kestrun/config").c_str(), later, 0);
  EXPECT_FALSE(gR->idleIsFresh());
  gR->show();
  EXPECT_EQ(gQueries, before + 1);
}

// The warm-up after start types a few queries into the hidden panel and leaves the idle list;
// it does nothing to a panel that keys or a view reached before its turn came.
TEST_F(Ctl, TheWarmUpLeavesTheIdleListAndWhatWasTyped) {
  app("Alpha");
  gR->preShow();
  ASSERT_TRUE(pump([&] { return gR->prepared; }, 5));
  gR->warmUp();
  EXPECT_EQ(gR->field.stringValue(), "");
  EXPECT_NE(gR->dumpText().find("Alpha"), std::string::npos) << gR->dumpText();
  gR->field.setStringValue(std::string("alp"));
  gR->refresh();
  gR->warmUp();
  EXPECT_EQ(gR->field.stringValue(), "alp");
}

// A moment after the warm-up the idle list is ready again, so the first show is only a map;
// a panel used in that moment is left as it is.
TEST_F(Ctl, AfterTheWarmUpTheIdleListIsReadyUnlessThePanelWasUsed) {
  app("Alpha");
  gR->preShow();
  ASSERT_TRUE(pump([&] { return gR->prepared; }, 5));
  gR->warmUp();
  EXPECT_FALSE(gR->prepared);
  ASSERT_TRUE(pump([&] { return gR->prepared; }, 5));
  EXPECT_TRUE(gR->idleIsFresh());
  EXPECT_EQ(gR->field.stringValue(), "");

  gR->warmUp();
  gR->field.setStringValue(std::string("alp"));
  gR->refresh();
  pump([] { return false; }, 3 * kWarmSettle);
  EXPECT_FALSE(gR->prepared);
  EXPECT_EQ(gR->field.stringValue(), "alp");
}

// The start-up turn's off-screen drawing of the idle list leaves a panel alone that a request
// handled before that turn has already shown and used.
TEST_F(Ctl, TheStartUpDrawingLeavesAPanelAlreadyInUse) {
  app("Alpha");
  gR->show();
  gR->field.setStringValue(std::string("restart"));
  gR->refresh();
  gR->preShow();
  ksDrainMainQueue();
  EXPECT_TRUE(gR->shown);
  EXPECT_EQ(gR->field.stringValue(), "restart");
}

// The application folders are watched: a change is scanned in the background while the panel
// is hidden, and the next show finds the new entry without scanning; without a change the
// list stays fresh however long the panel was hidden.
TEST_F(Ctl, ChangedApplicationFoldersAreScannedWhileHidden) {
  app("Alpha");
  gR->show();
  ASSERT_TRUE(gR->appsWatched);
  gR->hide();
  ASSERT_TRUE(pump([&] { return gR->prepared; }, 5));
  gR->lastScan -= 1000;  // long ago: with watching, age alone does not make it stale
  EXPECT_TRUE(gR->idleIsFresh());
  app("Beta");
  ASSERT_TRUE(pump([&] { return gR->apps.size() == 2 && !gR->appsChanged && gR->prepared; }, 10));
  EXPECT_TRUE(gR->idleIsFresh());
  const double scanned = gR->lastScan;
  gR->show();
  EXPECT_EQ(gR->lastScan, scanned);
  EXPECT_NE(gR->dumpText().find("Beta"), std::string::npos) << gR->dumpText();
  // A folder created later (a sub-folder of entries) is watched too.
  gR->hide();
  ASSERT_TRUE(pump([&] { return gR->prepared; }, 5));
  sb.write("apps/sub/gamma.desktop", "[Desktop Entry]\nType=Application\nName=Gamma\nExec=true\n");
  ASSERT_TRUE(pump([&] { return gR->apps.size() == 3 && !gR->appsChanged; }, 10));
  sb.write("apps/sub/delta.desktop", "[Desktop Entry]\nType=Application\nName=Delta\nExec=true\n");
  ASSERT_TRUE(pump([&] { return gR->apps.size() == 4 && !gR->appsChanged; }, 10));
}

// A new launcher takes the catalog the last scan remembered without walking any folder; a
// scan on a background thread then brings in what changed meanwhile and draws the idle list
// again, and leaves it alone when nothing did.
TEST_F(Ctl, TheCatalogComesFromTheLastScanAndIsCheckedInTheBackground) {
  EXPECT_FALSE(gR->appsFromCache());  // no scan yet: the start-up scans
  app("Alpha");
  gR->scanApps();
  newLauncher();
  ASSERT_TRUE(gR->appsFromCache());
  ASSERT_EQ(gR->apps.size(), 1u);
  EXPECT_EQ(gR->apps[0]->name, "Alpha");
  gR->preShow();
  ASSERT_TRUE(gR->prepared);
  const int passes = gR->passes;
  ASSERT_TRUE(pump([&] { return !gR->rescanQueued; }, 10));
  ksDrainMainQueue();
  EXPECT_EQ(gR->passes, passes);  // nothing changed: the idle list drawn at start stays

  app("Beta");  // while no launcher ran
  newLauncher();
  ASSERT_TRUE(gR->appsFromCache());
  EXPECT_EQ(gR->apps.size(), 1u);
  gR->preShow();
  ASSERT_TRUE(pump([&] { return gR->apps.size() == 2 && !gR->rescanQueued; }, 10));
  EXPECT_GT(gR->passes, passes);
  EXPECT_TRUE(gR->idleIsFresh());
  gR->show();
  EXPECT_NE(gR->dumpText().find("Beta"), std::string::npos) << gR->dumpText();
}

// A hotkey handled before the start-up turn has ended shows the panel after that turn, from the
// catalog and the idle list it prepared.
TEST_F(Ctl, RequestsBeforeTheStartUpHasEndedWaitForIt) {
  app("Alpha");
  gR->starting = true;
  uiToggle();
  EXPECT_FALSE(gR->shown);
  gR->scanApps();
  gR->preShow();
  gR->starting = false;
  ASSERT_TRUE(pump([&] { return gR->shown; }, 5));
  EXPECT_NE(gR->dumpText().find("Alpha"), std::string::npos) << gR->dumpText();
}

// Without watching, a scan goes stale after half a minute as before.
TEST_F(Ctl, UnwatchedCatalogGoesStale) {
  app("Alpha");
  gR->show();
  gR->hide();
  ASSERT_TRUE(pump([&] { return gR->prepared; }, 5));
  gR->appsWatched = false;
  EXPECT_TRUE(gR->idleIsFresh());
  gR->lastScan -= 31;
  EXPECT_FALSE(gR->idleIsFresh());
}

TEST_F(Ctl, PushingAViewClosesTheOldOneFirst) {
  std::vector<std::string> log;
  auto a = std::make_shared<View>();
  a->closed = [&] { log.push_back("closed a"); };
  a->rows = [&](const std::string&) {
    log.push_back("rows a");
    return std::vector<CmdP>{};
  };
  a->placeholder = "Pick one";
  a->initialQuery = "start";
  auto b = std::make_shared<View>();
  b->rows = [&](const std::string&) {
    log.push_back("rows b");
    return std::vector<CmdP>{};
  };
  gR->show();
  uiPush(a);
  EXPECT_EQ(lines(gR->dumpText())[0], "? start [Pick one]");
  uiPush(b);
  EXPECT_EQ(log, (Lines{"rows a", "closed a", "rows b"}));
  // b has no initial query and no placeholder of its own: closing a restored the main one.
  EXPECT_EQ(lines(gR->dumpText())[0], "?  [Search for apps and conversions…]");
  uiPop();
  EXPECT_EQ(log.size(), 3u);  // b has no closed closure; a's ran once
  EXPECT_FALSE(gR->view);
}

TEST_F(Ctl, SecureViewMasksTheQueryEverywhere) {
  auto v = std::make_shared<View>();
  v->secure = true;
  v->rows = [](const std::string&) { return std::vector<CmdP>{}; };
  v->hint = "Enter the password";
  gR->show();
  uiPush(v);
  uiSetQuery(std::string("pässword"));
  EXPECT_EQ(lines(gR->dumpText()),
            (Lines{"? •••••••• [Search for apps and conversions…]", "# ", "= Enter the password"}));
  uiPop();
  EXPECT_EQ(lines(gR->dumpText())[0], "? pässword [Search for apps and conversions…]");
}

TEST_F(Ctl, RefreshKeepsSelectionAndBackgroundRefreshNeedsAShownPanel) {
  gOffer = {cmdRow("one", 30), cmdRow("two", 20), cmdRow("three", 10)};
  type("o");
  gR->moveSel(1);
  gR->moveSel(1);
  EXPECT_EQ(gR->sel, 3);
  gOffer.pop_back();  // the selected row went: the selection stays at that index, or before
  uiRefresh();
  EXPECT_EQ(gR->sel, 2);
  gR->hide();
  gOffer.clear();
  uiRefresh();  // hidden: nothing happens
  EXPECT_EQ(gR->rows.size(), 5u);
}

TEST_F(Ctl, OpenURLTakesOnlyWebAndMailLinks) {
  ksSetEnv("KS_NOOPEN", "1");
  gR->show();
  for (const char* bad : {"file:///etc/passwd", "myapp://x", "not a url", ""}) {
    uiOpenURL(bad);
    EXPECT_FALSE(gR->opened) << bad;
  }
  uiOpenURL("HTTPS://Example.com/a");
  EXPECT_TRUE(gR->shown);
  EXPECT_EQ(lines(gR->dumpText()).back(), "@ HTTPS://Example.com/a");
  EXPECT_NE(lines(gR->dumpText()).back(), "@ HTTPS://Example.com/a");  // reported once
  ksSetEnv("KS_NOOPEN", nullptr);
  uiOpenURL("mailto:someone@example.com");
  EXPECT_FALSE(gR->shown);
  EXPECT_EQ(ws().log, (Lines{"url mailto:someone@example.com"}));
}

TEST_F(Ctl, OpeningAnAppRecordsUseUnlessItWasInFront) {
  struct Front : HeadlessWorkspace {
    std::optional<RunningApp> frontmostApp() override { return RunningApp{"A", "/apps/a", 1}; }
    bool hideApp(const std::string& p) override {
      log.push_back("hide " + p);
      return true;
    }
  };
  ksPlatform().workspace = std::make_unique<Front>();
  ksOpenApp("/apps/a", true);
  EXPECT_EQ(ws().log, (Lines{"hide /apps/a"}));
  EXPECT_TRUE(loadUsage().empty());
  ksOpenApp("/apps/a", false);
  ksOpenApp("/apps/b", true);
  EXPECT_EQ(ws().log, (Lines{"hide /apps/a", "app /apps/a", "app /apps/b"}));
  auto u = loadUsage();
  EXPECT_EQ(u.size(), 2u);
  EXPECT_NEAR(u["/apps/a"].count, 1, 1e-6);
}

TEST_F(Ctl, IdleRenewalWaitsForBusyWorkAndTheLastHide) {
  gR->show();
  gR->hide();
  gR->show();
  gR->hide();  // two hides within 4 s: only the second timer may fire
  uiBusy(1);
  auto t0 = std::chrono::steady_clock::now();
  pump([] { return false; }, 4.4);
  EXPECT_EQ(respawns, 0);  // busy
  uiBusy(-1);
  uiBusy(-1);  // never below zero
  EXPECT_EQ(gBusy, 0);
  ASSERT_TRUE(pump([&] { return respawns > 0; }, 6));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(8000));
  pump([] { return false; }, 0.3);
  EXPECT_EQ(respawns, 1);
}

TEST_F(Ctl, HideAndPasteSendsTheKeystrokeLaterUnlessSwitchedOff) {
  gR->show();
  uiHideAndPaste();  // KS_NOHOTKEY is set: hide only
  EXPECT_FALSE(gR->shown);
  EXPECT_EQ(gBusy, 0);
  ksSetEnv("KS_NOHOTKEY", nullptr);
  gR->show();
  uiHideAndPaste();
  EXPECT_FALSE(gR->shown);
  EXPECT_EQ(gBusy, 1);  // the paste is pending
  EXPECT_TRUE(ws().log.empty());
  ASSERT_TRUE(pump([&] { return !ws().log.empty(); }, 2));
  EXPECT_EQ(ws().log, (Lines{"paste"}));
  EXPECT_EQ(gBusy, 0);
  ksSetEnv("KS_NOPASTE", "1");
  gR->show();
  uiHideAndPaste();
  EXPECT_EQ(gBusy, 0);
  ksSetEnv("KS_NOPASTE", nullptr);
}

namespace {
std::vector<std::string> gRan;
bool recordRun(const std::string& cid) {
  gRan.push_back(cid);
  return true;
}
const Module kRunner = {.name = "runner", .run = recordRun};
}  // namespace

TEST_F(Ctl, ScriptItemsApplyInOrder) {
  ksModules().add(&kRunner);
  gOffer = {cmdRow("one", 30), cmdRow("two", 20)};
  EXPECT_TRUE(gR->applyScript("\r\no|down|cmd=runner.go.on|cmd=nobody.x|bogus|q=tw|nopng\n"));
  EXPECT_EQ(gRan, (Lines{"runner.go.on"}));
  EXPECT_EQ(lines(gR->dumpText())[2], "> one");  // q= rebuilt the list
  EXPECT_FALSE(gR->applyScript("@same|down|down|nopngx"));
  EXPECT_EQ(lines(gR->dumpText())[0], "? tw [Search for apps and conversions…]");
  EXPECT_EQ(lines(gR->dumpText())[4], "# Use “tw” with…");
  EXPECT_EQ(lines(gR->dumpText())[5], "> Search Files | Locate");
}
