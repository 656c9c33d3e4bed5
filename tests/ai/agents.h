// Stand-in agents for the chat tests: small shell scripts named codex, claude, gemini and
// opencode on a private PATH. Each records its arguments, its standard input and its pid, then
// plays its reply file line by line. Reply lines starting with "@" are directions:
//   @sleep S      pause S seconds (output arrives in pieces, as from a real agent)
//   @gate NAME    wait until the file NAME exists in the agents folder
//   @err TEXT     write TEXT to standard error
//   @exit N       exit with status N
//   @child        start a child that keeps running (its pid goes to <agent>.child)
//   @hang         wait forever
// A reply file "<agent>.reply-resumed" replaces "<agent>.reply" when the agent is asked to
// resume a session.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "harness/sandbox.h"

inline const char* kStandInScript = R"(#!/bin/sh
d='@DIR@'
me=$(basename "$0")
echo $$ >> "$d/$me.calls"
for a in "$@"; do printf '%s\000' "$a"; done > "$d/$me.args.$$"
printf '%s' "$PWD" > "$d/$me.cwd.$$"
printf '%s' "$PATH" > "$d/$me.path.$$"
cat > "$d/$me.stdin.$$"
reply="$d/$me.reply"
for a in "$@"; do
  case "$a" in resume|--resume|-s) [ -e "$d/$me.reply-resumed" ] && reply="$d/$me.reply-resumed" ;; esac
done
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in
    "@sleep "*) sleep "${line#@sleep }" ;;
    "@gate "*) while [ ! -e "$d/${line#@gate }" ]; do sleep 0.02; done ;;
    "@err "*) printf '%s\n' "${line#@err }" >&2 ;;
    "@exit "*) exit "${line#@exit }" ;;
    "@child") sleep 1000 & echo $! > "$d/$me.child" ;;
    "@hang") sleep 1000 ;;
    *) printf '%s\n' "$line" ;;
  esac
done < "$reply"
)";

/// A folder of stand-in agents inside a sandbox.
struct Agents {
  std::string dir;

  explicit Agents(const Sandbox& sb) : dir(sb.path("agents")) {
    ksMakeDirs(dir);
    std::string script = kStandInScript;
    script.replace(script.find("@DIR@"), 5, dir);
    for (const char* name : {"codex", "claude", "gemini", "opencode"}) {
      std::string p = dir + "/" + name;
      std::ofstream(p) << script;
      chmod(p.c_str(), 0755);
    }
  }

  /// The PATH agent processes get (KS_AI_PATH): the agents first, then the system's tools.
  std::string path() const { return dir + ":/usr/bin:/bin"; }

  void reply(const std::string& agent, const std::string& lines, bool resumed = false) const {
    ksWriteFileAtomic(dir + "/" + agent + (resumed ? ".reply-resumed" : ".reply"), lines);
  }
  void open(const std::string& gate) const { ksWriteFileAtomic(dir + "/" + gate, ""); }

  /// The pids of the agent's invocations, in order.
  std::vector<int> calls(const std::string& agent) const {
    std::vector<int> out;
    std::istringstream in(ksReadFile(dir + "/" + agent + ".calls").value_or(""));
    int pid;
    while (in >> pid) out.push_back(pid);
    return out;
  }
  /// The arguments of one invocation (after the program name).
  std::vector<std::string> args(const std::string& agent, int pid) const {
    std::string raw = ksReadFile(dir + "/" + agent + ".args." + std::to_string(pid)).value_or("");
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\0') {
        out.push_back(raw.substr(start, i - start));
        start = i + 1;
      }
    }
    return out;
  }
  /// What an invocation read from standard input, its folder and its PATH.
  std::string input(const std::string& agent, int pid) const { return file(agent, "stdin", pid); }
  std::string cwd(const std::string& agent, int pid) const { return file(agent, "cwd", pid); }
  std::string pathOf(const std::string& agent, int pid) const { return file(agent, "path", pid); }
  std::string file(const std::string& agent, const char* what, int pid) const {
    return ksReadFile(dir + "/" + agent + "." + what + "." + std::to_string(pid)).value_or("");
  }
  /// The pid of the child an agent left running (0 when none was started).
  int child(const std::string& agent) const {
    return std::atoi(ksReadFile(dir + "/" + agent + ".child").value_or("0").c_str());
  }
};

/// Processes whose process group is `pgid` (zombies excluded).
inline std::vector<int> groupMembers(int pgid) {
  std::vector<int> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::string stat = ksReadFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream in(stat.substr(close + 2));
    std::string state;
    int ppid = 0, pgrp = 0;
    in >> state >> ppid >> pgrp;
    if (pgrp == pgid && state != "Z") out.push_back(pid);
  }
  closedir(d);
  return out;
}

/// True while a process with that pid exists and is not a zombie.
inline bool processAlive(int pid) {
  if (pid <= 0) return false;
  std::string stat = ksReadFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}
