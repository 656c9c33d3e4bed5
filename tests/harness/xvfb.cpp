#include "harness/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "harness/sandbox.h"
#include "platform/process.h"

Xvfb::Xvfb(const std::string& size) {
  if (!ksFindProgram("Xvfb")) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  SpawnOptions opts;
  // Xvfb writes its display number to descriptor 1 here, and its log to nowhere.
  opts.argv = {"Xvfb", "-displayfd", "1",   "-screen",    "0",
               size,   "-nolisten",  "tcp", "+extension", "RANDR"};
  opts.stdoutFd = fds[1];
  auto pid = ksSpawn(opts);
  close(fds[1]);
  if (!pid) {
    close(fds[0]);
    return;
  }
  server_ = *pid;
  std::string got;
  char buf[32];
  pollfd p{fds[0], POLLIN, 0};
  while (got.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (got.find('\n') != std::string::npos) display_ = ":" + got.substr(0, got.find('\n'));
}

Xvfb::~Xvfb() {
  for (pid_t pid : {wm_, server_}) {
    if (pid <= 0) continue;
    kill(pid, SIGTERM);
    int st;
    waitpid(pid, &st, 0);
  }
  if (!heldLock_.empty()) std::remove(heldLock_.c_str());
  if (!home_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
}

void Xvfb::killServer() {
  if (server_ <= 0) return;
  // A killed server leaves its display number free, and the Xvfb of a test running beside
  // this one may take it at once: a launcher started "without its display" would then find
  // that other server. X servers skip a number whose lock file names a living process, so the
  // lock is handed to this process before the server goes, and given back at the end.
  std::string number = display_.substr(1);
  std::string lock = "/tmp/.X" + number + "-lock";
  std::string mine = lock + "." + std::to_string(getpid());
  if (FILE* f = std::fopen(mine.c_str(), "w")) {
    std::fprintf(f, "%10d\n", static_cast<int>(getpid()));
    std::fclose(f);
    if (std::rename(mine.c_str(), lock.c_str()) == 0)
      heldLock_ = lock;
    else
      std::remove(mine.c_str());
  }
  kill(server_, SIGKILL);
  int st;
  waitpid(server_, &st, 0);
  server_ = -1;
}

bool Xvfb::startWindowManager() {
  if (!ok() || !ksFindProgram("openbox")) return false;
  // A home of its own, so window managers of parallel tests share no files.
  std::string home = "/tmp/kestrun-wm-XXXXXX";
  if (!mkdtemp(home.data())) return false;
  home_ = home;
  std::vector<std::string> env{"DISPLAY=" + display_, "HOME=" + home};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  auto managed = [&] {
    auto r = ksRun({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, "", 5, env);
    return r.status == 0 && r.out.find("window id") != std::string::npos;
  };
  // A loaded machine can make openbox give up at start; try again, a little later each time,
  // when it has gone. What it said is kept for the test's failure message.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
    SpawnOptions opts;
    opts.argv = {"openbox", "--sm-disable"};
    opts.env = env;
    int log =
        open((home + "/openbox.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    opts.stderrFd = log;
    auto pid = ksSpawn(opts);
    if (log >= 0) close(log);
    if (!pid) return false;
    wm_ = *pid;
    bool gone = false;
    bool up = waitFor([&] {
      int st;
      if (waitpid(wm_, &st, WNOHANG) == wm_) {
        gone = true;
        return true;
      }
      return managed();
    });
    if (up && !gone) return true;
    if (!gone) return false;
    wm_ = -1;
  }
  return false;
}

std::string Xvfb::windowManagerLog() const {
  if (home_.empty()) return "";
  return ksReadFile(home_ + "/openbox.log").value_or("");
}

void Xvfb::useFor(Sandbox& sb) const {
  sb.env["DISPLAY"] = display_;
  sb.env["KS_HEADLESS"] = std::nullopt;    // on screen
  sb.env["KS_PASTEBOARD"] = std::nullopt;  // the real CLIPBOARD
  sb.env["KS_SNAP"] = sb.path("snap");
  sb.env["KS_NOHOTKEY"] = "1";  // only the toggle below is grabbed
  sb.env["KS_TOGGLE"] = "ctrl+opt+k";
}

std::string Xvfb::panelMapState() const {
  std::vector<std::string> env{"DISPLAY=" + display_};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  auto r = ksRun({"xwininfo", "-name", "kestrun"}, "", 10, env);
  auto at = r.out.find("Map State: ");
  return at == std::string::npos ? "" : r.out.substr(at + 11, r.out.find('\n', at) - at - 11);
}
