// Images of extension rows and menus: icon files with their dark variants, system symbols
// (freedesktop symbolic icons, tinted), single characters drawn as text, and the cache that
// keeps every result, failures included, so nothing is loaded twice.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <map>

#include "core/config.h"
#include "core/files.h"
#include "draw/image.h"
#include "modules/extensions/ext.h"

namespace {

// Symbol and file images follow one path: a key is built from what decides the picture, the shared
// cache is asked, and on a miss the result is made, stored and returned, null included. Symbol
// names pass through two tables to a theme icon that is recoloured, while a single character is
// drawn with Pango. The scaling, Base64 and size helpers touch no shared state.
constexpr int kSide = 48;

ImageCache& shared() {
  static ImageCache cache;
  return cache;
}

// Colours every pixel with one colour, keeping its coverage (premultiplied).
ImageP tinted(const ImageP& img, uint32_t rgb, uint32_t alpha) {
  if (!img) return nullptr;
  auto out = std::make_shared<Image>(*img);
  const uint32_t r = rgb >> 16 & 0xff, g = rgb >> 8 & 0xff, b = rgb & 0xff;
  for (uint32_t& p : out->pixels) {
    // Coverage is scaled by the wanted opacity first, then each channel is multiplied by the
    // result and rounded. An opaque pixel with alpha 217 and colour 0xffffff ends with 217 in all
    // four channels.
    uint32_t a = (p >> 24) * alpha / 255;
    auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
    p = a << 24 | pre(r) << 16 | pre(g) << 8 | pre(b);
  }
  return out;
}

}  // namespace

// True means the key is known, not that an image exists: a stored failure gives true with a null
// image, which callers return without trying again. On a miss out is left alone.
bool ImageCache::find(const std::string& key, ImageP& out) const {
  auto it = map.find(key);
  if (it == map.end()) return false;
  out = it->second;
  return true;
}

void ImageCache::put(const std::string& key, ImageP img) {
  // Replacing a value keeps the key's place in the queue, so order holds each key once. Eviction
  // goes by age of insertion, not last use, as find does not touch the queue.
  auto [it, fresh] = map.insert_or_assign(key, std::move(img));
  if (fresh) order.push_back(key);
  while (map.size() > capacity && !order.empty()) {
    map.erase(order.front());
    order.pop_front();
  }
}

void extResetImageCache() {
  shared() = ImageCache();
}

// The table is asked first; any other name only has its hyphens replaced, so arrow-clockwise
// becomes arrow.clockwise.
std::string extSymbolName(const std::string& name) {
  static const std::map<std::string, std::string> table = {
      {"app-window-sidebar-right", "sidebar.right"},
      {"bubble", "bubble.left"},
      {"check-circle", "checkmark.circle"},
      {"clipboard", "clipboard"},
      {"code", "chevron.left.forwardslash.chevron.right"},
      {"document", "doc"},
      {"download", "arrow.down.circle"},
      {"exclamation-mark", "exclamationmark"},
      {"extension-store", "puzzlepiece.extension"},
      {"image", "photo"},
      {"info", "info.circle"},
      {"loading", "arrow.triangle.2.circlepath"},
      {"magnifying-glass", "magnifyingglass"},
      {"question-mark", "questionmark"},
      {"save-document", "square.and.arrow.down"},
      {"upload", "arrow.up.circle"},
      {"warning", "exclamationmark.triangle"},
  };
  auto it = table.find(name);
  if (it != table.end()) return it->second;
  std::string out = name;
  for (char& c : out) {
    if (c == '-') c = '.';
  }
  return out;
}

