// Measures the launcher from the outside, as a user sees it on an X server: an X client that
// presses the keys (XTest), watches the panel window's map and its redraws (DAMAGE) and reads
// its pixels back. Run by scripts/bench-desktop on a private Xvfb with a window manager.
//
//   ks_desktop_probe --kestrun PATH --apps DIR [--runs N] [--long-wait S] [--rofi]
//
// DIR is the generated applications folder (a catalog change adds an entry there). Prints one
// line per figure: name, min, median, max (milliseconds, or MB for memory).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct X {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  uint8_t damageEvent = 0;
  std::map<std::string, xcb_atom_t> atoms;

  xcb_atom_t atom(const std::string& n) {
    auto it = atoms.find(n);
    if (it != atoms.end()) return it->second;
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, n.size(), n.c_str()), nullptr);
    xcb_atom_t a = r ? r->atom : 0;
    free(r);
    return atoms[n] = a;
  }

  std::string prop(xcb_window_t w, xcb_atom_t p, xcb_atom_t type) {
    auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, p, type, 0, 1024), nullptr);
    std::string out;
    if (r)
      out.assign(static_cast<const char*>(xcb_get_property_value(r)),
                 xcb_get_property_value_length(r));
    free(r);
    return out;
  }

  // Top-level windows whose WM_NAME is `name` (searching two levels for reparenting managers).
  std::vector<xcb_window_t> find(const std::string& name, xcb_window_t under = 0, int depth = 0) {
    std::vector<xcb_window_t> out;
    if (!under) under = root;
    auto* t = xcb_query_tree_reply(c, xcb_query_tree(c, under), nullptr);
    if (!t) return out;
    xcb_window_t* kids = xcb_query_tree_children(t);
    int n = xcb_query_tree_children_length(t);
    for (int i = 0; i < n; ++i) {
      // kestrun also has a 1 × 1 input-only window of that name for selections.
      if (prop(kids[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING) == name) {
        auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, kids[i]), nullptr);
        if (g && g->width > 100) out.push_back(kids[i]);
        free(g);
      }
      if (depth < 1) {
        auto sub = find(name, kids[i], depth + 1);
        out.insert(out.end(), sub.begin(), sub.end());
      }
    }
    free(t);
    return out;
  }

  uint8_t keycode(uint32_t keysym) {
    const xcb_setup_t* s = xcb_get_setup(c);
    auto* r = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, s->min_keycode, s->max_keycode - s->min_keycode + 1),
        nullptr);
    uint8_t found = 0;
    if (r) {
      const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
      int per = r->keysyms_per_keycode;
      for (int k = s->min_keycode; k <= s->max_keycode && !found; ++k) {
        for (int i = 0; i < per; ++i) {
          if (syms[(k - s->min_keycode) * per + i] == keysym) {
            found = static_cast<uint8_t>(k);
            break;
          }
        }
      }
    }
    free(r);
    return found;
  }

  void key(std::vector<uint8_t> codes) {
    for (uint8_t k : codes)
      xcb_test_fake_input(c, XCB_KEY_PRESS, k, XCB_CURRENT_TIME, root, 0, 0, 0);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
      xcb_test_fake_input(c, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, root, 0, 0, 0);
    }
    xcb_flush(c);
  }

  std::vector<uint32_t> pixels(xcb_window_t w, int width, int height) {
    auto* img = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), ~0u),
        nullptr);
    std::vector<uint32_t> out;
    if (img) {
      auto* d = reinterpret_cast<const uint32_t*>(xcb_get_image_data(img));
      out.assign(d, d + xcb_get_image_data_length(img) / 4);
    }
    free(img);
    return out;
  }

  bool viewable(xcb_window_t w) {
    auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    bool v = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    return v;
  }

  // Handles events until `stop` says so or the deadline passes; false on timeout.
  bool until(const std::function<bool(xcb_generic_event_t*)>& stop, double timeoutMs) {
    auto end = Clock::now() + std::chrono::microseconds(static_cast<int64_t>(timeoutMs * 1000));
    while (Clock::now() < end) {
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
        bool done = stop(ev);
        free(ev);
        if (done) return true;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }
};

// Pixels that differ (colour bits, opaque parts), ignoring the blinking caret's columns.
long differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return 1 << 30;
  long n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if ((a[i] & 0xffffff) != (b[i] & 0xffffff)) ++n;
  }
  return n;
}

struct Stats {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  void print(const char* name, const char* unit) {
    if (v.empty()) {
      std::printf("%-38s  (no samples)\n", name);
      return;
    }
    std::sort(v.begin(), v.end());
    double med = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    std::printf("%-38s  min %8.2f  median %8.2f  max %8.2f %s  (n=%zu)\n", name, v.front(), med,
                v.back(), unit, v.size());
    std::fflush(stdout);
  }
};

double rssMB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> a;
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, a[0], nullptr, nullptr, a.data(), environ) != 0) return -1;
  return pid;
}

