/*
 * Turns picture files, picture bytes and icon names into images, mostly by way of a 48 × 48 block
 * of premultiplied B, G, R, A bytes. The format is recognised from the first bytes, gdk-pixbuf
 * decodes, and cairo scales and centres the result. Icons shown for names and file types go
 * through the icon cache file first, then a map of what this process drew, and are decoded only
 * when both miss. The maps here have no lock, so the functions that use them must stay on one
 * thread.
 */
#include "draw/image.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "core/config.h"
#include "core/files.h"
#include "draw/iconfile.h"
#include "draw/icontheme.h"
#include "platform/platform.h"

namespace {

constexpr int kIconSide = 48;

// The pixel block of a freshly loaded pixbuf, which it releases.
std::optional<std::string> takePixels(GdkPixbuf* pb) {
  if (!pb) return std::nullopt;
  auto out = ksIconPixels(pb);
  g_object_unref(pb);
  return out;
}

}  // namespace

// The results are gdk-pixbuf loader type names, as the callers pass them straight to
// gdk_pixbuf_loader_new_with_type. With nullptr they use the general loader, which detects the
// format itself.
const char* ksImageType(std::string_view head) {
  auto at = [&](size_t pos, std::string_view magic) {
    // The length is tested first because substr throws when the position lies past the end; a
    // short head simply does not match.
    return head.size() >= pos + magic.size() && head.substr(pos, magic.size()) == magic;
  };
  using namespace std::string_view_literals;
  if (at(0, "\x89PNG\r\n\x1a\n"sv)) return "png";
  if (at(0, "\xFF\xD8\xFF"sv)) return "jpeg";
  if (at(0, "GIF87a"sv) || at(0, "GIF89a"sv)) return "gif";
  if (at(0, "RIFF"sv) && at(8, "WEBP"sv)) return "webp";
  // The sv suffix keeps the zero bytes inside these literals; as plain C strings they would end at
  // the first zero.
  if (at(0, "II*\0"sv) || at(0, "MM\0*"sv)) return "tiff";
  if (at(0, "BM"sv)) return "bmp";
  if (at(0, "\0\0\1\0"sv)) return "ico";
  if (at(0, "/* XPM */"sv)) return "xpm";
  if (at(4, "ftyp"sv)) {
    // The brand follows "ftyp" at byte 8. Other brands in the same container, such as "avif", are
    // left to the general loader.
    for (std::string_view brand : {"heic"sv, "heix"sv, "heim"sv, "heis"sv, "mif1"sv, "msf1"sv})
      if (at(8, brand)) return "heif";
    return nullptr;
  }
  // SVG: XML whose first element is <svg> (after a declaration, comments or a doctype).
  std::string_view text = head.substr(0, 4096);
  // Only the first 4096 bytes are searched: the first character after white space must be "<", and
  // "<svg" must occur somewhere in that part.
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start != std::string_view::npos && text[start] == '<' &&
      text.find("<svg") != std::string_view::npos)
    return "svg";
  return nullptr;
}

// Sets the longer side to the box and scales the other with rounding, enlarging as well as
// shrinking: 100 × 50 in a box of 48 becomes 48 × 24, and 16 × 16 becomes 48 × 48. A very thin
// picture keeps at least one pixel, and sizes of zero or below are left alone.
void ksFitInto(int& w, int& h, int box) {
  if (w <= 0 || h <= 0) return;
  if (w >= h) {
    h = std::max(1, static_cast<int>(0.5 + static_cast<double>(h) * box / w));
    w = box;
  } else {
    w = std::max(1, static_cast<int>(0.5 + static_cast<double>(w) * box / h));
    h = box;
  }
}

