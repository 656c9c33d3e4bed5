// Drawing primitives shared by the panel's parts.
#include "launcher/draw/paint.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "markdown/text.h"

namespace paint {

double gNow = 0;
bool gMoving = false;
double gFlashEnd = 0;

Label::Label(const std::string& s, Colour c, double size, int weight, double maxWidth) {
  TRun run;
  run.text = s;
  run.colour = c;
  run.size = size;
  run.weight = weight;
  st.runs.push_back(std::move(run));
  st.lineSpacing = 0;
  box = makeBox(st, -1);
  if (maxWidth >= 0 && box.layout) {
    pango_layout_set_width(box.layout.get(), static_cast<int>(maxWidth * PANGO_SCALE));
    pango_layout_set_ellipsize(box.layout.get(), PANGO_ELLIPSIZE_END);
  }
}

double Label::width() const {
  return box.layout ? boxWidth(box) : 0;
}

double Label::height() const {
  return box.layout ? boxHeight(box) : 0;
}

void Label::draw(cairo_t* cr, bool dark, double x, double y) const {
  if (box.layout) showBox(cr, box, st, dark, x, y);
}

void Label::drawMid(cairo_t* cr, bool dark, double x, double cy) const {
  draw(cr, dark, x, cy - height() / 2);
}

void Label::drawCentred(cairo_t* cr, bool dark, double x, double y, double w, double h) const {
  draw(cr, dark, x + (w - std::min(width(), w)) / 2, y + (h - height()) / 2);
}

void drawImage(cairo_t* cr, const Image& img, double x, double y, double w, double h) {
  if (img.width <= 0 || img.height <= 0) return;
  cairo_surface_t* s = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(img.pixels.data())),
      CAIRO_FORMAT_ARGB32, img.width, img.height, img.width * 4);
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, w / img.width, h / img.height);
  cairo_set_source_surface(cr, s, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(s);
}

// A key cap whose right edge is at `right`, vertically centred on cy; returns its width.
double drawCap(cairo_t* cr, bool dark, const std::string& text, double right, double cy) {
  Label l(text, Colour{Role::secondary}, 11, kMedium);
  double w = std::max(l.width() + 10, 20.0);
  fillRounded(cr, right - w, cy - 10, w, 20, 5, ksColour(Role::label, dark, 0.08));
  l.drawCentred(cr, dark, right - w, cy - 10, w, 20);
  return w;
}

}  // namespace paint
