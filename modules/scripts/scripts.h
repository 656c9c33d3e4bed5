// Script commands: executable files in the scripts folders that describe themselves in comment
// lines (`@raycast.` or `@kestrun.` keys), offered as launcher rows and run with their output
// shown by mode. Everything here runs on the main thread unless a function says otherwise.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/model.h"

// ---- records ----

using ScriptMeta = std::map<std::string, std::string>;
using ScriptMetaP = std::shared_ptr<const ScriptMeta>;

/// One executable file found in a scripts folder.
struct Script {
  std::string path;  ///< absolute path (folder joined with rel)
  std::string rel;   ///< the file name, or "folder/name" one folder down
  ScriptMetaP meta;  ///< never null
  /// Argument descriptions (JSON objects), filled on first use by scriptArgs and kept.
  std::optional<std::vector<nlohmann::json>> args;
};
using ScriptP = std::shared_ptr<Script>;

/// The launcher calls the module makes, and its clock; tests point them elsewhere.
struct ScriptsUI {
  std::function<void(const ViewP&)> push;
  std::function<void()> pop, show, hide, refresh;
  std::function<void(int)> busy;
  std::function<uint64_t()> now;  ///< monotonic nanoseconds
};
/// Starts out pointing at uiPush, uiPop, uiShow, uiHide, uiRefresh, uiBusy and ksMonotonicNs.
extern ScriptsUI gScriptsUI;

// ---- text helpers (text.cpp) ----

/// The bytes as UTF-8 text: kept when they are valid UTF-8, else read as ISO Latin 1. With
/// `cut` (the bytes are the head of something longer), an incomplete sequence at the very end
/// is dropped instead of making the whole text Latin 1.
std::string scriptsDecode(std::string_view bytes, bool cut = false);

/// True when the text is exactly one user-perceived character (one grapheme cluster).
bool singleCharacter(const std::string& s);

/// Output lines of a script: terminal control sequences removed, tabs as four spaces, each
/// line reduced to what follows its last inner carriage return, blank lines at the end dropped.
std::vector<std::string> outputLines(const std::string& text);

/// The last line (split at LF, CR, U+2028 and U+2029) that is not blank, trimmed; "" if none.
std::string lastNonEmptyLine(const std::string& text);

/// 64-bit FNV-1a of the bytes (offset 0x14650fb0739d0383, prime 0x100000001b3).
uint64_t scriptsFnv1a(std::string_view bytes);

// ---- discovery and metadata (scan.cpp) ----

/// The scripts folders of `scripts.dir` in order (trimmed, empty entries dropped, `~` expanded).
std::vector<std::string> scriptsDirs();
/// The first scripts folder (or `scripts` in the configuration folder when there is none).
std::string scriptsFolder();

/// Metadata read from the first bytes of a file. `cut` says the bytes are only the file's head.
ScriptMeta parseScriptMeta(std::string_view head, bool cut);
/// parseScriptMeta of the file's first 8192 bytes; empty for an unreadable or empty file.
ScriptMeta readScriptMeta(const std::string& path);

/// One entry of the `scripts.plist` cache: the file's change stamp and what it said.
struct ScriptCacheEntry {
  std::string m;  ///< "%ld.%09ld.%lld": modification seconds, nanoseconds, size
  ScriptMetaP meta;
};
using ScriptCache = std::unordered_map<std::string, ScriptCacheEntry>;  ///< by absolute path

/// The cache as an XML property list (entries in order of path). (cache.cpp)
std::string scriptCacheXml(const ScriptCache& cache);
/// The entries of a cache file (any property list); entries of another shape are skipped.
ScriptCache parseScriptCache(std::string_view bytes);

/// Refreshes the script table; returns at once when the last scan began under a second ago.
void scanScripts();
/// Lets the next scanScripts run at once.
void scriptsAllowScan();
/// The script table in scan order (folders of `scripts.dir` in order, then directory order).
const std::vector<ScriptP>& scriptsTable();
/// The first script of the table whose rel equals `rel`, or null.
ScriptP findScript(const std::string& rel);