// The caller owns the returned reference. An unreadable or empty file, or a failed decode, gives
// nullptr.
GdkPixbuf* ksLoadPixbuf(const std::string& path, const std::function<void(int& w, int& h)>& size) {
  auto data = ksReadFile(path);
  if (!data || data->empty()) return nullptr;
  GdkPixbufLoader* loader = nullptr;
  if (const char* type = ksImageType(*data))
    loader = gdk_pixbuf_loader_new_with_type(type, nullptr);
  // Also reached when the type was recognised but no loader for it is installed.
  if (!loader) loader = gdk_pixbuf_loader_new();
  // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK needs. It can
  // capture nothing, so the size function arrives as the signal's user data.
  auto prepared = +[](GdkPixbufLoader* l, int w, int h, gpointer fn) {
    if (w <= 0 || h <= 0) return;
    int nw = w, nh = h;
    (*static_cast<const std::function<void(int&, int&)>*>(fn))(nw, nh);
    // A size is requested only when the callback changed it to something usable; otherwise the
    // picture decodes at its own size.
    if ((nw != w || nh != h) && nw > 0 && nh > 0) gdk_pixbuf_loader_set_size(l, nw, nh);
  };
  // The loader keeps a bare pointer to the size function. That holds because the signal fires
  // during the write or the close, both before this function returns.
  g_signal_connect(loader, "size-prepared", G_CALLBACK(prepared),
                   const_cast<std::function<void(int&, int&)>*>(&size));
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(data->data()),
                                    data->size(), nullptr);
  // Closing finishes the decoding; a loader is always closed, even after a failed write.
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns its pixbuf, so a reference is taken before the loader is released.
  if (pb) g_object_ref(pb);
  g_object_unref(loader);
  return pb;
}

ImageP ksImageFromPixbuf(GdkPixbuf* pb) {
  // The loop below reads one byte per sample in R, G, B order, so other layouts are refused.
  if (!pb || gdk_pixbuf_get_bits_per_sample(pb) != 8 ||
      gdk_pixbuf_get_colorspace(pb) != GDK_COLORSPACE_RGB)
    return nullptr;
  int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  bool alpha = gdk_pixbuf_get_has_alpha(pb);
  if (w <= 0 || h <= 0 || channels < (alpha ? 4 : 3)) return nullptr;
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  auto img = std::make_shared<Image>();
  img->width = w;
  img->height = h;
  img->pixels.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    // Rows are found by the stride, which may be larger than width times channels because of
    // padding.
    const guchar* row = px + static_cast<size_t>(y) * stride;
    for (int x = 0; x < w; ++x) {
      const guchar* p = row + x * channels;
      uint32_t a = alpha ? p[3] : 255;
      // Colours are multiplied by alpha and rounded, as cairo's ARGB32 expects: 200 at alpha 128
      // gives (25600 + 127) / 255 = 100. A full 255 gives exactly the alpha, so a colour never
      // exceeds it.
      auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
      img->pixels[static_cast<size_t>(y) * w + x] =
          a << 24 | pre(p[0]) << 16 | pre(p[1]) << 8 | pre(p[2]);
    }
  }
  return img;
}

// Reverses the byte order written by ksIconPixels. A block of any other length is refused, since
// the loop reads four bytes for every pixel.
ImageP ksIconImage(const std::string& pixels) {
  if (pixels.size() != kIconBytes) return nullptr;
  auto img = std::make_shared<Image>();
  img->width = kIconSide;
  img->height = kIconSide;
  img->pixels.resize(kIconSide * kIconSide);
  const auto* p = reinterpret_cast<const unsigned char*>(pixels.data());
  for (size_t i = 0; i < img->pixels.size(); ++i, p += 4)
    img->pixels[i] = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return img;
}

