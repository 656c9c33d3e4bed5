// Window control on Hyprland: its JSON answers read, and a stand-in request socket (a Unix
// socket of the test's own answering as Hyprland does) driven by the window service.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/fixture.h"
#include "harness/sandbox.h"
#include "platform/wayland/hyprland.h"

namespace {

// Checks Hyprland window control at two levels: the JSON readers are fed literal answers, and the
// whole window service runs against FakeHyprland, a socket server on a thread of its own. The
// service finds that socket through XDG_RUNTIME_DIR and HYPRLAND_INSTANCE_SIGNATURE, so the socket
// test sets both before making the service. The server logs each request and answers it under one
// mutex, which lets the test thread read the log while it runs. Dispatches change the server's
// client model, so a later frame read shows their effect.
constexpr const char* kClients = R"([
  {"address": "0x55d0c0e4a2b0", "at": [10, 40], "size": [800, 600], "floating": false,
   "title": "shell", "pid": 4242, "fullscreen": 0, "focusHistoryID": 1},
  {"address": "0x55d0c0e4b000", "at": [820, 40], "size": [450, 600], "floating": true,
   "title": "notes", "pid": 4242, "fullscreen": false, "focusHistoryID": 0},
  {"address": "0x7f0000000001", "at": [0, 0], "size": [1280, 800], "floating": false,
   "title": "video", "pid": 99, "fullscreen": 2, "focusHistoryID": 2}])";

TEST(Hyprland, ClientsActiveWindowAndMonitorsAreRead) {
  auto w = ksHyprlandWindows(kClients);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].address, 0x55d0c0e4a2b0u);
  EXPECT_EQ(w[0].pid, 4242);
  EXPECT_EQ(w[0].title, "shell");
  EXPECT_EQ(w[0].rect, (WinRect{10, 40, 800, 600}));
  EXPECT_FALSE(w[0].floating);
  EXPECT_FALSE(w[0].fullScreen);
  EXPECT_TRUE(w[1].floating);
  EXPECT_EQ(w[1].focusOrder, 0);
  EXPECT_TRUE(w[2].fullScreen);  // a mode number in newer releases
  EXPECT_EQ(ksHyprlandActive(R"({"address": "0x55d0c0e4b000", "pid": 4242})"), 0x55d0c0e4b000u);
  EXPECT_EQ(ksHyprlandActive("{}"), 0u);  // no window has the focus
  auto screens = ksHyprlandScreens(R"([
    {"x": 0, "y": 0, "width": 2560, "height": 1440, "scale": 2, "reserved": [0, 30, 0, 0]},
    {"x": 1280, "y": 0, "width": 1920, "height": 1080, "scale": 1}])");
  ASSERT_EQ(screens.size(), 2u);
  // The mode's pixels are divided by the scale: 2560 / 2 = 1280 and 1440 / 2 = 720. The second
  // monitor's x of 1280 is the first one's width after that division.
  EXPECT_EQ(screens[0].frame, (WinRect{0, 0, 1280, 720}));
  // The reserved 30 is not divided by the scale: the top moves down by 30 and the height is 720 -
  // 30 = 690.
  EXPECT_EQ(screens[0].visible, (WinRect{0, 30, 1280, 690}));
  EXPECT_EQ(screens[1].frame, (WinRect{1280, 0, 1920, 1080}));
  EXPECT_EQ(screens[1].visible, screens[1].frame);
}

