#include "platform/wayland/wayland.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/switches.h"
#include "platform/appearance.h"
#include "platform/mainloop.h"
#include "platform/notify.h"
#include "platform/wayland/advice.h"
#include "platform/wayland/clipboard.h"
#include "platform/wayland/conn.h"
#include "platform/wayland/hyprland.h"
#include "platform/wayland/outputs.h"
#include "platform/wayland/panel.h"
#include "platform/wayland/portal.h"
#include "platform/wayland/sway.h"
#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

namespace {

// Screens from the compositor's outputs (their logical place and size), turned into
// bottom-left coordinates over all of them. Bars and docks are not known to a client: the
// visible part is the whole output.
class WaylandScreens : public ScreenService {
 public:
  explicit WaylandScreens(Wl& wl) : wl_(wl) {}
  std::vector<Screen> screens() override {
    std::vector<WlRect> rects;
    for (const auto& o : wl_.outputs) rects.push_back(Wl::logicalRect(o));
    std::vector<Screen> out;
    for (const auto& f : ksWaylandFlip(rects)) {
      if (f.w <= 0 || f.h <= 0) continue;
      KsRect r{f.x, f.y, f.w, f.h};
      out.push_back({r, r});
    }
    return out;
  }
  // The pointer is not known outside the launcher's own surfaces: the middle of the output
  // that has the focus stands for it, where the compositor tells which one that is.
  std::optional<std::pair<double, double>> pointer() override {
    WlOutput* focused = ksWaylandFocusedOutput(wl_);
    wl_.focusedOutput = focused ? focused->output : nullptr;
    if (!focused) return std::nullopt;
    std::vector<WlRect> rects;
    size_t at = 0;
    for (const auto& o : wl_.outputs) {
      if (&o == focused) at = rects.size();
      rects.push_back(Wl::logicalRect(o));
    }
    const WlFlipped f = ksWaylandFlip(rects)[at];
    return std::make_pair(f.x + f.w / 2, f.y + f.h / 2);
  }

 private:
  Wl& wl_;
};

std::string uriFor(const std::string& target) {
  if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) return target;
  GFile* f = g_file_new_for_path(target.c_str());
  char* uri = g_file_get_uri(f);
  std::string out = uri ? uri : "";
  g_free(uri);
  g_object_unref(f);
  return out;
}

// Launching through GIO, and the paste keystroke through a virtual keyboard where the
// compositor offers one; what needs the compositor's knowledge of windows is not offered yet.
class WaylandWorkspace : public WorkspaceService {
 public:
  explicit WaylandWorkspace(Wl& wl) : wl_(wl) {
    // Without the compositor's virtual keyboard, the desktop portal's may type the keystroke.
    if (!virtualKeyboard() && !gCommandLineProcess) {
      if (auto portal = Portal::connect("org.freedesktop.portal.RemoteDesktop")) {
        portalKeyboard_ = std::make_unique<PortalKeyboard>(portal);
      }
    }
  }
  ~WaylandWorkspace() override {
    if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
  }
  bool accessibilityTrusted() override { return virtualKeyboard() || portalKeyboard_; }
  void pasteUnavailable() override {
    ksNotify("Copied to the clipboard",
             "kestrun cannot type into other windows on this desktop: paste with Ctrl+V.");
  }
  std::optional<RunningApp> frontmostApp() override {
    for (const auto& t : wl_.toplevels) {
      if (t.handle == wl_.front) return appOf(t);
    }
    return std::nullopt;
  }
  // Closing asks each of the application's windows to close; without a process id nothing
  // can be killed.
  bool quitApp(const RunningApp& app, bool force) override {
    if (force || app.id.empty()) return false;
    bool sent = false;
    for (const auto& t : wl_.toplevels) {
      if (t.appId != app.id) continue;
      zwlr_foreign_toplevel_handle_v1_close(t.handle);
      sent = true;
    }
    if (sent) wl_display_flush(wl_.display);
    return sent;
  }
  std::vector<RunningApp> runningApps() override {
    std::vector<RunningApp> out;
    for (const auto& t : wl_.toplevels) {
      RunningApp app = appOf(t);
      bool seen = false;
      for (const auto& o : out) seen |= o.id == app.id;
      if (!seen) out.push_back(std::move(app));
    }
    return out;
  }
  void sendPaste() override {
    if (!virtualKeyboard() && portalKeyboard_) {
      portalKeyboard_->sendPaste([this](bool sent) {
        if (!sent) pasteUnavailable();
      });
      return;
    }
    if (!virtualKeyboard() || !makeKeyboard()) return;
    // Evdev codes of Left Control and V; Control held as a modifier for the V.
    constexpr uint32_t kCtrl = 29, kV = 47;
    const uint32_t t = static_cast<uint32_t>(ksMonotonicNs() / 1000000);
    zwp_virtual_keyboard_v1_key(keyboard_, t, kCtrl, WL_KEYBOARD_KEY_STATE_PRESSED);
    zwp_virtual_keyboard_v1_modifiers(keyboard_, ctrlMask_, 0, 0, 0);
    zwp_virtual_keyboard_v1_key(keyboard_, t, kV, WL_KEYBOARD_KEY_STATE_PRESSED);
    zwp_virtual_keyboard_v1_key(keyboard_, t, kV, WL_KEYBOARD_KEY_STATE_RELEASED);
    zwp_virtual_keyboard_v1_key(keyboard_, t, kCtrl, WL_KEYBOARD_KEY_STATE_RELEASED);
    zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
    wl_display_flush(wl_.display);
  }
  bool openApp(const std::string& path) override {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
    if (!info) return openFile(path);
    GError* err = nullptr;
    bool ok = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &err);
    if (err) g_error_free(err);
    g_object_unref(info);
    return ok;
  }
  bool openURL(const std::string& url) override {
    GError* err = nullptr;
    bool ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err);
    if (err) g_error_free(err);
    return ok;
  }
  bool openFile(const std::string& path) override { return openURL(uriFor(path)); }
  bool openWith(const std::string& target, const std::string& appPath) override {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(appPath.c_str());
    if (!info) return false;
    std::string uri = uriFor(target);
    GList* uris = g_list_append(nullptr, const_cast<char*>(uri.c_str()));
    GError* err = nullptr;
    bool ok = g_app_info_launch_uris(G_APP_INFO(info), uris, nullptr, &err);
    g_list_free(uris);
    if (err) g_error_free(err);
    g_object_unref(info);
    return ok;
  }
  bool reveal(const std::string& path) override {
    auto slash = path.find_last_of('/');
    return openFile(slash == std::string::npos ? path : path.substr(0, slash ? slash : 1));
  }

 private:
  bool virtualKeyboard() const { return wl_.virtualKeyboard && wl_.seat && !ksSwitches().noVkbd; }
  // The application of a window: its desktop entry when one has its application id, else
  // known by that id (the compositor tells no process).
  static RunningApp appOf(const WlToplevel& t) {
    if (auto app = ksDesktopApp(t.appId)) return *app;
    RunningApp app;
    app.name = t.appId.empty() ? t.title : t.appId;
    app.id = t.appId;
    return app;
  }

  // The virtual keyboard, made on the first paste, with the default layout as its keymap.
  bool makeKeyboard() {
    if (keyboard_) return true;
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!ctx) return false;
    xkb_keymap* km = xkb_keymap_new_from_names(ctx, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    char* text = km ? xkb_keymap_get_as_string(km, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    const xkb_mod_index_t ctrl = km ? xkb_keymap_mod_get_index(km, XKB_MOD_NAME_CTRL) : 0;
    if (km) xkb_keymap_unref(km);
    xkb_context_unref(ctx);
    if (!text || ctrl == XKB_MOD_INVALID) {
      free(text);
      return false;
    }
    const size_t size = std::strlen(text) + 1;
    int fd = memfd_create("kestrun-keymap", MFD_CLOEXEC);
    bool ok = fd >= 0 && ::write(fd, text, size) == static_cast<ssize_t>(size);
    free(text);
    if (!ok) {
      if (fd >= 0) close(fd);
      return false;
    }
    keyboard_ =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(wl_.virtualKeyboard, wl_.seat);
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<uint32_t>(size));
    close(fd);
    ctrlMask_ = 1u << ctrl;
    return true;
  }
  Wl& wl_;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  uint32_t ctrlMask_ = 0;
  std::unique_ptr<PortalKeyboard> portalKeyboard_;
};

