/*
 * Starts a headless sway compositor in a temporary folder and runs Wayland client programs against
 * it. The constructor spawns sway, then polls its runtime folder for the Wayland and IPC sockets;
 * a step that fails leaves its reason in failure_. The socket paths found there go into
 * clientEnv(), which tool() passes to each client and on which screenshot() and holdKeyboard()
 * rely, while useFor() copies them into a sandbox's environment.
 */
#include "harness/sway.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "harness/sandbox.h"

namespace {

constexpr uid_t kNobody = 65534;

// Polls for up to 10 seconds after SIGTERM, then sends SIGKILL and blocks until the child is
// reaped. Resetting pid to -1 makes another call do nothing, so the destructor may follow stop().
void stopChild(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int st;
  if (!waitFor([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 10)) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
  }
  pid = -1;
}

}  // namespace

Sway::Sway(int scale) {
  if (!ksFindProgram("sway")) {
    failure_ = "sway is not installed (scripts/bootstrap installs it)";
    return;
  }
  const bool root = geteuid() == 0;
  if (root && !ksFindProgram("setpriv")) {
    failure_ = "sway refuses root and setpriv is missing";
    return;
  }
  std::string dir = "/tmp/kestrun-sway-XXXXXX";
  if (!mkdtemp(dir.data())) {
    failure_ = "no temporary folder";
    return;
  }
  dir_ = dir;
  chmod(dir_.c_str(), 0755);  // the compositor's user reaches its files through it
  runtime_ = dir_ + "/run";
  mkdir(runtime_.c_str(), 0700);
  if (root && chown(runtime_.c_str(), kNobody, kNobody) != 0) {
    failure_ = "cannot hand the runtime folder to nobody";
    return;
  }
  const std::string config = dir_ + "/config";
  // With scale 2 the mode is 2560x1600, which leaves a layout of 1280 × 800 points. The temporary
  // stream closes at the end of the statement, so the file is complete before sway reads it.
  std::ofstream(config) << "xwayland disable\noutput * resolution " << 1280 * scale << "x"
                        << 800 * scale << " position 0 0 scale " << scale << "\n";
  chmod(config.c_str(), 0644);
  std::vector<std::string> env{"XDG_RUNTIME_DIR=" + runtime_, "HOME=" + dir_,
                               "WLR_BACKENDS=headless",       "WLR_LIBINPUT_NO_DEVICES=1",
                               "WLR_RENDERER=pixman",         "WLR_HEADLESS_OUTPUTS=1"};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  SpawnOptions opts;
  if (root) {
    // setpriv executes sway in its own place, so the spawned pid is the compositor's and signals
    // reach it.
    opts.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sway",
                 "-c",      config};
  } else {
    opts.argv = {"sway", "-c", config};
  }
  opts.env = env;
  auto pid = ksSpawn(opts);
  if (!pid) {
    failure_ = "sway did not start";
    return;
  }
  sway_ = *pid;
  // Up once both sockets are there and the compositor answers on its IPC socket.
  bool up = waitFor(
      [&] {
        int st;
        // An early exit ends the wait at once; -1 tells it apart from success and keeps stopChild
        // from signalling a reaped pid.
        if (waitpid(sway_, &st, WNOHANG) == sway_) {
          sway_ = -1;
          return true;
        }
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(runtime_, ec)) {
          std::string name = e.path().filename();
          // The lock file beside the socket shares its prefix and must not be taken for it.
          if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos) {
            display_ = e.path();
          }
          if (name.rfind("sway-ipc.", 0) == 0) ipc_ = e.path();
        }
        return !display_.empty() && !ipc_.empty() &&
               tool({"swaymsg", "-t", "get_outputs"}).status == 0;
      },
      30);
  if (!up || sway_ < 0) failure_ = "headless sway did not come up";
}

Sway::~Sway() {
  stopChild(keyboard_);
  stopChild(sway_);
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

void Sway::stop() {
  stopChild(keyboard_);
  stopChild(sway_);
}

std::vector<std::string> Sway::clientEnv() const {
  std::vector<std::string> env{"WAYLAND_DISPLAY=" + display_, "SWAYSOCK=" + ipc_,
                               "XDG_RUNTIME_DIR=" + runtime_};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  return env;
}

RunResult Sway::tool(const std::vector<std::string>& argv, const std::string& input) const {
  return ksRun(argv, input, 20, clientEnv());
}

// Call this before the Launcher starts, as a running process keeps its environment.
void Sway::useFor(Sandbox& sb) const {
  sb.env["WAYLAND_DISPLAY"] = display_;
  sb.env["SWAYSOCK"] = ipc_;
  sb.env["DISPLAY"] = std::nullopt;
  sb.env["KS_BACKEND"] = "wayland";
  sb.env["KS_HEADLESS"] = std::nullopt;    // on screen
  sb.env["KS_PASTEBOARD"] = std::nullopt;  // the real clipboard
  sb.env["KS_SNAP"] = sb.path("snap");
  sb.env["KS_NOHOTKEY"] = "1";
}

bool Sway::holdKeyboard() {
  if (keyboard_ > 0) return true;
  if (!ksFindProgram("wtype")) return false;
  SpawnOptions opts;
  // A Shift tap, then a long sleep that keeps the virtual keyboard on the seat.
  opts.argv = {"wtype", "-k", "Shift_L", "-s", "3600000"};
  opts.env = clientEnv();
  auto pid = ksSpawn(opts);
  if (!pid) return false;
  keyboard_ = *pid;
  // 2 is the keyboard bit of the seat's capabilities.
  return waitFor([&] {
    return tool({"swaymsg", "-t", "get_seats"}).out.find("\"capabilities\": 2") !=
           std::string::npos;
  });
}

uint32_t Sway::Shot::at(int x, int y) const {
  // Outside the picture the result is 0, the same as a black pixel.
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
  // Without the unsigned char step a byte such as 0xff could sign-extend and spill into the other
  // channels.
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(rgb[i + k])); };
  return b(0) << 16 | b(1) << 8 | b(2);
}

Sway::Shot Sway::screenshot(double scale) const {
  Shot s;
  std::vector<std::string> argv{"grim", "-t", "ppm"};
  if (scale > 0) argv.insert(argv.end(), {"-s", std::to_string(scale)});
  argv.push_back("-");
  auto r = tool(argv);
  if (r.status != 0) return s;
  // "P6\n<w> <h>\n255\n" and the pixels.
  const std::string& d = r.out;
  // For "P6\n1280 800\n255\n" the newlines are at 2, 11 and 15, so pixels start at 16. A missing
  // newline carries npos through to c, the only one tested.
  size_t a = d.find('\n');
  size_t b = a == std::string::npos ? a : d.find('\n', a + 1);
  size_t c = b == std::string::npos ? b : d.find('\n', b + 1);
  if (c == std::string::npos || d.compare(0, 2, "P6") != 0) return s;
  if (std::sscanf(d.c_str() + a + 1, "%d %d", &s.width, &s.height) != 2) return s;
  s.rgb = d.substr(c + 1);
  // Dropping a truncated picture keeps at() within rgb.
  if (s.rgb.size() < static_cast<size_t>(s.width) * static_cast<size_t>(s.height) * 3) s = {};
  return s;
}