// Answers come from another process: odd fields count as missing, nothing throws.
TEST(Hyprland, OddAnswersGiveWhatTheyCan) {
  // An entry counts when its address is a nonzero hexadecimal number, written with 0x, that fits
  // 64 bits; wrong types in the other fields do not drop it. The last text holds three entries, of
  // which 5 and null are no objects, so one window is left.
  struct Case {
    const char* text;
    size_t windows;
  } cases[] = {
      {"", 0},
      {"unknown request", 0},
      {"{}", 0},
      {R"([{"pid": 3}])", 0},                     // no address
      {R"([{"address": "55d0", "pid": 3}])", 0},  // not written as 0x…
      {R"([{"address": "0xZZ", "pid": 3}])", 0},
      {R"([{"address": "0x0", "pid": 3}])", 0},
      {R"([{"address": "0x11112222333344445", "pid": 3}])", 0},  // longer than 64 bits
      {R"([{"address": "0x1", "pid": "3", "at": "here", "size": [1], "title": 7,
            "floating": "yes", "fullscreen": null}, 5, null])",
       1},
  };
  for (const auto& c : cases) {
    std::vector<HyprWindow> got;
    EXPECT_NO_THROW(got = ksHyprlandWindows(c.text)) << c.text;
    EXPECT_EQ(got.size(), c.windows) << c.text;
    EXPECT_NO_THROW(ksHyprlandActive(c.text)) << c.text;
    EXPECT_NO_THROW(ksHyprlandScreens(c.text)) << c.text;
  }
  // Index 8 is the last row of the table; a row put in before it has to move this index too.
  auto odd = ksHyprlandWindows(cases[8].text);
  ASSERT_EQ(odd.size(), 1u);
  // A number inside a string is not converted: "3" leaves the pid at 0.
  EXPECT_EQ(odd[0].pid, 0);
  EXPECT_EQ(odd[0].title, std::nullopt);
  // "here" is no array, so the position stays 0, 0; the one-element size gives the width 1 and
  // leaves the height 0.
  EXPECT_EQ(odd[0].rect, (WinRect{0, 0, 1, 0}));
  EXPECT_FALSE(odd[0].floating);
  // A scale of nothing or zero counts as one; reserved edges never make a negative size.
  auto s = ksHyprlandScreens(R"([{"width": 100, "height": 50, "scale": 0,
                                  "reserved": [80, 40, 80, 40]}])");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].frame, (WinRect{0, 0, 100, 50}));
  // 100 - 80 - 80 would be -60 and 50 - 40 - 40 would be -30; both are held at 0.
  EXPECT_EQ(s[0].visible.w, 0);
  EXPECT_EQ(s[0].visible.h, 0);
}

// The stand-in: one request per connection, answered and closed, as Hyprland does. It keeps a
// small model of the clients, changed by the dispatches it understands.
class FakeHyprland {
 public:
  // Binds and listens before the thread starts, so once ok() is true a client can connect even if
  // serve() has not reached its accept yet. The socket's folder must already exist, or bind fails
  // and no thread is started.
  explicit FakeHyprland(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 8) == 0;
    if (ok_) thread_ = std::thread([this] { serve(); });
  }
  // The order matters: stop_ is set first, shutdown then wakes the thread blocked in accept4, and
  // the descriptor is closed after the join, so its number cannot be reused while serve() still
  // holds it.
  ~FakeHyprland() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  bool ok() const { return ok_; }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> l(m_);
    return requests_;
  }

 private:
  struct Client {
    std::string address;
    int x, y, w, h;
    bool floating;
  };
  // Geometry and floating come from the model; pid, title and the rest are fixed. Called from
  // answer(), with m_ already held by serve().
  std::string clientsJson() {
    std::string out = "[";
    for (const auto& c : clients_) {
      if (out.size() > 1) out += ",";
      out += R"({"address": ")" + c.address + R"(", "pid": 4242, "title": "shell", "at": [)" +
             std::to_string(c.x) + ", " + std::to_string(c.y) + R"(], "size": [)" +
             std::to_string(c.w) + ", " + std::to_string(c.h) + R"(], "floating": )" +
             (c.floating ? "true" : "false") + R"(, "fullscreen": 0, "focusHistoryID": 0})";
    }
    return out + "]";
  }
  // Queries match as whole strings. Dispatches must name the one client's address; another
  // address, or a move or resize while the client is tiled, falls through to "Invalid dispatcher".
  std::string answer(const std::string& req) {
    if (req == "j/clients") return clientsJson();
    if (req == "j/activewindow") return R"({"address": "0x55d0c0e4a2b0", "pid": 4242})";
    if (req == "j/monitors") {
      return R"([{"x": 0, "y": 0, "width": 1280, "height": 800, "scale": 1,
                  "reserved": [0, 30, 0, 0]}])";
    }
    Client& c = clients_[0];
    const std::string target = ",address:" + c.address;
    int a = 0, b = 0;
    if (req == "dispatch setfloating address:" + c.address) {
      c.floating = true;
      return "ok";
    }
    if (req.size() > target.size() && req.ends_with(target)) {
      // Cuts the address off, so "dispatch movewindowpixel exact 100 200,address:0x55d0c0e4a2b0"
      // leaves "dispatch movewindowpixel exact 100 200" for sscanf.
      const std::string args = req.substr(0, req.size() - target.size());
      // Placing and sizing act on floating windows only.
      if (std::sscanf(args.c_str(), "dispatch movewindowpixel exact %d %d", &a, &b) == 2 &&
          c.floating) {
        c.x = a;
        c.y = b;
        return "ok";
      }
      if (std::sscanf(args.c_str(), "dispatch resizewindowpixel exact %d %d", &a, &b) == 2 &&
          c.floating) {
        c.w = a;
        c.h = b;
        return "ok";
      }
    }
    return "Invalid dispatcher";
  }
  void serve() {
    while (!stop_) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) break;
      char buf[8192];
      // One recv is taken as the whole request; the requests here are far shorter than the buffer.
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n > 0) {
        std::string req(buf, static_cast<size_t>(n));
        std::string reply;
        {
          std::lock_guard<std::mutex> l(m_);
          requests_.push_back(req);
          reply = answer(req);
        }
        // MSG_NOSIGNAL turns a client that has already hung up into an error return instead of a
        // SIGPIPE that would end the test process.
        send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      close(c);
    }
  }
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards requests_ and clients_, which the server thread changes while the test thread may be
  // asking for the log.
  std::mutex m_;
  std::vector<std::string> requests_;
  // The address must agree with the one written out in answer() for j/activewindow. The client
  // starts tiled, so a move has to float it first.
  std::vector<Client> clients_ = {{"0x55d0c0e4a2b0", 10, 40, 800, 600, false}};
};

