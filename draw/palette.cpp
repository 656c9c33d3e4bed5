/*
 * Turns colour roles into RGBA values and paints with them through cairo. A lookup picks the light
 * or dark table and may swap the opacity; the result becomes the context's source, which a rounded
 * path is then filled with.
 */
#include "draw/palette.h"

#include <algorithm>
#include <cmath>

namespace {

// Rows are found by the numeric value of Role, so both tables need one row per role in enum order:
// accent is 6, the seventh row.
constexpr Rgba kLight[] = {
    {0, 0, 0, 0.85},           // label
    {0, 0, 0, 0.50},           // secondary
    {0, 0, 0, 0.26},           // tertiary
    {0, 0, 0, 0.10},           // separator
    {0.965, 0.965, 0.965, 1},  // window background
    {1, 1, 1, 1},              // control background
    {0, 0.478, 1, 1},          // accent
    {0, 0, 0, 0.25},           // placeholder
    {0.702, 0.843, 1, 1},      // selected text background
    {1, 0.176, 0.333, 1},      // pink
    {1, 0.584, 0, 1},          // orange
};

constexpr Rgba kDark[] = {
    {1, 1, 1, 0.85},           // label
    {1, 1, 1, 0.55},           // secondary
    {1, 1, 1, 0.25},           // tertiary
    {1, 1, 1, 0.10},           // separator
    {0.157, 0.157, 0.165, 1},  // window background
    {0.118, 0.118, 0.118, 1},  // control background
    {0.039, 0.518, 1, 1},      // accent
    {1, 1, 1, 0.25},           // placeholder
    {0.247, 0.388, 0.545, 1},  // selected text background
    {1, 0.216, 0.373, 1},      // pink
    {1, 0.624, 0.039, 1},      // orange
};

}  // namespace

Rgba ksColour(Role role, bool dark, double alpha) {
  Rgba c = (dark ? kDark : kLight)[static_cast<int>(role)];
  // Zero counts as a given opacity: light secondary turns fully transparent with 0 but keeps 0.50
  // with -1.
  if (alpha >= 0) c.a = alpha;
  return c;
}

void setColour(cairo_t* cr, Rgba c) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  // A 100 × 20 box asked for radius 30 gets 10; a negative radius becomes 0.
  r = std::max(0.0, std::min({r, w / 2, h / 2}));
  // Without a new sub-path, cairo_arc would draw a line from the current point to the first
  // corner.
  cairo_new_sub_path(cr);
  // Corners run clockwise from the top right; cairo_arc joins each to the last, which draws the
  // straight edges.
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void fillRounded(cairo_t* cr, double x, double y, double w, double h, double r, Rgba c) {
  if (w <= 0 || h <= 0) return;
  setColour(cr, c);
  roundedRect(cr, x, y, w, h, r);
  // Fills the context's whole current path, including anything added before this call, then clears
  // it.
  cairo_fill(cr);
}
