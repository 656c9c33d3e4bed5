// Copied images: decoded, named by their PNG bytes, stored with a 48 × 48 thumbnail, and
// entered in the history. This runs in a short-lived child process (`--run clipboard
// ingest-image …`), so the launcher never holds a decoded picture.
#include <cairo.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "core/config.h"
#include "modules/clipboard/clipboard.h"

namespace {

constexpr int kThumbSide = 48;
constexpr size_t kThumbBytes = kThumbSide * kThumbSide * 4;

struct PixbufUnref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// The loader for the data's format, told by its first bytes (a confined system may have no
// MIME database to guess from); gdk-pixbuf's own guess for anything else.
GdkPixbufLoader* loaderFor(const std::string& data) {
  auto starts = [&](const char* magic, size_t n, size_t at = 0) {
    return data.size() >= at + n && std::memcmp(data.data() + at, magic, n) == 0;
  };
  const char* type = nullptr;
  if (starts("\x89PNG", 4)) {
    type = "png";
  } else if (starts("\xFF\xD8\xFF", 3)) {
    type = "jpeg";
  } else if (starts("GIF8", 4)) {
    type = "gif";
  } else if (starts("II*\0", 4) || starts("MM\0*", 4)) {
    type = "tiff";
  } else if (starts("BM", 2)) {
    type = "bmp";
  } else if (starts("RIFF", 4) && starts("WEBP", 4, 8)) {
    type = "webp";
  }
  if (type) {
    if (GdkPixbufLoader* l = gdk_pixbuf_loader_new_with_type(type, nullptr)) return l;
  }
  return gdk_pixbuf_loader_new();
}

Pixbuf decode(const std::string& data) {
  GdkPixbufLoader* loader = loaderFor(data);
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(data.data()),
                                    data.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  Pixbuf upright(pb ? gdk_pixbuf_apply_embedded_orientation(pb) : nullptr);
  g_object_unref(loader);
  return upright;
}

std::optional<std::string> encodePNG(GdkPixbuf* pb) {
  gchar* buf = nullptr;
  gsize len = 0;
  if (!gdk_pixbuf_save_to_buffer(pb, &buf, &len, "png", nullptr, nullptr)) return std::nullopt;
  std::string out(buf, len);
  g_free(buf);
  return out;
}

// A Cairo surface (premultiplied ARGB32) with the pixbuf's pixels.
cairo_surface_t* surfaceOf(GdkPixbuf* pb) {
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const bool alpha = gdk_pixbuf_get_has_alpha(pb);
  const guchar* src = gdk_pixbuf_read_pixels(pb);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return s;
  unsigned char* dst = cairo_image_surface_get_data(s);
  const int dstride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    const guchar* p = src + static_cast<size_t>(y) * stride;
    auto* q = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstride);
    for (int x = 0; x < w; ++x, p += n) {
      uint32_t a = alpha ? p[3] : 255;
      auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
      q[x] = a << 24 | pre(p[0]) << 16 | pre(p[1]) << 8 | pre(p[2]);
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

// Draws the picture into a fully transparent 48 × 48 block: scaled by 48 over its longer
// side, each side at least one pixel, centred.
std::string thumbnailOf(GdkPixbuf* picture) {
  std::string out(kThumbBytes, '\0');
  const int w = gdk_pixbuf_get_width(picture), h = gdk_pixbuf_get_height(picture);
  const double scale = static_cast<double>(kThumbSide) / std::max(w, h);
  const double dw = std::max(1.0, w * scale), dh = std::max(1.0, h * scale);
  // A large picture is first brought near the size drawn (area-averaged), which keeps the
  // final drawing's filter small and the surface within Cairo's limits.
  Pixbuf smaller;
  GdkPixbuf* pb = picture;
  if (std::max(w, h) > 4 * kThumbSide) {
    double f = 4.0 * kThumbSide / std::max(w, h);
    smaller.reset(gdk_pixbuf_scale_simple(
        picture, std::max(1, static_cast<int>(std::lround(w * f))),
        std::max(1, static_cast<int>(std::lround(h * f))), GDK_INTERP_BILINEAR));
    if (smaller) pb = smaller.get();
  }
  cairo_surface_t* dst = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kThumbSide, kThumbSide);
  if (cairo_surface_status(dst) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(dst);
    return {};
  }
  cairo_surface_t* src = surfaceOf(pb);
  if (cairo_surface_status(src) == CAIRO_STATUS_SUCCESS) {
    const int sw = gdk_pixbuf_get_width(pb), sh = gdk_pixbuf_get_height(pb);
    cairo_t* cr = cairo_create(dst);
    cairo_translate(cr, (kThumbSide - dw) / 2, (kThumbSide - dh) / 2);
    cairo_scale(cr, dw / sw, dh / sh);
    cairo_set_source_surface(cr, src, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    // Edge pixels are repeated outward so that the filter does not fade the picture's border.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, sw, sh);
    cairo_fill(cr);
    cairo_destroy(cr);
  }
  cairo_surface_destroy(src);
  cairo_surface_flush(dst);
  const unsigned char* data = cairo_image_surface_get_data(dst);
  const int stride = cairo_image_surface_get_stride(dst);
  for (int y = 0; y < kThumbSide; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < kThumbSide; ++x) {
      const uint32_t px = row[x];
      char* o = out.data() + (static_cast<size_t>(y) * kThumbSide + x) * 4;
      o[0] = static_cast<char>(px & 0xFF);          // blue
      o[1] = static_cast<char>((px >> 8) & 0xFF);   // green
      o[2] = static_cast<char>((px >> 16) & 0xFF);  // red
      o[3] = static_cast<char>(px >> 24);           // alpha
    }
  }
  cairo_surface_destroy(dst);
  return out;
}

// `<file>.tmp` (created or truncated, owner-only), renamed over `<file>` when every byte was
// written.
bool writeFileViaTmp(const std::string& path, const std::string& data) {
  const std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const char* p = data.data();
  size_t left = data.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

bool writeImageFiles(const std::string& png, const std::string& thumb, const std::string& base) {
  if (writeFileViaTmp(base + ".png", png) && writeFileViaTmp(base + ".thumb", thumb)) return true;
  unlink((base + ".png").c_str());
  unlink((base + ".thumb").c_str());
  return false;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

double clipImageMax() {
  std::string text = ksSetting("clipboard.imagemax", "20").value_or("20");
  double mib = ksLeadingDecimal(text.c_str());
  return mib > 0 ? mib * 1048576.0 : 20971520.0;
}

std::string clipImageName(const std::string& png) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(png.data()),
                    static_cast<gssize>(png.size()));
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < 12; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::optional<ClipThumb> clipThumbnail(const std::string& data) {
  Pixbuf pb = decode(data);
  if (!pb || gdk_pixbuf_get_width(pb.get()) <= 0 || gdk_pixbuf_get_height(pb.get()) <= 0) {
    return std::nullopt;
  }
  return ClipThumb{thumbnailOf(pb.get()), gdk_pixbuf_get_width(pb.get()),
                   gdk_pixbuf_get_height(pb.get())};
}

int storeImage(const std::optional<std::string>& png, const std::string& source, double maxBytes,
               const std::string& bid, const std::string& app) {
  if (source.empty() || static_cast<double>(source.size()) > 8 * maxBytes) return 1;
  Pixbuf pb = decode(source);
  if (!pb) return 1;
  const int w = gdk_pixbuf_get_width(pb.get()), h = gdk_pixbuf_get_height(pb.get());
  if (w <= 0 || h <= 0) return 1;
  std::optional<std::string> data = png ? png : encodePNG(pb.get());
  if (!data || data->empty() || static_cast<double>(data->size()) > maxBytes) return 1;
  const std::string name = clipImageName(*data);
  const std::string text = name + " " + std::to_string(w) + "x" + std::to_string(h);
  std::string thumb = thumbnailOf(pb.get());
  pb.reset();
  if (thumb.size() != kThumbBytes) return 1;
  const std::string base = imageDir(true) + "/" + name;
  if (!writeImageFiles(*data, thumb, base)) return 1;
  // The record goes in under the log's lock; a rewrite that ran in between (and removed the
  // files as nobody's) cannot run again until the record is in, so the files are put back.
  int fd = openLocked(O_RDWR | O_APPEND | O_CREAT);
  if (fd < 0) return 1;
  if ((!exists(base + ".png") || !exists(base + ".thumb")) &&
      !writeImageFiles(*data, thumb, imageDir(true) + "/" + name)) {
    close(fd);
    return 1;
  }
  appendRecordLocked(fd, 'E', 'i', text, bid == "-" ? "" : bid, app);
  close(fd);
  compactHistory(historyMax());
  return 0;
}