// A tiled window is made floating, then placed and sized by exact pixel dispatches addressed
// to it; the service reads back what the compositor did.
TEST(Hyprland, WindowsAreFloatedMovedAndResizedThroughTheSocket) {
  InProcess world;
  const std::string runtime = world.sb.path("runtime");
  // mkdir makes one level at a time, and bind makes the socket but not its folders.
  mkdir((runtime + "/hypr").c_str(), 0700);
  mkdir((runtime + "/hypr/test-instance").c_str(), 0700);
  world.setEnv("XDG_RUNTIME_DIR", runtime);
  world.setEnv("HYPRLAND_INSTANCE_SIGNATURE", "test-instance");
  // Where releases before 0.40 kept it, until the runtime folder has one.
  EXPECT_EQ(ksHyprlandSocket(), "/tmp/hypr/test-instance/.socket.sock");
  FakeHyprland fake(runtime + "/hypr/test-instance/.socket.sock");
  ASSERT_TRUE(fake.ok());
  EXPECT_EQ(ksHyprlandSocket(), runtime + "/hypr/test-instance/.socket.sock");
  auto ws = ksMakeHyprlandWindows();
  ASSERT_TRUE(ws);
  EXPECT_TRUE(ws->available());
  EXPECT_EQ(ws->frontmostPid(), 4242);
  const uint32_t win = ws->windowOf(4242);
  // The window id is the low 32 bits of the address: 0x55d0c0e4a2b0 gives 0xc0e4a2b0. The
  // dispatches below still carry the full address, so the service has to get back from one to the
  // other.
  EXPECT_EQ(win, 0xc0e4a2b0u);
  EXPECT_EQ(ws->title(win), "shell");
  EXPECT_EQ(ws->frame(win), (WinRect{10, 40, 800, 600}));
  EXPECT_TRUE(ws->move(win, 100, 200));
  EXPECT_TRUE(ws->resize(win, 640, 480));
  EXPECT_EQ(ws->frame(win), (WinRect{100, 200, 640, 480}));
  auto sent = fake.requests();
  std::vector<std::string> dispatches;
  for (const auto& r : sent) {
    // Queries are left out, so the test does not fix how often the service reads the client list.
    if (r.rfind("dispatch ", 0) == 0) dispatches.push_back(r);
  }
  // setfloating appears once: by the time of the resize the window is already floating.
  EXPECT_EQ(dispatches, (std::vector<std::string>{
                            "dispatch setfloating address:0x55d0c0e4a2b0",
                            "dispatch movewindowpixel exact 100 200,address:0x55d0c0e4a2b0",
                            "dispatch resizewindowpixel exact 640 480,address:0x55d0c0e4a2b0",
                        }));
  auto screens = ws->screens();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].visible, (WinRect{0, 30, 1280, 770}));
  EXPECT_FALSE(ws->frame(12345));  // no such window
  EXPECT_FALSE(ws->move(12345, 1, 1));
  EXPECT_TRUE(ws->windowAlive(4242, win));
  // The window exists but belongs to pid 4242, so the id alone is not enough.
  EXPECT_FALSE(ws->windowAlive(4243, win));
}

TEST(Hyprland, NoInstanceNoService) {
  InProcess world;
  world.setEnv("HYPRLAND_INSTANCE_SIGNATURE", nullptr);
  EXPECT_EQ(ksHyprlandSocket(), "");
  EXPECT_FALSE(ksMakeHyprlandWindows());
  EXPECT_FALSE(ksHyprlandRequest("j/clients"));
  // A signature that would lead out of the folder is none.
  world.setEnv("HYPRLAND_INSTANCE_SIGNATURE", "../../etc");
  EXPECT_EQ(ksHyprlandSocket(), "");
}

}  // namespace
