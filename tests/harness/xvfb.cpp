#include "harness/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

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
}

bool Xvfb::startWindowManager() {
  if (!ok() || !ksFindProgram("openbox")) return false;
  SpawnOptions opts;
  opts.argv = {"openbox", "--sm-disable"};
  std::vector<std::string> env{"DISPLAY=" + display_, "HOME=/tmp"};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  opts.env = env;
  auto pid = ksSpawn(opts);
  if (!pid) return false;
  wm_ = *pid;
  // openbox manages the screen once it sets _NET_SUPPORTING_WM_CHECK on the root.
  return waitFor([&] {
    auto r = ksRun({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, "", 5,
                   std::vector<std::string>{"DISPLAY=" + display_});
    return r.status == 0 && r.out.find("window id") != std::string::npos;
  });
}
