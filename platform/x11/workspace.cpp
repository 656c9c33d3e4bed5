#include "platform/x11/workspace.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <xcb/res.h>
#include <xcb/xtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "core/files.h"
#include "core/switches.h"
#include "platform/x11/hotkeys.h"

namespace {

template <typename T>
struct GFree {
  void operator()(T* p) const { g_object_unref(p); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GFree<T>>;

std::string uriFor(const std::string& target) {
  if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) return target;
  GPtr<GFile> f(g_file_new_for_path(target.c_str()));
  char* uri = g_file_get_uri(f.get());
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// Desktop entries by desktop-file id, and by the window class that names them; last by the
// class's instance part (web apps name their windows' instance in StartupWMClass).
// The entry's desktop-file id goes to `id` when asked for.
std::string desktopEntryFor(const std::string& wmClass, const std::string& appId,
                            const std::string& instance = "", std::string* id = nullptr) {
  auto idOf = [id](GAppInfo* info) {
    const char* full = g_app_info_get_id(info);
    if (!id || !full) return;
    *id = full;
    if (id->size() > 8 && id->compare(id->size() - 8, 8, ".desktop") == 0)
      id->resize(id->size() - 8);
  };
  for (const std::string& id : {appId, wmClass}) {
    if (id.empty()) continue;
    GPtr<GDesktopAppInfo> info(g_desktop_app_info_new((id + ".desktop").c_str()));
    if (!info) {
      std::string lower = id;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      info.reset(g_desktop_app_info_new((lower + ".desktop").c_str()));
    }
    if (info) {
      const char* file = g_desktop_app_info_get_filename(info.get());
      if (file) {
        idOf(G_APP_INFO(info.get()));
        return file;
      }
    }
  }
  if (wmClass.empty() && instance.empty()) return "";
  // StartupWMClass names the class when the entry's id does not.
  GList* all = g_app_info_get_all();
  std::string found;
  for (const std::string& name : {wmClass, instance}) {
    for (GList* l = all; l && found.empty() && !name.empty(); l = l->next) {
      auto* info = G_DESKTOP_APP_INFO(l->data);
      const char* cls = g_desktop_app_info_get_startup_wm_class(info);
      if (cls && g_ascii_strcasecmp(cls, name.c_str()) == 0) {
        if (const char* file = g_desktop_app_info_get_filename(info)) {
          found = file;
          idOf(G_APP_INFO(info));
        }
      }
    }
  }
  g_list_free_full(all, g_object_unref);
  return found;
}

// The desktop-file id of an entry's path: its path below an "applications" folder, with '/'
// as '-' and without ".desktop".
std::string desktopIdOf(const std::string& path) {
  auto at = path.rfind("/applications/");
  std::string rel =
      at == std::string::npos ? path.substr(path.rfind('/') + 1) : path.substr(at + 14);
  for (char& c : rel) {
    if (c == '/') c = '-';
  }
  if (rel.size() > 8 && rel.compare(rel.size() - 8, 8, ".desktop") == 0) rel.resize(rel.size() - 8);
  return rel;
}

void fillFromEntry(RunningApp& app) {
  if (app.path.empty()) return;
  GPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(app.path.c_str()));
  if (info) app.name = g_app_info_get_display_name(G_APP_INFO(info.get()));
  if (app.id.empty()) app.id = desktopIdOf(app.path);
}

// The program a process runs: its executable's file name, else its command name.
std::string programOf(int pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  char buf[4096];
  ssize_t n = readlink((proc + "/exe").c_str(), buf, sizeof buf - 1);
  if (n > 0) {
    std::string exe(buf, static_cast<size_t>(n));
    if (auto del = exe.find(" (deleted)"); del != std::string::npos) exe.resize(del);
    return exe.substr(exe.rfind('/') + 1);
  }
  std::string comm = ksReadFile(proc + "/comm").value_or("");
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

}  // namespace

bool X11Workspace::openApp(const std::string& path) {
  GPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(path.c_str()));
  if (!info) return openFile(path);
  GError* err = nullptr;
  bool ok = g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, &err);
  if (err) g_error_free(err);
  return ok;
}

