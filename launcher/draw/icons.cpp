// Icon pixel blocks, application icons through the memory-mapped cache file, file icons.
#include "launcher/draw/icons.h"

#include <cairo.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/config.h"
#include "core/files.h"
#include "core/switches.h"
#include "platform/mainloop.h"

namespace {

constexpr int kIconSide = 48;
constexpr size_t kPathField = 500;

// Little-endian helpers for the cache record's time field.
int32_t readLE32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

void writeLE32(unsigned char* p, int32_t v) {
  auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}

// The open cache file: its mapping and the index of the records it held when opened.
struct IconCache {
  bool opened = false;
  const unsigned char* map = nullptr;
  size_t size = 0;
  std::unordered_map<std::string, size_t> index;  // path → record offset

  void close() {
    if (map) munmap(const_cast<unsigned char*>(map), size);
    *this = IconCache();
  }
};

IconCache gIconCache;
// Icons drawn by this process: the file's index does not see appended records, and drawing
// (and appending) the same icon again on every catalog rescan would only grow the file.
std::unordered_map<std::string, std::pair<int32_t, ImageP>> gDrawn;
std::map<std::string, ImageP> gFileIcons;  // content type → icon

void openIconCache() {
  gIconCache.opened = true;
  std::string path = ksIconCachePath();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    ::close(fd);
    return;
  }
  auto size = static_cast<size_t>(st.st_size);
  if (size % kIconRecord != 0) {
    ::close(fd);
    unlink(path.c_str());
    return;
  }
  if (size == 0) {
    ::close(fd);
    return;
  }
  void* m = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (m == MAP_FAILED) return;
  gIconCache.map = static_cast<const unsigned char*>(m);
  gIconCache.size = size;
  for (size_t off = 0; off < size; off += kIconRecord) {
    const auto* rec = gIconCache.map + off;
    const void* nul = memchr(rec, 0, kPathField);
    if (!nul) continue;
    gIconCache.index[std::string(reinterpret_cast<const char*>(rec))] = off;
  }
  // Indexing touched a page of every record; only the icons drawn need to stay resident.
  madvise(const_cast<unsigned char*>(gIconCache.map), size, MADV_DONTNEED);
}

void appendRecord(const std::string& appPath, int32_t mtime, const std::string& pixels) {
  if (appPath.size() >= kPathField || pixels.size() != kIconBytes) return;
  std::string rec(kIconRecord, '\0');
  memcpy(rec.data(), appPath.data(), appPath.size());
  writeLE32(reinterpret_cast<unsigned char*>(rec.data()) + kPathField, mtime);
  memcpy(rec.data() + kPathField + 4, pixels.data(), kIconBytes);
  std::string path = ksIconCachePath();
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    fprintf(stderr, "kestrun: cannot write the icon cache %s: %s\n", path.c_str(), strerror(errno));
    return;
  }
  // One write keeps the record whole; a short write is cut back so the file stays aligned.
  struct stat st;
  off_t before = fstat(fd, &st) == 0 ? st.st_size : -1;
  ssize_t n = write(fd, rec.data(), rec.size());
  if (n != static_cast<ssize_t>(rec.size()) && before >= 0 && ftruncate(fd, before) != 0)
    fprintf(stderr, "kestrun: cannot repair the icon cache %s\n", path.c_str());
  ::close(fd);
}

// The Icon key of a desktop entry.
std::optional<std::string> desktopIcon(const std::string& appPath) {
  GKeyFile* kf = g_key_file_new();
  std::optional<std::string> out;
  if (g_key_file_load_from_file(kf, appPath.c_str(), G_KEY_FILE_NONE, nullptr)) {
    if (char* v = g_key_file_get_string(kf, "Desktop Entry", "Icon", nullptr)) {
      std::string s = trim(v);
      if (!s.empty()) out = s;
      g_free(v);
    }
  }
  g_key_file_free(kf);
  return out;
}

std::optional<std::string> appIconPixels(const std::string& appPath) {
  if (auto name = desktopIcon(appPath))
    if (auto px = ksNamedIconPixels(*name)) return px;
  return ksNamedIconPixels("application-x-executable");
}

