// The launcher panel's drawing pass. Everything is drawn in points with a top-left origin into
// one ARGB32 image surface scaled by the backing scale: background, query field, list or text
// view, footer, then the icons, pictures, spinner and caret on top.
#include "launcher/draw/panel.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "launcher/draw/paint.h"
#include "launcher/field.h"
#include "launcher/launcher.h"
#include "platform/mainloop.h"
#include "platform/platform.h"

namespace {

using namespace paint;

// The image of the last pass.
cairo_surface_t* gLastPass = nullptr;

// When the caret's blinking restarted (seconds of the monotonic clock), and whether the
// frame showed the caret.
double gBlinkStart = 0;
bool gCaretShown = false;

constexpr double kBlinkDelay = 0.5;
constexpr double kBlinkHalf = 0.53;

double monotonicSeconds() {
  return static_cast<double>(ksMonotonicNs()) / 1e9;
}

// Runs `draw` clipped to each 12.5-point corner square of the panel in turn.
template <typename F>
void forEachCorner(cairo_t* cr, F draw) {
  const double c = 12.5;
  for (auto [x, y] :
       {std::pair{0.0, 0.0}, {kPanelW - c, 0.0}, {0.0, kPanelH - c}, {kPanelW - c, kPanelH - c}}) {
    cairo_save(cr);
    cairo_rectangle(cr, x, y, c, c);
    cairo_clip(cr);
    draw();
    cairo_restore(cr);
  }
}

// ---- background ----

// The background, the outline's four straight edges and the two separators.
void drawChromeBody(cairo_t* cr, bool dark) {
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);  // replaces the previous pass
  setColour(cr, ksColour(Role::windowBg, dark));
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  // The rounded rectangle (inset 0.5, radius 12) is filled with the colour just painted; its
  // 1-point outline is drawn as four straight edges and four corner arcs, each composited only
  // where it lies (one path of all four edges would be rasterised over the whole panel).
  setColour(cr, ksColour(Role::label, dark, 0.12));
  const double edges[4][4] = {{12.5, 0, kPanelW - 25, 1},
                              {12.5, kPanelH - 1, kPanelW - 25, 1},
                              {0, 12.5, 1, kPanelH - 25},
                              {kPanelW - 1, 12.5, 1, kPanelH - 25}};
  for (const auto& e : edges) {
    cairo_rectangle(cr, e[0], e[1], e[2], e[3]);
    cairo_fill(cr);
  }
  setColour(cr, ksColour(Role::separator, dark));
  for (double y : {kListY - 0.5, kFooterY - 0.5}) {
    cairo_rectangle(cr, 0, y, kPanelW, 1);
    cairo_fill(cr);
  }
}

// The whole chrome: the body, the corner arcs and the footer's tint.
void drawChrome(cairo_t* cr, bool dark) {
  drawChromeBody(cr, dark);
  setColour(cr, ksColour(Role::label, dark, 0.12));
  cairo_set_line_width(cr, 1);
  forEachCorner(cr, [&] {
    roundedRect(cr, 0.5, 0.5, kPanelW - 1, kPanelH - 1, 12);
    cairo_stroke(cr);
  });
  cairo_save(cr);
  cairo_rectangle(cr, 0, kFooterY, kPanelW, kFooterH);
  cairo_clip(cr);
  fillRounded(cr, 0.5, kPanelH - 52.5, 749, 52, 12, ksColour(Role::label, dark, 0.03));
  cairo_restore(cr);
}

// The chrome's pixel rows above the corners' lower edge and from the footer down (the rounded
// outline and the footer's tint), kept from a whole chrome drawn once per pixel size and
// appearance: the clipped corner strokes cost more than the rest of a pass's chrome. The rows
// between are the background, the side edges and the list's separator, drawn by every pass.
struct ChromeBands {
  int width = 0, height = 0, stride = 0;
  bool dark = false;
  int top = 0, bottom = 0;  // rows [0, top) and [bottom, height)
  std::vector<unsigned char> rows;
};