std::string extSymbolToIconName(const std::string& symbol) {
  // The symbols extensions use most, as the freedesktop icon names themes ship in their
  // symbolic (single-colour) style.
  static const std::map<std::string, std::string> table = {
      {"arrow.clockwise", "view-refresh-symbolic"},
      {"arrow.down", "go-down-symbolic"},
      {"arrow.down.circle", "folder-download-symbolic"},
      {"arrow.left", "go-previous-symbolic"},
      {"arrow.right", "go-next-symbolic"},
      {"arrow.triangle.2.circlepath", "view-refresh-symbolic"},
      {"arrow.up", "go-up-symbolic"},
      {"arrow.up.circle", "send-to-symbolic"},
      {"bell", "preferences-system-notifications-symbolic"},
      {"bolt", "battery-level-100-charged-symbolic"},
      {"book", "accessories-dictionary-symbolic"},
      {"bookmark", "user-bookmarks-symbolic"},
      {"bubble.left", "user-available-symbolic"},
      {"calendar", "x-office-calendar-symbolic"},
      {"camera", "camera-photo-symbolic"},
      {"checkmark", "object-select-symbolic"},
      {"checkmark.circle", "emblem-ok-symbolic"},
      {"chevron.left.forwardslash.chevron.right", "text-x-script-symbolic"},
      {"circle", "radio-symbolic"},
      {"clipboard", "edit-paste-symbolic"},
      {"clock", "preferences-system-time-symbolic"},
      {"cloud", "weather-overcast-symbolic"},
      {"copy.clipboard", "edit-copy-symbolic"},
      {"doc", "text-x-generic-symbolic"},
      {"doc.on.doc", "edit-copy-symbolic"},
      {"envelope", "mail-unread-symbolic"},
      {"exclamationmark", "dialog-error-symbolic"},
      {"exclamationmark.triangle", "dialog-warning-symbolic"},
      {"eye", "view-reveal-symbolic"},
      {"folder", "folder-symbolic"},
      {"gear", "emblem-system-symbolic"},
      {"globe", "web-browser-symbolic"},
      {"heart", "emblem-favorite-symbolic"},
      {"house", "go-home-symbolic"},
      {"info.circle", "dialog-information-symbolic"},
      {"link", "insert-link-symbolic"},
      {"lock", "changes-prevent-symbolic"},
      {"magnifyingglass", "edit-find-symbolic"},
      {"minus", "list-remove-symbolic"},
      {"music.note", "audio-x-generic-symbolic"},
      {"pencil", "document-edit-symbolic"},
      {"person", "avatar-default-symbolic"},
      {"photo", "image-x-generic-symbolic"},
      {"plus", "list-add-symbolic"},
      {"puzzlepiece.extension", "application-x-addon-symbolic"},
      {"questionmark", "dialog-question-symbolic"},
      {"sidebar.right", "view-dual-symbolic"},
      {"square.and.arrow.down", "document-save-symbolic"},
      {"star", "starred-symbolic"},
      {"terminal", "utilities-terminal-symbolic"},
      {"trash", "user-trash-symbolic"},
      {"wifi", "network-wireless-symbolic"},
      {"xmark", "window-close-symbolic"},
      {"xmark.circle", "process-stop-symbolic"},
  };
  auto it = table.find(symbol);
  // An unknown symbol comes back unchanged, and extSymbolImage takes that equality to mean there
  // is no icon. An entry mapping a symbol to itself would therefore never be loaded.
  return it != table.end() ? it->second : symbol;
}

std::optional<uint32_t> extTint(const std::string& text) {
  // Only a hash and six hex digits in either case count as a tint; short forms, alpha and colour
  // names do not.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  uint32_t v = 0;
  for (size_t i = 1; i < 7; ++i) {
    char c = text[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return v;
}

ImageP extSymbolImage(const std::string& name, const std::string& tint, bool dark) {
  // The appearance belongs in the key because it decides the colour when the tint is missing or
  // cannot be parsed. The tint goes in as written, so two spellings of one colour make two
  // entries.
  const std::string key = "symbol\t" + name + "\t" + tint + "\t" + (dark ? "1" : "0");
  ImageP img;
  if (shared().find(key, img)) return img;
  // The label colour of the appearance when no tint is given: near-black or near-white.
  auto colour = extTint(tint);
  const uint32_t rgb = colour ? *colour : dark ? 0xffffff : 0x000000;
  // The default label colour is drawn at 217 of 255, about 85 percent. This applies to theme
  // icons; a drawn character is opaque either way.
  const uint32_t alpha = colour ? 255 : 217;
  const std::string symbol = extSymbolName(name);
  const std::string iconName = extSymbolToIconName(symbol);
  if (iconName != symbol) img = tinted(ksImageOfIconName(iconName), rgb, alpha);
  // The original name is tested and drawn, because in the symbol a lone hyphen has already become
  // a full stop.
  if (!img && extSingleCharacter(name)) img = extGlyphImage(name, rgb);
  shared().put(key, img);
  return img;
}

std::string extDarkVariant(const std::string& path, bool dark) {
  if (!dark) return path;
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  // The last dot must lie in the file name and not start it. In /a/b.c/icon it belongs to a
  // directory and in /a/.icon it is the first character, so neither has an extension to put the
  // suffix before.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot == (slash == std::string::npos ? 0 : slash + 1))
    return path;
  std::string stem = path.substr(0, dot);
  if (stem.size() >= 5 && stem.compare(stem.size() - 5, 5, "@dark") == 0) return path;
  std::string sibling = stem + "@dark" + path.substr(dot);
  return ksExists(sibling) ? sibling : path;
}

ImageP extFileImage(const std::string& path, bool dark) {
  const std::string file = extDarkVariant(path, dark);
  // The modification time makes a changed file miss the cache and load again. The variant is
  // resolved before the key is built, so both appearances share one entry when there is no dark
  // file.
  const std::string key = file + "\t" + std::to_string(mtimeOf(file));
  ImageP img;
  if (shared().find(key, img)) return img;
  img = ksImageOfFile(file);
  shared().put(key, img);
  return img;
}

bool extSingleCharacter(const std::string& text) {
  if (text.empty() || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return false;
  const int chars = static_cast<int>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
  std::vector<PangoLogAttr> attrs(static_cast<size_t>(chars) + 1);
  pango_get_log_attrs(text.data(), static_cast<int>(text.size()), -1, nullptr, attrs.data(),
                      chars + 1);
  // One character when no grapheme boundary lies strictly inside the text.
  for (int i = 1; i < chars; ++i) {
    // Counting code points would be wrong: e with a combining accent is two of them but has no
    // cursor position between, so it passes, while ab has one at index 1 and fails.
    if (attrs[static_cast<size_t>(i)].is_cursor_position) return false;
  }
  return true;
}

ImageP extGlyphImage(const std::string& text, uint32_t rgb) {
  if (!extSingleCharacter(text)) return nullptr;
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surf(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide), cairo_surface_destroy);
  if (cairo_surface_status(surf.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  PangoRectangle ink{};
  {
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surf.get()), cairo_destroy);
    std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(
        pango_cairo_create_layout(cr.get()), g_object_unref);
    std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)> desc(
        pango_font_description_from_string("sans-serif"), pango_font_description_free);
    pango_font_description_set_absolute_size(desc.get(), 35 * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), desc.get());
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout.get(), &ink, &logical);
    cairo_set_source_rgb(cr.get(), (rgb >> 16 & 0xff) / 255.0, (rgb >> 8 & 0xff) / 255.0,
                         (rgb & 0xff) / 255.0);
    // Centres the visible ink, not the line box. Ink 20 wide starting at 3 gives (48 - 20) / 2 - 3
    // = 11, so it covers 14 to 34.
    cairo_move_to(cr.get(), (kSide - ink.width) / 2.0 - ink.x, (kSide - ink.height) / 2.0 - ink.y);
    pango_cairo_show_layout(cr.get(), layout.get());
  }
  // A space passes the single-character test but leaves no ink, and counts as having no image.
  if (ink.width <= 0 || ink.height <= 0) return nullptr;
  cairo_surface_flush(surf.get());
  return std::make_shared<Image>(ksImageFromRows(cairo_image_surface_get_data(surf.get()), kSide,
                                                 kSide,
                                                 cairo_image_surface_get_stride(surf.get())));
}

