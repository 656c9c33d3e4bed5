// The panel drawing in process: pixel probes at font-independent places (background, the
// selection band, glyph squares, the rounded corners) and the footer's hints.
#include <cairo.h>

#include <cmath>
#include <cstring>

#include "core/combo.h"
#include "draw/palette.h"
#include "launcher/draw/paint.h"
#include "launcher/draw/panel.h"
#include "launcher/fixture.h"

namespace {

struct Px {
  int r, g, b, a;
};

Px pixel(cairo_surface_t* s, int x, int y) {
  const unsigned char* d = cairo_image_surface_get_data(s);
  uint32_t v;
  std::memcpy(&v, d + y * cairo_image_surface_get_stride(s) + x * 4, 4);
  return {static_cast<int>((v >> 16) & 255), static_cast<int>((v >> 8) & 255),
          static_cast<int>(v & 255), static_cast<int>(v >> 24)};
}

// The opaque colour of `top` composed over `bottom`.
Px over(Rgba top, Rgba bottom) {
  auto ch = [&](double t, double b) {
    return static_cast<int>(std::lround((t * top.a + b * (1 - top.a)) * 255));
  };
  return {ch(top.r, bottom.r), ch(top.g, bottom.g), ch(top.b, bottom.b), 255};
}

void expectNear(Px got, Px want, const std::string& what) {
  EXPECT_NEAR(got.r, want.r, 2) << what;
  EXPECT_NEAR(got.g, want.g, 2) << what;
  EXPECT_NEAR(got.b, want.b, 2) << what;
  EXPECT_NEAR(got.a, want.a, 2) << what;
}

// Top of row i in panel pixels at scale 1 (the list starts 56 points from the top).
double rowTop(size_t i) {
  double y = 56 + 6 - gR->off;
  for (size_t k = 0; k < i; ++k) y += rowHeight(gR->rows[k].kind);
  return y;
}

struct PanelDraw : Ctl {};

}  // namespace

TEST_F(PanelDraw, BackgroundSelectionAndGlyphSquaresInBothAppearances) {
  gOffer = {cmdRow("one", 30), cmdRow("two", 20), cmdRow("three", 10)};
  type("o");
  ASSERT_GE(gR->sel, 0);
  size_t selRow = static_cast<size_t>(gR->sel);
  size_t other = selRow + 1;
  ASSERT_LT(other, gR->rows.size());
  ASSERT_NE(gR->rows[other].kind, kHeader);
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    cairo_surface_t* s = ksDrawPanel(*gR, 1, dark);
    ASSERT_EQ(cairo_image_surface_get_width(s), 750);
    ASSERT_EQ(cairo_image_surface_get_height(s), 474);
    const Rgba bg = ksColour(Role::windowBg, dark);
    EXPECT_EQ(pixel(s, 0, 0).a, 0) << "rounded corner";
    EXPECT_EQ(pixel(s, 749, 473).a, 0) << "rounded corner";
    expectNear(pixel(s, 3, 200), over(bg, bg), "background");
    int ySel = static_cast<int>(rowTop(selRow) + 20);
    int yOther = static_cast<int>(rowTop(other) + 20);
    expectNear(pixel(s, 12, ySel), over(ksColour(Role::label, dark, 0.08), bg), "selection band");
    expectNear(pixel(s, 12, yOther), over(bg, bg), "unselected row");
    // The glyph square's left edge, beside its centred glyph.
    expectNear(pixel(s, 22, yOther), over(ksColour(Role::accent, dark), bg), "glyph square");
    cairo_surface_destroy(s);
  }
}

TEST_F(PanelDraw, BackingScaleSetsThePixelSizeAndAChangeMakesANewSurface) {
  type("");
  cairo_surface_t* s = ksDrawPanel(*gR, 2, false);
  EXPECT_EQ(cairo_image_surface_get_width(s), 1500);
  EXPECT_EQ(cairo_image_surface_get_height(s), 948);
  cairo_surface_destroy(s);
  EXPECT_EQ(cairo_image_surface_get_width(ksPanelPass(*gR, 1, false)), 750);
  cairo_surface_t* two = ksPanelPass(*gR, 2, true);
  EXPECT_EQ(cairo_image_surface_get_width(two), 1500);
  EXPECT_EQ(cairo_image_surface_get_height(two), 948);
  // The kept surface is redrawn in place: the dark pass left no light pixel behind.
  const Rgba bg = ksColour(Role::windowBg, true);
  expectNear(pixel(two, 6, 400), over(bg, bg), "dark background at scale 2");
}

