// Icon pixel blocks, application icons through the memory-mapped cache file, file icons.
#include "launcher/draw/icons.h"

#include <glib.h>

#include <algorithm>
#include <deque>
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

// Icons drawn by this process: the cache file's index does not see appended records, and
// drawing (and appending) the same icon again on every catalog rescan would only grow the file.
std::unordered_map<std::string, std::pair<int32_t, ImageP>> gDrawn;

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

namespace {
ImageP knownIcon(const std::string& appPath, int32_t mtime);
}  // namespace

ImageP ksAppIcon(const std::string& appPath) {
  auto mtime = static_cast<int32_t>(static_cast<uint32_t>(mtimeOf(appPath)));
  if (ImageP known = knownIcon(appPath, mtime)) return known;
  auto pixels = appIconPixels(appPath);
  if (!pixels) return nullptr;
  ksCacheIcon(appPath, mtime, *pixels);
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
          ksCacheIcon(job.path, job.mtime, *pixels);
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
  if (auto pixels = ksCachedIcon(appPath, mtime)) return ksIconImage(*pixels);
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
  for (const std::string& p : appPaths) {
    if (gDrawn.count(p) || gMissing.count(p) || ksIconCached(p)) continue;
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
  ksCloseIconCache();
  gDrawn.clear();
  ksResetFileIcons();
  ksResetIconThemes();
}
