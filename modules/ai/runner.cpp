// Running an agent: the PATH of the user's login shell, the process in its own group with three
// pipes, the readers and the waiter, the timeout, stopping the whole group, and a guard so that
// kestrun's own termination never leaves an agent behind.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/config.h"
#include "core/files.h"
#include "core/switches.h"
#include "core/text.h"
#include "core/ui.h"
#include "modules/ai/ai.h"
#include "platform/mainloop.h"
#include "platform/process.h"

// Starts an agent as a child process group and turns its output into updates of the caller's run.
// startRun resets the run, builds the command line and waits for the PATH; spawnRun then starts
// the process and detached threads that feed its input, read both output pipes and wait for its
// exit. The threads reach the run through ksMain, where the attempt number is compared first, so
// leftovers of an earlier attempt are dropped. The busy count raised in startRun is lowered when
// the attempt is cancelled, fails locally or has its three counted tasks done.
extern char** environ;

/// The process of one attempt, shared by the main thread and the attempt's four tasks.
struct AIProc {
  pid_t pid = 0;
  // Looked at before a late signal is sent, because the system may give a reaped pid to another
  // process.
  std::atomic<bool> reaped{false};
  std::atomic<double> exitAt{0};  ///< monotonic seconds when reaped; 0 before
  std::atomic<int> status{0};
  // The stdin writer is not counted, so a prompt that nobody reads does not hold up completion.
  std::atomic<int> pending{3};  ///< the waiter and the two readers still running
  std::mutex mu;                ///< guards errBuf
  std::string errBuf;
};

namespace {

constexpr double kCaptureDeadline = 5;
constexpr size_t kCaptureMax = 1048576;
// Tested before a chunk is added, so the buffer can pass it by one read: 65,535 bytes held plus
// 16,384 gives 81,919 at most.
constexpr size_t kStderrMax = 65536;
constexpr size_t kReadChunk = 16384;

// ---- termination guard ----

std::atomic<pid_t> gGuard{0};

// The exchange takes the pid out as it reads it, so the exit handler and the SIGTERM callback can
// both come here and the group is signalled once. The negative pid addresses the whole group,
// which exists because agents are spawned with newGroup.
void killGuarded() {
  pid_t p = gGuard.exchange(0);
  if (p > 0) kill(-p, SIGKILL);
}

// The SIGTERM source is the launcher's own way of handling the signal on the main thread, so
// arming records the pid and nothing more: the signal never takes its default action while a
// source exists.
void guardArm(pid_t pid) {
  static bool installed = false;
  if (!installed) {
    installed = true;
    std::atexit(killGuarded);
    // Exit handlers do not run when a signal ends the process, so SIGTERM needs its own path.
    // Restoring the default action before raising it again lets the process still die of SIGTERM.
    ksOnSignal(SIGTERM, [] {
      killGuarded();
      signal(SIGTERM, SIG_DFL);
      raise(SIGTERM);
    });
  }
  gGuard = pid;
}

// Clears the guard only while it still holds this pid: if 100 was armed and then 200, the late end
// of 100 leaves 200 guarded.
void guardDisarm(pid_t pid) {
  pid_t expected = pid;
  gGuard.compare_exchange_strong(expected, 0);
}

// ---- PATH ----

std::optional<std::string> gPath;  // captured once per process
// gPath, this flag and the list below have no lock and must stay on one thread; the background
// half of the capture writes to its own result string instead.
bool gCapturing = false;
std::vector<std::function<void(const std::string&)>> gWaiting;

bool executableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The user's shell: SHELL when it names an executable, else the password database's, else sh.
std::string userShell() {
  if (const char* s = std::getenv("SHELL"); s && *s && executableFile(s)) return s;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_shell && executableFile(pw->pw_shell)) {
    return pw->pw_shell;
  }
  return "/bin/sh";
}

// Calls fn at once when the PATH is known and queues it otherwise. Requests made during a capture
// join the queue, so three runs started together cost one login shell.
void withTerminalPath(std::function<void(const std::string&)> fn) {
  if (auto known = knownTerminalPath()) {
    fn(*known);
    return;
  }
  gWaiting.push_back(std::move(fn));
  if (gCapturing) return;
  gCapturing = true;
  auto result = std::make_shared<std::string>();
  std::string cache = ksDataDir() + "/ai/terminal-path.txt";
  ksBackground([result, cache] { *result = captureTerminalPath(cache); },
               [result] {
                 gCapturing = false;
                 if (!gPath) gPath = *result;  // a value already held wins
                 // The list is emptied before the callbacks run, so one that asks for the PATH
                 // again cannot change the vector being walked.
                 auto waiting = std::move(gWaiting);
                 gWaiting.clear();
                 for (auto& w : waiting) w(*gPath);
               });
}

