// Running scripts: the login shell's PATH, the child in its own process group, the timeout,
// bounded output readers, and the running table that lets a later instance stop what a crashed
// one left behind.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/config.h"
#include "core/files.h"
#include "modules/scripts/scripts.h"
#include "platform/mainloop.h"
#include "platform/platform.h"
#include "platform/process.h"

// startRun copies these entries for the child, replacing only PATH. POSIX leaves the declaration
// to the program.
extern char** environ;

namespace {

// 4194303 bytes, one under 4 MiB. With the crossing chunk of up to 16384 bytes, a buffer can reach
// 4210687.
constexpr size_t kOutputCap = 0x3FFFFF;     // bytes kept per stream
constexpr size_t kLoginPathCap = 1048575;   // bytes kept of the login shell's environment
// Runs beyond this still start; they are only left out of the table.
constexpr size_t kMaxRunning = 64;          // runs recorded in the running table
constexpr uint64_t kDrainNs = 500'000'000;  // reading goes on this long after the exit
constexpr double kLoginDeadline = 5;        // seconds the login shell may take
constexpr double kLoginFresh = 86400;       // seconds login-path.txt stays fresh

// The pid is also the process group id, because scripts are spawned in a new group. The start
// time, in microseconds after boot, tells the process from a later one with the same pid; it is 0
// when it could not be read.
struct RunEntry {
  pid_t pid = 0;
  long long start = 0;
};

// The background functions in this file don't touch this state: they work on copies or on a shared
// Run, and their completion functions update it. That is why it has no lock.
struct RunnerState {
  std::vector<RunEntry> running;
  bool handlers = false;
  std::optional<std::string> loginPath;
  bool capturing = false;
  // Raised by a reset, so that a capture begun before it can be recognised and dropped.
  uint64_t generation = 0;
  std::vector<std::function<void()>> waiting;
};

RunnerState& state() {
  static RunnerState s;
  return s;
}

// Where the running table was last written; the exit handler must not compute paths.
std::string& runningFile() {
  static std::string path;
  return path;
}

// Shared by the timer, the background work and the completion, and freed when the last of them
// lets go. Each reader thread writes only its own buffer and cut flag, which are read after both
// threads are joined.
struct Run {
  pid_t pid = 0;
  std::atomic<uint64_t> exitAt{0};  // monotonic ns when the child was reaped; 0 before
  bool finished = false;            // main thread
  uint32_t timer = 0;               // main thread
  std::string out, err;
  bool outCut = false, errCut = false;
  ScriptResult result;
};

double wallNow() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// A negative pid signals the whole group, so children of the script end too. The list is cleared
// so that a second call, at exit after SIGTERM, has nothing left to kill.
void killAllRuns() {
  auto& s = state();
  for (const RunEntry& e : s.running) kill(-e.pid, SIGKILL);
  s.running.clear();
  if (!runningFile().empty()) unlink(runningFile().c_str());
}

void installHandlers() {
  auto& s = state();
  if (s.handlers) return;
  s.handlers = true;
  std::atexit(killAllRuns);
  // SIGTERM arrives on the main thread; the launcher's own handler then ends the loop.
  ksOnSignal(SIGTERM, killAllRuns);
}

// Rewrites the whole file from memory after each change, one "pid start" pair per line, which is
// the form scriptsStart parses. With no runs left the file is removed.
void writeRunning() {
  auto& s = state();
  std::string path = ksDataDir() + "/running";
  runningFile() = path;
  if (s.running.empty()) {
    unlink(path.c_str());
    return;
  }
  std::string text;
  for (const RunEntry& e : s.running) {
    text += std::to_string(e.pid) + " " + std::to_string(e.start) + "\n";
  }
  ksWriteFileAtomic(path, text);  // a failed write only weakens the clean-up after a crash
}

void tableAdd(pid_t pid) {
  installHandlers();
  auto& s = state();
  if (s.running.size() >= kMaxRunning) return;  // still stopped by its own timeout
  auto info = procInfo(pid);
  // The child can't have been reaped yet, as startRun begins waiting for it only later, so the pid
  // still names this child even if it has already exited.
  s.running.push_back({pid, info ? info->start : 0});
  writeRunning();
}

// Order in the table doesn't matter, so the last entry fills the gap. A run that was never
// recorded is not found, and the file stays as it is.
void tableRemove(pid_t pid) {
  auto& v = state().running;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i].pid == pid) {
      v[i] = v.back();
      v.pop_back();
      writeRunning();
      return;
    }
  }
}

