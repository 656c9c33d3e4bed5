/*
 * Finds programs, starts them as child processes and looks after this process's own pages and
 * image. ksRun is the top of the starting path: it makes three pipes, hands the child's ends to
 * ksSpawn and then feeds and drains the others in one poll loop until both outputs end. ksSpawn
 * resolves the program with ksFindProgram and describes the child to posix_spawn through file
 * actions and attributes. Failures come back as an empty optional or a default result, with the
 * reason passed on as an errno value. ksReleaseFilePages and ksRespawn stand apart and act on the
 * calling process itself.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/platform.h"

extern char** environ;

std::optional<std::string> ksFindProgram(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    // A name with a slash skips the search and comes back unchanged, so a relative one stays
    // relative.
    return access(name.c_str(), X_OK) == 0 ? std::optional(name) : std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The test is <= so that an empty last entry counts too: for "/bin:" (size 5) the second round
  // starts at 5, yields "" and looks in ".". The next start is 6, which ends the loop.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string full = dir + "/" + name;
    struct stat st;
    // Folders usually pass the X_OK test as well, hence the check for a regular file.
    if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) {
      return full;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<pid_t> ksSpawn(const SpawnOptions& opts) {
  int error = 0;
  auto pid = ksSpawn(opts, error);
  if (!pid) errno = error;  // callers report the system's reason
  return pid;
}

std::optional<pid_t> ksSpawn(const SpawnOptions& opts, int& error) {
  error = 0;
  if (opts.argv.empty()) {
    error = EINVAL;
    return std::nullopt;
  }
  // Cleared first so that a value found afterwards comes from the search. It stays 0 when no
  // system call failed, as with an empty name, and ENOENT is reported then.
  errno = 0;
  auto prog = ksFindProgram(opts.program.empty() ? opts.argv[0] : opts.program);
  if (!prog) {
    error = errno ? errno : ENOENT;
    return std::nullopt;
  }

  // The child performs these actions in the order they are added. Closing everything from 3 up has
  // to stay last, because the dup2 steps still need their source descriptors.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  auto wire = [&](int fd, int target, int flags) {
    if (fd >= 0) {
      // The copy made by dup2 lacks close-on-exec, so a pipe end opened with O_CLOEXEC survives
      // the exec as descriptor 0, 1 or 2.
      posix_spawn_file_actions_adddup2(&fa, fd, target);
    } else {
      posix_spawn_file_actions_addopen(&fa, target, "/dev/null", flags, 0);
    }
  };
  wire(opts.stdinFd, 0, O_RDONLY);
  wire(opts.stdoutFd, 1, O_WRONLY);
  wire(opts.stderrFd, 2, O_WRONLY);
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());
  // Descriptors this process opened without O_CLOEXEC must not leak into the child.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The mask and the default dispositions set below take effect only with these flags. Without
  // them the child would inherit blocked and ignored signals across the exec.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (opts.newGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 makes the child leader of a new group whose id is its own pid; ksRun relies on that
    // when it kills -pid.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The dispositions of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  // These arrays only borrow the strings in opts, which must stay unchanged until posix_spawn
  // returns. Both need a closing null pointer.
  std::vector<char*> argv;
  for (auto& a : opts.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  char** env = environ;
  if (opts.env) {
    for (auto& e : *opts.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno, so rc itself is the reason.
  int rc = posix_spawn(&pid, prog->c_str(), &fa, &attr, argv.data(), env);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    error = rc;
    return std::nullopt;
  }
  return pid;
}

namespace {

// The monotonic clock keeps a deadline from shifting when the system time is set.
double nowSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

RunResult ksRun(const std::vector<std::string>& argv, const std::string& input,
                double timeoutSeconds, const std::optional<std::vector<std::string>>& env) {
  RunResult res;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) return res;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]);
    return res;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    return res;
  }
  SpawnOptions opts;
  opts.argv = argv;
  opts.env = env;
  opts.stdinFd = in[0];
  opts.stdoutFd = out[1];
  opts.stderrFd = err[1];
  auto pid = ksSpawn(opts);
  // The child has its own copies by now. If this process kept the write ends of out and err, their
  // read ends would not reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (!pid) {
    close(in[1]), close(out[0]), close(err[0]);
    return res;
  }
  // A blocking write of a large input could deadlock: the child stops on a full output pipe while
  // this side waits for room in its input pipe.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  int inFd = in[1];
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  int outFd = out[0], errFd = err[0];
  const double deadline = timeoutSeconds > 0 ? nowSeconds() + timeoutSeconds : 0;
  char buf[65536];
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    int wait = -1;
    if (deadline > 0) {
      double left = deadline - nowSeconds();
      if (left <= 0) {
        res.timedOut = true;
        kill(-*pid, SIGKILL);
        break;
      }
      // Rounded up, so that the last fraction of a millisecond doesn't become a zero wait and a
      // busy loop: 0.0004 s left gives 0 + 1 = 1 ms.
      wait = static_cast<int>(left * 1000) + 1;
    }
    int r = poll(fds, static_cast<nfds_t>(n), wait);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == inFd) {
        ssize_t w = write(inFd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A write that fails for another reason than a full pipe counts as finished. The pipe is
        // closed below and the loop goes on collecting output.
        if (w < 0 && errno != EAGAIN) written = input.size();
        if (written >= input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (fds[i].fd == outFd ? res.out : res.err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // End of file or a read error retires this pipe; at -1 it is left out of the next poll.
        close(fds[i].fd);
        (fds[i].fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
  // Still open here after a timeout or poll error, or when the child ended its output before
  // taking all its input.
  if (inFd >= 0) close(inFd);
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  int st = 0;
  while (waitpid(*pid, &st, 0) < 0 && errno == EINTR) {
  }
  // A child killed by SIGKILL (9) reports 128 + 9 = 137.
  res.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return res;
}

size_t ksReleaseFilePages() {
  FILE* f = std::fopen("/proc/self/smaps", "re");
  if (!f) return 0;
  struct Mapping {
    uintptr_t start = 0, end = 0;
    bool candidate = false;  // a read-only mapping of a file
    size_t rss = 0, anonymous = 0;
  };
  std::vector<Mapping> maps;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long start = 0, end = 0, inode = 0;
    char perms[8] = {0};
    int path = 0;
    // Matches only the header line of a mapping; attribute lines such as "Rss:" break off before
    // the fourth value. %n stores the offset where the path begins, which is the end of the line
    // for a mapping without one.
    if (std::sscanf(line, "%lx-%lx %7s %*s %*s %lu %n", &start, &end, perms, &inode, &path) >= 4 &&
        path > 0) {
      Mapping m;
      m.start = start;
      m.end = end;
      m.candidate = inode != 0 && line[path] == '/' && perms[0] == 'r' && perms[1] != 'w';
      maps.push_back(m);
      continue;
    }
    if (maps.empty()) continue;
    unsigned long kb = 0;
    if (std::sscanf(line, "Rss: %lu kB", &kb) == 1) maps.back().rss = kb * 1024;
    if (std::sscanf(line, "Anonymous: %lu kB", &kb) == 1) maps.back().anonymous = kb * 1024;
  }
  std::fclose(f);
  size_t released = 0;
  for (const Mapping& m : maps) {
    // Anonymous pages in a file mapping are private copies. MADV_DONTNEED would drop them and the
    // next access would read the file's old content, so one such page rules out the whole mapping.
    if (!m.candidate || m.anonymous != 0 || m.rss == 0) continue;
    if (madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_DONTNEED) == 0) {
      released += m.rss;
    }
  }
  return released;
}

void ksRespawn() {
  char path[1024];
  // readlink adds no terminator, so one byte is kept free for it.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return;
  path[n] = '\0';
  // What the process put on the desktop clipboard must outlive its image.
  ksHandOverPasteboard();
  char* argv[] = {path, nullptr};
  // The new image has no handlers until it has started: hold the launcher's signals back
  // meanwhile (blocked signals stay pending across the exec) so that a hotkey or snapshot
  // request sent now is served by the new image instead of ending it.
  sigset_t held, before;
  sigemptyset(&held);
  for (int sig : {SIGUSR1, SIGUSR2, SIGTERM}) sigaddset(&held, sig);
  sigprocmask(SIG_BLOCK, &held, &before);
  // Does not return on success. After a failure, restoring the mask below delivers the signals
  // that came in meanwhile to this image.
  execve(path, argv, environ);
  // Still here: the image could not be replaced; carry on as we are.
  sigprocmask(SIG_SETMASK, &before, nullptr);
}