std::optional<std::string> ksIconPixels(const Image& source) {
  if (source.width <= 0 || source.height <= 0 ||
      source.pixels.size() != static_cast<size_t>(source.width) * source.height)
    return std::nullopt;
  // The factor is capped at 1, so small pictures are never enlarged: 24 × 24 keeps its size with a
  // margin of 12, while 100 × 50 becomes 48 × 24 with 12 empty rows above and below.
  double scale =
      std::min(1.0, static_cast<double>(kIconSide) / std::max(source.width, source.height));
  int w = std::max(1, static_cast<int>(std::lround(source.width * scale)));
  int h = std::max(1, static_cast<int>(std::lround(source.height * scale)));
  // Cairo uses these pixels in place, without a copy, so the source must outlive the surface. The
  // cast only satisfies the signature: the surface is read and not drawn on.
  cairo_surface_t* src = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(source.pixels.data())),
      CAIRO_FORMAT_ARGB32, source.width, source.height, source.width * 4);
  cairo_surface_t* dst = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSide, kIconSide);
  cairo_t* cr = cairo_create(dst);
  cairo_translate(cr, (kIconSide - w) / 2, (kIconSide - h) / 2);
  // The clip is needed because of the padding mode set below, which would otherwise spread the
  // edge pixels over the whole frame.
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_clip(cr);
  cairo_scale(cr, static_cast<double>(w) / source.width, static_cast<double>(h) / source.height);
  cairo_set_source_surface(cr, src, 0, 0);
  // Padding keeps the picture's edges crisp instead of fading them into the transparent frame.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  // Cairo requires a flush before the surface memory is read directly.
  cairo_surface_flush(dst);
  const unsigned char* data = cairo_image_surface_get_data(dst);
  int stride = cairo_image_surface_get_stride(dst);
  std::string out(kIconBytes, '\0');
  for (int y = 0; y < kIconSide; ++y) {
    // Cairo keeps each pixel as a native 32-bit ARGB value; the block is B, G, R, A bytes.
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < kIconSide; ++x) {
      uint32_t v = row[x];
      char* o = out.data() + (static_cast<size_t>(y) * kIconSide + x) * 4;
      o[0] = static_cast<char>(v & 0xff);
      o[1] = static_cast<char>(v >> 8 & 0xff);
      o[2] = static_cast<char>(v >> 16 & 0xff);
      o[3] = static_cast<char>(v >> 24 & 0xff);
    }
  }
  cairo_surface_destroy(dst);
  cairo_surface_destroy(src);
  return out;
}

std::optional<std::string> ksIconPixels(GdkPixbuf* source) {
  if (!source) return std::nullopt;
  // Applies the rotation stored in the picture's metadata. The result is a reference of its own,
  // released here, while the source still belongs to the caller.
  GdkPixbuf* upright = gdk_pixbuf_apply_embedded_orientation(source);
  ImageP img = ksImageFromPixbuf(upright);
  if (upright) g_object_unref(upright);
  if (!img) return std::nullopt;
  return ksIconPixels(*img);
}

std::optional<std::string> ksFileIconPixels(const std::string& path) {
  // Large pictures decode scaled down (the decoder does less work), then shrink to 48.
  GdkPixbuf* pb = ksLoadPixbuf(path, [](int& w, int& h) {
    // Large pictures are decoded at up to twice the icon side, leaving detail for the final
    // filter: 4000 × 3000 decodes at 96 × 72 and ends at 48 × 36.
    if (w > kIconSide * 2 || h > kIconSide * 2) ksFitInto(w, h, kIconSide * 2);
  });
  return takePixels(pb);
}

// Asks the appearance service for the current theme; the variant below takes the theme as an
// argument and does not need that service.
std::optional<std::string> ksNamedIconPixels(const std::string& name) {
  return ksNamedIconPixelsIn(name, ksPlatform().appearance->iconTheme());
}

std::optional<std::string> ksNamedIconPixelsIn(const std::string& name, const std::string& theme) {
  auto file = ksFindIconInTheme(name, theme);
  if (!file) return std::nullopt;
  // Icons render at the icon size; SVG (through librsvg) is drawn sharp at that size.
  GdkPixbuf* pb = ksLoadPixbuf(*file, [](int& w, int& h) { ksFitInto(w, h, kIconSide); });
  return takePixels(pb);
}

