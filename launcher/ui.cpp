// The launcher interface modules use (the slots of gUI), and the GUI's first turn. Every slot
// does nothing while the controller does not exist.
#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <signal.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/module.h"
#include "core/switches.h"
#include "core/ui.h"
#include "draw/iconfile.h"
#include "launcher/catalog.h"
#include "launcher/draw/icons.h"
#include "launcher/filemode.h"
#include "launcher/files/files.h"
#include "launcher/launcher.h"
#include "platform/mainloop.h"
#include "platform/platform.h"

namespace {

void openApp(const std::string& path, bool hideIfFront) {
  auto& ws = *ksPlatform().workspace;
  if (hideIfFront) {
    if (auto front = ws.frontmostApp(); front && front->path == path) {
      ws.hideApp(path);
      return;
    }
  }
  if (ksSwitches().noOpen) {
    if (gR) gR->opened = path;
  } else {
    ws.openApp(path);
  }
  uiNoteOpen(path);
}

void openURL(const std::string& url) {
  if (!gR) return;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return;
  gchar* scheme = g_ascii_strdown(g_uri_get_scheme(uri), -1);
  const std::string s = scheme ? scheme : "";
  g_free(scheme);
  g_uri_unref(uri);
  if (s != "http" && s != "https" && s != "mailto") return;
  if (ksSwitches().noOpen) {
    gR->opened = url;
    return;
  }
  gR->hide();
  ksPlatform().workspace->openURL(url);
}

bool openTarget(const std::string& target) {
  if (target.empty()) return false;
  if (ksSwitches().noOpen) {
    if (gR) gR->opened = target;
    return true;
  }
  auto& ws = *ksPlatform().workspace;
  return target[0] == '/' ? ws.openFile(target) : ws.openURL(target);
}

void hideAndPaste() {
  if (!gR) return;
  gR->hide();
  if (ksSwitches().noHotkey || ksSwitches().noPaste) return;
  if (!ksPlatform().workspace->accessibilityTrusted()) {
    ksPlatform().workspace->pasteUnavailable();
    return;
  }
  ++gBusy;
  ksAfter(0.06, [] {
    ksPlatform().workspace->sendPaste();
    gBusy = std::max(gBusy - 1, 0);
    if (gBusy == 0 && gR && !gR->shown) gR->scheduleRespawn();
  });
}

// A request that comes before the start-up turn has ended (a hotkey pressed while the process
// started is read with the first events, before that turn) is taken up after it, so that it
// finds the catalog and the idle list ready instead of scanning and drawing on the show.
bool later(void (*request)()) {
  if (!gR || !gR->starting) return false;
  ksMain(request);
  return true;
}

}  // namespace

void ksInstallLauncherUI() {
  gUI.show = [] {
    if (later(uiShow)) return;
    if (gR && !gR->shown) gR->show();
  };
  gUI.hide = [] {
    if (later(uiHide)) return;
    if (gR) gR->hide();
  };
  gUI.toggle = [] {
    if (later(uiToggle)) return;
    if (gR) gR->toggleLauncher();
  };
  gUI.push = [](const ViewP& view) {
    if (gR && view) gR->pushView(view);
  };
  gUI.pop = [] {
    if (gR && gR->view) {
      gR->closeView();
      gR->refresh();
    }
  };
  gUI.refresh = [] {
    if (gR && gR->shown && !gR->recording) gR->refreshKeeping();
  };
  gUI.requery = [] {
    if (gR && gR->shown && !gR->recording) gR->refresh();
  };
  gUI.redraw = [] {
    if (gR && gR->shown) gR->redraw();
  };
  gUI.setQuery = [](const Text& text) {
    if (!gR || gR->recording) return;
    gR->field.setStringValue(text.value_or(""));
    gR->refresh();
  };
  gUI.textAnchor = [] {
    if (gR) gR->textAnchor();
  };
  gUI.busy = [](int delta) {
    const int64_t next = static_cast<int64_t>(gBusy) + delta;
    gBusy = static_cast<int32_t>(std::max<int64_t>(next, 0));
    if (next <= 0 && gR && !gR->shown) gR->scheduleRespawn();
  };
  gUI.hideAndPaste = hideAndPaste;
  gUI.openURL = openURL;
  gUI.openTarget = openTarget;
  gUI.snapshot = [] {
    if (gR) gR->snapshot();
  };
  gUI.noteOpen = [](const std::string& path) {
    auto count = ksRecordOpen(path, ksAbsoluteNow());
    if (gR && count) gR->noteOpen(path, *count);
  };
  gUI.openApp = openApp;
}

void uiRun() {
  signal(SIGPIPE, SIG_IGN);
  gFileSearch() = ksMakeFileSearch();
  // The font configuration (tens of milliseconds to load) is read beside the panel's set-up and
  // the catalog scan instead of at the idle list's first drawing, which would wait for it.
  std::thread([] { FcInit(); }).detach();
  // So is the icon cache file's index (a page of every record read, milliseconds with
  // thousands of icons), which the idle list's first drawing would otherwise wait for.
  if (ksPlatform().panel->onScreen()) std::thread([] { ksOpenIconCache(); }).detach();
  gR = std::make_unique<R>();
  gR->starting = true;
  const uint64_t t0 = ksMonotonicNs();
  ksMain([t0] {
    const bool debug = ksSwitches().debug;
    uint64_t last = t0;
    // Start-up steps, each timed under KS_DEBUG.
    auto tick = [&](const char* what) {
      if (!debug) return;
      uint64_t now = ksMonotonicNs();
      std::fprintf(stderr, "[%d]   %-8s %6.1f ms\n", getpid(), what,
                   static_cast<double>(now - last) / 1e6);
      last = now;
    };
    gR->makePanel();
    tick("panel");
    // The catalog the last scan remembered, checked by a scan on a background thread; a first
    // start scans here.
    if (!gR->appsFromCache()) gR->scanApps();
    tick("scan");
    gR->preShow();
    tick("idle");
    for (const Module* m : ksModules()) {
      if (m->start) m->start();
    }
    tick("modules");
    gR->starting = false;
    if (gToggleNotice) {
      std::string failed = *gToggleNotice;
      gToggleNotice.reset();
      gR->askForToggle(failed);
    }
    // The panel is usable from here; the rest follows on later turns.
    gIconsReady = [] {
      if (!gR) return;
      if (gR->shown) {
        gR->redraw();
      } else {
        gR->prepareIdle();
      }
    };
    ksAfter(0.01, [] {
      if (!gR) return;
      const uint64_t w0 = ksMonotonicNs();
      gR->warmUp();
      std::vector<AppP> byUse = gR->apps;
      std::stable_sort(byUse.begin(), byUse.end(),
                       [](const AppP& a, const AppP& b) { return a->uses > b->uses; });
      std::vector<std::string> paths;
      for (auto& a : byUse) paths.push_back(a->path);
      if (ksPlatform().panel->onScreen()) ksPrewarmAppIcons(paths);
      if (ksSwitches().debug) {
        std::fprintf(stderr, "[%d]   warm-up  %6.1f ms\n", getpid(),
                     static_cast<double>(ksMonotonicNs() - w0) / 1e6);
      }
    });
    if (debug) {
      std::fprintf(stderr, "[%d] started in %.1f ms\n", getpid(),
                   static_cast<double>(ksMonotonicNs() - t0) / 1e6);
    }
  });
  ksRunMainLoop();
  gR.reset();
}
