/*
 * Each click lands at a fixed point and goes through the controller to a document whose hit map
 * the test has just filled, so the map's entry alone decides what happens: pasteboard contents, a
 * view action or an opened target. The hit must therefore be set before the click it is meant for.
 * The last two tests use the plain controller fixture, for the panel's place on screen and for
 * rescans.
 */
#include "core/ui.h"
#include "fixture.h"
#include "harness/sandbox.h"
#include "launcher/textdoc.h"

using Lines = std::vector<std::string>;

namespace {

// A document whose every point answers with one fixed hit.
struct HitDoc : LaidDoc {
  std::map<std::string, std::string> hit;
  std::vector<std::string> plainLines() const override { return {"doc"}; }
  std::vector<std::pair<double, double>> copyPoints() const override { return {{700.9, 50}}; }
  std::map<std::string, std::string> hitTest(double, double) const override { return hit; }
};

}  // namespace

struct Mouse : Ctl {
  std::shared_ptr<HitDoc> doc = std::make_shared<HitDoc>();
  std::vector<std::string> actions;
  void SetUp() override {
    Ctl::SetUp();
    // Installed before the view is pushed, so its text never gets a real layout. The same document
    // comes back each time, which lets a test change doc->hit while the view is on screen. A
    // height of 1000 exceeds the list area, so the view starts scrolled to its end.
    gR->layoutText = [this](const std::string&, double, const LaidDocP&) {
      doc->height = 1000;
      return doc;
    };
    auto v = std::make_shared<View>();
    v->text = []() -> Text { return std::string("x"); };
    v->action = [this](const std::string& name) { actions.push_back(name); };
    gR->show();
    uiPush(v);
  }
};

TEST_F(Mouse, TextViewClicksFollowWhatTheDocumentHolds) {
  auto pb = ksPasteboard();
  doc->hit = {{"copy", "copied text"}};
  gR->clickAt(10, 10);
  EXPECT_EQ(pb->string().value_or(""), "copied text");

  doc->hit = {{"action", "retry"}};
  gR->clickAt(10, 10);
  EXPECT_EQ(actions, (Lines{"retry"}));

  // Only bytes are compared, so the PNG signature and some filler are enough. The upper-case
  // extension must not keep the image data off the pasteboard.
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  sb.write("pic.PNG", png);
  sb.write("notes.txt", "text");
  doc->hit = {{"copyfile", sb.path("pic.PNG")}};
  gR->clickAt(10, 10);
  EXPECT_EQ(pb->types(), (Lines{"public.file-url", "public.png"}));
  EXPECT_EQ(pb->data("public.file-url").value_or(""), "file://" + sb.path("pic.PNG"));
  EXPECT_EQ(pb->data("public.png").value_or(""), png);
  doc->hit = {{"copyfile", sb.path("notes.txt")}};
  gR->clickAt(10, 10);
  EXPECT_EQ(pb->types(), (Lines{"public.file-url"}));
  std::string big(20971520, 'x');  // 20 MiB exactly: too big to copy as an image
  sb.write("big.png", big);
  doc->hit = {{"copyfile", sb.path("big.png")}};
  gR->clickAt(10, 10);
  EXPECT_EQ(pb->types(), (Lines{"public.file-url"}));

  // With KS_NOOPEN set, the target shows up as the dump's last line and the panel stays. Once it
  // is unset, the same file click hides the panel and reaches the workspace log, whose single
  // entry proves the earlier clicks did not.
  ksSetEnv("KS_NOOPEN", "1");
  doc->hit = {{"open", "/home/u/a file.pdf"}};
  gR->clickAt(10, 10);
  doc->hit = {{"url", "https://example.com/x"}};
  gR->clickAt(10, 10);
  EXPECT_TRUE(gR->shown);
  auto l = lines(gR->dumpText());
  EXPECT_EQ(l[1], "| doc");
  // Copy points are dumped relative to the visible part: x 700.9 is cut to 700, and the scroll
  // offset is taken off y.
  EXPECT_EQ(l[2], "⧉ 700," + std::to_string(50 - static_cast<int>(gR->off)));
  EXPECT_EQ(l.back(), "@ https://example.com/x");
  ksSetEnv("KS_NOOPEN", nullptr);
  doc->hit = {{"open", "/home/u/a file.pdf"}};
  gR->clickAt(10, 10);
  EXPECT_FALSE(gR->shown);
  EXPECT_EQ(ws().log, (Lines{"file /home/u/a file.pdf"}));
}

// An action link whose closure closes its own view: the closure lives until it returns.
TEST_F(Mouse, ActionThatClosesItsViewRunsToTheEnd) {
  struct Probe {
    explicit Probe(bool* d) : died(d) {}
    bool* died;
    ~Probe() { *died = true; }
  };
  bool died = false, diedDuringCall = false;
  {
    // Leaving this scope drops the test's own references, so the probe's life depends on the
    // controller's hold on the view.
    auto v = std::make_shared<View>();
    v->text = []() -> Text { return std::string("x"); };
    auto probe = std::make_shared<Probe>(&died);
    v->action = [probe, &died, &diedDuringCall](const std::string&) {
      uiPop();
      // Had the pop destroyed this closure, its probe would have set the flag by now.
      diedDuringCall = died;
    };
    uiPush(v);
  }
  doc->hit = {{"action", "close"}};
  gR->clickAt(10, 10);
  EXPECT_FALSE(diedDuringCall);
  EXPECT_TRUE(died);  // released once the click is done
  // Pushing replaced the fixture's view instead of stacking on it, so one pop leaves none.
  EXPECT_FALSE(gR->view);
}

TEST_F(Ctl, PanelSitsOnTheScreenUnderThePointer) {
  auto& screens = static_cast<HeadlessScreens&>(*ksPlatform().screens);
  screens.list = {{{0, 0, 1920, 1080}, {}}, {{1920, -200, 1000, 801}, {}}};
  // With no pointer position set, the first screen counts: 960 − 375 = 585 and 1080 − 259.2 − 474
  // = 346.8, rounded to 347.
  EXPECT_EQ(gR->homeOrigin(), (std::pair<double, double>{585, 347}));
  screens.at = std::make_pair(2000.0, 0.0);
  // 1920 + 500 − 375 = 2045; −200 + 801 − 192.24 − 474 = −65.24 → −65
  EXPECT_EQ(gR->homeOrigin(), (std::pair<double, double>{2045, -65}));
}

TEST_F(Ctl, RescansKeepTheRecordsOfUnchangedPaths) {
  app("Alpha");
  gR->scanApps();
  AppP alpha = gR->apps.at(0);
  alpha->uses = 7;
  app("Beta");
  gR->scanApps();
  ASSERT_EQ(gR->apps.size(), 2u);
  // Compares pointers: the record itself must survive the rescan, because the count of 7 was set
  // only in memory.
  EXPECT_EQ(gR->apps[0], alpha);
  EXPECT_EQ(gR->apps[0]->uses, 7);
  uiNoteOpen(alpha->path);  // the file said nothing of Alpha: its count starts again at 1
  EXPECT_NEAR(alpha->uses, 1, 1e-6);
}
