// Starting outside programs directly (never through a shell built from user text).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

struct SpawnOptions {
  std::vector<std::string> argv;  ///< argv[0] is the program (a path, or a name on PATH)
  /// The file to execute when it is not argv[0] (which the child still gets as its argv[0]).
  std::string program;
  std::optional<std::vector<std::string>> env;  ///< "K=V" entries; absent: this environment
  std::string cwd;                              ///< empty: this process's folder
  int stdinFd = -1;                             ///< -1: /dev/null
  int stdoutFd = -1;                            ///< -1: /dev/null
  int stderrFd = -1;                            ///< -1: /dev/null
  bool newGroup = true;                         ///< own process group, so it can be stopped whole
};

/// Starts a child with an empty signal mask, default signal dispositions and only the three
/// standard descriptors open. Returns its pid, or nothing when it could not be started (errno
/// then says why).
std::optional<pid_t> ksSpawn(const SpawnOptions& opts);
/// The same; when the child could not be started, `error` holds the reason as an errno value
/// (ENOENT for a missing program, interpreter or folder, EACCES without permission, …).
std::optional<pid_t> ksSpawn(const SpawnOptions& opts, int& error);

struct RunResult {
  int status = -1;  ///< exit status; 128 + signal when killed; -1 when it could not start
  std::string out;
  std::string err;
  bool timedOut = false;
};

/// Runs a child to the end, feeding `input` to its standard input and collecting its output.
/// With a timeout (seconds > 0) the child's group is killed when it runs longer.
RunResult ksRun(const std::vector<std::string>& argv, const std::string& input = "",
                double timeoutSeconds = 0,
                const std::optional<std::vector<std::string>>& env = std::nullopt);

/// The full path of a program found on PATH (or the name itself when it holds a '/').
std::optional<std::string> ksFindProgram(const std::string& name);

/// Lets go of the pages of files the process maps read-only and holds unchanged (its program,
/// the libraries, font files) so that they no longer count as its resident memory while it
/// idles: they stay in the page cache, and whatever touches them again maps them back (a minor
/// fault, no reading). Mappings with any page the process changed (relocated data, copies on
/// write) are left alone. Returns the bytes that were resident in the mappings let go.
size_t ksReleaseFilePages();

/// Replaces the process image with a fresh start of the same executable (no arguments, the
/// same environment); returns only when that fails.
void ksRespawn();
