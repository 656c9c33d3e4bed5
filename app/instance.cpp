#include "app/instance.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/files.h"

namespace {

constexpr const char* kPidFile = "kestrun.pid";
constexpr const char* kControl = "control";

// The lock of the launcher's pid file. Deliberately not close-on-exec: a renewal (execv of the
// same image) keeps holding it, so no second launcher can start in between. Children do not
// inherit it (spawns close every descriptor above 2).
int gLockFd = -1;

bool alive(pid_t pid) {
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

std::optional<pid_t> readPid(int fd) {
  char buf[32] = {};
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return std::nullopt;
  char* end = nullptr;
  long pid = std::strtol(buf, &end, 10);
  if (end == buf || pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

bool sockAddr(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}

struct Listener {
  int fd;
  std::function<void(const std::string&)> fn;
};

gboolean onRequest(gint fd, GIOCondition, gpointer data) {
  auto* l = static_cast<Listener*>(data);
  char buf[64];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0) break;
    l->fn(std::string(buf, static_cast<size_t>(n)));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::optional<std::string> ksInstanceDir() {
  std::string dir;
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt == '/') {
    dir = std::string(rt) + "/kestrun";
  } else {
    dir = "/tmp/kestrun-" + std::to_string(getuid());
  }
  ksMakeDirs(dir, 0700);
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 0077) != 0) {
    std::fprintf(stderr, "kestrun: %s is not a private folder of this user\n", dir.c_str());
    return std::nullopt;
  }
  return dir;
}

std::optional<pid_t> ksClaimInstance() {
  auto dir = ksInstanceDir();
  if (!dir) return std::nullopt;  // run without the guard rather than not at all
  const std::string path = *dir + "/" + kPidFile;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
      // The lock is what counts; the pid is for the others' signals.
    }
    if (gLockFd >= 0) close(gLockFd);
    gLockFd = fd;
    return std::nullopt;
  }
  std::optional<pid_t> holder = readPid(fd);
  // This image replaced an earlier one of the same process, which still holds the lock.
  if (holder && *holder == getpid()) {
    close(fd);
    return std::nullopt;
  }
  if (holder && alive(*holder)) {
    close(fd);
    return holder;
  }
  // Locked, but its launcher is gone (a leftover holder of the descriptor): take it over.
  std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
  }
  close(fd);
  return std::nullopt;
}

std::optional<pid_t> ksRunningInstance() {
  auto dir = ksInstanceDir();
  if (!dir) return std::nullopt;
  int fd = open((*dir + "/" + kPidFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::optional<pid_t> pid;
  // A pid file nobody holds locked is stale, whatever pid it names.
  if (flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) pid = readPid(fd);
  close(fd);
  if (pid && alive(*pid)) return pid;
  return std::nullopt;
}

bool ksListenForRequests(std::function<void(const std::string&)> fn) {
  auto dir = ksInstanceDir();
  if (!dir) return false;
  const std::string path = *dir + "/" + kControl;
  sockaddr_un addr;
  if (!sockAddr(path, addr)) return false;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return false;
  }
  g_unix_fd_add(fd, G_IO_IN, onRequest, new Listener{fd, std::move(fn)});
  return true;
}

int ksInstanceCommand(const std::string& arg) {
  const std::string request = arg.substr(2);  // "--show" → "show"
  auto pid = ksRunningInstance();
  if (!pid) {
    std::fprintf(stderr, "kestrun: no launcher is running\n");
    return 1;
  }
  // Signals wait for a renewing image; the socket is re-made by it.
  if (request == "toggle") return kill(*pid, SIGUSR1) == 0 ? 0 : 1;
  auto dir = ksInstanceDir();
  sockaddr_un addr;
  if (!dir || !sockAddr(*dir + "/" + kControl, addr)) return 1;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 1;
  // While the launcher renews itself there is briefly no socket: retry for a few seconds.
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&addr),
               sizeof addr) >= 0) {
      close(fd);
      return 0;
    }
    if (!alive(*pid)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  close(fd);
  std::fprintf(stderr, "kestrun: the launcher did not answer\n");
  return 1;
}

bool ksToggleNoticeDue(const std::string& combo) {
  auto dir = ksInstanceDir();
  if (!dir) return true;
  const std::string path = *dir + "/toggle-notice";
  const std::string prefix = std::to_string(getpid()) + " ";
  const std::string note = prefix + combo + "\n";
  // One line a notice given by this process; lines of other processes are stale.
  const std::string had = ksReadFile(path).value_or("");
  std::string kept;
  size_t at = 0;
  while (at < had.size()) {
    size_t end = had.find('\n', at);
    std::string line = had.substr(at, end == std::string::npos ? end : end + 1 - at);
    if (line == note) return false;
    if (line.rfind(prefix, 0) == 0 && line.back() == '\n') kept += line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  ksWriteFileAtomic(path, kept + note);
  return true;
}