// Wayland gives clients no global keys: the compositor's own binding runs `kestrun --toggle`
// (the launcher says so at its start). Combos are accepted, so that the launcher does not
// take its toggle for one another program holds.
class WaylandHotkeys : public HotkeyService {
 public:
  int add(uint32_t, uint32_t, uint32_t) override { return 0; }
  // With the toggle's registration, the user who has not bound it yet is shown the line for
  // the compositor's configuration (once per user).
  void describe(uint32_t, const std::string& what) override {
    if (what != "toggle" || advised_) return;
    advised_ = true;
    ksAfter(0, [] { ksAdviseToggleBinding(); });
  }

 private:
  bool advised_ = false;
};

}  // namespace

std::unique_ptr<Platform> ksMakeWaylandPlatform() {
  Wl* wl = ksWayland(!gCommandLineProcess);
  if (!wl) return nullptr;
  // The panel is a layer-shell surface, else (GNOME) a window; a compositor with neither
  // cannot show it.
  if (!wl->layerShell && !wl->wmBase && !gCommandLineProcess) {
    std::fprintf(stderr, "kestrun: the Wayland compositor offers no surfaces for the panel\n");
    return nullptr;
  }
  auto p = std::make_unique<Platform>();
  p->name = "wayland";
  p->panel = std::make_unique<WaylandPanel>(*wl);
  // The desktop binds the hotkeys where it offers the shortcuts portal.
  std::shared_ptr<Portal> shortcuts;
  if (!gCommandLineProcess) shortcuts = Portal::connect("org.freedesktop.portal.GlobalShortcuts");
  if (shortcuts) {
    p->hotkeys = std::make_unique<PortalHotkeys>(shortcuts);
  } else {
    p->hotkeys = std::make_unique<WaylandHotkeys>();
  }
  p->workspace = std::make_unique<WaylandWorkspace>(*wl);
  p->screens = std::make_unique<WaylandScreens>(*wl);
  p->appearance = std::make_unique<DesktopAppearance>();
  if (auto w = ksMakeSwayWindows()) {
    p->windows = std::move(w);
  } else if (auto h = ksMakeHyprlandWindows()) {
    p->windows = std::move(h);
  }
  auto clipboard = std::make_shared<WaylandClipboard>(*wl);
  if (gCommandLineProcess) WaylandClipboard::serveAfterExit();
  if (clipboard->focusOnly()) p->notices.push_back(kWaylandFocusClipboardNotice);
  p->generalPasteboard = [clipboard] { return clipboard; };
  return p;
}
