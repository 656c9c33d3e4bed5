/*
 * Finds and controls application windows on Hyprland through its request socket. Each request
 * opens a connection, sends one line of text and reads the answer until the compositor closes it;
 * the free functions turn the JSON answers into windows, an active address and screens.
 * HyprlandWindows stores nothing between calls: it fetches the window list anew, finds the window
 * by the low 32 bits of its address and then sends dispatch commands with the full address.
 * Answers that fail or cannot be parsed come out as empty lists, zero or no value, not as
 * exceptions.
 */
#include "platform/wayland/hyprland.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "platform/wayland/settle.h"

namespace {

using json = nlohmann::json;

// Limits the wait for the whole answer, not for each read.
constexpr int kTimeoutMs = 1000;
// An answer that grows past this 64 MiB is given up as a failure, not cut short.
constexpr size_t kMaxAnswer = 64u << 20;

// A missing key, or a node that is no object, gives a shared null value, so callers can test the
// type without checking for presence first. The reference otherwise points into node and lives no
// longer than it.
const json& child(const json& node, const char* key) {
  static const json none;
  if (!node.is_object()) return none;
  auto it = node.find(key);
  return it == node.end() ? none : *it;
}

double at(const json& node, size_t i) {
  if (!node.is_array() || node.size() <= i || !node[i].is_number()) return 0;
  return node[i].get<double>();
}

double num(const json& node, const char* key) {
  const json& v = child(node, key);
  return v.is_number() ? v.get<double>() : 0;
}

// An address as Hyprland writes it ("0x55d0c0e4a2b0"); 0 when it is none.
uint64_t addressOf(const json& node) {
  const json& v = child(node, "address");
  if (!v.is_string()) return 0;
  const std::string& s = v.get_ref<const std::string&>();
  // From 3 to 18 characters means "0x" and 1 to 16 digits, so the value fits 64 bits without
  // overflow.
  if (s.size() < 3 || s.size() > 18 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return 0;
  uint64_t out = 0;
  for (size_t i = 2; i < s.size(); ++i) {
    const char c = s[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return 0;
    // For "0x1f" this gives 1, then 1 * 16 + 15 = 31.
    out = out * 16 + static_cast<uint64_t>(d);
  }
  return out;
}

std::string hex(uint64_t address) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(address));
  return buf;
}

bool sendAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    // One send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed
    // connection into an error here, where SIGPIPE would by default end the process.
    ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Window ids are 32 bits: a window is known by the low half of its address.
uint32_t idOf(uint64_t address) {
  // 0x55d0c0e4a2b0 becomes 0xc0e4a2b0. The upper half cannot be recovered from the id, so commands
  // take the address from the window that window() finds.
  return static_cast<uint32_t>(address & 0xffffffffu);
}

class HyprlandWindows : public WindowService {
 public:
  bool available() const override { return true; }
  bool trusted() override { return true; }

  int frontmostPid() override {
    // The active window and the list come from two requests, so the window may be gone by the
    // second; the result is then 0. So it is when nothing is active, as listed windows never have
    // address 0.
    const uint64_t active = activeAddress();
    for (const auto& w : windows()) {
      if (w.address == active) return w.pid;
    }
    return 0;
  }

  uint32_t windowOf(int pid) override {
    const HyprWindow* best = nullptr;
    // Held in a local because best points into it.
    auto all = windows();
    for (const auto& w : all) {
      if (w.pid != pid) continue;
      // The most recently focused of its windows, else the first listed.
      if (!best ||
          (w.focusOrder >= 0 && (best->focusOrder < 0 || w.focusOrder < best->focusOrder))) {
        best = &w;
      }
    }
    return best ? idOf(best->address) : 0;
  }

  std::optional<std::string> title(uint32_t win) override {
    auto w = window(win);
    return w ? w->title : std::nullopt;
  }

  std::optional<WinRect> frame(uint32_t win) override {
    auto w = window(win);
    if (!w) return std::nullopt;
    return w->rect;
  }

