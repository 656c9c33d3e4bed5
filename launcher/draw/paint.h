// Drawing primitives the panel's parts share: colours, rounded rectangles, one-style text
// labels, images and key caps, the panel's frames, and the animation state of the frame being
// drawn. Internal to launcher/draw.
#pragma once

#include <string>

#include "core/image.h"
#include "draw/palette.h"
#include "markdown/markdown.h"

class R;

namespace paint {

// Frames in panel points, top-left origin.
constexpr double kFieldX = 20, kFieldY = 15, kFieldW = 710, kFieldH = 26;
constexpr double kListY = 56;
constexpr double kFooterY = 434, kFooterH = 40;
constexpr double kRight = 726;

// The frame being drawn: its time (seconds of the monotonic clock) and what it showed that
// moves or changes by itself.
extern double gNow;
extern bool gMoving;      ///< the busy spinner or a spinning row icon
extern double gFlashEnd;  ///< when the earliest copy check mark in view goes (0: none shows)

using ::fillRounded;
using ::roundedRect;
using ::setColour;

/// One line of text in one style, laid out once for measuring and drawing; with a maximum
/// width it is truncated at the tail.
struct Label {
  StyledText st;
  TextBox box;
  Label(const std::string& s, Colour c, double size, int weight = kRegular, double maxWidth = -1);
  double width() const;
  double height() const;
  void draw(cairo_t* cr, bool dark, double x, double y) const;
  /// Centred vertically on cy.
  void drawMid(cairo_t* cr, bool dark, double x, double cy) const;
  /// Centred in a rectangle.
  void drawCentred(cairo_t* cr, bool dark, double x, double y, double w, double h) const;
};

/// An image scaled into a rectangle.
void drawImage(cairo_t* cr, const Image& img, double x, double y, double w, double h);

/// A key cap whose right edge is at `right`, vertically centred on cy; returns its width.
double drawCap(cairo_t* cr, bool dark, const std::string& text, double right, double cy);

/// The list (rows from y = 6 − off) or the text view, in list coordinates.
void drawList(cairo_t* cr, const R& r, bool dark);
void drawTextView(cairo_t* cr, const R& r, bool dark);

/// The footer's status text and key hints, in panel coordinates.
void drawFooter(cairo_t* cr, const R& r, bool dark);

}  // namespace paint
