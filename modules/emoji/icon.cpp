// Emoji icons: the emoji drawn in the colour emoji font, 48 × 48, centred by its ink.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstring>
#include <map>
#include <memory>

#include "modules/emoji/emoji.h"

namespace {

constexpr int kSize = 48;
constexpr int kPoints = 38;

ImageP render(const std::string& emoji) {
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surf(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize), cairo_surface_destroy);
  if (cairo_surface_status(surf.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  {
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surf.get()), cairo_destroy);
    std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(
        pango_cairo_create_layout(cr.get()), g_object_unref);
    std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)> desc(
        pango_font_description_from_string("Noto Color Emoji"), pango_font_description_free);
    pango_font_description_set_absolute_size(desc.get(), kPoints * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), desc.get());
    pango_layout_set_text(layout.get(), emoji.data(), static_cast<int>(emoji.size()));
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout.get(), &ink, &logical);
    double x = (kSize - ink.width) / 2.0 - ink.x;
    double y = (kSize - ink.height) / 2.0 - ink.y;
    cairo_move_to(cr.get(), x, y);
    pango_cairo_show_layout(cr.get(), layout.get());
  }
  cairo_surface_flush(surf.get());
  return std::make_shared<Image>(ksImageFromRows(cairo_image_surface_get_data(surf.get()), kSize,
                                                 kSize,
                                                 cairo_image_surface_get_stride(surf.get())));
}

}  // namespace

ImageP emojiIcon(const std::string& emoji) {
  // The picker shows the same few dozen emoji over and over while the user types; the cache
  // starts afresh rather than grow without end (about 9 KB an image).
  static std::map<std::string, ImageP> cache;
  auto it = cache.find(emoji);
  if (it != cache.end()) return it->second;
  if (cache.size() >= 512) cache.clear();
  ImageP img = render(emoji);
  cache.emplace(emoji, img);
  return img;
}
