// The controller's life cycle: showing, hiding, the idle list kept ready while hidden, views,
// text-view scrolling, drawing passes and the idle renewal of the process.
#include <cairo.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "calc/answer.h"
#include "core/combo.h"
#include "core/config.h"
#include "core/module.h"
#include "core/switches.h"
#include "core/ui.h"
#include "launcher/catalog.h"
#include "launcher/draw/panel.h"
#include "launcher/filemode.h"
#include "launcher/input.h"
#include "launcher/launcher.h"
#include "platform/bindings.h"
#include "platform/mainloop.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/watch.h"

std::unique_ptr<R> gR;
int32_t gBusy = 0;

double rowHeight(int32_t kind) {
  switch (kind) {
    case kHeader:
      return 30;
    case kAnswer:
    case kNotice:
      return 104;
    default:
      return 40;
  }
}

R::R()
    : mods(&ksModules()),
      calc(answer),
      appDirs(ksApplicationDirs),
      layoutText(ksMarkdownLayout),
      scanCache(ksAppScanCachePath),
      respawn(ksRespawn) {
  field.onChange = [this] {
    // A committed edit leaves the set-up screen and rebuilds the list.
    if (recording) return;
    setupMode = false;
    refresh();
  };
  field.onRedraw = [this] { redraw(); };
  field.secure = [this] { return view && view->secure; };
  ksInstallLauncherUI();
}

R::~R() {
  if (appsWatch) ksUnwatch(appsWatch);
  if (cfgWatch) ksUnwatch(cfgWatch);
}

void R::makePanel() {
  if (panelBuilt) return;
  panelBuilt = true;
  ksPlatform().panel->create(static_cast<int>(kPanelW), static_cast<int>(kPanelH));
  ksPlatform().panel->onResignKey = [this] { windowDidResignKey(); };
  // What the idle list shows may change while the panel is hidden: it is drawn again then,
  // so that a show never waits for it.
  ksPlatform().appearance->onChange = [] {
    if (!gR) return;
    if (gR->shown) {
      gR->redraw();
    } else {
      gR->prepareIdle();
    }
  };
  cfgWatch = ksWatchPaths({cfgPath()}, [] {
    if (gR && !gR->shown) gR->prepareIdle();
  });
  ksAttachPanelInput(*this);
}

void R::show() {
  makePanel();
  if (!idleIsFresh()) resetToIdle();
  prepared = false;
  shown = true;
  if (ksPlatform().panel->onScreen()) {
    auto [x, y] = homeOrigin();
    ksPlatform().panel->moveTo(x, y);
    ksPlatform().panel->show();
  }
  if (ksSwitches().debug) {
    // Measured to the moment the server has the window mapped with its drawn image.
    ksPlatform().panel->sync();
    uint64_t now = ksMonotonicNs();
    std::fprintf(stderr, "[%d] shown in %.1f ms  hk=%llu committed=%llu\n", getpid(),
                 (static_cast<double>(now) - static_cast<double>(gHotkeyAt)) / 1e6,
                 static_cast<unsigned long long>(gHotkeyAt), static_cast<unsigned long long>(now));
  }
}

void R::hide() {
  if (hiding || !shown) return;
  hiding = true;
  shown = false;
  recording.reset();
  gFileSearch()->stopService();
  ksPlatform().panel->hide();
  hiding = false;
  ksMain([] {
    if (gR) gR->prepareIdle();
  });
  scheduleRespawn();
  const uint32_t g = respawnGen;
  ksAfter(kIdleRelease, [g] {
    if (gR && !gR->shown && gR->respawnGen == g) ksReleaseFilePages();
  });
}

