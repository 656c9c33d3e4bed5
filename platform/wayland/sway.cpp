#include "platform/wayland/sway.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace {

using json = nlohmann::json;

constexpr uint32_t kRunCommand = 0;
constexpr uint32_t kGetTree = 4;
constexpr char kMagic[] = "i3-ipc";
constexpr int kTimeoutMs = 1000;

bool sendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool recvAll(int fd, char* p, size_t n) {
  while (n > 0) {
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, kTimeoutMs) <= 0) return false;
    ssize_t k = ::recv(fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

WinRect rectOf(const json& r) {
  return {r.value("x", 0.0), r.value("y", 0.0), r.value("width", 0.0), r.value("height", 0.0)};
}

// Every window of the tree (tiled and floating), depth first.
void eachWindow(const json& node, const std::function<void(const json&)>& fn) {
  if (node.contains("pid") && node["pid"].is_number() && node.value("type", "") != "workspace") {
    fn(node);
  }
  for (const char* key : {"nodes", "floating_nodes"}) {
    if (!node.contains(key) || !node[key].is_array()) continue;
    for (const auto& child : node[key]) eachWindow(child, fn);
  }
}

class SwayWindows : public WindowService {
 public:
  explicit SwayWindows(std::string socket) : socket_(std::move(socket)) {}
  bool available() const override { return true; }
  bool trusted() override { return true; }

  int frontmostPid() override {
    int pid = 0;
    withWindows([&](const json& w) {
      if (w.value("focused", false)) pid = w.value("pid", 0);
    });
    return pid;
  }

  uint32_t windowOf(int pid) override {
    uint32_t first = 0, focused = 0;
    withWindows([&](const json& w) {
      if (w.value("pid", 0) != pid) return;
      const auto id = w.value("id", 0u);
      if (!first) first = id;
      if (w.value("focused", false)) focused = id;
    });
    return focused ? focused : first;
  }

  std::optional<std::string> title(uint32_t win) override {
    auto w = window(win);
    if (!w || !(*w)["name"].is_string()) return std::nullopt;
    return (*w)["name"].get<std::string>();
  }

  // The outer frame: the container's rectangle and its title bar above it.
  std::optional<WinRect> frame(uint32_t win) override {
    auto w = window(win);
    if (!w) return std::nullopt;
    WinRect r = rectOf((*w)["rect"]);
    const double deco = w->contains("deco_rect") ? (*w)["deco_rect"].value("height", 0.0) : 0;
    r.y -= deco;
    r.h += deco;
    return r;
  }

  // A tiled window is taken out of the tiling to be placed.
  bool move(uint32_t win, double x, double y) override {
    if (!floating(win)) return false;
    if (!command(criteria(win) + " move absolute position " + std::to_string(std::lround(x)) + " " +
                 std::to_string(std::lround(y)))) {
      return false;
    }
    settle(win, [&](const WinRect& r) { return near(r.x, x) && near(r.y, y); });
    return true;
  }

  bool resizable(uint32_t win) override { return window(win).has_value(); }

  bool resize(uint32_t win, double w, double h) override {
    if (!floating(win)) return false;
    auto before = frame(win);
    if (!before) return false;
    // The size set is the container's, with the title bar on top of it; a window just taken
    // out of the tiling may still change its decoration, so the size is set again when the
    // frame did not come out as asked.
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto node = window(win);
      auto now = frame(win);
      if (!node || !now) return false;
      const double deco = now->h - rectOf((*node)["rect"]).h;
      if (!command(criteria(win) + " resize set width " + std::to_string(std::lround(w)) +
                   " px height " + std::to_string(std::lround(h - deco)) + " px")) {
        return false;
      }
      // The top-left corner stays where it was.
      command(criteria(win) + " move absolute position " + std::to_string(std::lround(before->x)) +
              " " + std::to_string(std::lround(before->y)));
      if (settle(win, [&](const WinRect& r) { return near(r.w, w) && near(r.h, h); })) break;
    }
    return true;
  }

  std::optional<bool> fullScreen(uint32_t win) override {
    auto w = window(win);
    if (!w) return std::nullopt;
    return w->value("fullscreen_mode", 0) != 0;
  }

  bool setFullScreen(uint32_t win, bool on) override {
    return command(criteria(win) + (on ? " fullscreen enable" : " fullscreen disable"));
  }

  // Each output, its visible part the area its workspace gets (bars left out).
  std::vector<WinScreen> screens() override {
    std::vector<WinScreen> out;
    auto t = tree();
    if (!t || !(*t)["nodes"].is_array()) return out;
    for (const auto& o : (*t)["nodes"]) {
      if (o.value("type", "") != "output" || o.value("name", "") == "__i3") continue;
      WinScreen s;
      s.frame = rectOf(o["rect"]);
      s.visible = s.frame;
      if (o["nodes"].is_array() && !o["nodes"].empty()) s.visible = rectOf(o["nodes"][0]["rect"]);
      out.push_back(s);
    }
    return out;
  }

  bool windowAlive(int pid, uint32_t win) override {
    auto w = window(win);
    return w && w->value("pid", 0) == pid;
  }

 private:
  static bool near(double a, double b) { return std::fabs(a - b) <= 1; }
  static std::string criteria(uint32_t win) { return "[con_id=" + std::to_string(win) + "]"; }

  std::optional<json> tree() {
    auto reply = ksSwayRequest(socket_, kGetTree, "");
    if (!reply) return std::nullopt;
    json t = json::parse(*reply, nullptr, false);
    if (t.is_discarded()) return std::nullopt;
    return t;
  }
  void withWindows(const std::function<void(const json&)>& fn) {
    if (auto t = tree()) eachWindow(*t, fn);
  }
  std::optional<json> window(uint32_t win) {
    std::optional<json> found;
    withWindows([&](const json& w) {
      if (w.value("id", 0u) == win) found = w;
    });
    return found;
  }
  // True when every command of the line succeeded.
  bool command(const std::string& line) {
    auto reply = ksSwayRequest(socket_, kRunCommand, line);
    if (!reply) return false;
    json r = json::parse(*reply, nullptr, false);
    if (!r.is_array() || r.empty()) return false;
    for (const auto& each : r) {
      if (!each.value("success", false)) return false;
    }
    return true;
  }
  // Takes a tiled window out of the tiling, first on its own: sized in the same command, the
  // window would be sized as a tiled one still.
  bool floating(uint32_t win) {
    auto w = window(win);
    if (!w) return false;
    if (w->value("type", "") == "floating_con") return true;
    return command(criteria(win) + " floating enable");
  }

  // Waits (up to half a second) until the window's frame satisfies `done`; false when it
  // did not.
  bool settle(uint32_t win, const std::function<bool(const WinRect&)>& done) {
    const uint64_t until = ksMonotonicNs() + 500000000ull;
    while (ksMonotonicNs() < until) {
      auto f = frame(win);
      if (!f) return false;
      if (done(*f)) return true;
      usleep(10000);
    }
    return false;
  }

  std::string socket_;
};

}  // namespace

std::optional<std::string> ksSwayRequest(const std::string& path, uint32_t type,
                                         const std::string& payload) {
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) return std::nullopt;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string msg(kMagic, 6);
    const uint32_t len = static_cast<uint32_t>(payload.size());
    msg.append(reinterpret_cast<const char*>(&len), 4);
    msg.append(reinterpret_cast<const char*>(&type), 4);
    msg += payload;
    char head[14];
    if (sendAll(fd, msg.data(), msg.size()) && recvAll(fd, head, sizeof head) &&
        std::memcmp(head, kMagic, 6) == 0) {
      uint32_t n;
      std::memcpy(&n, head + 6, 4);
      std::string body(n, '\0');
      if (n < (64u << 20) && recvAll(fd, body.data(), n)) out = std::move(body);
    }
  }
  close(fd);
  return out;
}

std::unique_ptr<WindowService> ksMakeSwayWindows() {
  const char* sock = std::getenv("SWAYSOCK");
  if (!sock || !*sock) return nullptr;
  return std::make_unique<SwayWindows>(sock);
}