struct Probe {
  X x;
  std::string kestrun, apps;
  int runs = 15;
  double longWait = 31;
  uint8_t ctrl = 0, alt = 0, kKey = 0, esc = 0, aKey = 0, bKey = 0;
  xcb_window_t win = 0;
  int w = 0, h = 0;
  xcb_damage_damage_t damage = 0;
  pid_t pid = -1;
  int added = 0;

  void hotkey() { x.key({ctrl, alt, kKey}); }

  // Waits until another client (kestrun) grabs the hotkey: our own grab is refused then.
  bool waitGrabbed(Clock::time_point t0) {
    while (ms(t0, Clock::now()) < 10000) {
      auto* err = xcb_request_check(
          x.c, xcb_grab_key_checked(x.c, 0, x.root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, kKey,
                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
      if (err) {
        free(err);
        return true;
      }
      xcb_ungrab_key(x.c, kKey, x.root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
      xcb_flush(x.c);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
  }

  // Process start → the first hotkey press shows a drawn panel.
  std::optional<double> startUsable(Clock::time_point t0, xcb_window_t old) {
    if (!waitGrabbed(t0)) return std::nullopt;
    hotkey();
    // The window may be created while the first turn runs.
    xcb_window_t found = 0;
    while (!found && ms(t0, Clock::now()) < 10000) {
      for (auto f : x.find("kestrun")) {
        if (f != old) found = f;
      }
      if (!found) std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    if (!found) return std::nullopt;
    watch(found);
    if (!x.viewable(win) && !x.until([&](xcb_generic_event_t* ev) { return isMap(ev); }, 5000)) {
      return std::nullopt;
    }
    return drawnAfter(t0);
  }

  void watch(xcb_window_t wnd) {
    if (damage) xcb_damage_destroy(x.c, damage);
    win = wnd;
    uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(x.c, win, XCB_CW_EVENT_MASK, &mask);
    auto* g = xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, win), nullptr);
    w = g ? g->width : 0;
    h = g ? g->height : 0;
    free(g);
    damage = xcb_generate_id(x.c);
    xcb_damage_create(x.c, damage, win, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    xcb_flush(x.c);
  }

  bool isMap(xcb_generic_event_t* ev) {
    return (ev->response_type & 0x7f) == XCB_MAP_NOTIFY &&
           reinterpret_cast<xcb_map_notify_event_t*>(ev)->window == win;
  }
  bool isUnmap(xcb_generic_event_t* ev) {
    return (ev->response_type & 0x7f) == XCB_UNMAP_NOTIFY &&
           reinterpret_cast<xcb_unmap_notify_event_t*>(ev)->window == win;
  }
  bool isDamage(xcb_generic_event_t* ev) {
    if ((ev->response_type & 0x7f) != x.damageEvent + XCB_DAMAGE_NOTIFY) return false;
    xcb_damage_subtract(x.c, damage, XCB_NONE, XCB_NONE);
    xcb_flush(x.c);
    return true;
  }

  // The time from `t0` to the first image of the mapped window that equals the one it
  // settles on (read every damage, and once right after the map).
  std::optional<double> drawnAfter(Clock::time_point t0) {
    struct Shot {
      Clock::time_point at;
      std::vector<uint32_t> px;
    };
    std::vector<Shot> shots;
    shots.push_back({Clock::now(), x.pixels(win, w, h)});
    auto settleEnd = Clock::now() + std::chrono::milliseconds(400);
    while (Clock::now() < settleEnd) {
      x.until(
          [&](xcb_generic_event_t* ev) {
            if (isDamage(ev)) shots.push_back({Clock::now(), x.pixels(win, w, h)});
            return false;
          },
          5);
    }
    auto last = x.pixels(win, w, h);
    for (auto& s : shots) {
      if (differing(s.px, last) < 200) return ms(t0, s.at);
    }
    return std::nullopt;
  }

  // Hotkey → mapped → drawn. The window is looked up and watched again first: a renewed
  // process has a window of its own, often with the same id as the one before (a new
  // connection of the same client gets the same id range), which our watch did not outlive.
  std::optional<double> show() {
    auto f = x.find("kestrun");
    if (f.empty()) return std::nullopt;
    watch(f.front());
    if (x.viewable(win)) hide();
    xcb_damage_subtract(x.c, damage, XCB_NONE, XCB_NONE);
    auto t0 = Clock::now();
    hotkey();
    if (!x.until([&](xcb_generic_event_t* ev) { return isMap(ev); }, 5000)) return std::nullopt;
    return drawnAfter(t0);
  }

  bool hide() {
    if (!x.viewable(win)) return true;
    hotkey();
    return x.until([&](xcb_generic_event_t* ev) { return isUnmap(ev); }, 5000);
  }

  // A key typed into the shown panel → its redraw.
  std::optional<double> type(uint8_t k) {
    // Let earlier redraws (caret) pass first.
    x.until([&](xcb_generic_event_t* ev) { return isDamage(ev) && false; }, 30);
    auto t0 = Clock::now();
    x.key({k});
    std::optional<double> out;
    x.until(
        [&](xcb_generic_event_t* ev) {
          if (isDamage(ev)) {
            out = ms(t0, Clock::now());
            return true;
          }
          return false;
        },
        2000);
    return out;
  }

  void addEntry() {
    std::string path = apps + "/zz-probe-" + std::to_string(++added) + ".desktop";
    std::ofstream(path) << "[Desktop Entry]\nType=Application\nName=Probe Added " << added
                        << "\nExec=/bin/true\n";
  }

  int main() {
    x.c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x.c)) {
      std::fprintf(stderr, "probe: no display\n");
      return 1;
    }
    x.root = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data->root;
    auto* dq = xcb_damage_query_version_reply(x.c, xcb_damage_query_version(x.c, 1, 1), nullptr);
    free(dq);
    x.damageEvent = xcb_get_extension_data(x.c, &xcb_damage_id)->first_event;
    ctrl = x.keycode(0xffe3);
    alt = x.keycode(0xffe9);
    kKey = x.keycode('k');
    esc = x.keycode(0xff1b);
    aKey = x.keycode('a');
    bKey = x.keycode('e');

    // Start → usable: the hotkey pressed every few milliseconds until a drawn panel shows.
    Stats start, rssIdle, rssShown, shortHide, longHide, firstKey, laterKey;
    auto t0 = Clock::now();
    pid = spawn({kestrun});
    if (auto u = startUsable(t0, 0)) {
      start.add(*u);
    } else {
      std::fprintf(stderr, "probe: the panel did not show\n");
      return 1;
    }
    hide();

    for (int i = 0; i < runs; ++i) {
      // A short hide: shown again within the renewal delay.
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      if (auto d = show()) shortHide.add(*d);
      rssShown.add(rssMB(pid));
      for (int k = 0; k < 4; ++k) {
        if (auto d = type(k % 2 ? aKey : bKey)) laterKey.add(*d);
      }
      hide();
    }
    for (int i = 0; i < runs; ++i) {
      // A long hide, with the catalog changed meanwhile: the process has renewed itself.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      addEntry();
      std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(longWait * 1000)));
      rssIdle.add(rssMB(pid));
      if (auto d = show()) longHide.add(*d);
      if (auto d = type(aKey)) firstKey.add(*d);
      hide();
      // Start → usable after a renewal.
      auto s0 = Clock::now();
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      s0 = Clock::now();
      pid = spawn({kestrun});
      // The new process's window may have the old one's id: any panel window counts.
      auto u = startUsable(s0, 0);
      if (u) start.add(*u);
      hide();
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);

    shortHide.print("hotkey → drawn, short hide", "ms");
    longHide.print("hotkey → drawn, long hide + new entry", "ms");
    firstKey.print("first keystroke → redrawn", "ms");
    laterKey.print("later keystroke → redrawn", "ms");
    start.print("process start → usable panel", "ms");
    rssIdle.print("VmRSS hidden (idle)", "MB");
    rssShown.print("VmRSS shown", "MB");
    return 0;
  }
};

