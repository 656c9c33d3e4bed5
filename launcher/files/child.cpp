/*
 * Wraps a spawned process and the descriptors that lead to it. A caller starts one with
 * ksStartChild, drains its output with ksReadAll on a background thread and then reaps it, while
 * other threads may still signal it. The mutex ties signalling to reaping, so the pid is not used
 * once the kernel may have given it away.
 */
#include "launcher/files/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/process.h"

Child::~Child() {
  closeInput();
  closeOutput();
}

void Child::signal(int sig) {
  std::lock_guard<std::mutex> lock(m_);
  // An unreaped child keeps its pid (and its group's id) reserved, so this never reaches a
  // stranger.
  if (!reaped_ && pid > 0) kill(-pid, sig);
}

bool Child::running() {
  std::lock_guard<std::mutex> lock(m_);
  return !reaped_;
}

int Child::reap() {
  siginfo_t info{};
  // Wait without reaping, so that signal() can still name the process safely meanwhile.
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  // The zombie is collected under the lock, after the wait that can block: signal() is held up
  // only briefly and sees either a pid still reserved or reaped_ set.
  std::lock_guard<std::mutex> lock(m_);
  if (reaped_) return status_;
  int st = 0;
  pid_t r;
  while ((r = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  // Death by signal 9 gives 137; a failed wait gives -1.
  status_ = r == pid ? (WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)) : -1;
  return status_;
}

bool Child::write(const std::string& bytes) {
  if (in < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    // A full socket buffer ends in false, possibly after part of the bytes went out.
    ssize_t w = send(in, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

void Child::closeInput() {
  if (in >= 0) {
    shutdown(in, SHUT_WR);
    close(in);
    in = -1;
  }
}

void Child::closeOutput() {
  if (out >= 0) {
    close(out);
    out = -1;
  }
}

ChildP ksStartChild(const ChildOptions& opts) {
  int sv[2] = {-1, -1};
  int po[2] = {-1, -1};
  if (opts.input && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
  if (opts.output && pipe2(po, O_CLOEXEC) != 0) {
    if (sv[0] >= 0) close(sv[0]), close(sv[1]);
    return nullptr;
  }
  SpawnOptions so;
  so.argv = opts.argv;
  so.stdinFd = sv[1];
  so.stdoutFd = opts.output ? po[1] : opts.stdoutFd;
  so.stderrFd = opts.stderrFd;
  auto pid = ksSpawn(so);
  // The parent drops its copies of the child's ends; with po[1] still open here, read() would
  // never report end of file.
  if (sv[1] >= 0) close(sv[1]);
  if (po[1] >= 0) close(po[1]);
  if (!pid) {
    if (sv[0] >= 0) close(sv[0]);
    if (po[0] >= 0) close(po[0]);
    return nullptr;
  }
  auto c = std::make_shared<Child>();
  c->pid = *pid;
  c->in = sv[0];
  c->out = po[0];
  return c;
}

std::string ksReadAll(Child& c, size_t cap, bool* capped) {
  std::string data;
  if (capped) *capped = false;
  if (c.out < 0) return data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(c.out, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // data is never longer than cap here, so the subtraction cannot wrap.
    size_t take = std::min(static_cast<size_t>(n), cap - data.size());
    data.append(buf, take);
    if (data.size() >= cap) {
      if (capped) *capped = true;
      c.signal(SIGKILL);
      break;
    }
  }
  c.closeOutput();
  return data;
}
