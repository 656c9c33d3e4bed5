// The configuration file (`key = value` lines), module settings, and the two folders every
// module keeps its files in. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/text.h"

/// `KS_CONFIG_DIR` when set (taken literally), else `$XDG_CONFIG_HOME/kestrun`, else
/// `~/.config/kestrun`. Not created here.
std::string cfgDir();

/// cfgDir() + "/config".
std::string cfgPath();

/// `KS_DATA_DIR` when set, else `$XDG_DATA_HOME/kestrun`, else `~/.local/share/kestrun`.
/// Created, with missing parents, on every call.
std::string ksDataDir();

/// `$XDG_CACHE_HOME` when set and absolute, else `~/.cache`.
std::string ksCacheDir();

/// The user's home folder: `HOME`, else the password database.
std::string ksHome();

/// `$XDG_DATA_HOME` when it holds an absolute path, else `~/.local/share`. An empty or
/// relative value counts as unset.
std::string ksDataHome();

/// The folders of `$XDG_DATA_DIRS` in order, each absolute and without a trailing slash
/// (relative entries are ignored); `/usr/local/share` and `/usr/share` when the variable is
/// unset or holds no absolute folder.
std::vector<std::string> ksDataDirs();

/// Says once per value, on stderr, that the `TZ` variable names no time zone kestrun knows (a
/// POSIX rule such as "EST5EDT,M3.2.0,M11.1.0"), so the system's zone is used instead.
void ksNoteUnknownTZ(const std::string& value);

/// The decimal number a text begins with (blanks first, an optional sign, digits with a
/// fraction and an exponent); 0 when it begins with none. Hexadecimal, "inf" and "nan" are not
/// decimal numbers.
double ksLeadingDecimal(const char* s);

/// The file's modification time in whole seconds since the epoch, 0 when it cannot be examined.
int64_t mtimeOf(const std::string& path);

/// The setting's value when the key is present, else `def` (which may be absent).
std::optional<std::string> ksSetting(const std::string& key,
                                     std::optional<std::string> def = std::nullopt);

/// File-search provider: "auto", "locate" or "recoll" (a file's "spotlight" reads as "locate",
/// "digup" as "recoll").
extern std::string gFiles;

/// Settings read from the file (keys containing a dot).
extern std::map<std::string, std::string> gSettings;

/// Reads the configuration file into the state: resets the toggle to cmd+space, the provider
/// to "auto" and the settings and bindings to empty (bindings still registered must be
/// unregistered first), applies the file line by line (CR LF ends a line like LF), then
/// `KS_TOGGLE`, and records the file's stamp. A missing file is created with the defaults; one
/// that exists but cannot be read is logged and left alone. Keys that are neither fixed keys,
/// combos nor setting keys are logged on stderr as "kestrun: bad hotkey '<key>'"; a toggle
/// value that does not parse is logged as "kestrun: bad toggle '<value>', keeping <combo>" (or
/// "bad KS_TOGGLE") and changes nothing. Registering the hotkeys is loadConfig's
/// (platform/bindings.h).
void ksReadConfig();

/// True when the file's stamp (inode, size, modification time to the nanosecond) differs from
/// the one recorded at the last read or write.
bool ksConfigChanged();

/// The configuration file's stamp now.
FileStamp ksConfigStamp();

/// Reads only the settings of the configuration file into gSettings (no hotkeys are
/// registered, a missing file is not created), for command-line entries.
void ksLoadSettings();

/// Rewrites the whole file from the in-memory state (creating cfgDir, atomic replace through a
/// symbolic link, keeping the file's permissions, 0600 for a new file) and records its stamp,
/// so the program's own write never triggers a reload. The first rewrite in a process of a
/// file that holds more than the state (comments, unknown lines) keeps the previous file as
/// "config~". A file that exists but cannot be read is never replaced. Failures are logged on
/// stderr and change nothing.
void ksSaveConfig();

/// The text ksSaveConfig writes for the current state.
std::string ksConfigText();
