/*
 * Works out the frame a window command gives a window, and reads and writes frames as text.
 * layoutFrame rounds the window and its screen to whole points, limits the gap, and hands over to
 * a helper chosen by the row's kind. Grid rows take their fractions from the table. No state is
 * kept between calls: cycling and display moves recognise an earlier layout by computing its frame
 * again and comparing it with the current one.
 */
#include "modules/window/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string_view>

// The table is built once and lives until the program ends, so pointers and references to its rows
// stay valid. Rows that are not grid rows leave out the six numbers, which become 0. The fractions
// 0, 2, 3 span from the left edge to two thirds of the width.
const std::vector<WinLayout>& winLayouts() {
  static const std::vector<WinLayout> table = {
      {"left-half", "Left Half", "tile snap split resize window left half", "◧", kGrid, 0, 1, 2, 0,
       1, 1},
      {"right-half", "Right Half", "tile snap split resize window right half", "◨", kGrid, 1, 2, 2,
       0, 1, 1},
      {"top-half", "Top Half", "tile snap split resize window top half", "⬒", kGrid, 0, 1, 1, 0, 1,
       2},
      {"bottom-half", "Bottom Half", "tile snap split resize window bottom half", "⬓", kGrid, 0, 1,
       1, 1, 2, 2},
      {"top-left", "Top Left Quarter", "tile snap split resize window quarter corner", "◰", kGrid,
       0, 1, 2, 0, 1, 2},
      {"top-right", "Top Right Quarter", "tile snap split resize window quarter corner", "◳", kGrid,
       1, 2, 2, 0, 1, 2},
      {"bottom-left", "Bottom Left Quarter", "tile snap split resize window quarter corner", "◱",
       kGrid, 0, 1, 2, 1, 2, 2},
      {"bottom-right", "Bottom Right Quarter", "tile snap split resize window quarter corner", "◲",
       kGrid, 1, 2, 2, 1, 2, 2},
      {"first-third", "First Third", "tile snap split resize window left third", "▌", kGrid, 0, 1,
       3, 0, 1, 1},
      {"center-third", "Center Third", "tile snap split resize window middle third", "┃", kGrid, 1,
       2, 3, 0, 1, 1},
      {"last-third", "Last Third", "tile snap split resize window right third", "▐", kGrid, 2, 3, 3,
       0, 1, 1},
      {"first-two-thirds", "First Two Thirds", "tile snap split resize window left two thirds", "◀",
       kGrid, 0, 2, 3, 0, 1, 1},
      {"last-two-thirds", "Last Two Thirds", "tile snap split resize window right two thirds", "▶",
       kGrid, 1, 3, 3, 0, 1, 1},
      {"maximize", "Maximize", "tile snap resize window maximize fill zoom full", "■", kGrid, 0, 1,
       1, 0, 1, 1},
      {"almost-maximize", "Almost Maximize", "tile snap resize window maximize 90", "▣",
       kAlmostMaximize},
      {"center", "Center", "snap move window center middle", "⊡", kCenter},
      {"center-half", "Center Half", "tile snap split resize window center middle half", "▯",
       kCenterHalf},
      {"reasonable-size", "Reasonable Size", "resize window reasonable size", "▭", kReasonableSize},
      {"make-larger", "Make Larger", "resize window larger bigger grow", "⤢", kMakeLarger},
      {"make-smaller", "Make Smaller", "resize window smaller shrink", "⤡", kMakeSmaller},
      {"next-display", "Move to Next Display", "move window next display screen monitor", "⇥",
       kNextDisplay},
      {"previous-display", "Move to Previous Display",
       "move window previous display screen monitor", "⇤", kPreviousDisplay},
      {"restore", "Restore", "window restore undo previous size", "↺", kRestore},
      {"toggle-fullscreen", "Toggle Fullscreen", "window fullscreen full screen", "⛶",
       kToggleFullscreen},
  };
  return table;
}

const WinLayout* winLayoutById(const std::string& id) {
  for (const auto& row : winLayouts()) {
    if (id == row.id) return &row;
  }
  return nullptr;
}