std::optional<std::string> namedIconPixelsIn(const std::string& name, const std::string& theme);

// The same with the theme given (the background thread must not look the theme up itself).
std::optional<std::string> appIconPixelsIn(const std::string& appPath, const std::string& theme) {
  if (auto name = desktopIcon(appPath))
    if (auto px = namedIconPixelsIn(*name, theme)) return px;
  return namedIconPixelsIn("application-x-executable", theme);
}

// The pixel block of a freshly loaded pixbuf, which it releases.
std::optional<std::string> takePixels(GdkPixbuf* pb) {
  if (!pb) return std::nullopt;
  auto out = ksIconPixels(pb);
  g_object_unref(pb);
  return out;
}

}  // namespace

const char* ksImageType(std::string_view head) {
  auto at = [&](size_t pos, std::string_view magic) {
    return head.size() >= pos + magic.size() && head.substr(pos, magic.size()) == magic;
  };
  using namespace std::string_view_literals;
  if (at(0, "\x89PNG\r\n\x1a\n"sv)) return "png";
  if (at(0, "\xFF\xD8\xFF"sv)) return "jpeg";
  if (at(0, "GIF87a"sv) || at(0, "GIF89a"sv)) return "gif";
  if (at(0, "RIFF"sv) && at(8, "WEBP"sv)) return "webp";
  if (at(0, "II*\0"sv) || at(0, "MM\0*"sv)) return "tiff";
  if (at(0, "BM"sv)) return "bmp";
  if (at(0, "\0\0\1\0"sv)) return "ico";
  if (at(0, "/* XPM */"sv)) return "xpm";
  if (at(4, "ftyp"sv)) {
    for (std::string_view brand : {"heic"sv, "heix"sv, "heim"sv, "heis"sv, "mif1"sv, "msf1"sv})
      if (at(8, brand)) return "heif";
    return nullptr;
  }
  // SVG: XML whose first element is <svg> (after a declaration, comments or a doctype).
  std::string_view text = head.substr(0, 4096);
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start != std::string_view::npos && text[start] == '<' &&
      text.find("<svg") != std::string_view::npos)
    return "svg";
  return nullptr;
}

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

GdkPixbuf* ksLoadPixbuf(const std::string& path, const std::function<void(int& w, int& h)>& size) {
  auto data = ksReadFile(path);
  if (!data || data->empty()) return nullptr;
  GdkPixbufLoader* loader = nullptr;
  if (const char* type = ksImageType(*data))
    loader = gdk_pixbuf_loader_new_with_type(type, nullptr);
  if (!loader) loader = gdk_pixbuf_loader_new();
  auto prepared = +[](GdkPixbufLoader* l, int w, int h, gpointer fn) {
    if (w <= 0 || h <= 0) return;
    int nw = w, nh = h;
    (*static_cast<const std::function<void(int&, int&)>*>(fn))(nw, nh);
    if ((nw != w || nh != h) && nw > 0 && nh > 0) gdk_pixbuf_loader_set_size(l, nw, nh);
  };
  g_signal_connect(loader, "size-prepared", G_CALLBACK(prepared),
                   const_cast<std::function<void(int&, int&)>*>(&size));
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(data->data()),
                                    data->size(), nullptr);
  // Closing finishes the decoding; a loader is always closed, even after a failed write.
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pb) g_object_ref(pb);
  g_object_unref(loader);
  return pb;
}

