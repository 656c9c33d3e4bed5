// The launcher and the application windows: a window of the test's own has the keyboard; the
// launcher's paste keystroke (through the compositor's virtual-keyboard protocol) reaches it as
// Control+V, and copies made while it is in front are recorded with its application.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/sandbox.h"
#include "harness/sway.h"
#include "xdg-shell-client.h"

namespace {

// A 100 × 100 window that records the keys it gets while it has the keyboard.
class Window {
 public:
  // Set up in two round trips. The first delivers the globals, which kRegistry binds into the
  // members. The second sends the surface's first commit, and the configure that answers it is
  // handled there or in a later pump(). On an early return top_ stays null, which is what ok()
  // reports.
  explicit Window(const std::string& display, const char* title = "paste target") {
    d_ = wl_display_connect(display.c_str());
    if (!d_) return;
    wl_registry* reg = wl_display_get_registry(d_);
    wl_registry_add_listener(reg, &kRegistry, this);
    wl_display_roundtrip(d_);
    if (!compositor_ || !shm_ || !seat_ || !wm_) return;
    surface_ = wl_compositor_create_surface(compositor_);
    xdg_ = xdg_wm_base_get_xdg_surface(wm_, surface_);
    xdg_surface_add_listener(xdg_, &kXdgSurface, this);
    top_ = xdg_surface_get_toplevel(xdg_);
    xdg_toplevel_add_listener(top_, &kToplevel, this);
    xdg_toplevel_set_title(top_, title);
    xdg_toplevel_set_app_id(top_, "kstest-window");
    // Committed without a buffer on purpose: xdg-shell allows no buffer before the first configure
    // is acknowledged, so the pixels are attached in kXdgSurface.
    wl_surface_commit(surface_);
    wl_display_roundtrip(d_);
  }
  // Closing the connection makes the compositor drop the window and everything else this client
  // made, so the proxies are not destroyed one by one.
  ~Window() {
    if (d_) wl_display_disconnect(d_);
  }
  // True once the globals were bound and the toplevel was requested. It does not say that the
  // window is mapped or has the keyboard: tests poll for that with pump().
  bool ok() const { return top_ != nullptr; }
  /// Handles what the compositor sent, without waiting.
  void pump() {
    // Needs a connected display, so check ok() first. The flush sends waiting requests.
    // wl_display_prepare_read fails while events are still queued, hence the loop that dispatches
    // them before the socket is read.
    wl_display_flush(d_);
    while (wl_display_prepare_read(d_) != 0) wl_display_dispatch_pending(d_);
    pollfd p{wl_display_get_fd(d_), POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
      wl_display_read_events(d_);
    } else {
      // Each successful prepare must end in a read or a cancel. With a poll timeout of 0 there is
      // often nothing to read, and the cancel gives up the announced read.
      wl_display_cancel_read(d_);
    }
    // Reading only queues events; the listeners that set focused, mods_ and presses run here.
    wl_display_dispatch_pending(d_);
  }
  // Follows the keyboard's enter and leave events, so it changes only while events are dispatched.
  bool focused = false;
  /// Key presses as (evdev code, modifiers depressed at the time).
  std::vector<std::pair<uint32_t, uint32_t>> presses;

 private:
  // Gives the surface its only buffer, 100 × 100 × 4 = 40000 bytes of shared memory. The pixels
  // stay zero, which is black in XRGB8888. The caller must commit for the buffer to take effect.
  void attach() {
    const int w = 100, h = 100, size = w * h * 4;
    int fd = memfd_create("paste-target", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0) return;
    wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, size);
    wl_buffer* b = wl_shm_pool_create_buffer(pool, 0, w, h, w * 4, WL_SHM_FORMAT_XRGB8888);
    // The buffer keeps the pool's memory alive, and libwayland duplicated the descriptor for
    // sending, so both can go before the buffer is shown.
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_surface_attach(surface_, b, 0, 0);
  }
  static Window* self(void* data) { return static_cast<Window*>(data); }
  // The listener tables are static because libwayland keeps a pointer to them for as long as the
  // proxy lives. The Window itself travels as the data pointer, which self() casts back.
  static const wl_registry_listener kRegistry;
  static const xdg_wm_base_listener kWm;
  static const xdg_surface_listener kXdgSurface;
  static const wl_keyboard_listener kKeyboard;
  static const wl_seat_listener kSeat;
  static const xdg_toplevel_listener kToplevel;