namespace {

std::map<std::string, ImageP>& fileIcons() {  // content type → icon
  static std::map<std::string, ImageP> icons;
  return icons;
}

// Theme icons this process drew: the cache file's index does not see what was appended.
std::map<std::string, std::pair<int32_t, std::string>>& drawnThemeIcons() {
  static std::map<std::string, std::pair<int32_t, std::string>> icons;
  return icons;
}

// A named icon through the icon cache file, keyed by the theme's file and its time: the
// symbolic SVG icons of commands and file types are drawn once, not by every process.
std::optional<std::string> cachedNamedIcon(const std::string& name) {
  auto file = ksFindIcon(name);
  if (!file) return std::nullopt;
  // Cut to 32 bits to fit the record's time field. It is only compared for equality, so the sign
  // does not matter.
  const auto mtime = static_cast<int32_t>(static_cast<uint32_t>(mtimeOf(*file)));
  if (auto pixels = ksCachedIcon(*file, mtime)) return pixels;
  auto& drawn = drawnThemeIcons();
  auto it = drawn.find(*file);
  // The time must match too; after the theme's file changes, the icon is drawn again and the entry
  // replaced.
  if (it != drawn.end() && it->second.first == mtime) return it->second.second;
  GdkPixbuf* pb = ksLoadPixbuf(*file, [](int& w, int& h) { ksFitInto(w, h, kIconSide); });
  auto pixels = takePixels(pb);
  // A failed decode is not remembered, so the next request tries the file again.
  if (!pixels) return std::nullopt;
  ksCacheIcon(*file, mtime, *pixels);
  drawn[*file] = {mtime, *pixels};
  return pixels;
}

}  // namespace

ImageP ksFileIcon(const std::string& path) {
  GFile* f = g_file_new_for_path(path.c_str());
  GFileInfo* info = g_file_query_info(f, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                      G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  g_object_unref(f);
  // Stands when the file cannot be queried, so a missing file still gets an icon.
  std::string type = "application/octet-stream";
  if (info) {
    if (const char* t = g_file_info_get_content_type(info)) type = t;
    g_object_unref(info);
  }
  // Files of one content type share one image, and the theme is searched only for the first of
  // them.
  auto cached = fileIcons().find(type);
  if (cached != fileIcons().end()) return cached->second;
  // Candidates run from specific to general: the names of the type's themed icon, its generic
  // name, then a plain folder or text icon.
  std::vector<std::string> names;
  if (GIcon* icon = g_content_type_get_icon(type.c_str())) {
    if (G_IS_THEMED_ICON(icon))
      for (const char* const* n = g_themed_icon_get_names(G_THEMED_ICON(icon)); n && *n; ++n)
        names.push_back(*n);
    g_object_unref(icon);
  }
  if (char* generic = g_content_type_get_generic_icon_name(type.c_str())) {
    names.push_back(generic);
    g_free(generic);
  }
  names.push_back(g_content_type_is_a(type.c_str(), "inode/directory") ? "folder"
                                                                       : "text-x-generic");
  ImageP img;
  for (const std::string& n : names) {
    // The first name that is both found and decoded wins; a broken file moves the search on to the
    // next name.
    if (auto px = cachedNamedIcon(n)) {
      img = ksIconImage(*px);
      break;
    }
  }
  // A null image is stored as well, so a type without an icon is not searched again until
  // ksResetFileIcons.
  fileIcons()[type] = img;
  return img;
}

// Forgets only what this process holds in memory; the cache file and the theme lookups have their
// own resets.
void ksResetFileIcons() {
  fileIcons().clear();
  drawnThemeIcons().clear();
}

ImageP ksImageOfFile(const std::string& path) {
  auto pixels = ksFileIconPixels(path);
  return pixels ? ksIconImage(*pixels) : nullptr;
}

ImageP ksImageOfBytes(const std::string& data) {
  // The format from the first bytes, as for files: the MIME database may be missing.
  const char* type = ksImageType(std::string_view(data).substr(0, 64));
  GdkPixbufLoader* loader = type ? gdk_pixbuf_loader_new_with_type(type, nullptr) : nullptr;
  if (!loader) loader = gdk_pixbuf_loader_new();
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(data.data()),
                                    data.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  std::optional<std::string> pixels;
  // The pixbuf is borrowed from the loader, so its pixels are taken before the loader is released.
  // A null pixbuf gives no pixels.
  if (ok) pixels = ksIconPixels(gdk_pixbuf_loader_get_pixbuf(loader));
  g_object_unref(loader);
  return pixels ? ksIconImage(*pixels) : nullptr;
}

// Gives nullptr when the theme has no such icon or its file does not decode.
ImageP ksImageOfIconName(const std::string& name) {
  auto pixels = cachedNamedIcon(name);
  return pixels ? ksIconImage(*pixels) : nullptr;
}
