// Colour notation: hex colours shown as RGB, HSL and hex, with a round swatch.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/text.h"
#include "modules/util/util.h"

// Reads hex digits into channels from 0 to 255, writes these as one line in three notations, and
// paints them as a round icon. The evaluator calls the parser first and goes on to the text and
// the icon only when it returns true, because a refused text leaves r, g and b unset. No state is
// kept between calls.
bool utilParseColour(const std::string& text, int& r, int& g, int& b) {
  std::string t = text;
  if (!t.empty() && t[0] == '#') t.erase(0, 1);
  if (t.size() != 3 && t.size() != 6) return false;
  int d[6];
  for (size_t i = 0; i < t.size(); ++i) {
    d[i] = ksHexDigit(t[i]);
    if (d[i] < 0) return false;
  }
  if (t.size() == 3) {
    // A single digit stands for itself doubled, and 17 is 16 + 1: f gives 15 * 17 = 255, just as
    // ff does.
    r = d[0] * 17;
    g = d[1] * 17;
    b = d[2] * 17;
  } else {
    r = d[0] * 16 + d[1];
    g = d[2] * 16 + d[3];
    b = d[4] * 16 + d[5];
  }
  return true;
}

std::string utilColourText(int r, int g, int b) {
  double rf = r / 255.0, gf = g / 255.0, bf = b / 255.0;
  double mx = std::fmax(rf, std::fmax(gf, bf)), mn = std::fmin(rf, std::fmin(gf, bf));
  double l = (mx + mn) / 2, h = 0, s = 0;
  if (mx != mn) {
    double d = mx - mn;
    // The divisor can't be 0: l reaches 0 or 1 only when all channels are equal, which the test
    // above excludes.
    s = d / (1 - std::fabs(2 * l - 1));
    if (rf == mx) {
      // Adding 6 keeps the hue positive when blue exceeds green: ff0080 gives -0.502 + 6 = 5.498,
      // and times 60 that is 330 degrees.
      h = std::fmod((gf - bf) / d + 6, 6);
    } else if (gf == mx) {
      h = (bf - rf) / d + 2;
    } else {
      h = (rf - gf) / d + 4;
    }
    h *= 60;
  }
  char out[160];
  std::snprintf(out, sizeof out, "rgb(%d, %d, %d)  ·  hsl(%.0f, %.0f%%, %.0f%%)  ·  #%02x%02x%02x",
                r, g, b, h, s * 100, l * 100, r, g, b);
  return out;
}

ImageP utilSwatch(int r, int g, int b) {
  constexpr int kSize = 32;
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surf(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize), cairo_surface_destroy);
  if (cairo_surface_status(surf.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  {
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surf.get()), cairo_destroy);
    cairo_set_source_rgb(cr.get(), r / 255.0, g / 255.0, b / 255.0);
    cairo_arc(cr.get(), 2 + 14, 2 + 14, 14, 0, 2 * M_PI);
    cairo_fill(cr.get());
  }
  // Cairo requires a flush before the pixels are read directly.
  cairo_surface_flush(surf.get());
  return std::make_shared<Image>(ksImageFromRows(cairo_image_surface_get_data(surf.get()), kSize,
                                                 kSize,
                                                 cairo_image_surface_get_stride(surf.get())));
}
