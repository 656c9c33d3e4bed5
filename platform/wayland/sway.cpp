/*
 * Finds and arranges windows under Sway by speaking the i3 IPC protocol on its Unix socket.
 * Queries fetch the layout tree, parse it and flatten it into a list of windows or screens, and
 * changes go out as text commands addressed by container id. Nothing is cached: each request opens
 * a new connection, so answers reflect the tree at that moment. Placing and sizing first make the
 * window floating, then send the command, then read the frame until it fits or time runs out.
 */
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
#include "platform/wayland/settle.h"

namespace {

using json = nlohmann::json;

constexpr uint32_t kRunCommand = 0;
constexpr uint32_t kGetTree = 4;
constexpr char kMagic[] = "i3-ipc";
constexpr int kTimeoutMs = 1000;

bool sendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    // One send may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return instead of a SIGPIPE that would end the process.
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
    // The timeout starts anew for each chunk, so it limits the silence between chunks, not the
    // whole reply.
    if (poll(&pf, 1, kTimeoutMs) <= 0) return false;
    ssize_t k = ::recv(fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

double num(const json& node, const char* key) {
  if (!node.is_object()) return 0;
  auto it = node.find(key);
  return it != node.end() && it->is_number() ? it->get<double>() : 0;
}

bool flag(const json& node, const char* key) {
  if (!node.is_object()) return false;
  auto it = node.find(key);
  return it != node.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> text(const json& node, const char* key) {
  if (!node.is_object()) return std::nullopt;
  auto it = node.find(key);
  if (it == node.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Returns a reference into `node`, or to a shared null value, so lookups can be chained without
// checks: a missing key ends in 0, false or nullopt. `node` must outlive the result.
const json& child(const json& node, const char* key) {
  static const json none;
  if (!node.is_object()) return none;
  auto it = node.find(key);
  return it == node.end() ? none : *it;
}

WinRect rectOf(const json& r) {
  return {num(r, "x"), num(r, "y"), num(r, "width"), num(r, "height")};
}

// Every window of the tree (tiled and floating), depth first; the depth is bounded, as the
// tree comes from another process.
void eachWindow(const json& node, std::vector<SwayWindow>& out, int depth = 0) {
  if (!node.is_object() || depth > 64) return;
  const std::string type = text(node, "type").value_or("");
  // What has a process id is taken as a window; plain containers lack one and are only walked
  // through for their children.
  if (child(node, "pid").is_number() && type != "workspace" && type != "output") {
    SwayWindow w;
    const double id = num(node, "id");
    // Range-checked before the cast, as converting a double that does not fit is undefined. An id
    // out of range becomes 0 and the window is left out; an unusable pid becomes 0 but the window
    // is kept.
    w.id = id > 0 && id < 4294967296.0 ? static_cast<uint32_t>(id) : 0;
    const double pid = num(node, "pid");
    w.pid = pid > 0 && pid < 2147483648.0 ? static_cast<int>(pid) : 0;
    w.title = text(node, "name");
    w.rect = rectOf(child(node, "rect"));
    w.deco = num(child(node, "deco_rect"), "height");
    w.focused = flag(node, "focused");
    w.floating = type == "floating_con";
    w.fullScreen = num(node, "fullscreen_mode") != 0;
    if (w.id) out.push_back(std::move(w));
  }
  for (const char* key : {"nodes", "floating_nodes"}) {
    const json& list = child(node, key);
    if (!list.is_array()) continue;
    for (const auto& c : list) eachWindow(c, out, depth + 1);
  }
}

class SwayWindows : public WindowService {
 public:
  explicit SwayWindows(std::string socket) : socket_(std::move(socket)) {}
  bool available() const override { return true; }
  bool trusted() override { return true; }

  int frontmostPid() override {
    for (const auto& w : windows()) {
      if (w.focused) return w.pid;
    }
    return 0;
  }

  // The focused window of the process wins, otherwise the first in tree order: with windows 5 and
  // 9, focus on 9 gives 9, and focus elsewhere gives 5. 0 means none.
  uint32_t windowOf(int pid) override {
    uint32_t first = 0;
    for (const auto& w : windows()) {
      if (w.pid != pid) continue;
      if (w.focused) return w.id;
      if (!first) first = w.id;
    }
    return first;
  }

  std::optional<std::string> title(uint32_t win) override {
    auto w = window(win);
    return w ? w->title : std::nullopt;
  }

  // The outer frame: the container's rectangle and its title bar above it.
  std::optional<WinRect> frame(uint32_t win) override {
    auto w = window(win);
    if (!w) return std::nullopt;
    return outer(*w);
  }

  // A tiled window is taken out of the tiling to be placed.
  bool move(uint32_t win, double x, double y) override {
    if (!floating(win)) return false;
    if (!command(criteria(win) + " move absolute position " + std::to_string(std::lround(x)) + " " +
                 std::to_string(std::lround(y)))) {
      return false;
    }
    // The result is not used: Sway accepted the command, so the move counts as done. The wait is
    // there so that a frame read next is likely to show the new place.
    settle(win, [&](const WinRect& r) { return ksNearPixel(r.x, x) && ksNearPixel(r.y, y); });
    return true;
  }

  bool resizable(uint32_t win) override { return window(win).has_value(); }

  bool resize(uint32_t win, double w, double h) override {
    if (!floating(win)) return false;
    // Read after the window has left the tiling, since that step may itself change the position to
    // be kept.
    auto before = frame(win);
    if (!before) return false;
    // The size set is the container's, with the title bar on top of it; a window just taken
    // out of the tiling may still change its decoration, so the size is set again when the
    // frame did not come out as asked.
    for (int attempt = 0; attempt < 3; ++attempt) {
      // Read anew in each round because the title bar may have changed. For h = 600 and a bar of
      // 24 the container is set to 576; if the bar then turns out to be 30, the frame is 606 and
      // the next round sets 570.
      auto now = window(win);
      if (!now) return false;
      if (!command(criteria(win) + " resize set width " + std::to_string(std::lround(w)) +
                   " px height " + std::to_string(std::lround(h - now->deco)) + " px")) {
        return false;
      }
      // The top-left corner stays where it was.
      command(criteria(win) + " move absolute position " + std::to_string(std::lround(before->x)) +
              " " + std::to_string(std::lround(before->y)));
      if (settle(win, [&](const WinRect& r) { return ksNearPixel(r.w, w) && ksNearPixel(r.h, h); }))
        break;
    }
    // Also reached when three rounds did not give the size asked for, as a window may insist on
    // its own limits; false means the window was gone or a command failed.
    return true;
  }

  std::optional<bool> fullScreen(uint32_t win) override {
    auto w = window(win);
    if (!w) return std::nullopt;
    return w->fullScreen;
  }

  bool setFullScreen(uint32_t win, bool on) override {
    return command(criteria(win) + (on ? " fullscreen enable" : " fullscreen disable"));
  }

  std::vector<WinScreen> screens() override {
    auto reply = ksSwayRequest(socket_, kGetTree, "");
    return reply ? ksSwayScreens(*reply) : std::vector<WinScreen>{};
  }

  bool windowAlive(int pid, uint32_t win) override {
    auto w = window(win);
    // The process is compared too, so an id that now belongs to another process counts as gone.
    return w && w->pid == pid;
  }

 private:
  static std::string criteria(uint32_t win) { return "[con_id=" + std::to_string(win) + "]"; }
  static WinRect outer(const SwayWindow& w) {
    // The bar sits above the container: y = 124, height 576 and a bar of 24 give a frame at y =
    // 100 with height 600.
    return {w.rect.x, w.rect.y - w.deco, w.rect.w, w.rect.h + w.deco};
  }

  std::vector<SwayWindow> windows() {
    auto reply = ksSwayRequest(socket_, kGetTree, "");
    return reply ? ksSwayWindows(*reply) : std::vector<SwayWindow>{};
  }
  std::optional<SwayWindow> window(uint32_t win) {
    for (auto& w : windows()) {
      if (w.id == win) return w;
    }
    return std::nullopt;
  }
  // True when every command of the line succeeded.
  bool command(const std::string& line) {
    auto reply = ksSwayRequest(socket_, kRunCommand, line);
    if (!reply) return false;
    // Parsing without exceptions: a malformed reply gives a discarded value, which is no array and
    // so counts as failure.
    json r = json::parse(*reply, nullptr, false);
    if (!r.is_array() || r.empty()) return false;
    for (const auto& each : r) {
      if (!flag(each, "success")) return false;
    }
    return true;
  }
  // Takes a tiled window out of the tiling, first on its own: sized in the same command, the
  // window would be sized as a tiled one still.
  bool floating(uint32_t win) {
    auto w = window(win);
    if (!w) return false;
    return w->floating || command(criteria(win) + " floating enable");
  }
  // Waits (up to half a second) until the window's frame satisfies `done`; false when it
  // did not.
  bool settle(uint32_t win, const std::function<bool(const WinRect&)>& done) {
    // A window that disappears ends the wait at once, because frame() then gives nothing.
    return ksSettleFrame([&] { return frame(win); }, done);
  }

  std::string socket_;
};

}  // namespace

// One exchange on a fresh connection. Each message starts with 14 bytes, the 6 of the magic, then
// payload length and type as 4-byte integers in the machine's byte order. A failure at any step
// gives nullopt, and the socket is closed in either case.
std::optional<std::string> ksSwayRequest(const std::string& path, uint32_t type,
                                         const std::string& payload) {
  sockaddr_un addr{};
  // The path must be shorter than sun_path, so that the zeroed structure still ends it with a null
  // byte.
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
      // Copied out because the length sits at offset 6, which is not aligned for a 32-bit read.
      std::memcpy(&n, head + 6, 4);
      std::string body(n, '\0');
      if (n < (64u << 20) && recvAll(fd, body.data(), n)) out = std::move(body);
    }
  }
  close(fd);
  return out;
}

std::vector<SwayWindow> ksSwayWindows(const std::string& tree) {
  std::vector<SwayWindow> out;
  json t = json::parse(tree, nullptr, false);
  if (!t.is_discarded()) eachWindow(t, out);
  return out;
}

std::vector<WinScreen> ksSwayScreens(const std::string& tree) {
  std::vector<WinScreen> out;
  json t = json::parse(tree, nullptr, false);
  if (t.is_discarded()) return out;
  const json& outputs = child(t, "nodes");
  if (!outputs.is_array()) return out;
  for (const auto& o : outputs) {
    // "__i3" is the tree's internal output that holds the scratchpad, not a real screen.
    if (text(o, "type") != "output" || text(o, "name") == "__i3") continue;
    WinScreen s;
    s.frame = rectOf(child(o, "rect"));
    s.visible = s.frame;
    const json& spaces = child(o, "nodes");
    // A workspace's rectangle leaves out the room taken by bars: on a 1920x1080 output with a bar
    // of 30 on top, the visible part starts at y = 30 and is 1050 high. Without a workspace it
    // stays the full frame.
    if (spaces.is_array() && !spaces.empty()) s.visible = rectOf(child(spaces[0], "rect"));
    out.push_back(s);
  }
  return out;
}

std::unique_ptr<WindowService> ksMakeSwayWindows() {
  const char* sock = std::getenv("SWAYSOCK");
  // An unset or empty variable means there is no Sway to talk to. The socket is not tried here; a
  // dead one shows up as empty answers later.
  if (!sock || !*sock) return nullptr;
  return std::make_unique<SwayWindows>(sock);
}
