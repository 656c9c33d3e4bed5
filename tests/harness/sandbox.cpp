/*
 * Gives each test a temporary folder tree with a matching environment, and runs the program inside
 * it. Sandbox::run waits for one finished run, while Launcher keeps a child going and talks to it
 * through signals and files. The variables in env are only data until a child is started with them
 * or a fixture applies them. waitFor is the polling loop behind the launcher's waits.
 */
#include "harness/sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/files.h"
#include "core/switches.h"

namespace fs = std::filesystem;

Sandbox::Sandbox() {
  std::string tmpl = (fs::temp_directory_path() / "kestrun-test-XXXXXX").string();
  // mkdtemp writes the unique name over the X's, so it needs a writable string.
  root_ = mkdtemp(tmpl.data());
  for (const char* d : {"home", "config/kestrun", "data", "xdg-config", "xdg-data", "xdg-cache",
                        "xdg-data-dirs", "runtime"}) {
    fs::create_directories(path(d));
  }
  chmod(path("runtime").c_str(), 0700);
  // Nothing run in a sandbox reaches the network: its curl fails as an offline one does.
  // Tests that need a rate or address service put their own stand-in here.
  write("bin/curl", "#!/bin/sh\necho 'curl: (6) Could not resolve host' >&2\nexit 6\n");
  chmod(path("bin/curl").c_str(), 0755);
  const char* sysPath = std::getenv("PATH");
  // The sandbox's bin comes first in PATH so that its curl is found before the system's.
  env = {
      {"PATH", path("bin") + ":" + (sysPath ? sysPath : "/usr/local/bin:/usr/bin:/bin")},
      {"HOME", path("home")},
      {"XDG_CONFIG_HOME", path("xdg-config")},
      {"XDG_DATA_HOME", path("xdg-data")},
      {"XDG_CACHE_HOME", path("xdg-cache")},
      {"XDG_DATA_DIRS", path("xdg-data-dirs")},
      {"XDG_RUNTIME_DIR", path("runtime")},
      {"KS_CONFIG_DIR", path("config/kestrun")},
      {"KS_DATA_DIR", path("data")},
      {"KS_PASTEBOARD", "test-" + std::to_string(getpid())},
      {"LANG", "en_US.UTF-8"},
      {"TZ", "UTC"},
      {"MallocSpaceEfficient", "1"},
  };
  // A sanitizer build's settings reach the programs the tests start.
  for (const char* v : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(v)) env[v] = value;
  }
}

Sandbox::~Sandbox() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(root_, ec);
}

std::vector<std::string> Sandbox::environment() const {
  std::vector<std::string> out;
  for (auto& [k, v] : env) {
    if (v) out.push_back(k + "=" + *v);
  }
  return out;
}

RunResult Sandbox::run(const std::vector<std::string>& args, const std::string& input,
                       double timeoutSeconds) const {
  std::vector<std::string> argv{KESTRUN_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return ksRun(argv, input, timeoutSeconds, environment());
}

void Sandbox::write(const std::string& rel, const std::string& content) const {
  fs::path p = path(rel);
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the content is in the file when
  // write returns.
  std::ofstream(p, std::ios::binary) << content;
}

std::string Sandbox::read(const std::string& rel) const {
  return ksReadFile(path(rel)).value_or("");
}

bool Sandbox::exists(const std::string& rel) const {
  return ksExists(path(rel));
}

bool waitFor(const std::function<bool()>& cond, double timeoutSeconds) {
  auto until = std::chrono::steady_clock::now() +
               std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
  // The condition is tested before the deadline, so it runs at least once even with a timeout of
  // zero.
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

unsigned long long procSignalMask(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) {
      // The kernel prints these masks in hexadecimal. A process that is gone, or a field that is
      // absent, gives 0.
      return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    }
  }
  return 0;
}

Launcher::Launcher(Sandbox& sb, const std::vector<std::string>& args, bool wait) : sb_(sb) {
  snap_ = sb.path("snap");
  errPath_ = sb.path("launcher.stderr");
  auto env = sb.env;
  // try_emplace leaves a value the test already put in sb.env, and an entry set to null keeps the
  // variable out of the child.
  env.try_emplace("KS_HEADLESS", "1");
  env.try_emplace("KS_NOHOTKEY", "1");
  env.try_emplace("KS_SNAP", snap_);
  std::vector<std::string> envList;
  for (auto& [k, v] : env) {
    if (v) envList.push_back(k + "=" + *v);
  }
  std::vector<std::string> argv{KESTRUN_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  int errFd = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  SpawnOptions opts;
  opts.argv = argv;
  opts.env = envList;
  opts.stderrFd = errFd;
  opts.stdoutFd = errFd;
  auto pid = ksSpawn(opts);
  close(errFd);
  pid_ = pid ? *pid : -1;
  if (pid_ > 0 && wait) waitReady();
}

Launcher::~Launcher() {
  stop();
}

bool Launcher::alive() {
  // Once the child is reaped its status is kept and waitpid is not called again, since the pid may
  // by then belong to another process.
  if (pid_ <= 0 || status_) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // A death by signal is reported as in a shell: SIGTERM, number 15, gives 143.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

bool Launcher::waitReady(double timeoutSeconds) {
  // Signal n is bit n - 1 of the mask, so a SIGUSR2 of 12 is 0x800.
  const unsigned long long usr2 = 1ull << (SIGUSR2 - 1);
  // Until the launcher catches SIGUSR2, that signal would kill it, so the handler's presence
  // serves as the sign of readiness. An early exit ends the wait too, and the final alive() turns
  // it into false.
  return waitFor([&] { return !alive() || (procSignalMask(pid_, "SigCgt") & usr2); },
                 timeoutSeconds) &&
         alive();
}

std::string Launcher::snapshot(const std::string& script, double timeoutSeconds) {
  std::string txt = snap_ + ".txt";
  // An earlier answer must be deleted first, or the wait below would take it for the new one. The
  // script is likewise written before the signal that asks for it.
  unlink(txt.c_str());
  std::ofstream(snap_ + ".q", std::ios::binary) << script;
  signal(SIGUSR2);
  if (!waitFor([&] { return ksExists(txt) || !alive(); }, timeoutSeconds)) return "";
  return ksReadFile(txt).value_or("");
}

void Launcher::signal(int sig) {
  if (pid_ > 0 && !status_) kill(pid_, sig);
}

// Allows five seconds after SIGTERM before resorting to SIGKILL. Calling it again is harmless and
// returns the stored status; a launcher that never started gives -1.
int Launcher::stop() {
  if (pid_ <= 0) return -1;
  if (alive()) {
    kill(pid_, SIGTERM);
    if (!waitFor([&] { return !alive(); }, 5)) {
      kill(pid_, SIGKILL);
      waitFor([&] { return !alive(); }, 5);
    }
  }
  return status_.value_or(-1);
}

std::string Launcher::stderrText() const {
  return ksReadFile(errPath_).value_or("");
}

void ksSetEnv(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
  // The switches are read again after each change so that they follow the environment.
  ksReadSwitches();
}
