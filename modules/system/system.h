// The system module: power, session, desktop, network and sound commands, answers about the
// computer (battery, addresses, disk, uptime, Wi-Fi), quitting applications and the Kill
// Process view. Everything here runs on the main thread unless a function says otherwise.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/model.h"
#include "platform/platform.h"

// ---- entries (system.cpp) ----

/// The run entry: a command id bound to a hotkey or typed; true when it is the module's.
bool systemRun(const std::string& cid);

/// The command-line entry (`kestrun --run system …`).
int systemCli(int argc, char** argv);

/// The path below KS_SYSROOT when it is set, else the path itself.
std::string sysPath(const std::string& path);

// ---- the command table (commands.cpp) ----

struct SysCommand {
  const char* id;
  const char* title;
  const char* keywords;
  const char* glyph;
  bool confirm;
  /// An absolute program path and its arguments, or one special action: "@lock",
  /// "@show-desktop", "@quit-all", "@view".
  std::vector<std::string> argv;
};

/// The 18 rows, in order.
const std::vector<SysCommand>& sysCommands();

/// The row of a command id "system.<id>", or null.
const SysCommand* findSystemCommand(const std::string& cid);

/// The program and arguments that would really run for the row now: the volume rows use
/// pactl when wpctl is missing and pactl is there; log-out names the session in
/// XDG_SESSION_ID. Special actions are their one name.
std::vector<std::string> sysCommandLine(const SysCommand& row);

/// sysCommandLine joined with single spaces (at most 8 items).
std::string commandText(const SysCommand& row);

/// A program a command needs that is not installed: what to tell the user.
struct SysMissing {
  std::string message;  ///< "nmcli is not installed"
  std::string detail;   ///< "Toggle Wi-Fi needs it: install the package network-manager"
};

/// What is missing for the row to run, if anything (programs are looked for below KS_SYSROOT).
std::optional<SysMissing> sysMissingFor(const SysCommand& row);

/// The view that tells the user why a command did not run.
ViewP sysProblemView(const std::string& title, const std::string& message,
                     const std::string& detail);

/// Starts the program (found below KS_SYSROOT) with these arguments, its standard streams on
/// /dev/null and nothing else inherited. With `wait`, waits for it to exit; without, holds the
/// launcher's busy count until it exits. When it cannot start, writes
/// "kestrun: system: can't run <path>: <error>" to stderr and returns the error text.
std::optional<std::string> spawnQuiet(const std::vector<std::string>& args, bool wait);

/// Runs a row (no confirmation). True when it ran or was logged as a dry run; false when it
/// could not run, after showing why (a view in the launcher, a message on stderr).
bool runSystemCommand(const std::string& cid, const SysCommand& row, bool wait);

/// Sets the output volume to a level (clamped to 0–100) as the command id "system.set-volume".
bool setVolume(int level, bool wait);

/// The command line setVolume runs for a level (wpctl, or pactl when only it is installed).
std::vector<std::string> volumeCommandLine(int level);

/// The running applications with a window, without kestrun itself.
std::vector<RunningApp> regularApps();

// ---- confirmation (confirm.cpp) ----

/// "<n> <noun>" with "s" unless n is 1.
std::string countText(uint64_t n, const std::string& noun);

/// A byte count as a file manager shows it: decimal units, "Zero KB", "1 byte", "512 bytes",
/// "2 KB", "1.5 MB", "123.45 GB" (0, 0, 1 and 2 decimals for bytes, KB, MB and larger units,
/// trailing zeros dropped).
std::string fileSizeText(uint64_t bytes);

/// The Trash folder counted for messages: KS_TRASH, else $XDG_DATA_HOME/Trash/files.
std::string sysTrashFolder();

/// The allocated bytes of everything below the folder, stopping after `maxFiles` entries.
/// Any thread.
uint64_t sysFolderSize(const std::string& dir, uint64_t maxFiles);

/// The effect message of a row with a confirmation view (empty for other rows).
std::string effectMessage(const SysCommand& row);

/// The confirmation view of a row; activation runs it only from 0.3 s after it was made.
ViewP confirmView(const SysCommand& row);

// ---- information answers (info.cpp) ----

/// True when the lower-case query is one of the "|"-separated phrases, or at least 3 bytes and
/// a shorter beginning of one.
bool matchesAnswer(const std::string& lower, const std::string& phrases);

/// The info rows for a lower-case query, appended in order.
void infoRows(const std::string& lower, std::vector<CmdP>& out);

/// The System Info view for a command id "system.info.<key>".
ViewP infoView(const std::string& cid);

/// The battery answer from a power-supply folder ("/sys/class/power_supply"): "85%,
/// discharging, 3:42 remaining", several batteries taken together; "No battery" without one.
std::string batteryAnswer(const std::string& dir);

/// "1 day, 1 h 0 min", "2 days, 7 h 33 min", "1 h 1 min".
std::string uptimeText(long seconds);

/// The Wi-Fi answer from `nmcli -t -f ACTIVE,SSID device wifi list` output.
std::string wifiAnswer(const std::string& nmcliOutput);

/// True for a public-address answer: 1 to 63 characters of "0123456789abcdefABCDEF.:".
bool validAddress(const std::string& text);

/// The host of a URL ("https://api.ipify.org/x" → "api.ipify.org").
std::string urlHost(const std::string& url);

/// Forgets the cached answers (tests; the process keeps them for its life).
void sysForgetAnswers();

// ---- processes (procs.cpp) ----

struct ProcEntry {
  int32_t pid = 0;
  uint32_t uid = 0;
  float pcpu = 0;        ///< CPU use over the process's life, in percent
  int64_t rss = 0;       ///< resident memory in KiB
  int64_t snapshot = 0;  ///< seconds since 1970 when the list was read
  uint64_t started = 0;  ///< start time in clock ticks after boot (tells reused pids apart)
  std::string name;      ///< program name, at most 63 bytes
};

/// The processes below `procDir` ("/proc"), zombies left out, in the directory's order.
std::vector<ProcEntry> readProcesses(const std::string& procDir);

/// A process's start time from `<procDir>/<pid>/stat`; nothing when it is gone or a zombie.
std::optional<uint64_t> procStartTime(const std::string& procDir, pid_t pid);

/// Quit rows for a lower-case query beginning with "quit ", "force quit " or "close ".
void quitRows(const std::string& lower, std::vector<CmdP>& out);

/// Asks every running application with that id (never kestrun) to quit, or forces it.
void quitApp(const std::string& id, bool force);

/// The Kill Process view, with the process list read now.
ViewP killView();