// ---- spawning ----

std::string lossyUTF8(const std::string& bytes) {
  if (ksValidUTF8(bytes)) return bytes;
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t len = 1;
    // The longest piece is tried first, four bytes being the longest UTF-8 sequence. When no
    // length fits, len stays 1 and the byte is replaced: 61 FF 62 becomes a, U+FFFD, b.
    for (size_t n = 4; n >= 1; --n) {
      if (i + n <= bytes.size() && ksValidUTF8(std::string_view(bytes).substr(i, n))) {
        len = n;
        break;
      }
    }
    if (len == 1 && static_cast<unsigned char>(bytes[i]) >= 0x80) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes, i, len);
    }
    i += len;
  }
  return out;
}

// An absolute name bypasses the search. Empty parts of the PATH are skipped and do not mean the
// current directory, so "/usr/bin::/bin" searches two directories.
std::optional<std::string> findExecutable(const std::string& name, const std::string& path) {
  if (!name.empty() && name[0] == '/') {
    return executableFile(name) ? std::optional(name) : std::nullopt;
  }
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (!dir.empty()) {
      std::string full = dir + "/" + name;
      if (executableFile(full)) return full;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Ends an attempt that has no process. No task will run allDone for it, so the busy count is
// lowered here, and the fields are set before finish receives the run.
void localError(const AIRunP& run, const std::string& message,
                const std::shared_ptr<RunHost>& host) {
  run->err = message;
  run->local = true;
  run->retried = true;
  uiBusy(-1);
  host->finish(run, -1);
}

// Owns fd and closes it at end of file or on an error. The 100 ms poll lets it look at exitAt even
// when nothing arrives.
void readPipe(int fd, const std::shared_ptr<AIProc>& proc,
              const std::function<void(std::string)>& deliver) {
  std::string buf(kReadChunk, '\0');
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, 100);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (r == 0) {
      // A grandchild outside the group may hold the pipe open: stop half a second after exit.
      double at = proc->exitAt.load();
      if (at > 0 && aiMonotonic() - at > 0.5) break;
      continue;
    }
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    deliver(std::string(buf.data(), static_cast<size_t>(n)));
  }
  close(fd);
}

// fetch_sub returns the value before the subtraction, so 1 marks the last of the three tasks,
// whatever order they end in.
void finishTask(const std::shared_ptr<AIProc>& proc, const std::function<void()>& allDone) {
  if (proc->pending.fetch_sub(1) == 1) ksMain(allDone);
}