ChromeBands gBands;

void prepareBands(int width, int height, double scale, bool dark) {
  if (gBands.width == width && gBands.height == height && gBands.dark == dark) return;
  cairo_surface_t* whole = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(whole);
  cairo_scale(cr, scale, scale);
  drawChrome(cr, dark);
  cairo_destroy(cr);
  cairo_surface_flush(whole);
  const int stride = cairo_image_surface_get_stride(whole);
  const int top = std::min(height, static_cast<int>(std::ceil(12.5 * scale)));
  const int bottom =
      std::max(top, static_cast<int>(std::floor(std::min(kFooterY, kPanelH - 12.5) * scale)));
  const unsigned char* data = cairo_image_surface_get_data(whole);
  gBands.rows.assign(data, data + static_cast<size_t>(stride) * top);
  gBands.rows.insert(gBands.rows.end(), data + static_cast<size_t>(stride) * bottom,
                     data + static_cast<size_t>(stride) * height);
  cairo_surface_destroy(whole);
  gBands.width = width;
  gBands.height = height;
  gBands.stride = stride;
  gBands.dark = dark;
  gBands.top = top;
  gBands.bottom = bottom;
}

// The chrome of a pass: the rows between the bands drawn, the bands copied.
void drawChromeFast(cairo_t* cr, cairo_surface_t* s, double scale, bool dark) {
  const int width = cairo_image_surface_get_width(s), height = cairo_image_surface_get_height(s);
  prepareBands(width, height, scale, dark);
  if (cairo_image_surface_get_stride(s) != gBands.stride) {
    drawChrome(cr, dark);
    return;
  }
  drawChromeBody(cr, dark);
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const size_t topBytes = static_cast<size_t>(gBands.stride) * gBands.top;
  memcpy(data, gBands.rows.data(), topBytes);
  memcpy(data + static_cast<size_t>(gBands.stride) * gBands.bottom, gBands.rows.data() + topBytes,
         gBands.rows.size() - topBytes);
  cairo_surface_mark_dirty(s);
}

// ---- query field ----

double textWidth(const std::u16string& s, size_t upTo) {
  if (upTo == 0) return 0;
  return Label(ksToU8(s.substr(0, std::min(upTo, s.size()))), Colour{}, 18).width();
}

// The display text as UTF-16, and the caret's x offset.
std::u16string displayU16(const R& r) {
  return ksToU16(r.field.displayText());
}

double caretX(const R& r) {
  std::u16string d = displayU16(r);
  size_t loc = static_cast<size_t>(std::min<int64_t>(r.field.sel.loc, r.field.text.size()));
  size_t upTo = loc + (r.field.marked ? r.field.marked->size() : 0);
  return textWidth(d, upTo);
}