// Reads a pipe to its end, keeping at most `cap` bytes (plus the chunk that crossed it).
// Stops too once the child has been gone for half a second: something that left its process
// group may hold the pipe open for ever.
void readPipe(int fd, std::string& buf, bool& cut, const std::atomic<uint64_t>& exitAt,
              size_t cap) {
  char chunk[16384];
  auto drained = [&] {
    uint64_t at = exitAt.load();
    return at != 0 && ksMonotonicNs() - at > kDrainNs;
  };
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The 100 ms limit lets a silent pipe check the exit time about ten times a second. A closed
    // write end wakes poll too, and read then returns 0.
    int r = poll(&p, 1, 100);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (r == 0) {
      if (drained()) break;
      continue;
    }
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      // Past the cap the pipe is still read and the bytes dropped; otherwise a talkative script
      // would block on a full pipe and never exit.
      if (buf.size() <= cap) {
        buf.append(chunk, static_cast<size_t>(n));
      } else {
        cut = true;
      }
      // Checked after data as well, or a process that keeps writing after the script's exit would
      // hold the loop for ever.
      if (drained()) break;
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    break;  // end of file or an error
  }
  close(fd);
}

void deliver(const std::shared_ptr<std::function<void(const ScriptResult&)>>& finish,
             ScriptResult r) {
  ksMain([finish, r = std::move(r)] { (*finish)(r); });
}

// Needs loginPath to be set: runScript either checks it or queues the call until a capture has
// stored it. Each way out, whether a pipe failure, a spawn failure or a completed run, calls
// finish once.
void startRun(const ScriptP& s, const std::vector<std::string>& values,
              const std::shared_ptr<std::function<void(const ScriptResult&)>>& finish) {
  std::vector<std::string> env{"PATH=" + *state().loginPath};
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "PATH=", 5) != 0) env.emplace_back(*e);
  }
  int outp[2], errp[2];
  // Close-on-exec keeps these ends out of other children started meanwhile. One that inherited a
  // write end would delay the end of file.
  if (pipe2(outp, O_CLOEXEC) != 0) {
    deliver(finish, {-1, "", "can't create a pipe"});
    return;
  }
  if (pipe2(errp, O_CLOEXEC) != 0) {
    close(outp[0]);
    close(outp[1]);
    deliver(finish, {-1, "", "can't create a pipe"});
    return;
  }
  SpawnOptions o;
  o.argv.push_back(s->path);
  // Values go in as separate arguments and no shell line is built here, so spaces and quotes in
  // them need no escaping.
  o.argv.insert(o.argv.end(), values.begin(), values.end());
  o.env = std::move(env);
  const std::string& dir = metaValue(*s, "currentDirectoryPath");
  // Without a configured directory, "/s/a.sh" runs in "/s/".
  o.cwd = dir.empty() ? s->path.substr(0, s->path.rfind('/') + 1) : ksExpandTilde(dir);
  o.stdoutFd = outp[1];
  o.stderrFd = errp[1];
  o.newGroup = true;
  int error = 0;
  auto pid = ksSpawn(o, error);
  // The write ends are closed here whether or not the spawn worked; while this process held one,
  // the readers would never see the end of file.
  close(outp[1]);
  close(errp[1]);
  if (!pid) {
    close(outp[0]);
    close(errp[0]);
    deliver(finish, {-1, "", std::strerror(error ? error : ENOENT)});
    return;
  }

  auto run = std::make_shared<Run>();
  run->pid = *pid;
  tableAdd(*pid);
  double timeout = ksLeadingDecimal(ksSetting("scripts.timeout", "60").value_or("60").c_str());
  // Written as a negation so that NaN is caught along with zero, negatives and fractions: "0.2"
  // becomes 1 second.
  if (!(timeout >= 1)) timeout = 1;
  // The timer only sends the kill; the result still arrives through waitpid, normally as 128 + 9 =
  // 137. Zeroing the id tells the completion that there is nothing left to cancel.
  run->timer = ksAfter(timeout, [run] {
    run->timer = 0;
    if (!run->finished) kill(-run->pid, SIGKILL);
  });

  const int outFd = outp[0], errFd = errp[0];
  ksBackground(
      [run, outFd, errFd] {
        // Both pipes are drained at the same time. If one were read to its end first, a script
        // filling the other would block and neither would finish.
        std::thread outReader(
            [&] { readPipe(outFd, run->out, run->outCut, run->exitAt, kOutputCap); });
        std::thread errReader(
            [&] { readPipe(errFd, run->err, run->errCut, run->exitAt, kOutputCap); });
        int st = 0;
        int rc = 0;
        while ((rc = waitpid(run->pid, &st, 0)) < 0 && errno == EINTR) {
        }
        kill(-run->pid, SIGKILL);  // what the script left behind in its group ends with it
        // Stored before the joins, because the readers count their half second from it. Without
        // it, a process outside the group that holds a pipe open would keep the joins waiting.
        run->exitAt.store(ksMonotonicNs());
        outReader.join();
        errReader.join();
        ScriptResult& r = run->result;
        // An exit code of 3 stays 3, and death by signal 15 gives 143, as shells report it. A
        // failed wait gives -1.
        r.status = rc < 0            ? -1
                   : WIFEXITED(st)   ? WEXITSTATUS(st)
                   : WIFSIGNALED(st) ? 128 + WTERMSIG(st)
                                     : -1;
        r.out = scriptsDecode(run->out, run->outCut);
        r.err = scriptsDecode(run->err, run->errCut);
        // Swapping with an empty string releases the memory, which clear() need not do.
        std::string().swap(run->out);
        std::string().swap(run->err);
      },
      [run, finish] {
        run->finished = true;
        if (run->timer) ksCancel(run->timer);
        run->timer = 0;
        // The entry goes before finish is called, so a callback that asks scriptsRunning no longer
        // sees this run.
        tableRemove(run->pid);
        (*finish)(run->result);
      });
}