ImageP extScaled(const ImageP& img, int size) {
  if (!img || img->width <= 0 || img->height <= 0 || size <= 0) return nullptr;
  auto out = std::make_shared<Image>();
  out->width = out->height = size;
  out->pixels.resize(static_cast<size_t>(size) * size);
  // Box filter: each target pixel averages the source pixels it covers.
  for (int y = 0; y < size; ++y) {
    // Each range holds at least one source row, so enlarging repeats pixels and n is never zero in
    // the division below. From 48 to 32, target 0 covers source 0 and target 1 covers 1 and 2.
    // Width and height scale separately, so an image that is not square is stretched.
    int y0 = y * img->height / size, y1 = std::max(y0 + 1, (y + 1) * img->height / size);
    for (int x = 0; x < size; ++x) {
      int x0 = x * img->width / size, x1 = std::max(x0 + 1, (x + 1) * img->width / size);
      uint64_t sum[4] = {0, 0, 0, 0};
      int n = 0;
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx, ++n) {
          uint32_t p = img->pixels[static_cast<size_t>(sy) * img->width + sx];
          // The bytes can be averaged independently because colours are premultiplied: clear
          // pixels add no colour to an edge.
          for (int c = 0; c < 4; ++c) sum[c] += p >> (8 * c) & 0xff;
        }
      }
      uint32_t v = 0;
      for (int c = 0; c < 4; ++c) v |= static_cast<uint32_t>(sum[c] / n) << (8 * c);
      out->pixels[static_cast<size_t>(y) * size + x] = v;
    }
  }
  return out;
}

std::optional<std::string> extBase64(const std::string& text) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == ' ') continue;
    if (c == '=') {
      ++pad;
      continue;
    }
    int v = val(c);
    // A character after padding, or one outside the alphabet, rejects the whole text; no partial
    // result is returned.
    if (v < 0 || pad) return std::nullopt;
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // For TWE= the first 12 bits give M with 4 left, the next 6 make 10 and give a, and the last
      // 2 are dropped.
      out.push_back(static_cast<char>(acc >> bits & 0xff));
    }
  }
  // Six bits left over mean a final group of one character, which cannot form a byte. Omitted
  // padding is accepted, and empty text gives an empty result, not a failure.
  if (pad > 2 || bits >= 6) return std::nullopt;
  return out;
}

std::string extFileSize(double bytes) {
  static const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
  int u = 0;
  // The bound keeps larger values in TB. 1500 gives 1.5 KB and 12345678 gives 12 MB, as a decimal
  // is shown only below 10.
  while (bytes >= 1000 && u < 4) {
    bytes /= 1000;
    ++u;
  }
  char buf[64];
  if (u == 0) {
    snprintf(buf, sizeof buf, "%.0f %s", bytes, bytes == 1 ? "byte" : units[0]);
  } else {
    snprintf(buf, sizeof buf, bytes < 10 ? "%.1f %s" : "%.0f %s", bytes, units[u]);
  }
  return buf;
}