/// A metadata value, "" when the key is missing.
const std::string& metaValue(const Script& s, const std::string& key);
std::string scriptTitle(const Script& s);
/// "silent", "compact", "fulloutput" or "inline".
std::string scriptMode(const Script& s);
/// The icon when it is a single character, else "$".
std::string scriptGlyph(const Script& s);
/// Up to three argument descriptions (each a JSON object), parsed once and kept.
const std::vector<nlohmann::json>& scriptArgs(Script& s);
bool scriptNeedsConfirmation(const Script& s);
/// Seconds between inline refreshes: 0 without `refreshTime`, else at least 10.
double refreshInterval(const Script& s);
/// The image file named by `icon` (absolute, or relative to the script's folder), when the
/// icon names one: two or more UTF-16 units, not a single character, not a web address.
std::optional<std::string> scriptIconPath(const Script& s);

/// Appends one formatted line to the `KS_SCRIPTS_LOG` file when that switch is set.
void scriptsLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- rows, icons and the built-in commands (rows.cpp) ----

void scriptsQuery(const std::string& query, const std::string& lower, std::vector<CmdP>& out);
bool scriptsRun(const std::string& cid);
/// The image of the script's icon file, through the per-process table and the pixel cache.
ImageP scriptIconImage(const std::string& imagePath);
/// The template of a new script; n = 1 gives the title "My Script", n > 1 "My Script n".
std::string scriptTemplate(int n);
void createScript();
void revealScripts();

// ---- arguments and confirmation (args.cpp) ----

/// One argument description read as text fields.
struct ScriptArg {
  std::string type;         ///< lower-cased; "" when missing
  std::string placeholder;  ///< "Argument N" when empty
  bool optional = false;
  const nlohmann::json* data = nullptr;  ///< the `data` member, when present
};
/// A field of an argument description as text: a string as it is, a number as its decimal
/// text, anything else "".
std::string argText(const nlohmann::json& desc, const char* key);
/// The `optional` flag: JSON true, a non-zero number, or a string starting with Y, T or 1-9.
bool argOptional(const nlohmann::json& desc);
/// Argument number index + 1 of the script, read as text fields.
ScriptArg scriptArg(const nlohmann::json& desc, size_t index);

/// Shows the view for the next argument, or confirms when every value is collected.
void collectArgs(const ScriptP& s, std::vector<std::string> values);
/// Shows the confirmation view when the script asks for one, else starts the run.
void confirmScript(const ScriptP& s, std::vector<std::string> values);

// ---- runner (runner.cpp) ----

struct ScriptResult {
  int status = -1;  ///< exit code; 128 + signal; -1 when the script could not start
  std::string out;
  std::string err;
};

/// Runs the script with the values as its arguments; `done` gets the result on the main
/// thread. Holds the launcher busy from the call until `done` has returned.
void runScript(const ScriptP& s, std::vector<std::string> values,
               std::function<void(const ScriptResult&)> done);

/// The login shell's PATH: the fresh `login-path.txt`, else captured from `shell -l -c
/// /usr/bin/env` (5-second deadline) and stored, else a fallback. Blocks; any thread.
struct LoginPathInputs {
  std::string dataDir;
  std::optional<std::string> shell, home, user, logname, tmpdir, lang, path;
};
LoginPathInputs loginPathInputs();  ///< read on the main thread
std::string captureLoginPath(const LoginPathInputs& in);
/// Starts the capture in the background unless it is done or running.
void scriptsPrepareLoginPath();

/// Start time of a process as a per-boot stamp in microseconds, its process group and parent,
/// from /proc; nothing when there is no such process.
struct ProcInfo {
  long long start = 0;
  pid_t pgrp = 0;
  pid_t ppid = 0;
};
std::optional<ProcInfo> procInfo(pid_t pid);

/// The module's start entry: stops the script processes an earlier instance left running.
void scriptsStart();

/// The pids of the runs in progress (the running table).
std::vector<pid_t> scriptsRunning();

// ---- output modes and inline subtitles (output.cpp) ----

/// Logs the run and starts it with its mode's view (none for silent scripts).
void startScript(const ScriptP& s, std::vector<std::string> values);
/// The row subtitle of an inline script with a refresh interval; may start a refresh.
std::string inlineSubtitle(const ScriptP& s);
/// The subtitle text stored after a run of an inline script.
std::string inlineText(const ScriptResult& r);

// ---- command line (cli.cpp) ----

int scriptsCli(int argc, char** argv);

// Each file's part of scriptsReset.
void scriptsResetScan();
void scriptsResetRows();
void scriptsResetRunner();
void scriptsResetOutput();

/// Forgets the process's script state: table, caches, login PATH, inline sets (tests, benches).
void scriptsReset();