// rofi's whole cold start to a drawn window, for scale.
void rofi(int runs) {
  X x;
  x.c = xcb_connect(nullptr, nullptr);
  x.root = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data->root;
  Stats st;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    pid_t p = spawn({"rofi", "-show", "drun"});
    xcb_window_t w = 0;
    while (!w && ms(t0, Clock::now()) < 10000) {
      auto f = x.find("rofi");
      for (auto c : f) {
        if (x.viewable(c)) w = c;
      }
      if (!w) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (w) {
      auto* g = xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, w), nullptr);
      int ww = g ? g->width : 0, hh = g ? g->height : 0;
      free(g);
      std::vector<std::pair<Clock::time_point, std::vector<uint32_t>>> shots;
      auto end = Clock::now() + std::chrono::milliseconds(600);
      while (Clock::now() < end) {
        shots.push_back({Clock::now(), x.pixels(w, ww, hh)});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      auto last = x.pixels(w, ww, hh);
      for (auto& s : shots) {
        if (differing(s.second, last) < 200) {
          st.add(ms(t0, s.first));
          break;
        }
      }
    }
    kill(p, SIGTERM);
    waitpid(p, nullptr, 0);
  }
  st.print("rofi -show drun: start → drawn", "ms");
}

}  // namespace

int main(int argc, char** argv) {
  Probe p;
  bool withRofi = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--kestrun") {
      p.kestrun = next();
    } else if (a == "--apps") {
      p.apps = next();
    } else if (a == "--runs") {
      p.runs = std::atoi(next().c_str());
    } else if (a == "--long-wait") {
      p.longWait = std::atof(next().c_str());
    } else if (a == "--rofi") {
      withRofi = true;
    } else {
      std::fprintf(stderr,
                   "usage: ks_desktop_probe --kestrun PATH --apps DIR [--runs N] "
                   "[--long-wait S] [--rofi]\n");
      return 2;
    }
  }
  if (p.kestrun.empty() || p.apps.empty()) return 2;
  int rc = p.main();
  if (withRofi) rofi(p.runs);
  return rc;
}