void drawField(cairo_t* cr, const R& r, bool dark) {
  cairo_save(cr);
  cairo_rectangle(cr, kFieldX, kFieldY, kFieldW, kFieldH);
  cairo_clip(cr);
  cairo_translate(cr, kFieldX, kFieldY);
  std::u16string d = displayU16(r);
  if (d.empty()) {
    Label(r.placeholder, Colour{Role::placeholder}, 18).draw(cr, dark, 0, 1);
  }
  size_t loc = static_cast<size_t>(std::min<int64_t>(r.field.sel.loc, r.field.text.size()));
  if (r.field.sel.len > 0 && !r.field.marked) {
    double a = textWidth(d, loc), b = textWidth(d, loc + static_cast<size_t>(r.field.sel.len));
    setColour(cr, ksColour(Role::selectedTextBg, dark));
    cairo_rectangle(cr, a, 2, b - a, 22);
    cairo_fill(cr);
  }
  if (!d.empty()) Label(ksToU8(d), Colour{Role::label}, 18).draw(cr, dark, 0, 1);
  if (r.field.marked) {
    double a = textWidth(d, loc), b = textWidth(d, loc + r.field.marked->size());
    setColour(cr, ksColour(Role::label, dark));
    cairo_rectangle(cr, a, 24, b - a, 1);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

void drawLogo(cairo_t* cr) {
  const double x = 16, y = kPanelH - 28;
  cairo_save(cr);
  roundedRect(cr, x, y, 16, 16, 4);
  cairo_clip(cr);
  cairo_pattern_t* g = cairo_pattern_create_linear(x, y, x + 16, y + 16);
  Rgba p = ksColour(Role::pink, false), o = ksColour(Role::orange, false);
  cairo_pattern_add_color_stop_rgba(g, 0, p.r, p.g, p.b, p.a);
  cairo_pattern_add_color_stop_rgba(g, 1, o.r, o.g, o.b, o.a);
  cairo_set_source(cr, g);
  cairo_paint(cr);
  cairo_pattern_destroy(g);
  Label k("k", Colour{Role::windowBg}, 11, kHeavy);
  cairo_push_group(cr);
  k.drawCentred(cr, false, x, y, 16, 16);
  cairo_pattern_t* m = cairo_pop_group(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_mask(cr, m);
  cairo_pattern_destroy(m);
  cairo_restore(cr);
}

void drawCaret(cairo_t* cr, const R& r, bool dark) {
  if (r.recording || r.field.sel.len > 0) return;
  gCaretShown = true;
  if (!ksCaretVisibleAt(gNow - gBlinkStart)) return;
  fillRounded(cr, kFieldX + caretX(r), kFieldY + 2, 2, 22, 1, ksColour(Role::accent, dark));
}

}  // namespace

bool ksCaretVisibleAt(double since) {
  if (since < kBlinkDelay) return true;
  return static_cast<long long>((since - kBlinkDelay) / kBlinkHalf) % 2 == 0;
}

namespace {

void drawInto(cairo_surface_t* s, R& r, double scale, bool dark) {
  gMoving = false;
  gCaretShown = false;
  gFlashEnd = 0;
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, scale, scale);
  drawChromeFast(cr, s, scale, dark);
  drawField(cr, r, dark);
  cairo_save(cr);
  cairo_rectangle(cr, 0, kListY, kPanelW, kListHeight);
  cairo_clip(cr);
  cairo_translate(cr, 0, kListY);
  if (r.view && r.view->text) {
    drawTextView(cr, r, dark);
  } else {
    drawList(cr, r, dark);
  }
  cairo_restore(cr);
  cairo_save(cr);
  cairo_rectangle(cr, 0, kFooterY, kPanelW, kFooterH);
  cairo_clip(cr);
  drawFooter(cr, r, dark);
  cairo_restore(cr);
  drawLogo(cr);
  drawCaret(cr, r, dark);
  // The rounded corners clip everything: clear what lies outside them.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  forEachCorner(cr, [&] {
    cairo_rectangle(cr, 0, 0, kPanelW, kPanelH);
    roundedRect(cr, 0, 0, kPanelW, kPanelH, 12);
    cairo_fill(cr);
  });
  cairo_destroy(cr);
  cairo_surface_flush(s);
}

cairo_surface_t* newSurface(double scale) {
  int w = static_cast<int>(std::lround(kPanelW * scale));
  int h = static_cast<int>(std::lround(kPanelH * scale));
  return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
}

}  // namespace

cairo_surface_t* ksDrawPanel(R& r, double scale, bool dark) {
  if (!(scale > 0)) scale = 1;
  cairo_surface_t* s = newSurface(scale);
  gNow = gBlinkStart = monotonicSeconds();
  drawInto(s, r, scale, dark);
  return s;
}

cairo_surface_t* ksDrawChrome(double scale, bool dark, bool whole) {
  if (!(scale > 0)) scale = 1;
  cairo_surface_t* s = newSurface(scale);
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, scale, scale);
  if (whole) {
    drawChrome(cr, dark);
  } else {
    drawChromeFast(cr, s, scale, dark);
  }
  cairo_destroy(cr);
  cairo_surface_flush(s);
  return s;
}