ImageP ksImageFromPixbuf(GdkPixbuf* pb) {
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
    const guchar* row = px + static_cast<size_t>(y) * stride;
    for (int x = 0; x < w; ++x) {
      const guchar* p = row + x * channels;
      uint32_t a = alpha ? p[3] : 255;
      auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
      img->pixels[static_cast<size_t>(y) * w + x] =
          a << 24 | pre(p[0]) << 16 | pre(p[1]) << 8 | pre(p[2]);
    }
  }
  return img;
}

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
  double scale =
      std::min(1.0, static_cast<double>(kIconSide) / std::max(source.width, source.height));
  int w = std::max(1, static_cast<int>(std::lround(source.width * scale)));
  int h = std::max(1, static_cast<int>(std::lround(source.height * scale)));
  cairo_surface_t* src = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(source.pixels.data())),
      CAIRO_FORMAT_ARGB32, source.width, source.height, source.width * 4);
  cairo_surface_t* dst = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSide, kIconSide);
  cairo_t* cr = cairo_create(dst);
  cairo_translate(cr, (kIconSide - w) / 2, (kIconSide - h) / 2);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_clip(cr);
  cairo_scale(cr, static_cast<double>(w) / source.width, static_cast<double>(h) / source.height);
  cairo_set_source_surface(cr, src, 0, 0);
  // Padding keeps the picture's edges crisp instead of fading them into the transparent frame.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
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
  GdkPixbuf* upright = gdk_pixbuf_apply_embedded_orientation(source);
  ImageP img = ksImageFromPixbuf(upright);
  if (upright) g_object_unref(upright);
  if (!img) return std::nullopt;
  return ksIconPixels(*img);
}

std::optional<std::string> ksFileIconPixels(const std::string& path) {
  // Large pictures decode scaled down (the decoder does less work), then shrink to 48.
  GdkPixbuf* pb = ksLoadPixbuf(path, [](int& w, int& h) {
    if (w > kIconSide * 2 || h > kIconSide * 2) ksFitInto(w, h, kIconSide * 2);
  });
  return takePixels(pb);
}

std::optional<std::string> ksNamedIconPixels(const std::string& name) {
  return namedIconPixelsIn(name, ksCurrentIconTheme());
}

namespace {

std::optional<std::string> namedIconPixelsIn(const std::string& name, const std::string& theme) {
  auto file = ksFindIconInTheme(name, theme);
  if (!file) return std::nullopt;
  // Icons render at the icon size; SVG (through librsvg) is drawn sharp at that size.
  GdkPixbuf* pb = ksLoadPixbuf(*file, [](int& w, int& h) { ksFitInto(w, h, kIconSide); });
  return takePixels(pb);
}

}  // namespace

std::string ksIconCachePath() {
  if (ksSwitches().dataDir) return ksDataDir() + "/icons.bin";
  std::string dir = ksCacheDir();
  ksMakeDirs(dir);
  return dir + "/kestrun-icons.bin";
}

namespace {
ImageP knownIcon(const std::string& appPath, int32_t mtime);
}  // namespace

ImageP ksAppIcon(const std::string& appPath) {
  auto mtime = static_cast<int32_t>(static_cast<uint32_t>(mtimeOf(appPath)));
  if (ImageP known = knownIcon(appPath, mtime)) return known;
  auto pixels = appIconPixels(appPath);
  if (!pixels) return nullptr;
  appendRecord(appPath, mtime, *pixels);
  ImageP img = ksIconImage(*pixels);
  gDrawn[appPath] = {mtime, img};
  return img;
}

ImageP ksFileIcon(const std::string& path) {
  GFile* f = g_file_new_for_path(path.c_str());
  GFileInfo* info = g_file_query_info(f, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                      G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  g_object_unref(f);
  std::string type = "application/octet-stream";
  if (info) {
    if (const char* t = g_file_info_get_content_type(info)) type = t;
    g_object_unref(info);
  }
  auto cached = gFileIcons.find(type);
  if (cached != gFileIcons.end()) return cached->second;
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
    if (auto px = ksNamedIconPixels(n)) {
      img = ksIconImage(*px);
      break;
    }
  }
  gFileIcons[type] = img;
  return img;
}