bool X11Workspace::openURL(const std::string& url) {
  GError* err = nullptr;
  bool ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err);
  if (err) g_error_free(err);
  return ok;
}

bool X11Workspace::openFile(const std::string& path) {
  return openURL(uriFor(path));
}

bool X11Workspace::openWith(const std::string& target, const std::string& appPath) {
  GPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(appPath.c_str()));
  if (!info) return false;
  std::string uri = uriFor(target);
  GList* uris = g_list_append(nullptr, const_cast<char*>(uri.c_str()));
  GError* err = nullptr;
  bool ok = g_app_info_launch_uris(G_APP_INFO(info.get()), uris, nullptr, &err);
  g_list_free(uris);
  if (err) g_error_free(err);
  return ok;
}

bool X11Workspace::reveal(const std::string& path) {
  GError* err = nullptr;
  GPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err));
  if (err) g_clear_error(&err);
  if (bus) {
    std::string uri = uriFor(path);
    const char* uris[] = {uri.c_str(), nullptr};
    GVariant* res = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
    if (res) {
      g_variant_unref(res);
      return true;
    }
    if (err) g_clear_error(&err);
  }
  // No file manager service: open the folder that holds it.
  auto slash = path.find_last_of('/');
  return openFile(slash == std::string::npos ? path : path.substr(0, slash ? slash : 1));
}

std::optional<std::string> X11Workspace::defaultAppFor(const std::string& contentType) {
  GPtr<GAppInfo> info(g_app_info_get_default_for_type(contentType.c_str(), FALSE));
  if (!info || !G_IS_DESKTOP_APP_INFO(info.get())) return std::nullopt;
  const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info.get()));
  if (!file) return std::nullopt;
  return std::string(file);
}