cairo_surface_t* ksPanelPass(R& r, double scale, bool dark) {
  if (!(scale > 0)) scale = 1;
  // The surface is kept from pass to pass and made anew when the pixel size changes.
  if (!gLastPass ||
      cairo_image_surface_get_width(gLastPass) != static_cast<int>(std::lround(kPanelW * scale))) {
    if (gLastPass) cairo_surface_destroy(gLastPass);
    gLastPass = newSurface(scale);
  }
  gNow = gBlinkStart = monotonicSeconds();
  drawInto(gLastPass, r, scale, dark);
  return gLastPass;
}

namespace {

uint32_t gFrameGen = 0;

void present(PanelService& panel) {
  cairo_surface_flush(gLastPass);
  panel.present(cairo_image_surface_get_data(gLastPass), cairo_image_surface_get_width(gLastPass),
                cairo_image_surface_get_height(gLastPass),
                cairo_image_surface_get_stride(gLastPass));
}

// While the panel is on screen, frames follow the spinner and spinning icons (30 a second)
// and the caret's blinking; a pass or a newer frame supersedes a scheduled one.
void scheduleFrame() {
  uint32_t g = ++gFrameGen;
  if (!ksPlatform().panel->onScreen() || !gR || !gR->shown) return;
  double delay;
  if (gMoving) {
    delay = 1.0 / 30;
  } else if (gCaretShown) {
    double since = gNow - gBlinkStart;
    double next =
        since < kBlinkDelay + kBlinkHalf
            ? kBlinkDelay + kBlinkHalf
            : kBlinkDelay + kBlinkHalf * (std::floor((since - kBlinkDelay) / kBlinkHalf) + 1);
    delay = std::max(next - since, 0.01);
  } else {
    delay = -1;
  }
  if (gFlashEnd > 0 && (delay < 0 || gFlashEnd - gNow < delay)) delay = gFlashEnd - gNow + 0.01;
  if (delay < 0) return;
  ksAfter(delay, [g] {
    if (g != gFrameGen || !gR || !gR->shown || !gLastPass) return;
    PanelService& panel = *ksPlatform().panel;
    gNow = monotonicSeconds();
    drawInto(gLastPass, *gR, panel.scale(), ksPlatform().appearance->dark());
    present(panel);
    scheduleFrame();
  });
}

}  // namespace

void ksDrawPass(R& r) {
  PanelService& panel = *ksPlatform().panel;
  ksPanelPass(r, panel.scale(), ksPlatform().appearance->dark());
  if (!panel.onScreen()) return;
  // Input methods put their candidate window under the caret: 2 × 26 points at the field's
  // top, at the width of the text before the selection.
  size_t loc = static_cast<size_t>(std::min<int64_t>(r.field.sel.loc, r.field.text.size()));
  panel.setCaretRect(kFieldX + textWidth(displayU16(r), loc), kFieldY, 2, 26);
  const size_t anchorAt = static_cast<size_t>(
      std::min<int64_t>(r.field.sel.loc + r.field.sel.len, r.field.text.size()));
  panel.setFieldText(r.field.stringValue(),
                     static_cast<int>(ksToU8(r.field.text.substr(0, loc)).size()),
                     static_cast<int>(ksToU8(r.field.text.substr(0, anchorAt)).size()),
                     r.field.secure && r.field.secure());
  present(panel);
  scheduleFrame();
}

void ksWritePanelImage(R& r, const std::string& path) {
  if (!gLastPass) ksDrawPass(r);
  std::string png;
  cairo_surface_write_to_png_stream(
      gLastPass,
      [](void* out, const unsigned char* data, unsigned int n) {
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), n);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  ksWriteFileAtomic(path, png);  // readers never see half an image
}