// Icons drawn in the background: one thread at a time works through a queue, rows waiting
// on screen first, then the catalog's icons ahead of need.
namespace {

struct IconJob {
  std::string path;
  int32_t mtime = 0;
  bool keep = false;  // a row waits for it: keep it in memory once drawn
};

struct IconQueue {
  std::mutex lock;
  std::deque<IconJob> jobs;
  bool working = false;
  std::string theme;
};

IconQueue& iconQueue() {
  static auto* q = new IconQueue();  // outlives exit: the background thread may still use it
  return *q;
}

std::unordered_set<std::string> gPending;  // main thread: queued or being drawn
std::unordered_set<std::string> gMissing;  // main thread: known to have no icon
bool gReadyQueued = false;
uint32_t gIconGen = 1;  // a reset of the caches makes late answers stale

void delivered() {
  if (gReadyQueued) return;
  gReadyQueued = true;
  ksMain([] {
    gReadyQueued = false;
    if (gIconsReady) gIconsReady();
  });
}

void startWorker() {
  IconQueue& q = iconQueue();
  if (q.working || q.jobs.empty()) return;
  q.working = true;
  const uint32_t gen = gIconGen;
  std::thread([gen] {
    IconQueue& q = iconQueue();
    for (;;) {
      IconJob job;
      std::string theme;
      {
        std::lock_guard<std::mutex> l(q.lock);
        if (q.jobs.empty()) {
          q.working = false;
          return;
        }
        job = std::move(q.jobs.front());
        q.jobs.pop_front();
        theme = q.theme;
      }
      auto pixels = appIconPixelsIn(job.path, theme);
      ksMain([gen, job = std::move(job), pixels = std::move(pixels)] {
        if (gen != gIconGen) return;
        gPending.erase(job.path);
        if (!pixels) {
          gMissing.insert(job.path);
        } else {
          appendRecord(job.path, job.mtime, *pixels);
          if (job.keep) gDrawn[job.path] = {job.mtime, ksIconImage(*pixels)};
        }
        if (job.keep) delivered();
      });
    }
  }).detach();
}

void enqueue(const std::string& path, int32_t mtime, bool front) {
  if (!gPending.insert(path).second) return;
  IconQueue& q = iconQueue();
  std::lock_guard<std::mutex> l(q.lock);
  if (q.theme.empty()) q.theme = ksCurrentIconTheme();
  if (front) {
    q.jobs.push_front({path, mtime, true});
  } else {
    q.jobs.push_back({path, mtime, false});
  }
  startWorker();
}

// An icon the cache file or this process already has.
ImageP knownIcon(const std::string& appPath, int32_t mtime) {
  if (!gIconCache.opened) openIconCache();
  auto it = gIconCache.index.find(appPath);
  if (it != gIconCache.index.end()) {
    const unsigned char* rec = gIconCache.map + it->second;
    if (readLE32(rec + kPathField) == mtime)
      return ksIconImage(
          std::string(reinterpret_cast<const char*>(rec + kPathField + 4), kIconBytes));
  }
  auto drawn = gDrawn.find(appPath);
  if (drawn != gDrawn.end() && drawn->second.first == mtime) return drawn->second.second;
  return nullptr;
}

}  // namespace

std::function<void()> gIconsReady;

IconState ksAppIconAsync(const std::string& appPath, ImageP& out) {
  auto mtime = static_cast<int32_t>(static_cast<uint32_t>(mtimeOf(appPath)));
  if ((out = knownIcon(appPath, mtime))) return IconState::ready;
  if (gMissing.count(appPath)) return IconState::none;
  if (gPending.count(appPath)) {
    // Queued ahead of need: a row waits for it now, so it moves to the front.
    IconQueue& q = iconQueue();
    std::lock_guard<std::mutex> l(q.lock);
    for (auto it = q.jobs.begin(); it != q.jobs.end(); ++it) {
      if (it->path != appPath) continue;
      IconJob job = std::move(*it);
      q.jobs.erase(it);
      job.keep = true;
      q.jobs.push_front(std::move(job));
      break;
    }
    return IconState::pending;
  }
  enqueue(appPath, mtime, true);
  return IconState::pending;
}

void ksPrewarmAppIcons(const std::vector<std::string>& appPaths) {
  if (!gIconCache.opened) openIconCache();
  for (const std::string& p : appPaths) {
    if (gIconCache.index.count(p) || gDrawn.count(p) || gMissing.count(p)) continue;
    enqueue(p, static_cast<int32_t>(static_cast<uint32_t>(mtimeOf(p))), false);
  }
}

void ksResetIconCaches() {
  ++gIconGen;
  gPending.clear();
  gMissing.clear();
  {
    IconQueue& q = iconQueue();
    std::lock_guard<std::mutex> l(q.lock);
    q.jobs.clear();
    q.theme.clear();
  }
  gIconCache.close();
  gDrawn.clear();
  gFileIcons.clear();
  ksResetIconThemes();
}
