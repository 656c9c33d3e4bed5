// A child process that file search talks to: started in its own process group, its output
// read on a background thread, and stopped from the main thread without ever signalling a
// process that has already been reaped.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct Child {
  pid_t pid = -1;
  int out = -1;  ///< read end of its standard output (-1 when not piped)
  int in = -1;   ///< our end of its standard input (a socket, -1 when not connected)

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  /// Sends the signal to its process group unless the child has been reaped. Any thread.
  void signal(int sig);
  /// True until the child has been reaped.
  bool running();
  /// Waits until the child ends and reaps it; its exit status (128 + signal when killed).
  /// Call from one thread only (the one that owns the child's end).
  int reap();
  /// Writes the bytes to its standard input without blocking; false when they could not all be
  /// written (a full or closed input). Never raises SIGPIPE.
  bool write(const std::string& bytes);
  /// Closes its standard input (the child sees its end).
  void closeInput();
  /// Closes our end of its output.
  void closeOutput();

 private:
  std::mutex m_;
  bool reaped_ = false;
  int status_ = -1;
};
using ChildP = std::shared_ptr<Child>;

struct ChildOptions {
  std::vector<std::string> argv;
  bool input = false;  ///< connect its standard input (else the null device)
  bool output = true;  ///< pipe its standard output (else stdoutFd)
  int stdoutFd = -1;   ///< where its standard output goes when not piped (-1: the null device)
  int stderrFd = -1;   ///< where its standard error goes (-1: the null device)
};

/// Starts the child; nothing when it could not be started.
ChildP ksStartChild(const ChildOptions& opts);

/// Reads the child's whole output (at most `cap` bytes; beyond that the child's group is
/// killed and reading stops). `capped` tells whether the cap was reached. Background thread.
std::string ksReadAll(Child& c, size_t cap, bool* capped = nullptr);
