// Window layout geometry: the table of window commands and the frame each one gives a window,
// in top-left-origin points. Pure functions; no window system involved.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/windows.h"

/// Kinds of layout rows.
enum WinKind : int {
  kGrid = 0,
  kAlmostMaximize = 1,
  kCenter = 2,
  kCenterHalf = 3,
  kReasonableSize = 4,
  kMakeLarger = 5,
  kMakeSmaller = 6,
  kNextDisplay = 7,
  kPreviousDisplay = 8,
  kRestore = 9,
  kToggleFullscreen = 10,
};

/// One row of the layout table. Grid rows span x0/xd … x1/xd of the width and y0/yd … y1/yd of
/// the height.
struct WinLayout {
  const char* id;
  const char* title;
  const char* keywords;
  const char* glyph;
  int kind;
  int x0, x1, xd, y0, y1, yd;
};

/// The 24 window commands, in table order.
const std::vector<WinLayout>& winLayouts();

/// The row with that id ("left-half"), or null.
const WinLayout* winLayoutById(const std::string& id);

/// At most this many screens take part in a layout.
constexpr size_t kMaxScreens = 16;

/// Rounding half away from zero (2.5 → 3, −2.5 → −3).
double ksRoundHalf(double v);

/// Every value rounded half away from zero.
WinRect roundRect(const WinRect& r);

/// True when each of the four values differs by at most 2 points.
bool framesMatch(const WinRect& a, const WinRect& b);

/// The gap limited to an eighth of the screen's shorter side (rounded down); 0 when gap ≤ 0.
double effectiveGap(double gap, const WinRect& screen);

/// Index of the screen holding the largest part of r (the first on ties); when r lies on no
/// screen, the screen nearest to r's centre. 0 for an empty list.
size_t screenForRect(const std::vector<WinRect>& screens, const WinRect& r);

/// The frame the command gives a window with frame w on those screens (1 to 16) with that gap;
/// nothing for restore and toggle-fullscreen.
std::optional<WinRect> layoutFrame(const WinLayout& row, const WinRect& w,
                                   const std::vector<WinRect>& screens, double gap);

/// Reads "x,y,w,h" (four finite numbers separated by commas).
std::optional<WinRect> parseRect(const std::string& text);

/// Reads screens "x,y,w,h;x,y,w,h;…": entries that do not parse are skipped, at most 16 kept.
std::vector<WinRect> parseScreens(const std::string& text);

/// "%g,%g,%g,%g".
std::string fmtRect(const WinRect& r);

/// "%g,%g,%g,%g" with negative zero written as 0.
std::string fmtFrame(const WinRect& r);