double ksRoundHalf(double v) {
  return std::round(v);  // halves go away from zero
}

WinRect roundRect(const WinRect& r) {
  return {ksRoundHalf(r.x), ksRoundHalf(r.y), ksRoundHalf(r.w), ksRoundHalf(r.h)};
}

// The tolerance lets a window that landed slightly off still count as being in a layout: 100 and
// 102 match, 100 and 103 do not.
bool framesMatch(const WinRect& a, const WinRect& b) {
  return std::fabs(a.x - b.x) <= 2 && std::fabs(a.y - b.y) <= 2 && std::fabs(a.w - b.w) <= 2 &&
         std::fabs(a.h - b.h) <= 2;
}

double effectiveGap(double gap, const WinRect& s) {
  // Written as a negation so that NaN also gives 0.
  if (!(gap > 0)) return 0;
  // On a 1440 by 900 screen the limit is 112, so a gap of 200 becomes 112. This keeps at least
  // three quarters of the shorter side for windows.
  return std::min(gap, std::floor(std::min(s.w, s.h) * 0.125));
}

size_t screenForRect(const std::vector<WinRect>& screens, const WinRect& r) {
  size_t best = 0;
  // Starts below zero so that the first screen is taken even without overlap; the strict
  // comparison below then keeps the earlier screen on ties.
  double bestArea = -1;
  for (size_t i = 0; i < screens.size(); ++i) {
    const WinRect& s = screens[i];
    double iw = std::min(s.x + s.w, r.x + r.w) - std::max(s.x, r.x);
    double ih = std::min(s.y + s.h, r.y + r.h) - std::max(s.y, r.y);
    double area = iw > 0 && ih > 0 ? iw * ih : 0;
    if (area > bestArea) {
      bestArea = area;
      best = i;
    }
  }
  if (bestArea > 0 || screens.empty()) return best;
  double cx = r.x + r.w * 0.5, cy = r.y + r.h * 0.5;
  double bestDist = INFINITY;
  for (size_t i = 0; i < screens.size(); ++i) {
    const WinRect& s = screens[i];
    // The distance from the centre to the screen along this axis, 0 when within its span: for a
    // screen from 0 to 1000 and a centre at 1200 it is 200.
    double dx = std::max({s.x - cx, cx - (s.x + s.w), 0.0});
    double dy = std::max({s.y - cy, cy - (s.y + s.h), 0.0});
    double d = std::hypot(dx, dy);
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}

namespace {

WinRect inner(const WinRect& s, double g) {
  return {s.x + g, s.y + g, s.w - 2 * g, s.h - 2 * g};
}

// A grid cell: neighbouring cells are one gap apart and the outer edges one gap from the
// screen's edges.
WinRect gridFrame(int x0, int x1, int xd, int y0, int y1, int yd, const WinRect& s, double g) {
  WinRect a = inner(s, g);
  // One gap is taken off so that each cell can carry its own trailing gap. A width of 1000 with a
  // gap of 10 leaves 990: the halves run from 10 to 495 and from 505 to 990.
  double W = s.w - g, H = s.h - g;
  double x = a.x + std::floor(x0 * W / xd);
  double y = a.y + std::floor(y0 * H / yd);
  // The far edge uses the same floored product as the next cell's start, so rounding opens no
  // extra space between them. Thirds of 1000 without a gap are 333, 333 and 334 wide.
  return {x, y, a.x + std::floor(x1 * W / xd) - g - x, a.y + std::floor(y1 * H / yd) - g - y};
}

WinRect gridFrame(const WinLayout& row, const WinRect& s, double g) {
  return gridFrame(row.x0, row.x1, row.xd, row.y0, row.y1, row.yd, s, g);
}

// A column of full inner height (the widths left-half and right-half cycle through).
WinRect column(int x0, int x1, int xd, const WinRect& s, double g) {
  WinRect c = gridFrame(x0, x1, xd, 0, 1, 1, s, g);
  // Sets the height directly because the grid floors it: on a height of 800 with a gap of 2.5 the
  // grid gives 794.5, the full inner height is 795.
  c.y = s.y + g;
  c.h = (s.h - g) - g;
  return c;
}

WinRect centred(const WinRect& a, double w, double h) {
  // The size is cut before the offset is taken, so the offset cannot be negative and the result
  // stays inside a.
  w = std::min(w, a.w);
  h = std::min(h, a.h);
  return {a.x + std::floor((a.w - w) * 0.5), a.y + std::floor((a.h - h) * 0.5), w, h};
}

WinRect scaled(const WinRect& a, double factor) {
  return centred(a, ksRoundHalf(factor * a.w), ksRoundHalf(factor * a.h));
}

WinRect clampInto(WinRect r, const WinRect& a) {
  // Only the origin moves. If r is larger than the area, the outer max puts it at the area's
  // start.
  r.x = std::max(std::min(r.x, a.x + a.w - r.w), a.x);
  r.y = std::max(std::min(r.y, a.y + a.h - r.h), a.y);
  return r;
}

// Goes from half to two thirds to one third and back to half; a window in none of these starts at
// half. On a 1200 wide screen without a gap, left-half gives 600, 800, 400. Right-half has the
// same widths but keeps the right edge.
WinRect cycleHalf(const WinLayout& row, const WinRect& w, const WinRect& s, double g) {
  bool left = row.x0 == 0;
  WinRect half = column(row.x0, row.x1, row.xd, s, g);
  WinRect twoThirds = left ? column(0, 2, 3, s, g) : column(1, 3, 3, s, g);
  WinRect third = left ? column(0, 1, 3, s, g) : column(2, 3, 3, s, g);
  if (framesMatch(w, half)) return twoThirds;
  if (framesMatch(w, twoThirds)) return third;
  if (framesMatch(w, third)) return half;
  return half;
}

WinRect resizeStep(bool larger, const WinRect& w, const WinRect& a) {
  // A step is a tenth of the area, not of the window, so growing and then shrinking gives the old
  // size back unless a limit stepped in.
  double sw = ksRoundHalf(0.1 * a.w), sh = ksRoundHalf(0.1 * a.h);
  double sign = larger ? 1 : -1;
  double nw = w.w + sign * sw, nh = w.h + sign * sh;
  WinRect r;
  // Neither side may fall below two steps, and one side too small stops both. In an area 1000 wide
  // a step is 100: a width of 300 may shrink to 200, but 250 stays.
  if (!larger && (nw < 2 * sw || nh < 2 * sh)) {
    // Too small to shrink further: only kept inside the screen.
    r = {w.x, w.y, std::min(w.w, a.w), std::min(w.h, a.h)};
  } else {
    // Half of the step goes to each side, so the window grows or shrinks around its centre until
    // clampInto has to shift it.
    r = {w.x - sign * std::floor(sw * 0.5), w.y - sign * std::floor(sh * 0.5), std::min(nw, a.w),
         std::min(nh, a.h)};
  }
  return clampInto(r, a);
}

WinRect otherDisplay(bool next, const WinRect& w, const std::vector<WinRect>& screens, size_t here,
                     const WinRect& s, double g) {
  size_t n = std::min(screens.size(), kMaxScreens);
  if (n <= 1) return w;
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Next and previous follow the screens from left to right, then top to bottom, whatever order
  // the list has.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (screens[a].x != screens[b].x) return screens[a].x < screens[b].x;
    return screens[a].y < screens[b].y;
  });
  size_t pos = std::find(order.begin(), order.end(), here) - order.begin();
  // A window on a screen beyond the first kMaxScreens is not found in the order and counts as
  // being on the first one.
  if (pos == n) pos = 0;
  // Adding n - 1 avoids going below zero in an unsigned type: with three screens, previous from
  // position 0 is position 2.
  size_t to = order[next ? (pos + 1) % n : (pos + n - 1) % n];
  WinRect t = roundRect(screens[to]);
  // The gap is limited again for the new screen, which may be smaller.
  double g2 = g > 0 ? std::min(g, std::floor(std::min(t.w, t.h) * 0.125)) : 0;
  WinRect a = inner(s, g), a2 = inner(t, g2);
  // A window that sits in a grid layout gets that same layout on the new screen instead of a
  // scaled copy, so it lines up exactly with the cells there.
  for (const auto& row : winLayouts()) {
    if (row.kind != kGrid) continue;
    if (framesMatch(w, gridFrame(row, s, g))) return gridFrame(row, t, g2);
  }
  if (framesMatch(w, scaled(a, 0.9))) return scaled(a2, 0.9);
  // A degenerate source area keeps the scale at 1 rather than dividing by zero.
  double kx = a.w > 0 ? a2.w / a.w : 1, ky = a.h > 0 ? a2.h / a.h : 1;
  // Keeps the relative place and size: from an area 0,0,1000,800 to 1000,0,2000,1600 a window at
  // 100,80,400,300 becomes 1200,160,800,600.
  WinRect r{ksRoundHalf(a2.x + (w.x - a.x) * kx), ksRoundHalf(a2.y + (w.y - a.y) * ky),
            std::min(ksRoundHalf(w.w * kx), a2.w), std::min(ksRoundHalf(w.h * ky), a2.h)};
  return clampInto(r, a2);
}

}  // namespace

