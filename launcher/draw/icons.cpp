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
#include "draw/icontheme.h"
#include "platform/mainloop.h"
#include "platform/platform.h"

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

// The same with the theme given (the background thread must not look the theme up itself).
std::optional<std::string> appIconPixelsIn(const std::string& appPath, const std::string& theme) {
  if (auto name = desktopIcon(appPath))
    if (auto px = ksNamedIconPixelsIn(*name, theme)) return px;
  return ksNamedIconPixelsIn("application-x-executable", theme);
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
  if (q.theme.empty()) q.theme = ksPlatform().appearance->iconTheme();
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
  ksResetFileIcons();
  ksResetIconThemes();
}
