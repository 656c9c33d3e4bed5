// Window control on X11 through the window manager's EWMH interface, on a connection of its
// own. Frames are outer frames: the client's geometry plus _NET_FRAME_EXTENTS.
#include <poll.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>

#include "platform/windows.h"

namespace {

using Clock = std::chrono::steady_clock;

// Owns a reply that xcb allocated with malloc, so it is released with free and not with delete.
template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
XcbReply<T> own(T* p) {
  return XcbReply<T>(p, &std::free);
}

// Widths of the window manager's decorations on the four sides, in pixels; all zero stands for an
// undecorated window.
struct Extents {
  double left = 0, right = 0, top = 0, bottom = 0;
};

// Tells whether two frames agree to within half a pixel on position and size. Requests go out in
// whole pixels, so a wanted x of 100.4 is sent as 100, and the difference of 0.4 still counts as
// reached.
bool near(const WinRect& a, const WinRect& b) {
  return std::fabs(a.x - b.x) < 0.5 && std::fabs(a.y - b.y) < 0.5 && std::fabs(a.w - b.w) < 0.5 &&
         std::fabs(a.h - b.h) < 0.5;
}

// X coordinates and sizes are 16-bit.
int32_t coord(double v) {
  // Both tests are negated so that NaN, for which every comparison is false, ends here as -32768
  // instead of reaching lround.
  if (!(v > -32768)) return -32768;
  if (!(v < 32767)) return 32767;
  return static_cast<int32_t>(std::lround(v));
}

// Common part of two rectangles. Rectangles that merely touch count as disjoint: 0..1920 and
// 1920..3840 give x1 == x0 and so an empty result.
WinRect intersect(const WinRect& a, const WinRect& b) {
  double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  double x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

// Queries are blocking round trips to the server. Changes follow one pattern: watch() selects the
// window's events, the request is sent and flushed, and settle() waits for the window manager to
// act. The object owns the connection it is given, and its events are read and dropped in
// settle().
class X11Windows : public WindowService {
 public:
  // Takes over the connection even when the atoms can't be set up. In that case root_ stays 0 and
  // ok() is false, so the other methods must not be used.
  X11Windows(xcb_connection_t* c, int screenNbr) : c_(c), screenNbr_(screenNbr) {
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(c_, &ewmh_);
    ok_ = xcb_ewmh_init_atoms_replies(&ewmh_, cookies, nullptr) != 0;
    if (ok_) root_ = ewmh_.screens[screenNbr_]->root;
  }
  ~X11Windows() override {
    if (ok_) xcb_ewmh_connection_wipe(&ewmh_);
    xcb_disconnect(c_);
  }

  bool ok() const { return ok_; }
  bool available() const override { return ok_; }
  // X11 has no per-application permission for moving other windows.
  bool trusted() override { return true; }

  // Returns 0 both when no window is active and when the active one doesn't publish a process id.
  int frontmostPid() override {
    xcb_window_t active = activeWindow();
    return active ? pidOf(active) : 0;
  }

  // The active window goes first, so that of several windows of one process the one in use is
  // chosen; otherwise the first match in the window manager's client list is taken. 0 means none
  // was found.
  uint32_t windowOf(int pid) override {
    if (pid <= 0) return 0;
    xcb_window_t active = activeWindow();
    if (active && pidOf(active) == pid) return active;
    for (xcb_window_t w : clientList().value_or(std::vector<xcb_window_t>{})) {
      if (pidOf(w) == pid) return w;
    }
    return 0;
  }

  std::optional<std::string> title(uint32_t win) override {
    xcb_ewmh_get_utf8_strings_reply_t name;
    // _NET_WM_NAME is UTF-8 and goes first; WM_NAME is the older fallback, whose bytes are passed
    // on without conversion. Both texts come with a length and no terminating NUL, and must be
    // copied before their reply is wiped.
    if (xcb_ewmh_get_wm_name_reply(&ewmh_, xcb_ewmh_get_wm_name(&ewmh_, win), &name, nullptr)) {
      std::string s(name.strings, name.strings_len);
      xcb_ewmh_get_utf8_strings_reply_wipe(&name);
      return s;
    }
    xcb_icccm_get_text_property_reply_t prop;
    if (xcb_icccm_get_wm_name_reply(c_, xcb_icccm_get_wm_name(c_, win), &prop, nullptr)) {
      std::string s(prop.name, prop.name_len);
      xcb_icccm_get_text_property_reply_wipe(&prop);
      return s;
    }
    return std::nullopt;
  }

  std::optional<WinRect> frame(uint32_t win) override {
    auto geo = own(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, win), nullptr));
    if (!geo) return std::nullopt;
    // The geometry's own x and y are relative to the parent, which is usually the window manager's
    // frame, so the client's origin is translated to root coordinates instead.
    auto at = own(xcb_translate_coordinates_reply(
        c_, xcb_translate_coordinates(c_, win, root_, 0, 0), nullptr));
    if (!at) return std::nullopt;
    Extents e = extents(win);
    double bw = geo->border_width;
    // The translated origin lies inside the border, hence the subtraction of bw. Example: a client
    // of 800x600 at 105,130 without a border, with extents of 5 left, right and bottom and 30 on
    // top, gives a frame at 100,100 of 810x635.
    return WinRect{at->dst_x - bw - e.left, at->dst_y - bw - e.top,
                   geo->width + 2 * bw + e.left + e.right, geo->height + 2 * bw + e.top + e.bottom};
  }