std::optional<WinRect> layoutFrame(const WinLayout& row, const WinRect& win,
                                   const std::vector<WinRect>& screens, double gap) {
  if (screens.empty()) return std::nullopt;
  // Whole points from here on, so the comparisons with computed frames are not thrown off by
  // fractions.
  WinRect w = roundRect(win);
  size_t here = screenForRect(screens, w);
  WinRect s = roundRect(screens[here]);
  double g = effectiveGap(gap, s);
  WinRect a = inner(s, g);
  switch (row.kind) {
    case kGrid:
      // Only these two rows cycle. The string_view makes this a comparison of text; two plain
      // pointers would be compared by address.
      if (std::string_view(row.id) == "left-half" || std::string_view(row.id) == "right-half") {
        return cycleHalf(row, w, s, g);
      }
      return gridFrame(row, s, g);
    case kAlmostMaximize:
      return scaled(a, 0.9);
    case kReasonableSize:
      return scaled(a, 0.6);
    case kCenter:
      return centred(a, w.w, w.h);
    case kCenterHalf:
      // The width of one half cell: 1000 with a gap of 10 gives 485, the same as left-half.
      return centred(a, std::floor((s.w - g) * 0.5) - g, a.h);
    case kMakeLarger:
    case kMakeSmaller:
      return resizeStep(row.kind == kMakeLarger, w, a);
    case kNextDisplay:
    case kPreviousDisplay:
      return otherDisplay(row.kind == kNextDisplay, w, screens, here, s, g);
    default:
      return std::nullopt;
  }
}