TEST_F(PanelDraw, IconClosuresAreAskedOnlyForRowsOnScreen) {
  int asked = 0;
  for (int i = 0; i < 20; ++i) {
    auto c = cmdRow("row " + std::to_string(i), 100 - i);
    c->visibleIcon = [&asked]() -> ImageP {
      ++asked;
      return nullptr;
    };
    gOffer.push_back(c);
  }
  type("row");
  cairo_surface_destroy(ksDrawPanel(*gR, 1, false));
  // 377 points hold at most nine whole 40-point rows; the rest are never asked.
  EXPECT_GT(asked, 0);
  EXPECT_LE(asked, 9);
}

TEST_F(PanelDraw, FooterHintsFollowTheState) {
  using G = std::vector<FooterGroup>;
  app("Editor");
  type("edit");
  ASSERT_EQ(gR->rows[gR->sel].kind, kApplication);
  FooterPlan app = ksFooterPlan(*gR);
  EXPECT_EQ(app.status, "");
  EXPECT_EQ(app.right, (G{{{"Ctrl", "K"}, "Set Hotkey", false, true},
                          {{"↩"}, "Open Application", true, false}}));

  // A command with an alternate verb and its own verb, but no id: no hotkey group.
  auto c = cmdRow("tool", 50);
  c->verb = "Launch";
  c->altVerb = "Launch Twice";
  gOffer = {c};
  type("tool");
  ASSERT_EQ(gR->rows[gR->sel].cmd, c);
  EXPECT_EQ(ksFooterPlan(*gR).right,
            (G{{{"Ctrl", "↩"}, "Launch Twice", false, true}, {{"↩"}, "Launch", true, false}}));

  // A text view: the `more` pairs (last rightmost), then the alternate verb and the verb.
  auto v = std::make_shared<View>();
  v->text = [] { return Text("hello"); };
  v->hint = "a hint";
  v->more = {{"⌘N", "New"}, {"⌃⌥K", "Kill"}};
  v->verb = "Send";
  gR->pushView(v);
  FooterPlan tv = ksFooterPlan(*gR);
  EXPECT_EQ(tv.status, "a hint");
  EXPECT_EQ(tv.right, (G{{{"Ctrl", "Alt", "K"}, "Kill", false, true},
                         {{"Ctrl", "N"}, "New", false, true},
                         {{"↩"}, "Send", true, false}}));
  // Hints name the keys pressed inside the panel.
  v->hint = "↩ TERM   ⌘↩ KILL";
  EXPECT_EQ(ksFooterPlan(*gR).status, "↩ TERM   Ctrl+↩ KILL");
  // Without verbs the leftmost pair has no separator after it.
  v->verb.reset();
  EXPECT_EQ(ksFooterPlan(*gR).right,
            (G{{{"Ctrl", "Alt", "K"}, "Kill", false, true}, {{"Ctrl", "N"}, "New", false, false}}));
}

TEST_F(PanelDraw, FooterCapsSitRightOfTheirLabels) {
  // Drawn from x = 736 leftwards: each group's caps first, its label 6 points to their left.
  auto v = std::make_shared<View>();
  v->text = [] { return Text("hello"); };
  v->more = {{"⌘N", "Clear"}};
  v->verb = "Send";
  gR->pushView(v);
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const Rgba bg = ksColour(Role::windowBg, dark);
    const Px tint = over(ksColour(Role::label, dark, 0.03), bg);
    const Rgba tintRgba{tint.r / 255.0, tint.g / 255.0, tint.b / 255.0, 1};
    cairo_surface_t* s = ksDrawPanel(*gR, 1, dark);
    // The "N" cap's right end, beside its centred letter, at the footer's middle.
    expectNear(pixel(s, 734, 454), over(ksColour(Role::label, dark, 0.08), tintRgba), "cap");
    expectNear(pixel(s, 738, 454), tint, "right of the caps");
    cairo_surface_destroy(s);
  }
}

TEST_F(PanelDraw, RecordingFooter) {
  app("Editor");
  type("edit");
  gR->startRecording();
  ASSERT_TRUE(gR->recording);
  FooterPlan p = ksFooterPlan(*gR);
  EXPECT_EQ(p.status, "Recording hotkey…");
  EXPECT_EQ(p.right, (std::vector<FooterGroup>{{{"esc"}, "Cancel", false, false},
                                               {{"⌫"}, "Remove Hotkey", false, false}}));
}