  // False means that the window's geometry couldn't be read. True means that the window was
  // already there or that the request was sent; the window manager may still have placed it
  // elsewhere.
  bool move(uint32_t win, double x, double y) override {
    auto cur = frame(win);
    if (!cur) return false;
    WinRect want{x, y, cur->w, cur->h};
    if (near(*cur, want)) return true;
    // Events must be selected before the request goes out, or the first answers to it could be
    // missed and settle() would give up early.
    watch(win);
    auto ix = coord(x), iy = coord(y);
    if (wmSupports(ewmh_._NET_MOVERESIZE_WINDOW)) {
      // North-west gravity: the coordinates are those of the frame's top-left corner.
      xcb_ewmh_request_moveresize_window(
          &ewmh_, screenNbr_, win, XCB_GRAVITY_NORTH_WEST, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
          static_cast<xcb_ewmh_moveresize_window_opt_flags_t>(XCB_EWMH_MOVERESIZE_WINDOW_X |
                                                              XCB_EWMH_MOVERESIZE_WINDOW_Y),
          static_cast<uint32_t>(ix), static_cast<uint32_t>(iy), 0, 0);
    } else {
      // The casts keep the bit pattern of negative positions: -10 becomes 0xFFFFFFF6, and the
      // server reads its low 16 bits as -10 again.
      uint32_t values[] = {static_cast<uint32_t>(ix), static_cast<uint32_t>(iy)};
      xcb_configure_window(c_, win, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    }
    xcb_flush(c_);
    settle([&] {
      auto f = frame(win);
      return f && near(*f, want);
    });
    return true;
  }

  // Equal minimum and maximum sizes rule resizing out before the window manager's list of allowed
  // actions is consulted. When neither property settles it, the window counts as resizable.
  bool resizable(uint32_t win) override {
    xcb_size_hints_t hints;
    if (xcb_icccm_get_wm_normal_hints_reply(c_, xcb_icccm_get_wm_normal_hints(c_, win), &hints,
                                            nullptr)) {
      bool fixed = (hints.flags & XCB_ICCCM_SIZE_HINT_P_MIN_SIZE) &&
                   (hints.flags & XCB_ICCCM_SIZE_HINT_P_MAX_SIZE) &&
                   hints.min_width == hints.max_width && hints.min_height == hints.max_height;
      if (fixed) return false;
    }
    xcb_ewmh_get_atoms_reply_t actions;
    if (xcb_ewmh_get_wm_allowed_actions_reply(&ewmh_, xcb_ewmh_get_wm_allowed_actions(&ewmh_, win),
                                              &actions, nullptr)) {
      bool resize = std::find(actions.atoms, actions.atoms + actions.atoms_len,
                              ewmh_._NET_WM_ACTION_RESIZE) != actions.atoms + actions.atoms_len;
      xcb_ewmh_get_atoms_reply_wipe(&actions);
      return resize;
    }
    return true;
  }

  // Takes the outer size, as frame() reports it, and keeps the top-left corner. As with move(),
  // true doesn't promise that the size was granted: size hints or the window manager can lead to
  // another one.
  bool resize(uint32_t win, double w, double h) override {
    auto cur = frame(win);
    auto geo = own(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, win), nullptr));
    if (!cur || !geo) return false;
    WinRect want{cur->x, cur->y, w, h};
    if (near(*cur, want)) return true;
    watch(win);
    // The request sizes the client; the decorations keep their size.
    auto uw = static_cast<uint32_t>(std::max(1, coord(w - (cur->w - geo->width))));
    // Example: a frame 635 high around a client of 600 has 35 of decoration, so a wanted height of
    // 500 asks for a client of 465. The lower bound is 1 because X refuses windows of zero size.
    auto uh = static_cast<uint32_t>(std::max(1, coord(h - (cur->h - geo->height))));
    if (wmSupports(ewmh_._NET_MOVERESIZE_WINDOW)) {
      xcb_ewmh_request_moveresize_window(
          &ewmh_, screenNbr_, win, XCB_GRAVITY_NORTH_WEST, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
          static_cast<xcb_ewmh_moveresize_window_opt_flags_t>(XCB_EWMH_MOVERESIZE_WINDOW_WIDTH |
                                                              XCB_EWMH_MOVERESIZE_WINDOW_HEIGHT),
          0, 0, uw, uh);
    } else {
      uint32_t values[] = {uw, uh};
      xcb_configure_window(c_, win, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    }
    xcb_flush(c_);
    settle([&] {
      auto f = frame(win);
      return f && near(*f, want);
    });
    return true;
  }