RunningApp X11Workspace::appOfWindow(xcb_window_t w) {
  RunningApp app;
  auto pid = ksX11Cardinals(x_, w, x_.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
  if (!pid.empty()) app.pid = static_cast<int>(pid[0]);
  std::string cls = ksX11Property(x_, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
  // WM_CLASS holds the instance and the class, each NUL-terminated.
  std::string instance = cls.substr(0, cls.find('\0'));
  std::string klass;
  if (auto nul = cls.find('\0'); nul != std::string::npos) {
    klass = cls.substr(nul + 1);
    if (auto end = klass.find('\0'); end != std::string::npos) klass.resize(end);
  }
  std::string appId = ksX11Property(x_, w, x_.atom("_GTK_APPLICATION_ID"), x_.atom("UTF8_STRING"));
  app.path = desktopEntryFor(klass.empty() ? instance : klass, appId, instance, &app.id);
  fillFromEntry(app);
  if (app.name.empty()) app.name = klass.empty() ? instance : klass;
  // A window without a desktop entry is still known by its class.
  if (app.id.empty()) app.id = klass.empty() ? instance : klass;
  return app;
}

// The process id of the client that created a window, through the X-Resource extension
// (local clients only); 0 when unknown.
int X11Workspace::clientPid(xcb_window_t w) {
  auto* ext = xcb_get_extension_data(x_.c, &xcb_res_id);
  if (!ext || !ext->present) return 0;
  static bool versioned = false;
  if (!versioned) {
    versioned = true;
    free(xcb_res_query_version_reply(x_.c, xcb_res_query_version(x_.c, 1, 2), nullptr));
  }
  xcb_res_client_id_spec_t id{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  auto* r = xcb_res_query_client_ids_reply(x_.c, xcb_res_query_client_ids(x_.c, 1, &id), nullptr);
  if (!r) return 0;
  int pid = 0;
  for (auto it = xcb_res_query_client_ids_ids_iterator(r); it.rem;
       xcb_res_client_id_value_next(&it)) {
    // Each answer starts with the id it answers: the client and the kind of value.
    const auto& [answered, bytes] = *it.data;
    if ((answered.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
        xcb_res_client_id_value_value_length(it.data) == 1) {
      pid = static_cast<int>(*xcb_res_client_id_value_value(it.data));
    }
  }
  free(r);
  return pid;
}

// The selection's owner is often a hidden window of the copying client: the client's
// application is named by a window of its own that names it, else by one of its top-level
// windows (same client: same resource-id base), else by its process. A command-line tool that
// went to the background after connecting (as xclip does) is known by a process that has
// exited: then nothing is known, and the caller falls back to the active window (the terminal
// it was run from).
std::optional<RunningApp> X11Workspace::clipboardOwner() {
  auto* r = xcb_get_selection_owner_reply(x_.c, xcb_get_selection_owner(x_.c, x_.atom("CLIPBOARD")),
                                          nullptr);
  const xcb_window_t owner = r ? r->owner : xcb_window_t{XCB_NONE};
  free(r);
  if (owner == XCB_NONE) return std::nullopt;
  if (!ksX11Property(x_, owner, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).empty()) {
    return appOfWindow(owner);
  }
  const uint32_t mask = xcb_get_setup(x_.c)->resource_id_mask;
  const std::vector<xcb_window_t> clients = clientWindows();
  for (xcb_window_t w : clients) {
    if ((w & ~mask) == (owner & ~mask)) return appOfWindow(w);
  }
  const int pid = clientPid(owner);
  if (pid <= 0) return std::nullopt;
  for (xcb_window_t w : clients) {
    auto wp = ksX11Cardinals(x_, w, x_.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    if (!wp.empty() && static_cast<int>(wp[0]) == pid) return appOfWindow(w);
  }
  // A program without a window of its own (a command-line tool).
  RunningApp app;
  app.pid = pid;
  const std::string program = programOf(pid);
  if (program.empty()) return std::nullopt;
  app.path = desktopEntryFor(program, "");
  fillFromEntry(app);
  if (app.name.empty()) app.name = program;
  return app;
}

std::optional<RunningApp> X11Workspace::frontmostApp() {
  auto active = ksX11Cardinals(x_, x_.root, x_.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
  if (active.empty() || active[0] == 0) return std::nullopt;
  return appOfWindow(active[0]);
}

std::vector<xcb_window_t> X11Workspace::clientWindows() {
  auto list = ksX11Cardinals(x_, x_.root, x_.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
  return {list.begin(), list.end()};
}

bool X11Workspace::hideApp(const std::string& path) {
  bool any = false;
  for (xcb_window_t w : clientWindows()) {
    if (appOfWindow(w).path != path) continue;
    // Iconify as ICCCM asks: a WM_CHANGE_STATE client message to the root.
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = x_.atom("WM_CHANGE_STATE");
    ev.data.data32[0] = 3;  // IconicState
    xcb_send_event(x_.c, 0, x_.root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    any = true;
  }
  xcb_flush(x_.c);
  return any;
}

std::vector<RunningApp> X11Workspace::runningApps() {
  std::vector<RunningApp> out;
  const xcb_atom_t desktop = x_.atom("_NET_WM_WINDOW_TYPE_DESKTOP");
  const xcb_atom_t dock = x_.atom("_NET_WM_WINDOW_TYPE_DOCK");
  for (xcb_window_t w : clientWindows()) {
    // The desktop and docks and panels are part of the desktop, not applications.
    bool shell = false;
    for (uint32_t t : ksX11Cardinals(x_, w, x_.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM)) {
      shell |= t == desktop || t == dock;
    }
    if (shell) continue;
    RunningApp app = appOfWindow(w);
    if (app.pid == static_cast<int>(getpid())) continue;
    bool seen = false;
    for (auto& o : out) seen |= (o.pid == app.pid && o.path == app.path);
    if (!seen) out.push_back(app);
  }
  return out;
}

bool X11Workspace::quitApp(const RunningApp& app, bool force) {
  if (app.pid == static_cast<int>(getpid())) return false;
  if (force && app.pid > 0) return kill(app.pid, SIGKILL) == 0;
  bool any = false;
  for (xcb_window_t w : clientWindows()) {
    RunningApp owner = appOfWindow(w);
    if (owner.pid != app.pid || owner.path != app.path || owner.id != app.id) continue;
    if (force) {
      // No process id to kill: the server drops the client instead.
      xcb_kill_client(x_.c, w);
    } else {
      // The window manager asks the window to close (WM_DELETE_WINDOW), as its close button
      // does; source 2 says a pager-like tool asks on the user's behalf.
      xcb_client_message_event_t ev{};
      ev.response_type = XCB_CLIENT_MESSAGE;
      ev.format = 32;
      ev.window = w;
      ev.type = x_.atom("_NET_CLOSE_WINDOW");
      ev.data.data32[0] = XCB_CURRENT_TIME;
      ev.data.data32[1] = 2;
      xcb_send_event(x_.c, 0, x_.root,
                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&ev));
    }
    any = true;
  }
  xcb_flush(x_.c);
  return any;
}

bool X11Workspace::toggleShowDesktop() {
  auto now = ksX11Cardinals(x_, x_.root, x_.atom("_NET_SHOWING_DESKTOP"), XCB_ATOM_CARDINAL);
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = x_.root;
  ev.type = x_.atom("_NET_SHOWING_DESKTOP");
  ev.data.data32[0] = (!now.empty() && now[0] != 0) ? 0 : 1;
  xcb_send_event(x_.c, 0, x_.root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  xcb_flush(x_.c);
  return true;
}

std::vector<std::string> X11Workspace::ejectableDisks() {
  std::vector<std::string> out;
  GPtr<GVolumeMonitor> monitor(g_volume_monitor_get());
  GList* mounts = g_volume_monitor_get_mounts(monitor.get());
  for (GList* l = mounts; l; l = l->next) {
    GMount* m = G_MOUNT(l->data);
    if (g_mount_is_shadowed(m) || !g_mount_can_eject(m)) continue;
    char* name = g_mount_get_name(m);
    if (name && *name) out.emplace_back(name);
    g_free(name);
  }
  g_list_free_full(mounts, g_object_unref);
  return out;
}

bool X11Workspace::accessibilityTrusted() {
  // Its integer value when set: non-zero is trusted.
  if (const auto& t = ksSwitches().axTrust) return std::atoi(t->c_str()) != 0;
  return true;
}

// Modifier keys held down now (the hotkey's, still pressed), Caps Lock aside.
std::vector<xcb_keycode_t> X11Workspace::heldModifiers() {
  std::vector<xcb_keycode_t> held;
  auto* km = xcb_query_keymap_reply(x_.c, xcb_query_keymap(x_.c), nullptr);
  auto* mm = xcb_get_modifier_mapping_reply(x_.c, xcb_get_modifier_mapping(x_.c), nullptr);
  if (km && mm) {
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mm);
    for (int mod = 0; mod < 8; ++mod) {
      if (mod == 1) continue;  // Lock
      for (int k = 0; k < mm->keycodes_per_modifier; ++k) {
        xcb_keycode_t code = codes[mod * mm->keycodes_per_modifier + k];
        if (code && (km->keys[code / 8] & (1 << (code % 8))) &&
            std::find(held.begin(), held.end(), code) == held.end()) {
          held.push_back(code);
        }
      }
    }
  }
  free(km);
  free(mm);
  return held;
}

void X11Workspace::sendPaste() {
  if (!x_.xtest) return;
  auto* syms = xcb_key_symbols_alloc(x_.c);
  xcb_keycode_t* ctrl = xcb_key_symbols_get_keycode(syms, 0xffe3);  // Control_L
  xcb_keycode_t* v = xcb_key_symbols_get_keycode(syms, 'v');
  if (ctrl && v && ctrl[0] && v[0]) {
    // The keystroke carries Control alone: modifiers still held are let go for its duration.
    auto fake = [&](uint8_t type, xcb_keycode_t code) {
      xcb_test_fake_input(x_.c, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    };
    std::vector<xcb_keycode_t> held = heldModifiers();
    for (xcb_keycode_t k : held) fake(XCB_KEY_RELEASE, k);
    fake(XCB_KEY_PRESS, ctrl[0]);
    fake(XCB_KEY_PRESS, v[0]);
    fake(XCB_KEY_RELEASE, v[0]);
    fake(XCB_KEY_RELEASE, ctrl[0]);
    for (xcb_keycode_t k : held) fake(XCB_KEY_PRESS, k);
    xcb_flush(x_.c);
  }
  free(ctrl);
  free(v);
  xcb_key_symbols_free(syms);
}

void X11Workspace::beep() {
  xcb_bell(x_.c, 0);
  xcb_flush(x_.c);
}