  wl_display* d_ = nullptr;
  wl_compositor* compositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  wl_seat* seat_ = nullptr;
  xdg_wm_base* wm_ = nullptr;
  wl_surface* surface_ = nullptr;
  xdg_surface* xdg_ = nullptr;
  xdg_toplevel* top_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  // Set at the first configure, so that later ones do not create another buffer.
  bool attached_ = false;
  // The depressed mask of the latest modifiers event, copied into each recorded press.
  uint32_t mods_ = 0;
};

// The versions asked for must fit the listener tables, since an event without a handler aborts the
// client. The keyboard inherits version 5 from the seat, so kKeyboard needs the repeat-info entry
// even though it does nothing.
const wl_registry_listener Window::kRegistry = {
    [](void* data, wl_registry* r, uint32_t name, const char* iface, uint32_t) {
      Window* w = self(data);
      if (std::strcmp(iface, wl_compositor_interface.name) == 0) {
        w->compositor_ =
            static_cast<wl_compositor*>(wl_registry_bind(r, name, &wl_compositor_interface, 4));
      } else if (std::strcmp(iface, wl_shm_interface.name) == 0) {
        w->shm_ = static_cast<wl_shm*>(wl_registry_bind(r, name, &wl_shm_interface, 1));
      } else if (std::strcmp(iface, wl_seat_interface.name) == 0 && !w->seat_) {
        // Only the first seat is used; a second one would replace the pointer and add another
        // keyboard.
        w->seat_ = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 5));
        wl_seat_add_listener(w->seat_, &kSeat, w);
      } else if (std::strcmp(iface, xdg_wm_base_interface.name) == 0) {
        // At version 1 a toplevel sends just configure and close, the two events kToplevel has
        // entries for.
        w->wm_ = static_cast<xdg_wm_base*>(wl_registry_bind(r, name, &xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(w->wm_, &kWm, w);
      }
    },
    [](void*, wl_registry*, uint32_t) {}};
// A client that leaves pings unanswered can be treated as hung, so tests have to keep pumping
// while they wait.
const xdg_wm_base_listener Window::kWm = {
    [](void*, xdg_wm_base* wm, uint32_t serial) { xdg_wm_base_pong(wm, serial); }};
// The acknowledgement has to come before the commit it applies to. Later configures are
// acknowledged and committed with the same 100 × 100 buffer, whatever size was asked for.
const xdg_surface_listener Window::kXdgSurface = {[](void* data, xdg_surface* s, uint32_t serial) {
  Window* w = self(data);
  xdg_surface_ack_configure(s, serial);
  if (!w->attached_) {
    w->attach();
    w->attached_ = true;
  }
  wl_surface_commit(w->surface_);
}};
// Keys are recorded as raw evdev codes, so the keymap is not read, but its descriptor belongs to
// the client and would leak if it were not closed.
const wl_keyboard_listener Window::kKeyboard = {
    [](void*, wl_keyboard*, uint32_t, int32_t fd, uint32_t) { close(fd); },
    [](void* data, wl_keyboard*, uint32_t, wl_surface*, wl_array*) { self(data)->focused = true; },
    [](void* data, wl_keyboard*, uint32_t, wl_surface*) { self(data)->focused = false; },
    [](void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
      Window* w = self(data);
      // Releases are left out. The mask is the one known before this press, so Control itself is
      // usually recorded with 0 and the key after it with a nonzero mask.
      if (state == WL_KEYBOARD_KEY_STATE_PRESSED) w->presses.emplace_back(key, w->mods_);
    },
    [](void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t, uint32_t, uint32_t) {
      self(data)->mods_ = depressed;
    },
    [](void*, wl_keyboard*, int32_t, int32_t) {}};