  // An empty result means that the window is gone, which callers can tell apart from a window that
  // isn't full screen.
  std::optional<bool> fullScreen(uint32_t win) override {
    xcb_ewmh_get_atoms_reply_t state;
    if (!xcb_ewmh_get_wm_state_reply(&ewmh_, xcb_ewmh_get_wm_state(&ewmh_, win), &state, nullptr)) {
      // A window without the property is in no special state, as long as it exists.
      auto geo = own(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, win), nullptr));
      if (!geo) return std::nullopt;
      return false;
    }
    bool full = std::find(state.atoms, state.atoms + state.atoms_len,
                          ewmh_._NET_WM_STATE_FULLSCREEN) != state.atoms + state.atoms_len;
    xcb_ewmh_get_atoms_reply_wipe(&state);
    return full;
  }

  bool setFullScreen(uint32_t win, bool on) override {
    watch(win);
    xcb_ewmh_request_change_wm_state(
        &ewmh_, screenNbr_, win, on ? XCB_EWMH_WM_STATE_ADD : XCB_EWMH_WM_STATE_REMOVE,
        ewmh_._NET_WM_STATE_FULLSCREEN, XCB_ATOM_NONE, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
    xcb_flush(c_);
    // An empty fullScreen() equals neither true nor false, so a window that vanishes meanwhile
    // ends the wait through the time limits.
    settle([&] { return fullScreen(win) == on; }, true);
    return true;
  }

  std::vector<WinScreen> screens() override {
    std::vector<WinScreen> out;
    // The argument 1 asks for active monitors only.
    auto mons =
        own(xcb_randr_get_monitors_reply(c_, xcb_randr_get_monitors(c_, root_, 1), nullptr));
    if (mons) {
      auto it = xcb_randr_get_monitors_monitors_iterator(mons.get());
      for (; it.rem; xcb_randr_monitor_info_next(&it)) {
        WinRect r{double(it.data->x), double(it.data->y), double(it.data->width),
                  double(it.data->height)};
        if (r.w <= 0 || r.h <= 0) continue;
        // The primary monitor is put in front; the others keep the server's order.
        auto at = it.data->primary ? out.begin() : out.end();
        out.insert(at, WinScreen{r, r});
      }
    }
    // Without usable monitors from RandR, the whole root window serves as a single screen.
    if (out.empty()) {
      auto geo = own(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, root_), nullptr));
      if (!geo) return out;
      WinRect r{0, 0, double(geo->width), double(geo->height)};
      out.push_back({r, r});
    }
    // The work area is one rectangle for the whole desktop, so each screen gets its share.
    // Example: two 1920x1080 monitors side by side with a work area of 3840x1050 at 0,30 are both
    // visible from y 30 at a height of 1050. A screen the area doesn't touch keeps its full frame
    // as visible.
    if (auto wa = workArea()) {
      for (auto& s : out) {
        WinRect cut = intersect(s.frame, *wa);
        if (cut.w > 0 && cut.h > 0) s.visible = cut;
      }
    }
    return out;
  }

  bool windowAlive(int pid, uint32_t win) override {
    // pidOf() gives 0 for a window without a process id, so a pid of 0 must not get as far as the
    // comparison below.
    if (pid <= 0 || win == 0) return false;
    if (auto list = clientList()) {
      if (std::find(list->begin(), list->end(), win) == list->end()) return false;
    }
    // Window ids can be reused after their client has gone, so the id alone doesn't prove that
    // this is still the same window. Without a client list, this test decides alone.
    return pidOf(win) == pid;
  }

 private:
  xcb_window_t activeWindow() {
    xcb_window_t w = 0;
    if (!xcb_ewmh_get_active_window_reply(&ewmh_, xcb_ewmh_get_active_window(&ewmh_, screenNbr_),
                                          &w, nullptr)) {
      return 0;
    }
    return w;
  }

  int pidOf(xcb_window_t w) {
    uint32_t pid = 0;
    if (!xcb_ewmh_get_wm_pid_reply(&ewmh_, xcb_ewmh_get_wm_pid(&ewmh_, w), &pid, nullptr)) {
      return 0;
    }
    return static_cast<int>(pid);
  }

  // An unreadable list is kept apart from an empty one: windowAlive() takes absence from a list as
  // proof that the window is gone, but draws no conclusion when there is no list.
  std::optional<std::vector<xcb_window_t>> clientList() {
    xcb_ewmh_get_windows_reply_t list;
    if (!xcb_ewmh_get_client_list_reply(&ewmh_, xcb_ewmh_get_client_list(&ewmh_, screenNbr_), &list,
                                        nullptr)) {
      return std::nullopt;
    }
    std::vector<xcb_window_t> out(list.windows, list.windows + list.windows_len);
    xcb_ewmh_get_windows_reply_wipe(&list);
    return out;
  }

  Extents extents(xcb_window_t win) {
    xcb_ewmh_get_extents_reply_t e;
    if (!xcb_ewmh_get_frame_extents_reply(&ewmh_, xcb_ewmh_get_frame_extents(&ewmh_, win), &e,
                                          nullptr)) {
      return {};
    }
    return {double(e.left), double(e.right), double(e.top), double(e.bottom)};
  }

  // The property holds one rectangle for each virtual desktop.
  std::optional<WinRect> workArea() {
    uint32_t desk = 0;
    if (!xcb_ewmh_get_current_desktop_reply(
            &ewmh_, xcb_ewmh_get_current_desktop(&ewmh_, screenNbr_), &desk, nullptr)) {
      desk = 0;
    }
    xcb_ewmh_get_workarea_reply_t wa;
    if (!xcb_ewmh_get_workarea_reply(&ewmh_, xcb_ewmh_get_workarea(&ewmh_, screenNbr_), &wa,
                                     nullptr)) {
      return std::nullopt;
    }
    std::optional<WinRect> out;
    if (wa.workarea_len > 0) {
      // Falls back to the first rectangle when the list is shorter than the desktop number:
      // desktop 2 with one entry uses entry 0. The values are copied out because the wipe below
      // frees the memory g refers to.
      const auto& g = wa.workarea[desk < wa.workarea_len ? desk : 0];
      out = WinRect{double(g.x), double(g.y), double(g.width), double(g.height)};
    }
    xcb_ewmh_get_workarea_reply_wipe(&wa);
    return out;
  }

  // Read again on each call, so a window manager that replaces another while the program runs is
  // judged by its own list.
  bool wmSupports(xcb_atom_t atom) {
    xcb_ewmh_get_atoms_reply_t sup;
    if (!xcb_ewmh_get_supported_reply(&ewmh_, xcb_ewmh_get_supported(&ewmh_, screenNbr_), &sup,
                                      nullptr)) {
      return false;
    }
    bool yes = std::find(sup.atoms, sup.atoms + sup.atoms_len, atom) != sup.atoms + sup.atoms_len;
    xcb_ewmh_get_atoms_reply_wipe(&sup);
    return yes;
  }

  // Geometry and state changes of the window (and of the frame the window manager put it in)
  // wake the wait in settle().
  void watch(xcb_window_t win) {
    // Selecting once for a window id is enough, as the selection lasts as long as the window does.
    if (!watched_.insert(win).second) return;
    uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_change_window_attributes(c_, win, XCB_CW_EVENT_MASK, mask);
    auto tree = own(xcb_query_tree_reply(c_, xcb_query_tree(c_, win), nullptr));
    // A parent other than the root is taken as the window manager's frame. When that frame moves,
    // the client's position within it may stay the same, so the frame's own events are needed too.
    if (tree && tree->parent != root_) {
      uint32_t parentMask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
      xcb_change_window_attributes(c_, tree->parent, XCB_CW_EVENT_MASK, parentMask);
    }
    xcb_flush(c_);
  }

  // Waits until `done` holds. The window manager answers a request with events: without any
  // within kFirstMs it is not going to act; once events came, a quiet kQuietMs means it has
  // finished (it may have adjusted or refused the request). With `quiet`, events still coming
  // after `done` holds are waited out too (full screen changes state before geometry). Never
  // longer than kMaxMs.
  void settle(const std::function<bool()>& done, bool quiet = false) {
    constexpr int kFirstMs = 250, kQuietMs = 60, kMaxMs = 1000;
    using std::chrono::milliseconds;
    auto start = Clock::now(), last = start;
    bool seen = false;
    for (;;) {
      bool ok = done();
      // Replies read by done() may have queued events behind them: take those before polling
      // the socket, or the poll would wait for events that already arrived.
      bool any = false;
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
        std::free(ev);
        any = true;
      }
      // On a broken connection no reply or event can arrive any more, so waiting is pointless.
      if (xcb_connection_has_error(c_)) return;
      auto now = Clock::now();
      if (any) {
        seen = true;
        last = now;
      }
      // Without `quiet`, the wait ends as soon as `done` holds. With it, at least one event must
      // have come, followed by kQuietMs of silence; if none ever comes, the kFirstMs limit below
      // ends the wait.
      if (ok && !(quiet && any)) {
        if (!quiet || (seen && now - last >= milliseconds(kQuietMs))) return;
      }
      // Example: with the last event at 300 ms the wait ends at 360 ms; with the last one at 980
      // ms it ends at 1000 ms, not 1040.
      auto until = std::min(start + milliseconds(kMaxMs),
                            seen ? last + milliseconds(kQuietMs) : start + milliseconds(kFirstMs));
      auto left = std::chrono::duration_cast<milliseconds>(until - now).count();
      if (left <= 0) return;
      // Events were just taken, so `done` may hold by now: test it again before sleeping.
      if (any) continue;
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      // A timeout returns 0 and leads to one more test of `done`; an error, including interruption
      // by a signal, ends the wait.
      if (poll(&p, 1, static_cast<int>(left)) < 0) return;
    }
  }

  xcb_connection_t* c_;
  int screenNbr_;
  xcb_ewmh_connection_t ewmh_{};
  bool ok_ = false;
  xcb_window_t root_ = 0;
  // Windows whose events are already selected; entries stay for the life of the object.
  std::set<xcb_window_t> watched_;
};

}  // namespace

// Connects to the display named by the environment and returns null when there is no X server or
// the EWMH setup fails.
std::unique_ptr<WindowService> ksMakeX11Windows() {
  int screenNbr = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNbr);
  if (!c) return nullptr;
  // A failed xcb_connect still returns a connection object, in an error state, and that object has
  // to be released as well.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  auto w = std::make_unique<X11Windows>(c, screenNbr);
  // The connection belongs to w by now, so its destructor closes it on this path.
  if (!w->ok()) return nullptr;
  return w;
}
