// The layout geometry: command, window frame, screens and gap in; frame out.
#include <gtest/gtest.h>

#include "modules/window/layout.h"

namespace {

// Checks the layout arithmetic and its helpers with literal inputs and expected text, without a
// display. Cases go through run, which looks up the layout by id, parses the screens, computes the
// frame and formats it, so one string comparison covers the whole chain. Rectangles are x, y,
// width, height with y growing downwards, and semicolons separate screens. The first tables vary
// the gap, the starting frame and the screens; the last tests call screen choice, rounding,
// parsing and the layout table directly.
struct Case {
  const char* cmd;
  WinRect win;
  const char* screens;
  // Space in points at the screen edges and between neighbouring cells.
  double gap;
  const char* want;  // fmtRect of the result, or "n/a"
};

std::string run(const Case& c) {
  const WinLayout* row = winLayoutById(c.cmd);
  // No case expects this text, so a misspelt id fails instead of passing as "n/a".
  if (!row) return "bad command";
  auto r = layoutFrame(*row, c.win, parseScreens(c.screens), c.gap);
  return r ? fmtRect(*r) : "n/a";
}

// Halves and thirds of this screen are whole numbers (720, 450, 480), so cases without a gap need
// no rounding.
const char* kOne = "0,0,1440,900";
const char* kTwo = "0,0,1440,900;1440,0,1920,1080";
// Listed out of order: sorted by x the displays are the third, the second, the first.
const char* kThree = "1440,0,1920,1080;0,0,1440,900;-1280,0,1280,1024";
// Matches no half, third or two thirds of kOne, so the half commands begin their cycle at one
// half.
const WinRect kWin{100, 100, 800, 600};

TEST(LayoutFrame, EveryKindOnOneScreen) {
  // Growing and shrinking change each side by a tenth of the screen, 144 and 90. From 800 × 600 at
  // 100,100, make-larger gives 944 × 690, and half of each step moves the origin to 28,55. With a
  // single screen, next-display keeps the frame but still rounds it: 100.5 becomes 101.
  const Case cases[] = {
      {"left-half", kWin, kOne, 0, "0,0,720,900"},
      {"right-half", kWin, kOne, 0, "720,0,720,900"},
      {"top-half", kWin, kOne, 0, "0,0,1440,450"},
      {"bottom-half", kWin, kOne, 0, "0,450,1440,450"},
      {"top-left", kWin, kOne, 0, "0,0,720,450"},
      {"top-right", kWin, kOne, 0, "720,0,720,450"},
      {"bottom-left", kWin, kOne, 0, "0,450,720,450"},
      {"bottom-right", kWin, kOne, 0, "720,450,720,450"},
      {"first-third", kWin, kOne, 0, "0,0,480,900"},
      {"center-third", kWin, kOne, 0, "480,0,480,900"},
      {"last-third", kWin, kOne, 0, "960,0,480,900"},
      {"first-two-thirds", kWin, kOne, 0, "0,0,960,900"},
      {"last-two-thirds", kWin, kOne, 0, "480,0,960,900"},
      {"maximize", kWin, kOne, 0, "0,0,1440,900"},
      {"almost-maximize", kWin, kOne, 0, "72,45,1296,810"},
      {"reasonable-size", kWin, kOne, 0, "288,180,864,540"},
      {"center", kWin, kOne, 0, "320,150,800,600"},
      {"center-half", kWin, kOne, 0, "360,0,720,900"},
      {"make-larger", kWin, kOne, 0, "28,55,944,690"},
      {"make-smaller", kWin, kOne, 0, "172,145,656,510"},
      {"next-display", {100.4, 100.5, 800, 600}, kOne, 0, "100,101,800,600"},
      {"previous-display", kWin, kOne, 0, "100,100,800,600"},
      {"restore", kWin, kOne, 0, "n/a"},
      {"toggle-fullscreen", kWin, kOne, 0, "n/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c), c.want) << c.cmd;
}

TEST(LayoutFrame, GapSeparatesCellsByOneGapAndIsLimited) {
  // With a gap of 10, two columns share 1440 − 30 = 1410, so each is 705 wide and the second
  // starts at 10 + 705 + 10 = 725. Three columns share 1400, or 466.67 each; the expected edges
  // 476, 486 and 953 are rounded down, which makes the widths 466 and 467.
  const Case cases[] = {
      {"maximize", kWin, kOne, 10, "10,10,1420,880"},
      {"left-half", kWin, kOne, 10, "10,10,705,880"},
      {"right-half", kWin, kOne, 10, "725,10,705,880"},
      {"first-third", kWin, kOne, 10, "10,10,466,880"},
      {"center-third", kWin, kOne, 10, "486,10,467,880"},
      {"bottom-right", kWin, kOne, 10, "725,455,705,435"},
      {"center-half", kWin, kOne, 10, "367,10,705,880"},
      // An eighth of the shorter side, rounded down: floor(900 × 0.125) = 112.
      {"maximize", kWin, kOne, 200, "112,112,1216,676"},
      {"maximize", kWin, kOne, -5, "0,0,1440,900"},
      // Screens and windows are rounded first.
      {"maximize", kWin, "0.4,0.4,1439.6,899.6", 0, "0,0,1440,900"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c), c.want) << c.cmd << " gap " << c.gap;
}

TEST(LayoutFrame, HalvesCycleThroughHalfTwoThirdsAndThird) {
  // The starting frame picks the step: half to two thirds, two thirds to a third, a third back to
  // half, and anything else to half. With a gap of 10, two thirds also span the inner gap: 1400 ×
  // 2/3 + 10 = 943.33, rounded down to 943.
  const Case cases[] = {
      {"left-half", {0, 0, 720, 900}, kOne, 0, "0,0,960,900"},
      {"left-half", {0, 0, 960, 900}, kOne, 0, "0,0,480,900"},
      {"left-half", {0, 0, 480, 900}, kOne, 0, "0,0,720,900"},
      // Within 2 points counts as the same frame.
      {"left-half", {2, 1, 718, 902}, kOne, 0, "0,0,960,900"},
      {"left-half", {3, 0, 720, 900}, kOne, 0, "0,0,720,900"},
      {"right-half", {720, 0, 720, 900}, kOne, 0, "480,0,960,900"},
      {"right-half", {480, 0, 960, 900}, kOne, 0, "960,0,480,900"},
      {"right-half", {960, 0, 480, 900}, kOne, 0, "720,0,720,900"},
      {"left-half", {10, 10, 705, 880}, kOne, 10, "10,10,943,880"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c), c.want) << c.cmd << " " << fmtRect(c.win);
}

TEST(LayoutFrame, GrowAndShrinkAboutTheCentreInsideTheScreen) {
  // The 400 × 300 window at 1000,500 grows to 544 × 390 about its centre 1200,650. That would put
  // x at 928 and the right edge at 1472, so it is pulled back to 1440 − 544 = 896.
  const Case cases[] = {
      // Shrinking below twice the step leaves the size and only pulls the window inside.
      {"make-smaller", {100, 100, 300, 200}, kOne, 0, "100,100,300,200"},
      {"make-smaller", {1400, 800, 300, 200}, kOne, 0, "1140,700,300,200"},
      {"make-larger", {0, 0, 1440, 900}, kOne, 0, "0,0,1440,900"},
      {"make-larger", {1000, 500, 400, 300}, kOne, 0, "896,455,544,390"},
      {"center", {0, 0, 2000, 1000}, kOne, 0, "0,0,1440,900"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c), c.want) << c.cmd << " " << fmtRect(c.win);
}

TEST(LayoutFrame, OtherDisplayKeepsTheLayoutOrMapsProportionally) {
  // A frame that matches a layout takes the same layout on the target: a left half becomes a left
  // half. Others are scaled: from kOne to the 1920 × 1080 screen, x 100 becomes 1440 + 133.33 =
  // 1573 and width 800 becomes 1067. Going past either end wraps around, so with two screens next
  // and previous agree.
  const Case cases[] = {
      {"next-display", {0, 0, 720, 900}, kTwo, 0, "1440,0,960,1080"},
      {"previous-display", {0, 0, 720, 900}, kTwo, 0, "1440,0,960,1080"},
      {"next-display", {1440, 0, 960, 1080}, kTwo, 0, "0,0,720,900"},
      {"next-display", {10, 10, 705, 880}, kTwo, 10, "1450,10,945,1060"},
      {"next-display", {72, 45, 1296, 810}, kTwo, 0, "1536,54,1728,972"},
      {"next-display", kWin, kTwo, 0, "1573,120,1067,720"},
      {"next-display", {0, 0, 720, 900}, kThree, 0, "1440,0,960,1080"},
      {"previous-display", {0, 0, 720, 900}, kThree, 0, "-1280,0,640,1024"},
      {"next-display", {1440, 0, 960, 1080}, kThree, 0, "-1280,0,640,1024"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c), c.want) << c.cmd << " " << fmtRect(c.win);
}

TEST(LayoutFrame, WindowOffEveryScreenUsesTheNearestOne) {
  EXPECT_EQ(run({"maximize", {3000, 2000, 100, 100}, kTwo, 0, ""}), "1440,0,1920,1080");
  EXPECT_EQ(run({"maximize", {-500, -500, 100, 100}, kTwo, 0, ""}), "0,0,1440,900");
}

TEST(ScreenForRect, LargestShareFirstOnTiesThenNearestCentre) {
  std::vector<WinRect> s{{0, 0, 1440, 900}, {1440, 0, 1920, 1080}};
  EXPECT_EQ(screenForRect(s, {1300, 0, 400, 100}), 1u);  // 140 vs 260 wide
  EXPECT_EQ(screenForRect(s, {1340, 0, 200, 100}), 0u);  // an even split: the first
  // This window overlaps neither screen. The expected result fits the distance from its centre,
  // 1505,1205, to the screen's area: 125 to the second and about 312 to the first. Measured to the
  // screens' own centres, the first would be nearer.
  EXPECT_EQ(screenForRect(s, {1500, 1200, 10, 10}), 1u);
  EXPECT_EQ(screenForRect(s, {-100, 950, 10, 10}), 0u);
}

TEST(Rounding, HalfAwayFromZero) {
  EXPECT_EQ(ksRoundHalf(2.5), 3);
  EXPECT_EQ(ksRoundHalf(-2.5), -3);
  EXPECT_EQ(ksRoundHalf(0.49), 0);
  EXPECT_EQ(ksRoundHalf(-1.5), -2);
  // Negative zero must not show up as "-0" in the text.
  EXPECT_EQ(fmtFrame({-0.0, -0.0, 5, 5}), "0,0,5,5");
  EXPECT_EQ(fmtFrame({-1, 2.5, 5, 5}), "-1,2.5,5,5");
}

TEST(Parsing, ScreensSkipBadEntriesAndKeepSixteen) {
  // A bad or empty entry is skipped without ending the parse, so the entry after it still counts.
  EXPECT_EQ(parseScreens("0,0,10,10;bad;;5,5,1,1").size(), 2u);
  std::string many;
  for (int i = 0; i < 20; ++i) many += std::to_string(i * 10) + ",0,10,10;";
  auto s = parseScreens(many);
  ASSERT_EQ(s.size(), 16u);
  // The twenty entries have x from 0 to 190; the sixteenth, at 15 × 10, is the last one kept.
  EXPECT_EQ(s.back().x, 150);
  EXPECT_FALSE(parseRect("1,2,3"));
}

TEST(Table, TwentyFourRowsInOrder) {
  const auto& t = winLayouts();
  // Stops here if the size is wrong, before t[14] is indexed.
  ASSERT_EQ(t.size(), 24u);
  EXPECT_STREQ(t.front().id, "left-half");
  EXPECT_STREQ(t[14].id, "almost-maximize");
  EXPECT_EQ(t[14].kind, kAlmostMaximize);
  EXPECT_STREQ(t.back().id, "toggle-fullscreen");
  EXPECT_EQ(t.back().kind, kToggleFullscreen);
}

}  // namespace
