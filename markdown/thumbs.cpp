// Thumbnails of pictures in documents, decoded once per file version at twice their display
// size, with the picture's orientation applied.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "core/config.h"
#include "draw/image.h"
#include "markdown/markdown.h"

namespace {

struct Display {
  int w = 0, h = 0;
};

Display displaySize(double w, double h) {
  double scale = std::min({420 / w, 280 / h, 1.0});
  return {static_cast<int>(std::lround(w * scale)), static_cast<int>(std::lround(h * scale))};
}

std::optional<Thumb> decode(const std::string& path) {
  int pw = 0, ph = 0;
  // The orientation is known only after decoding, so decode at the larger of the two bounds
  // (upright or turned) and shrink once the orientation is known.
  GdkPixbuf* pb = ksLoadPixbuf(path, [&](int& w, int& h) {
    pw = w;
    ph = h;
    Display upright = displaySize(w, h), turned = displaySize(h, w);
    int bound = 2 * std::max({upright.w, upright.h, turned.w, turned.h});
    if (std::max(w, h) > bound) ksFitInto(w, h, bound);
  });
  if (!pb) return std::nullopt;
  if (pw <= 0 || ph <= 0) {
    g_object_unref(pb);
    return std::nullopt;
  }
  int orientation = 1;
  if (const char* o = gdk_pixbuf_get_option(pb, "orientation")) orientation = atoi(o);
  GdkPixbuf* upr = gdk_pixbuf_apply_embedded_orientation(pb);
  g_object_unref(pb);
  if (!upr) return std::nullopt;
  bool swap = orientation >= 5 && orientation <= 8;
  Display d = swap ? displaySize(ph, pw) : displaySize(pw, ph);
  int limit = 2 * std::max(d.w, d.h);
  int uw = gdk_pixbuf_get_width(upr), uh = gdk_pixbuf_get_height(upr);
  if (std::max(uw, uh) > limit) {
    double s = static_cast<double>(limit) / std::max(uw, uh);
    GdkPixbuf* smaller = gdk_pixbuf_scale_simple(
        upr, std::max(1, static_cast<int>(std::lround(uw * s))),
        std::max(1, static_cast<int>(std::lround(uh * s))), GDK_INTERP_BILINEAR);
    g_object_unref(upr);
    if (!smaller) return std::nullopt;
    upr = smaller;
  }
  Thumb t;
  t.img = ksImageFromPixbuf(upr);
  g_object_unref(upr);
  if (!t.img || d.w <= 0 || d.h <= 0) return std::nullopt;
  t.w = d.w;
  t.h = d.h;
  return t;
}

}  // namespace

std::optional<Thumb> ksThumbnail(const std::string& path) {
  static std::map<std::string, Thumb> cache;
  std::string key = path + ":" + std::to_string(mtimeOf(path));
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  auto t = decode(path);
  if (t) cache.emplace(key, *t);
  return t;
}
