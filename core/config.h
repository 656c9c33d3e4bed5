// The configuration file (`key = value` lines), module settings, and the two folders every
// module keeps its files in. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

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

/// The text without spaces and tabs at either end (line breaks stay).
std::string trim(const std::string& s);

/// The file's modification time in whole seconds since the epoch, 0 when it cannot be examined.
int64_t mtimeOf(const std::string& path);

/// The setting's value when the key is present, else `def` (which may be absent).
std::optional<std::string> ksSetting(const std::string& key,
                                     std::optional<std::string> def = std::nullopt);

/// File-search provider: "auto", "spotlight" or "digup".
extern std::string gFiles;

/// Settings read from the file (keys containing a dot).
extern std::map<std::string, std::string> gSettings;

/// Reads the configuration file and rebuilds all state; registers the hotkeys.
void loadConfig();

/// Calls loadConfig when the file's modification time differs from the last one seen.
void ksReloadConfigIfChanged();

/// Rewrites the whole file from the in-memory state (atomic replace).
void ksSaveConfig();