void R::warmUp() {
  // Only over the untouched idle list: a panel that anything has changed since it was
  // prepared (a command, a snapshot's keys, a view) is left as it is.
  if (shown || !panelBuilt || view || !prepared) return;
  PanelService& panel = *ksPlatform().panel;
  const bool dark = ksPlatform().appearance->dark();
  for (const char* q : {"a", "ka", "2+2*3", "5 km to mi", "10:30 in tokyo", "x"}) {
    field.setStringValue(std::string(q));
    refresh();
    cairo_surface_destroy(ksDrawPanel(*this, panel.scale(), dark));
  }
  // Back to the idle list. It is made ready for the first show a moment later, as after a
  // hide, unless something used the panel meanwhile: the queries' late answers find it
  // hidden and change nothing, and the show is then only a map.
  field.setStringValue(std::nullopt);
  refresh();
  render();
  const uint64_t seen = refreshes;
  ksAfter(kWarmSettle, [seen] {
    if (gR && !gR->shown && !gR->view && !gR->recording && !gR->setupMode &&
        gR->refreshes == seen) {
      gR->prepareIdle();
      ksReleaseFilePages();
    }
  });
}

void R::prepareIdle() {
  if (shown || !panelBuilt) return;
  resetToIdle();
  prepared = true;
}

void R::toggleLauncher() {
  if (shown) {
    hide();
  } else {
    show();
  }
}

void R::windowDidResignKey() {
  if (shown) hide();
}

std::pair<double, double> R::homeOrigin() const {
  auto& sc = *ksPlatform().screens;
  auto screens = sc.screens();
  if (screens.empty()) return {0, 0};
  KsRect f = screens.front().frame;
  if (auto p = sc.pointer()) {
    for (const Screen& s : screens) {
      const KsRect& r = s.frame;
      if (p->first >= r.x && p->first < r.x + r.w && p->second >= r.y && p->second < r.y + r.h) {
        f = r;
      }
    }
  }
  return {std::round(f.x + f.w * 0.5 - kPanelW / 2), std::round(f.y + f.h - f.h * 0.24 - kPanelH)};
}

void R::preShow() {
  // A request handled before the start-up turn (a snapshot signal sent the moment its
  // handler was in place) may have shown and used the panel already: that stays.
  if (shown) return;
  makePanel();
  resetToIdle();
  render();  // drawn once off screen, so the first show is instant
  prepared = true;
  ksMain([] { malloc_trim(0); });
}

void R::resetToIdle() {
  ksReloadConfigIfChanged();
  cfgSeen = ksConfigStamp();
  if (lastScan == 0 || appsChanged || (!appsWatched && ksAbsoluteNow() - lastScan > kScanMaxAge)) {
    scanApps();
  }
  recording.reset();
  leaveFileMode();
  closeView();
  setupMode = false;
  field.setStringValue(std::nullopt);
  refresh();
  render();
}

bool R::idleIsFresh() const {
  return prepared && ksConfigStamp() == cfgSeen && lastScan != 0 && !appsChanged &&
         (appsWatched || ksAbsoluteNow() - lastScan <= kScanMaxAge);
}

void R::pushView(const ViewP& v) {
  leaveFileMode();
  closeView();
  setupMode = false;
  view = v;
  if (v->placeholder) placeholder = *v->placeholder;
  field.setStringValue(v->initialQuery);
  refresh();
  if (view == v && v->text) textAnchor();
}

void R::closeView() {
  if (!view) return;
  ViewP old = std::move(view);
  view.reset();
  doc.reset();
  docSrc.reset();
  textH = 0;
  placeholder = kMainPlaceholder;
  if (old->closed) old->closed();
}

void R::refreshKeeping() {
  int32_t s = sel;
  double o = off;
  refresh();
  if (s < 0 || rows.empty()) return;
  int32_t c = std::min<int32_t>(s, static_cast<int32_t>(rows.size()) - 1);
  while (c > 0 && rows[c].kind == kHeader) --c;
  if (rows[c].kind != kHeader) {
    sel = c;
    off = o;
    reveal();
    redraw();
  }
}

double R::textHeight() const {
  if (!doc) return 0;
  double h = doc->height + (view && view->busy ? 30 : 0);
  if (doc->anchor >= 0) h = std::max(h, doc->anchor + kListHeight);
  return h;
}

void R::scrollText(double dy) {
  if (!doc) return;
  off = std::max(std::min(off + dy, textHeight() - kListHeight), 0.0);
  redraw();
}

