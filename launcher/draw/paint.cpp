// Drawing primitives shared by the panel's parts.
#include "launcher/draw/paint.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "markdown/text.h"

namespace paint {

double gNow = 0;
bool gMoving = false;
double gFlashEnd = 0;

namespace {

// Laid-out labels kept between passes: a keystroke redraws mostly the same texts (the rows
// that stay, their type labels, the footer), and laying a text out costs more than drawing it.
// A layout is never changed once kept (drawing recolours it for the other appearance only).
struct LabelKey {
  std::string text;
  Colour colour;
  double size;
  int weight;
  double maxWidth;
  bool operator==(const LabelKey&) const = default;
};

struct LabelKeyHash {
  size_t operator()(const LabelKey& k) const {
    size_t h = std::hash<std::string>()(k.text);
    for (double d : {static_cast<double>(k.colour.role), k.colour.alpha, k.size,
                     static_cast<double>(k.weight), k.maxWidth}) {
      h = h * 1000003u ^ std::hash<double>()(d);
    }
    return h;
  }
};

constexpr size_t kKeptLabels = 256;  // a few passes' worth of rows
std::mutex gLabelsLock;
std::unordered_map<LabelKey, TextBox, LabelKeyHash> gLabels;

}  // namespace

Label::Label(const std::string& s, Colour c, double size, int weight, double maxWidth) {
  TRun run;
  run.text = s;
  run.colour = c;
  run.size = size;
  run.weight = weight;
  st.runs.push_back(std::move(run));
  st.lineSpacing = 0;
  LabelKey key{s, c, size, weight, maxWidth < 0 ? -1 : maxWidth};
  std::lock_guard<std::mutex> hold(gLabelsLock);
  if (auto it = gLabels.find(key); it != gLabels.end()) {
    box = it->second;
    return;
  }
  box = makeBox(st, -1);
  if (maxWidth >= 0 && box.layout) {
    pango_layout_set_width(box.layout.get(), static_cast<int>(maxWidth * PANGO_SCALE));
    pango_layout_set_ellipsize(box.layout.get(), PANGO_ELLIPSIZE_END);
  }
  if (gLabels.size() >= kKeptLabels) gLabels.clear();
  gLabels.emplace(std::move(key), box);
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
