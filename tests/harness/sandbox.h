// Runs the built kestrun in a sandbox: its own HOME, XDG folders, configuration and data
// folders, runtime folder (so named pasteboards are private), locale and time zone, and a
// `bin/` folder first on PATH whose `curl` fails as an offline one does.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

/// Sets this process's environment variable (removes it when value is null) and reads the run
/// switches again, as a new process would.
void ksSetEnv(const char* name, const char* value);
inline void ksSetEnv(const std::string& name, const char* value) {
  ksSetEnv(name.c_str(), value);
}

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  /// The sandbox's root folder; every other folder is below it.
  const std::string& root() const { return root_; }
  /// root() + "/" + rel.
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  /// Environment of the child: the sandbox's variables over a minimal base (PATH).
  /// Set a value to std::nullopt to leave a variable out.
  std::map<std::string, std::optional<std::string>> env;
  std::vector<std::string> environment() const;

  /// Runs `kestrun args…` to the end.
  RunResult run(const std::vector<std::string>& args, const std::string& input = "",
                double timeoutSeconds = 60) const;

  /// Writes a file below the root (creating folders); reads one back (empty when missing).
  void write(const std::string& rel, const std::string& content) const;
  std::string read(const std::string& rel) const;
  bool exists(const std::string& rel) const;

 private:
  std::string root_;
};

/// The GUI process started headless in a sandbox, driven through the snapshot protocol.
class Launcher {
 public:
  /// Starts `kestrun` (or `kestrun args…`) with KS_HEADLESS, KS_NOHOTKEY and KS_SNAP set
  /// (unless the sandbox's env says otherwise) and, with `wait`, waits until it is ready.
  explicit Launcher(Sandbox& sb, const std::vector<std::string>& args = {}, bool wait = true);
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  pid_t pid() const { return pid_; }
  /// True while the process runs.
  bool alive();
  /// Waits until SIGUSR2 shows as caught in /proc/<pid>/status (false on timeout or exit).
  bool waitReady(double timeoutSeconds = 20);
  /// Writes the script, signals SIGUSR2 and returns the text dump (empty on timeout).
  std::string snapshot(const std::string& script, double timeoutSeconds = 20);
  /// Sends a signal.
  void signal(int sig);
  /// Stops the process (SIGTERM, then SIGKILL) and returns its exit status.
  int stop();
  /// What the process wrote to standard error so far.
  std::string stderrText() const;
  /// The snapshot prefix (KS_SNAP).
  const std::string& snapPrefix() const { return snap_; }

 private:
  Sandbox& sb_;
  pid_t pid_ = -1;
  std::string snap_;
  std::string errPath_;
  std::optional<int> status_;
};

/// Waits (polling, bounded) until `cond` holds; true when it did.
bool waitFor(const std::function<bool()>& cond, double timeoutSeconds = 20);

/// The signal masks of /proc/<pid>/status ("SigCgt", "SigBlk", …) as a number.
unsigned long long procSignalMask(pid_t pid, const std::string& field);