  // A tiled window is made floating to be placed.
  bool move(uint32_t win, double x, double y) override {
    auto w = window(win);
    if (!w || !floating(*w)) return false;
    if (!dispatch("movewindowpixel exact " + std::to_string(std::lround(x)) + " " +
                  std::to_string(std::lround(y)) + ",address:" + hex(w->address))) {
      return false;
    }
    // The outcome is not passed on: true means that Hyprland accepted the command, not that the
    // frame reached the place asked for.
    settle(win, [&](const WinRect& r) { return ksNearPixel(r.x, x) && ksNearPixel(r.y, y); });
    return true;
  }

  bool resizable(uint32_t win) override { return window(win).has_value(); }

  bool resize(uint32_t win, double w, double h) override {
    auto before = window(win);
    if (!before || !floating(*before)) return false;
    if (!dispatch("resizewindowpixel exact " + std::to_string(std::lround(w)) + " " +
                  std::to_string(std::lround(h)) + ",address:" + hex(before->address))) {
      return false;
    }
    settle(win, [&](const WinRect& r) { return ksNearPixel(r.w, w) && ksNearPixel(r.h, h); });
    return true;
  }

  std::optional<bool> fullScreen(uint32_t win) override {
    auto w = window(win);
    if (!w) return std::nullopt;
    return w->fullScreen;
  }

  // Full screen acts on the focused window: the window is focused first.
  bool setFullScreen(uint32_t win, bool on) override {
    auto w = window(win);
    if (!w) return false;
    // The same command serves for both directions, as a toggle, so sending it to a window already
    // in the wanted state would undo that state.
    if (w->fullScreen == on) return true;
    // If focusing fails the second command is not sent, since it would act on whichever window has
    // the focus.
    return dispatch("focuswindow address:" + hex(w->address)) && dispatch("fullscreen 0");
  }

  std::vector<WinScreen> screens() override {
    auto reply = ksHyprlandRequest("j/monitors");
    return reply ? ksHyprlandScreens(*reply) : std::vector<WinScreen>{};
  }

  bool windowAlive(int pid, uint32_t win) override {
    auto w = window(win);
    // The pid is compared as well, because an address freed by a closed window may come back for
    // another program's.
    return w && w->pid == pid;
  }

 private:
  std::vector<HyprWindow> windows() {
    auto reply = ksHyprlandRequest("j/clients");
    return reply ? ksHyprlandWindows(*reply) : std::vector<HyprWindow>{};
  }
  uint64_t activeAddress() {
    auto reply = ksHyprlandRequest("j/activewindow");
    return reply ? ksHyprlandActive(*reply) : 0;
  }
  std::optional<HyprWindow> window(uint32_t win) {
    // 0 stands for no window, as windowOf returns it, and needs no request.
    if (!win) return std::nullopt;
    for (auto& w : windows()) {
      if (idOf(w.address) == win) return w;
    }
    return std::nullopt;
  }
  // Hyprland answers "ok" to a dispatch it carried out.
  static bool dispatch(const std::string& args) {
    auto reply = ksHyprlandRequest("dispatch " + args);
    return reply && *reply == "ok";
  }
  bool floating(const HyprWindow& w) {
    // A window that already floats costs no request; only a tiled one is switched.
    return w.floating || dispatch("setfloating address:" + hex(w.address));
  }
  bool settle(uint32_t win, const std::function<bool(const WinRect&)>& done) {
    return ksSettleFrame([&] { return frame(win); }, done);
  }
};

}  // namespace

std::vector<HyprWindow> ksHyprlandWindows(const std::string& clients) {
  std::vector<HyprWindow> out;
  // With exceptions turned off, malformed text gives a discarded value, which is no array, so the
  // list returned is empty.
  json list = json::parse(clients, nullptr, false);
  if (!list.is_array()) return out;
  for (const auto& c : list) {
    HyprWindow w;
    w.address = addressOf(c);
    // Without an address no command could name the window, so it is left out; other missing fields
    // keep a default or become 0.
    if (!w.address) continue;
    const json& pid = child(c, "pid");
    if (pid.is_number_integer()) w.pid = pid.get<int>();
    const json& title = child(c, "title");
    if (title.is_string()) w.title = title.get<std::string>();
    const json& pos = child(c, "at");
    const json& size = child(c, "size");
    w.rect = {at(pos, 0), at(pos, 1), at(size, 0), at(size, 1)};
    const json& fl = child(c, "floating");
    w.floating = fl.is_boolean() && fl.get<bool>();
    // A flag in older releases, a mode number (0 for none) in newer ones.
    const json& fs = child(c, "fullscreen");
    // So true, 1 and 2 count as full screen, and false, 0 and a missing field do not.
    w.fullScreen = (fs.is_boolean() && fs.get<bool>()) || (fs.is_number() && fs.get<double>() != 0);
    const json& order = child(c, "focusHistoryID");
    if (order.is_number_integer()) w.focusOrder = order.get<int>();
    out.push_back(std::move(w));
  }
  return out;
}