// Capabilities can be announced more than once; the keyboard is created the first time they
// include one.
const wl_seat_listener Window::kSeat = {
    [](void* data, wl_seat* seat, uint32_t caps) {
      Window* w = self(data);
      if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !w->keyboard_) {
        w->keyboard_ = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(w->keyboard_, &kKeyboard, w);
      }
    },
    [](void*, wl_seat*, const char*) {}};

const xdg_toplevel_listener Window::kToplevel = {
    [](void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {}, [](void*, xdg_toplevel*) {}};

// An entry chosen in the clipboard history goes onto the clipboard and is pasted into the
// window that has the keyboard.
TEST(SwayPaste, AChosenHistoryEntryIsPastedIntoTheFocusedWindow) {
  Sway sway;
  if (!sway.ok()) GTEST_SKIP() << sway.failure();
  for (const char* tool : {"wtype", "wl-copy", "wl-paste"}) {
    if (!ksFindProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ASSERT_TRUE(sway.holdKeyboard());
  Window target(sway.display());
  ASSERT_TRUE(target.ok());
  // The window's events are handled only inside pump(), so without it in the condition focused
  // would never turn true.
  ASSERT_TRUE(waitFor([&] {
    target.pump();
    return target.focused;
  }));
  Sandbox sb;
  sway.useFor(sb);
  sb.env["KS_NOHOTKEY"] = std::nullopt;  // pasting is on (Wayland grabs no keys anyway)
  sb.env["KS_DEBUG"] = "1";
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  ASSERT_TRUE(waitFor([&] {
    return gui.stderrText().find("] clipboard capture ") != std::string::npos;
  })) << gui.stderrText();
  ASSERT_EQ(sway.tool({"/bin/sh", "-c", "wl-copy 'to be pasted' >/dev/null 2>&1"}).status, 0);
  ASSERT_TRUE(waitFor([&] {
    return sb.run({"--run", "clipboard", "list"}).out.find("\tto be pasted\n") != std::string::npos;
  })) << gui.stderrText();
  // This displaces the first text, so finding "to be pasted" on the clipboard later proves that
  // the launcher put it back.
  ASSERT_EQ(sway.tool({"/bin/sh", "-c", "wl-copy 'something else' >/dev/null 2>&1"}).status, 0);
  ASSERT_TRUE(waitFor([&] {
    return sway.tool({"wl-paste", "--no-newline"}).out == "something else";
  }));
  // Drops keys recorded before the choice, so that only the launcher's keystroke can satisfy the
  // last check.
  target.presses.clear();

  gui.snapshot("|cmd=clipboard.history|q=to be pasted|enter|nopng");
  EXPECT_TRUE(waitFor([&] {
    return sway.tool({"wl-paste", "--no-newline"}).out == "to be pasted";
  }));
  // Control+V: the V (evdev 47) pressed while a modifier is held, after Left Control (29).
  EXPECT_TRUE(waitFor([&] {
    // For the presses (29, 0), (47, nonzero) the match is i = 1, j = 0. A plain V has mask 0 and
    // is skipped. The mask is not checked for Control in particular; the earlier 29 does that.
    target.pump();
    for (size_t i = 0; i < target.presses.size(); ++i) {
      if (target.presses[i].first != 47 || target.presses[i].second == 0) continue;
      for (size_t j = 0; j < i; ++j) {
        if (target.presses[j].first == 29) return true;
      }
    }
    return false;
  })) << target.presses.size()
      << " keys; " << gui.stderrText();
}

}  // namespace

namespace {

// A copy made while a window has the keyboard is recorded with that window's application.
TEST(SwayWindows, CopiesAreRecordedWithTheFrontWindowsApplication) {
  Sway sway;
  if (!sway.ok()) GTEST_SKIP() << sway.failure();
  if (!ksFindProgram("wl-copy")) GTEST_SKIP() << "wl-copy is not installed";
  Window target(sway.display());
  ASSERT_TRUE(target.ok());
  // Without holdKeyboard() in this test, the wait looks for the window in sway's tree and not for
  // a keyboard enter event.
  ASSERT_TRUE(waitFor([&] {
    target.pump();
    return sway.tool({"swaymsg", "-t", "get_tree"}).out.find("\"app_id\": \"kstest-window\"") !=
           std::string::npos;
  }));
  Sandbox sb;
  sway.useFor(sb);
  sb.env["KS_DEBUG"] = "1";
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  ASSERT_TRUE(waitFor([&] {
    return gui.stderrText().find("] clipboard capture ") != std::string::npos;
  })) << gui.stderrText();
  ASSERT_EQ(sway.tool({"/bin/sh", "-c", "wl-copy 'from the window' >/dev/null 2>&1"}).status, 0);
  std::string list;
  EXPECT_TRUE(waitFor([&] {
    target.pump();
    list = sb.run({"--run", "clipboard", "list"}).out;
    return list.find("from the window") != std::string::npos;
  })) << gui.stderrText();
  // The whole output is compared, so there must be exactly one entry, carrying the app id that
  // Window sets.
  EXPECT_EQ(list, "- t kstest-window\tfrom the window\n");
}

}  // namespace

namespace {

// Window layouts move and size a window of this process through sway's IPC socket (taking it
// out of the tiling), and land where the layout geometry says.
TEST(SwayWindows, LayoutsLandWhereTheGeometrySays) {
  Sway sway;
  if (!sway.ok()) GTEST_SKIP() << sway.failure();
  // The title matters: `window real` looks for a kestrun-test-window in the process it is given,
  // which here is the test itself.
  Window target(sway.display(), "kestrun-test-window");
  ASSERT_TRUE(target.ok());
  ASSERT_TRUE(waitFor([&] {
    target.pump();
    return target.focused ||
           sway.tool({"swaymsg", "-t", "get_tree"}).out.find("kestrun-test-window") !=
               std::string::npos;
  }));
  Sandbox sb;
  sway.useFor(sb);
  sb.env["KS_NOHOTKEY"] = std::nullopt;  // else window commands are only logged
  // The window answers the compositor's configure requests while the command runs.
  std::atomic<bool> stop = false;
  // sb.run() blocks this thread, so another one has to pump. Window has no locking: the main
  // thread must not touch target until the join.
  std::thread pump([&] {
    while (!stop) {
      target.pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto r = sb.run({"--run", "window", "real", std::to_string(getpid()), "left-half", "maximize",
                   "center", "restore"});
  stop = true;
  // Joined before the assertions, because a failed ASSERT returns from the test, and destroying a
  // thread that is still joinable terminates the program.
  pump.join();
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  std::istringstream out(r.out);
  std::string line;
  // The first line is "start" and the original frame; then one line per command follows, with its
  // name, the expected frame and the actual one.
  ASSERT_TRUE(std::getline(out, line));
  std::istringstream startWords(line);
  std::string word, start;
  startWords >> word >> start;
  ASSERT_EQ(word, "start") << r.out;
  for (const char* id : {"left-half", "maximize", "center", "restore"}) {
    ASSERT_TRUE(std::getline(out, line)) << "no line for " << id << "\n" << r.out;
    std::istringstream f(line);
    std::string name, expected, actual;
    f >> name >> expected >> actual;
    EXPECT_EQ(name, id);
    // A restore has no frame computed from the layout, so it is held against the frame of the
    // start line.
    EXPECT_EQ(actual, std::string(id) == "restore" ? start : expected) << r.out;
  }
  // The output is 1280 × 800 without bars: the frames are fixed numbers.
  EXPECT_NE(r.out.find("left-half 0,0,640,800 0,0,640,800 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("maximize 0,0,1280,800 0,0,1280,800 "), std::string::npos) << r.out;
}

}  // namespace