std::optional<WinRect> parseRect(const std::string& text) {
  WinRect r;
  if (std::sscanf(text.c_str(), "%lf,%lf,%lf,%lf", &r.x, &r.y, &r.w, &r.h) != 4) {
    return std::nullopt;
  }
  // "nan" and "inf" read as numbers but are no place for a window.
  if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.w) || !std::isfinite(r.h)) {
    return std::nullopt;
  }
  return r;
}

std::vector<WinRect> parseScreens(const std::string& text) {
  std::vector<WinRect> out;
  size_t start = 0;
  // The limit counts parsed screens, so skipped entries do not use up places.
  while (start <= text.size() && out.size() < kMaxScreens) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    if (auto r = parseRect(text.substr(start, end - start))) out.push_back(*r);
    start = end + 1;
  }
  return out;
}

std::string fmtRect(const WinRect& r) {
  char buf[128];
  // %g keeps six significant digits, so whole numbers up to 999999 come out exactly, while
  // 1234.567 becomes 1234.57.
  std::snprintf(buf, sizeof buf, "%g,%g,%g,%g", r.x, r.y, r.w, r.h);
  return buf;
}

// Rounding -0.4 gives a negative zero, which would otherwise be printed as "-0".
std::string fmtFrame(const WinRect& r) {
  // Adding +0 turns a negative zero into a positive one and leaves every other value alone.
  return fmtRect({r.x + 0.0, r.y + 0.0, r.w + 0.0, r.h + 0.0});
}