TEST_F(PanelDraw, CaretShowsAtTheFieldStartAndHidesWhileRecording) {
  app("Editor");
  type("");
  const Rgba bg = ksColour(Role::windowBg, false);
  const Px accent = over(ksColour(Role::accent, false), bg);
  cairo_surface_t* s = ksDrawPanel(*gR, 1, false);
  expectNear(pixel(s, 20, 28), accent, "caret");
  cairo_surface_destroy(s);
  type("edit");
  gR->field.setStringValue("");
  gR->startRecording();
  ASSERT_TRUE(gR->recording);
  s = ksDrawPanel(*gR, 1, false);
  Px p = pixel(s, 20, 28);
  EXPECT_FALSE(std::abs(p.r - accent.r) <= 2 && std::abs(p.g - accent.g) <= 2 &&
               std::abs(p.b - accent.b) <= 2)
      << "no caret while a hotkey is recorded";
  cairo_surface_destroy(s);
}

TEST(PanelCaret, BlinksFromHalfASecondAfterThePass) {
  const std::pair<double, bool> cases[] = {
      {0, true},     {0.49, true}, {1.02, true}, {1.04, false},
      {1.55, false}, {1.57, true}, {2.08, true}, {2.10, false},
  };
  for (auto [since, visible] : cases) EXPECT_EQ(ksCaretVisibleAt(since), visible) << since;
}

// Passes draw the background's top and bottom rows from a copy kept of a whole drawing; the
// copy must fit every pixel size and appearance, and a change of either must not reuse it.
TEST(PanelChrome, KeptRowsEqualTheWholeDrawingAtEveryScaleAndAppearance) {
  for (double scale : {1.0, 1.25, 1.5, 2.0, 3.0, 1.0}) {
    for (bool dark : {false, true, false}) {
      cairo_surface_t* whole = ksDrawChrome(scale, dark, true);
      cairo_surface_t* kept = ksDrawChrome(scale, dark, false);
      const int h = cairo_image_surface_get_height(whole);
      const int stride = cairo_image_surface_get_stride(whole);
      ASSERT_EQ(h, cairo_image_surface_get_height(kept));
      ASSERT_EQ(stride, cairo_image_surface_get_stride(kept));
      const unsigned char* a = cairo_image_surface_get_data(whole);
      const unsigned char* b = cairo_image_surface_get_data(kept);
      int firstDiff = -1;
      for (int y = 0; y < h && firstDiff < 0; ++y)
        if (std::memcmp(a + static_cast<size_t>(y) * stride, b + static_cast<size_t>(y) * stride,
                        static_cast<size_t>(stride)) != 0)
          firstDiff = y;
      EXPECT_EQ(firstDiff, -1) << "scale " << scale << (dark ? " dark" : " light");
      cairo_surface_destroy(whole);
      cairo_surface_destroy(kept);
    }
  }
}

// Labels are laid out once and kept between passes: a kept layout answers only for its own
// text, size, weight, width limit and colour.
TEST(PanelLabels, KeptLayoutsAnswerOnlyForTheirOwnStyle) {
  const std::string t = "A rather long title for a row of the list";
  const double full = paint::Label(t, Colour{Role::label}, 14).width();
  EXPECT_LE(paint::Label(t, Colour{Role::label}, 14, kRegular, 80).width(), 80);
  EXPECT_EQ(paint::Label(t, Colour{Role::label}, 14).width(), full);
  EXPECT_GT(paint::Label(t, Colour{Role::label}, 20).width(), full);
  EXPECT_GT(paint::Label(t, Colour{Role::label}, 14, kHeavy).width(), full);
  // The same text in two colours, and in the other appearance: different ink.
  auto ink = [](Role role, bool dark) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 60, 40);
    cairo_t* cr = cairo_create(s);
    paint::Label("M", Colour{role}, 30).draw(cr, dark, 5, 0);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    long sum = 0;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 60; ++x) sum += pixel(s, x, y).a + pixel(s, x, y).r;
    }
    cairo_surface_destroy(s);
    return sum;
  };
  const long label = ink(Role::label, false);
  EXPECT_GT(label, 0);
  EXPECT_NE(ink(Role::tertiary, false), label);
  EXPECT_NE(ink(Role::label, true), label);
  EXPECT_EQ(ink(Role::label, false), label);
}