void R::textAnchor() {
  if (!doc) return;
  off = doc->anchor >= 0 ? doc->anchor : std::max(textHeight() - kListHeight, 0.0);
  redraw();
}

double R::spinnerTop() const {
  if (!doc) return 0;
  return doc->height - 14 + (doc->height > 28 ? 12 : 0) - off;
}

void R::redraw() {
  if (dirty) return;
  dirty = true;
  ksMain([] {
    if (gR && gR->dirty) gR->render();
  });
}

void R::render() {
  dirty = false;
  if (!panelBuilt) return;
  ++passes;
  ksDrawPass(*this);
}

void R::scheduleRespawn() {
  uint32_t g = ++respawnGen;
  ksAfter(kRespawnDelay, [g] {
    if (!gR || gR->respawnGen != g || gR->shown || gBusy != 0) return;
    if (ksRatesFetching()) return;  // a rate download must not be cut off
    gR->respawn();
  });
}

void R::scanApps() {
  std::vector<std::string> folders;
  auto found = ksScanDesktopEntries(appDirs(), scanCache ? scanCache() : "", &folders);
  appsChanged = false;
  installApps(std::move(found), std::move(folders));
}

void R::installApps(std::vector<AppP> found, std::vector<std::string> folders) {
  std::map<std::string, AppP> old;
  for (auto& a : apps) old[a->path] = a;
  auto usage = loadUsage();
  double now = ksAbsoluteNow();
  for (auto& a : found) {
    if (auto it = old.find(a->path); it != old.end() && it->second->name == a->name) {
      a = it->second;
    } else if (auto u = usage.find(a->path); u != usage.end()) {
      a->uses = decayedUses(u->second, now);
    }
  }
  apps = std::move(found);
  lastScan = now;
  // The folders to watch are the roots (which may not exist yet) and every folder walked.
  std::vector<std::string> watch = appDirs();
  for (auto& f : folders) {
    if (std::find(watch.begin(), watch.end(), f) == watch.end()) watch.push_back(f);
  }
  if (!appsWatched || watch != appFolders) {
    if (appsWatch) ksUnwatch(appsWatch);
    appsWatch = ksWatchPaths(watch, [] {
      if (!gR) return;
      gR->appsChanged = true;
      ++gR->appsChangeGen;
      gR->rescanSoon();
    });
    appsWatched = appsWatch != 0;
    appFolders = std::move(watch);
  }
}

bool R::appsFromCache() {
  if (!scanCache) return false;
  auto cached = ksCachedDesktopEntries(scanCache());
  if (!cached) return false;
  installApps(std::move(*cached), {});
  rescan();
  return true;
}

void R::rescanSoon() {
  if (rescanQueued) return;
  rescanQueued = true;
  ksAfter(0.15, [] {
    if (gR) gR->rescan();
  });
}

void R::rescan() {
  rescanQueued = true;
  auto dirs = appDirs();
  std::string cache = scanCache ? scanCache() : "";
  const uint32_t gen = appsChangeGen;
  struct Result {
    std::vector<AppP> apps;
    std::vector<std::string> folders;
    bool changed = true;
  };
  auto result = std::make_shared<Result>();
  ksBackground(
      [dirs, cache, result] {
        result->apps = ksScanDesktopEntries(dirs, cache, &result->folders, &result->changed);
      },
      [gen, result] {
        if (!gR) return;
        gR->rescanQueued = false;
        // A change during the scan may not be in it: look again.
        if (gR->appsChangeGen != gen) {
          gR->rescanSoon();
          return;
        }
        gR->appsChanged = false;
        gR->installApps(std::move(result->apps), std::move(result->folders));
        // No entry file changed since the scan the catalog came from: the panel stays.
        if (!result->changed) return;
        if (gR->shown) {
          if (!gR->recording) gR->refreshKeeping();
        } else {
          gR->prepareIdle();
        }
      });
}

void R::noteOpen(const std::string& path, double count) {
  for (auto& a : apps) {
    if (a->path == path) a->uses = count;
  }
}

void R::openPath(const std::string& path) {
  if (ksSwitches().noOpen) {
    opened = path;
    return;
  }
  ksPlatform().workspace->openFile(path);
}