std::optional<std::string> envOf(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace

// Gathers the configuration and environment on the calling thread, so the background capture needs
// no getenv of its own.
LoginPathInputs loginPathInputs() {
  LoginPathInputs in;
  in.dataDir = ksDataDir();
  in.shell = envOf("SHELL");
  in.home = envOf("HOME");
  in.user = envOf("USER");
  in.logname = envOf("LOGNAME");
  in.tmpdir = envOf("TMPDIR");
  in.lang = envOf("LANG");
  in.path = envOf("PATH");
  return in;
}

// Can block for about five seconds, so it is meant for a background thread. The result is never
// empty: a fresh cached file wins, then the login shell's answer, then a stale cached file, the
// inherited PATH and a fixed list. Only the shell's answer is written back, so a failed capture is
// tried again next time.
std::string captureLoginPath(const LoginPathInputs& in) {
  const std::string file = in.dataDir + "/login-path.txt";
  std::optional<std::string> cached = ksReadFile(file);
  struct stat st;
  if (cached && !cached->empty() && stat(file.c_str(), &st) == 0 &&
      wallNow() - static_cast<double>(st.st_mtime) < kLoginFresh) {
    return *cached;
  }
  std::string fallback = cached && !cached->empty()     ? *cached
                         : in.path && !in.path->empty() ? *in.path
                                                        : "/usr/bin:/bin:/usr/sbin:/sbin";

  std::string shell;
  if (in.shell && !in.shell->empty() && access(in.shell->c_str(), X_OK) == 0) {
    shell = *in.shell;
  } else {
    passwd pw;
    passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && pw.pw_shell &&
        *pw.pw_shell && access(pw.pw_shell, X_OK) == 0) {
      // Copied into a string at once, because pw_shell points into buf, which ends with this
      // block.
      shell = pw.pw_shell;
    } else {
      shell = "/bin/sh";
    }
  }
  std::vector<std::string> env;
  // PATH is left out on purpose, so that the login shell builds it from its own start-up files
  // instead of extending the launcher's.
  const std::pair<const char*, const std::optional<std::string>*> vars[] = {
      {"HOME", &in.home},   {"USER", &in.user},     {"LOGNAME", &in.logname},
      {"SHELL", &in.shell}, {"TMPDIR", &in.tmpdir}, {"LANG", &in.lang}};
  for (const auto& [name, value] : vars) {
    if (*value) env.push_back(std::string(name) + "=" + **value);
  }

  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return fallback;
  SpawnOptions o;
  o.argv = {shell, "-l", "-c", "/usr/bin/env"};
  o.env = env;
  o.stdoutFd = p[1];
  o.newGroup = true;
  auto pid = ksSpawn(o);
  close(p[1]);
  if (!pid) {
    close(p[0]);
    return fallback;
  }
  std::string text;
  const uint64_t deadline = ksMonotonicNs() + static_cast<uint64_t>(kLoginDeadline * 1e9);
  bool late = false;
  char chunk[4096];
  for (;;) {
    uint64_t now = ksMonotonicNs();
    if (now >= deadline) {
      late = true;
      break;
    }
    pollfd pf{p[0], POLLIN, 0};
    // The extra millisecond stops a busy loop near the deadline: with 400,000 ns left the division
    // gives 0, and a zero timeout would return at once.
    int r = poll(&pf, 1, static_cast<int>((deadline - now) / 1'000'000) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (r == 0) continue;
    ssize_t n = read(p[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (text.size() <= kLoginPathCap) text.append(chunk, static_cast<size_t>(n));
  }
  close(p[0]);
  // A late shell must be killed before the waitpid below, which could otherwise block without
  // limit. Its partial output is thrown away so that a cut PATH isn't used.
  if (late) {
    kill(-*pid, SIGKILL);
    text.clear();
  }
  while (waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  std::string value;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    // Later lines replace earlier ones, so the last PATH= line wins. "PATH=/a:/b" gives "/a:/b".
    if (text.compare(start, 5, "PATH=") == 0) value = text.substr(start + 5, nl - start - 5);
    start = nl + 1;
  }
  if (value.empty()) return fallback;
  ksWriteFileAtomic(file, value);
  return value;
}

// Can be called as often as wanted: it returns at once when the path is known or a capture is
// under way.
void scriptsPrepareLoginPath() {
  auto& s = state();
  if (s.loginPath || s.capturing) return;
  s.capturing = true;
  const uint64_t gen = s.generation;
  auto value = std::make_shared<std::string>();
  ksBackground([in = loginPathInputs(), value] { *value = captureLoginPath(in); },
               [gen, value] {
                 auto& st = state();
                 if (st.generation != gen) return;
                 st.loginPath = *value;
                 st.capturing = false;
                 // Moved out first, so the loop walks a list that nothing called from a start
                 // function can change.
                 auto waiting = std::move(st.waiting);
                 st.waiting.clear();
                 for (auto& start : waiting) start();
               });
}

// Counts as busy from the request on, including the wait for the login path; finish takes the
// count back after done has been called.
void runScript(const ScriptP& s, std::vector<std::string> values,
               std::function<void(const ScriptResult&)> done) {
  gScriptsUI.busy(1);
  auto finish = std::make_shared<std::function<void(const ScriptResult&)>>(
      [done = std::move(done)](const ScriptResult& r) {
        if (done) done(r);
        gScriptsUI.busy(-1);
      });
  auto start = [s, values = std::move(values), finish] { startRun(s, values, finish); };
  if (state().loginPath) {
    start();
  } else {
    // Queued before the call below: if a capture is already under way, that call does nothing and
    // the running capture's completion starts this one.
    state().waiting.push_back(std::move(start));
    scriptsPrepareLoginPath();
  }
}

std::optional<ProcInfo> procInfo(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!in || !std::getline(in, text)) return std::nullopt;
  size_t close = text.rfind(')');  // the command name may hold spaces and parentheses
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  long long ppid = 0, pgrp = 0, skip = 0;
  unsigned long long start = 0;
  fields >> state >> ppid >> pgrp;
  for (int i = 6; i <= 21 && fields; ++i) fields >> skip;  // fields 6 to 21
  fields >> start;                                         // field 22: ticks after boot
  if (!fields) return std::nullopt;
  static const long ticks = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
  ProcInfo info;
  // Ticks become microseconds: at 100 ticks a second, 12345 gives 123450000.
  info.start =
      static_cast<long long>(start * 1'000'000ull / static_cast<unsigned long long>(ticks));
  info.pgrp = static_cast<pid_t>(pgrp);
  info.ppid = static_cast<pid_t>(ppid);
  return info;
}

// Expects to run before this process starts scripts of its own, because it treats every entry in
// the file as a leftover and then deletes the file.
void scriptsStart() {
  scriptsLog("start");
  const std::string path = ksDataDir() + "/running";
  auto text = ksReadFile(path);
  if (!text) return;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    long long pid = 0, start = 0;
    std::string extra;
    // Ids of 1 and below must not reach kill: negated, 1 would address every process that may be
    // signalled and 0 the launcher's own group. A line with a third word is skipped too.
    if (!(f >> pid >> start) || (f >> extra) || pid <= 1 || pid > INT32_MAX) continue;
    auto info = procInfo(static_cast<pid_t>(pid));
    // Start time and group must both match. When there is no process information, the group's
    // leader is gone but other members may remain, so the kill is still sent.
    if (info && !(info->start == start && info->pgrp == pid)) continue;  // the id was reused
    kill(-static_cast<pid_t>(pid), SIGKILL);
    // A leftover inherited across the renewal of this very process is reaped here.
    if (info && info->ppid == getpid()) {
      ksBackground([p = static_cast<pid_t>(pid)] {
        while (waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
        }
      });
    }
  }
  unlink(path.c_str());
}

std::vector<pid_t> scriptsRunning() {
  std::vector<pid_t> out;
  for (const RunEntry& e : state().running) out.push_back(e.pid);
  return out;
}

// Lets a new capture begin at once, while the raised generation discards the result of an old one.
// Running scripts, their table and login-path.txt are left alone, so the next capture may simply
// read that file.
void scriptsResetRunner() {
  auto& s = state();
  ++s.generation;
  s.loginPath.reset();
  s.capturing = false;
  s.waiting.clear();
}
