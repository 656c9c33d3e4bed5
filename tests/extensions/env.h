// Points this test process at a sandbox's folders, records what extension sessions ask of
// the launcher, and stands in for the desktop's tray.
#pragma once

#include <string>
#include <vector>

#include "harness/sandbox.h"
#include "modules/extensions/ext.h"
#include "platform/headless/headless.h"
#include "platform/mainloop.h"
#include "platform/platform.h"

/// What a stand-in tray item was last given.
struct TrayState {
  ImageP icon;
  std::string title, tooltip;
  std::vector<TrayEntry> menu;
  int sets = 0;
  bool removed = false;
};

struct FakeTray : TrayItem {
  std::shared_ptr<TrayState> st = std::make_shared<TrayState>();
  void set(const ImageP& icon, const std::string& title, const std::string& tooltip,
           std::vector<TrayEntry> menu) override {
    st->icon = icon;
    st->title = title;
    st->tooltip = tooltip;
    st->menu = std::move(menu);
    ++st->sets;
  }
  ~FakeTray() override { st->removed = true; }
};

/// The menu as lines: "item T", "off T" (disabled), "head T" (section title), "---",
/// "sub T" followed by its entries indented by two spaces.
inline void menuLines(const std::vector<TrayEntry>& entries, const std::string& indent,
                      std::vector<std::string>& out) {
  for (const TrayEntry& e : entries) {
    if (e.kind == TrayEntry::kSeparator) {
      out.push_back(indent + "---");
    } else if (e.kind == TrayEntry::kSubmenu) {
      out.push_back(indent + "sub " + e.title);
      menuLines(e.children, indent + "  ", out);
    } else {
      out.push_back(indent + (e.heading ? "head " : e.enabled ? "item " : "off ") + e.title);
    }
  }
}
inline std::vector<std::string> menuLines(const std::vector<TrayEntry>& entries) {
  std::vector<std::string> out;
  menuLines(entries, "", out);
  return out;
}

struct ExtEnv {
  Sandbox sb;
  std::vector<std::string> calls;  // "push <title>", "pop", "show", "hide", "paste", "refresh", …
  std::vector<ViewP> pushed;
  std::vector<std::string> opened;  // targets opened, "reveal <path>"
  bool openWorks = true;
  bool dark = false;
  bool trayWatched = true;  // a tray host exists
  std::vector<std::shared_ptr<TrayState>> trays;
  int busy = 0;
  ExtUI saved = gExtUI;

  ExtEnv() {
    for (auto& [k, v] : sb.env) {
      if (v) ksSetEnv(k.c_str(), v->c_str());
    }
    ksSetEnv("KS_PASTEBOARD", ("ext-" + std::to_string(getpid())).c_str());
    ksSetEnv("KS_EXT_HOST", nullptr);
    ksSetPlatform(ksMakeHeadlessPlatform());
    ksPasteboard()->clear();
    gExtUI.push = [this](const ViewP& v) {
      calls.push_back("push " + v->title.value_or(""));
      if (!pushed.empty() && pushed.back() && pushed.back()->closed) {
        auto closed = pushed.back()->closed;
        closed();
      }
      pushed.push_back(v);
    };
    gExtUI.pop = [this] {
      calls.push_back("pop");
      if (!pushed.empty() && pushed.back()) {
        ViewP v = pushed.back();
        pushed.push_back(nullptr);
        if (v->closed) v->closed();
      }
    };
    gExtUI.show = [this] { calls.push_back("show"); };
    gExtUI.hide = [this] { calls.push_back("hide"); };
    gExtUI.hideAndPaste = [this] { calls.push_back("paste"); };
    gExtUI.refresh = [this] { calls.push_back("refresh"); };
    gExtUI.redraw = [this] { calls.push_back("redraw"); };
    gExtUI.busy = [this](int d) { busy += d; };
    gExtUI.dark = [this] { return dark; };
    gExtUI.open = [this](const std::string& t) {
      if (openWorks) opened.push_back(t);
      return openWorks;
    };
    gExtUI.reveal = [this](const std::string& p) {
      opened.push_back("reveal " + p);
      return true;
    };
    gExtUI.tray = [this](const std::string&) -> std::unique_ptr<TrayItem> {
      if (!trayWatched) return nullptr;
      auto t = std::make_unique<FakeTray>();
      trays.push_back(t->st);
      return t;
    };
  }
  ~ExtEnv() {
    gMenuSessions.clear();
    gExtUI = saved;
    extCatalogReset();
    extResetImageCache();
  }

  /// The view on top (null once it was closed).
  ViewP top() const { return pushed.empty() ? nullptr : pushed.back(); }
  bool called(const std::string& c) const {
    return std::find(calls.begin(), calls.end(), c) != calls.end();
  }
};

/// A session whose messages are collected instead of written to a host.
struct TestSession {
  ExtSessionP s = std::make_shared<KSExtensionSession>();
  std::vector<json> sent;
  explicit TestSession(const std::string& title = "My Command") {
    s->title = title;
    s->sendHook = [this](const json& m) { sent.push_back(m); };
  }
  KSExtensionSession* operator->() { return s.get(); }
  /// A view message with these rows and further fields.
  void view(const std::string& page, json rows, json extra = json::object()) {
    json m = {{"event", "view"}, {"page", page}, {"rows", std::move(rows)}};
    for (auto& [k, v] : extra.items()) m[k] = v;
    s->receive(m);
  }
};

/// Titles of rows as "title | sub" lines.
inline std::vector<std::string> rowLines(const std::vector<CmdP>& rows) {
  std::vector<std::string> out;
  for (const CmdP& c : rows) out.push_back(c->title + (c->sub ? " | " + *c->sub : ""));
  return out;
}

/// Runs the main queue until `cond` holds (bounded).
inline bool pumpUntil(const std::function<bool()>& cond, double seconds = 30) {
  return waitFor(
      [&] {
        ksDrainMainQueue();
        return cond();
      },
      seconds);
}