void spawnRun(const AIRunP& run, int32_t attempt, const std::vector<std::string>& argv,
              const std::string& input, const std::string& path,
              const std::shared_ptr<RunHost>& host) {
  auto exe = findExecutable(argv[0], path);
  if (!exe) {
    localError(run,
               argv[0] +
                   " is not installed: it is not on the PATH your Terminal has. Install it, or set "
                   "ai.harness to one you have.",
               host);
    return;
  }
  std::vector<std::string> env{"PATH=" + path};
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "PATH=", 5) != 0) env.emplace_back(*e);
  }
  // The -1 values let the clean-up close just the ends that were opened before a pipe2 call
  // failed.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  // Close-on-exec keeps kestrun's own ends out of its children. An inherited write end of the
  // stdin pipe would keep the agent from seeing end of file.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) close(fd);
    }
    localError(run, "can't create a pipe", host);
    return;
  }
  std::string cwd = ksDataDir() + "/ai/work/" + run->chat;
  ksMakeDirs(ksDataDir() + "/ai", 0700);
  ksMakeDirs(cwd, 0700);
  SpawnOptions opts;
  opts.argv = argv;
  opts.program = *exe;
  opts.env = std::move(env);
  opts.cwd = cwd;
  opts.stdinFd = in[0];
  opts.stdoutFd = out[1];
  opts.stderrFd = err[1];
  opts.newGroup = true;
  int code = 0;
  auto pid = ksSpawn(opts, code);
  // The child has its own copies now. While kestrun kept out[1] or err[1] open, the readers would
  // not see end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (!pid) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    localError(run, std::strerror(code), host);
    return;
  }
  auto proc = std::make_shared<AIProc>();
  proc->pid = *pid;
  run->pid = *pid;
  run->proc = proc;
  guardArm(*pid);

  // Standard input: the prompt, then end of file. A harness that exits without reading it must
  // not stop kestrun with SIGPIPE, so the signal stays blocked in this thread.
  std::thread([fd = in[1], input] {
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
    size_t done = 0;
    // write may take only part of a long prompt, so done advances by what was accepted. A full
    // pipe blocks until the agent reads, which is why this has its own thread.
    while (done < input.size()) {
      ssize_t w = write(fd, input.data() + done, input.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    close(fd);
  }).detach();

  auto allDone = [run, attempt, proc, host] {
    // The guard and the busy count belong to the process, so they are settled even when a newer
    // attempt has taken over the run; the attempt check has to come after them.
    guardDisarm(proc->pid);
    uiBusy(-1);
    if (run->attempt != attempt) return;
    std::string errText;
    {
      std::lock_guard<std::mutex> lock(proc->mu);
      errText = lossyUTF8(proc->errBuf);
    }
    if (!errText.empty() && run->strayUnits <= 3999) {
      run->stray += errText;
      run->strayUnits += ksUtf16Length(errText);
    }
    host->finish(run, proc->status.load());
  };

  std::thread([proc, allDone] {
    int st = 0;
    while (waitpid(proc->pid, &st, 0) < 0 && errno == EINTR) {
    }
    // A death by signal is reported as shells do it: SIGKILL, number 9, gives 137.
    proc->status = WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WEXITSTATUS(st);
    proc->reaped = true;
    kill(-proc->pid, SIGKILL);  // children left behind die with the group
    proc->exitAt = aiMonotonic();
    finishTask(proc, allDone);
  }).detach();

  std::thread([fd = out[0], proc, run, attempt, host, allDone] {
    readPipe(fd, proc, [&](std::string chunk) {
      ksMain([run, attempt, proc, host, chunk = std::move(chunk)] {
        if (run->attempt != attempt || run->finished) return;
        run->lastOut = aiMonotonic();
        if (feedOutput(*run, chunk)) {
          run->done = true;
          host->finish(run, 0);
          // The agent has answered; whatever it still does gets three seconds.
          std::thread([proc] {
            // 300 sleeps of 10 ms make the three seconds, and the loop ends early once the counted
            // tasks are done. On the main thread this wait would freeze the program.
            for (int i = 0; i < 300 && proc->pending.load() > 0; ++i) {
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (proc->pending.load() > 0 && !proc->reaped.load()) kill(-proc->pid, SIGKILL);
          }).detach();
        } else {
          host->changed(run);
        }
      });
    });
    finishTask(proc, allDone);
  }).detach();

  std::thread([fd = err[0], proc, allDone] {
    readPipe(fd, proc, [&](std::string chunk) {
      std::lock_guard<std::mutex> lock(proc->mu);
      // Past the limit chunks are dropped but reading goes on, since a full stderr pipe would
      // block the agent.
      if (proc->errBuf.size() < kStderrMax) proc->errBuf += chunk;
    });
    finishTask(proc, allDone);
  }).detach();
}

}  // namespace

// Clock changes do not move this value, so deadlines use it; file ages need aiWallClock, because
// modification times are wall time.
double aiMonotonic() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double aiWallClock() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

pid_t guardedPid() {
  return gGuard.load();
}

std::optional<std::string> knownTerminalPath() {
  if (ksSwitches().aiPath) return *ksSwitches().aiPath;
  return gPath;
}

// Uses a cache younger than a day as it is, and otherwise has a login shell print its environment.
// When that fails it returns the stale cache, this process's PATH or a fixed list, in that order
// of preference.
std::string captureTerminalPath(const std::string& cacheFile) {
  const std::optional<std::string> cached = ksReadFile(cacheFile);
  const int64_t age = static_cast<int64_t>(aiWallClock()) - mtimeOf(cacheFile);
  if (cached && !cached->empty() && age < 86400) return *cached;
  std::string fallback;
  if (cached && !cached->empty()) {
    fallback = *cached;
  } else if (const char* p = std::getenv("PATH"); p && *p) {
    fallback = p;
  } else {
    fallback = "/usr/bin:/bin:/usr/sbin:/sbin";
  }

  const std::string shell = userShell();
  std::vector<std::string> env;
  // PATH is left out, so the value read back is the one the shell sets up for itself.
  for (const char* k : {"HOME", "USER", "LOGNAME", "SHELL", "TMPDIR", "LANG"}) {
    if (const char* v = std::getenv(k)) env.push_back(std::string(k) + "=" + v);
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fallback;
  SpawnOptions opts;
  opts.argv = {shell, "-l", "-ic", "/usr/bin/env"};
  opts.env = env;
  opts.stdoutFd = fds[1];
  opts.newGroup = true;
  auto pid = ksSpawn(opts);
  close(fds[1]);
  if (!pid) {
    close(fds[0]);
    return fallback;
  }
  std::string out;
  bool complete = false;
  const double deadline = aiMonotonic() + kCaptureDeadline;
  char buf[4096];
  for (;;) {
    double left = deadline - aiMonotonic();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    // The added 1 rounds up: with 0.4 ms left the cast gives 0, and poll would spin instead of
    // waiting.
    int r = poll(&p, 1, static_cast<int>(left * 1000) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;  // the deadline check ends the loop
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      complete = n == 0;
      break;
    }
    // Beyond the limit output is read and thrown away, so the shell can still finish and end of
    // file still arrives.
    if (out.size() < kCaptureMax) out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // Cut-off output could end in the middle of the PATH line, so none of it is used.
  if (!complete) {
    kill(-*pid, SIGKILL);
    out.clear();
  }
  int st = 0;
  while (waitpid(*pid, &st, 0) < 0 && errno == EINTR) {
  }

  std::string value;
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    // Each match replaces the one before, so a PATH= line printed by a start-up file gives way to
    // the later one from env.
    if (out.compare(start, 5, "PATH=") == 0) value = out.substr(start + 5, nl - start - 5);
    start = nl + 1;
  }
  if (!value.empty() && value.back() == '\r') value.pop_back();
  // A fallback is returned without being cached, so a later process tries the shell again.
  if (value.empty() || !ksValidUTF8(value)) return fallback;
  ksMakeDirs(cacheFile.substr(0, cacheFile.rfind('/')), 0700);
  ksWriteFileAtomic(cacheFile, value);
  return value;
}

void killRun(const AIRun& run) {
  if (run.pid > 0 && run.proc && !run.proc->reaped.load()) kill(-run.pid, SIGKILL);
}

// Measures silence, not running time, since each chunk of output moves lastOut: with a limit of
// 300 s, an agent that prints every 200 s is not stopped here.
bool checkTimeout(const AIRunP& run, double now, const RunHost& host) {
  if (run->finished) return false;
  const int timeout = aiTimeout();
  if (now - run->lastOut <= timeout) return false;
  std::string name = "ai.command";
  if (run->kind != kCustom) name = harnessNameOf(run->kind).value_or("the agent");
  run->err = "No answer: " + name + " said nothing for " + std::to_string(timeout) +
             " s and was stopped. ai.timeout in the config sets how long to wait.";
  run->local = true;
  run->retried = true;
  killRun(*run);
  host.finish(run, -1);
  return true;
}

void startRun(const AIRunP& run, const std::optional<std::string>& resumeSession,
              const RunHost& hostIn) {
  // Threads and queued callbacks outlive this call, so they share a copy of the host.
  auto host = std::make_shared<RunHost>(hostIn);
  run->resumed = resumeSession.has_value();
  const int32_t attempt = ++run->attempt;
  run->done = run->finished = false;
  run->pid = 0;
  run->proc.reset();
  run->text.clear();
  run->err.clear();
  run->stray.clear();
  run->line.clear();
  run->status.reset();
  run->notes.clear();
  run->partial = run->inDoc = false;
  run->doc.clear();
  run->strayUnits = run->textUnits = run->textUnitsOf = 0;
  run->lastOut = aiMonotonic();
  if (resumeSession) run->session = resumeSession;

  run->prompt =
      aiPrompt(run->question, run->resumed, host->earlier ? host->earlier() : std::vector<QA>{});
  std::optional<std::string> fresh;
  std::string input;
  std::vector<std::string> argv =
      aiCommandLine(run->kind, run->prompt, resumeSession, &fresh, &input);
  if (fresh) run->session = fresh;

  uiBusy(1);
  withTerminalPath([run, attempt, argv, input, host](const std::string& path) {
    // The capture can take seconds, and the run may have been restarted, finished or stopped
    // meanwhile. No process exists yet, so only the busy count has to be undone.
    if (run->attempt != attempt || run->finished || run->stopped) {
      uiBusy(-1);
      return;
    }
    spawnRun(run, attempt, argv, input, path, host);
  });
}