uint64_t ksHyprlandActive(const std::string& active) {
  json w = json::parse(active, nullptr, false);
  // An answer without a window has no address field, and text that does not parse is no object;
  // both give 0.
  return addressOf(w);
}

std::vector<WinScreen> ksHyprlandScreens(const std::string& monitors) {
  std::vector<WinScreen> out;
  json list = json::parse(monitors, nullptr, false);
  if (!list.is_array()) return out;
  for (const auto& m : list) {
    if (!m.is_object()) continue;
    double scale = num(m, "scale");
    // Written as a negation so that NaN is caught too; the scale is a divisor below.
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    WinScreen s;
    // The mode is in pixels and is divided, while the position is used as it comes: 3840x2160 at
    // scale 1.5 gives 2560x1440.
    s.frame = {num(m, "x"), num(m, "y"), num(m, "width") / scale, num(m, "height") / scale};
    // Reserved edges: left, top, right, bottom.
    const json& r = child(m, "reserved");
    const double l = at(r, 0), t = at(r, 1), rt = at(r, 2), b = at(r, 3);
    // A 2560x1440 screen at 0,0 with 30 reserved at the top leaves 2560x1410 starting at 0,30.
    // Reserved edges larger than the screen give a size of 0, not a negative one.
    s.visible = {s.frame.x + l, s.frame.y + t, std::max(0.0, s.frame.w - l - rt),
                 std::max(0.0, s.frame.h - t - b)};
    out.push_back(s);
  }
  return out;
}

std::string ksHyprlandSocket() {
  const char* sig = std::getenv("HYPRLAND_INSTANCE_SIGNATURE");
  // The signature becomes a single directory name in the path, so one with a slash is refused.
  if (!sig || !*sig || std::strchr(sig, '/')) return "";
  const std::string tail = "/hypr/" + std::string(sig) + "/.socket.sock";
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    std::string path = run + tail;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return path;
  }
  // Releases before 0.40 kept it under /tmp.
  return "/tmp" + tail;
}

std::optional<std::string> ksHyprlandRequest(const std::string& request) {
  const std::string path = ksHyprlandSocket();
  sockaddr_un addr{};
  // A path as long as the field is refused as well, which leaves room for the final zero that the
  // cleared struct provides.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return std::nullopt;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && sendAll(fd, request)) {
    // The answer ends where Hyprland closes the connection.
    std::string answer;
    const uint64_t until = ksMonotonicNs() + static_cast<uint64_t>(kTimeoutMs) * 1000000ull;
    bool ended = false;
    while (!ended && answer.size() <= kMaxAnswer) {
      const uint64_t now = ksMonotonicNs();
      if (now >= until) break;
      pollfd p{fd, POLLIN, 0};
      // The division rounds down, so 1 is added: with 400000 ns left, poll waits 1 ms instead of
      // returning at once with nothing.
      if (poll(&p, 1, static_cast<int>((until - now) / 1000000 + 1)) <= 0) break;
      char buf[65536];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n < 0) break;
      if (n == 0) ended = true;
      answer.append(buf, static_cast<size_t>(n));
    }
    // Only an answer read to its end is returned; after a timeout, an error or the size limit the
    // partial text is dropped.
    if (ended) out = std::move(answer);
  }
  close(fd);
  return out;
}

std::unique_ptr<WindowService> ksMakeHyprlandWindows() {
  // Tests only that the environment names a Hyprland instance. No connection is tried, so the
  // service can exist while its requests fail.
  if (ksHyprlandSocket().empty()) return nullptr;
  return std::make_unique<HyprlandWindows>();
}
