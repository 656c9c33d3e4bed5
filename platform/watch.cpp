#include "platform/watch.h"

#include <gio/gio.h>

#include <map>
#include <memory>

namespace {

struct Watch {
  std::vector<GFileMonitor*> monitors;
  std::function<void()> changed;
  ~Watch() {
    for (GFileMonitor* m : monitors) {
      g_file_monitor_cancel(m);
      g_object_unref(m);
    }
  }
};

std::map<uint32_t, std::unique_ptr<Watch>>& watches() {
  static auto* w = new std::map<uint32_t, std::unique_ptr<Watch>>();
  return *w;
}

uint32_t gNext = 1;

void onEvent(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer data) {
  // Attribute changes (access times, permissions) change nothing anyone reads.
  if (event == G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED ||
      event == G_FILE_MONITOR_EVENT_PRE_UNMOUNT) {
    return;
  }
  auto id = static_cast<uint32_t>(GPOINTER_TO_UINT(data));
  auto it = watches().find(id);
  if (it == watches().end()) return;
  // The callback may end this watch: keep the closure alive while it runs.
  auto fn = it->second->changed;
  if (fn) fn();
}

}  // namespace

uint32_t ksWatchPaths(const std::vector<std::string>& paths, std::function<void()> changed) {
  auto w = std::make_unique<Watch>();
  const uint32_t id = gNext++;
  for (const std::string& p : paths) {
    GFile* f = g_file_new_for_path(p.c_str());
    // A folder's monitor also reports the folder itself appearing or going.
    GFileMonitor* m = g_file_monitor(f, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    g_object_unref(f);
    if (!m) continue;
    g_signal_connect(m, "changed", G_CALLBACK(onEvent), GUINT_TO_POINTER(id));
    w->monitors.push_back(m);
  }
  if (w->monitors.empty()) return 0;
  w->changed = std::move(changed);
  watches()[id] = std::move(w);
  return id;
}

void ksUnwatch(uint32_t id) {
  watches().erase(id);
}
