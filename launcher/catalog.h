// The application catalog (desktop entries) and the usage file that ranks applications by
// recent opens. Main thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/model.h"

/// Seconds of the reference clock the usage file uses (since 1 January 2001, UTC).
double ksAbsoluteNow();

/// The folders that hold desktop entries, in priority order: `$XDG_DATA_HOME/applications`
/// (default `~/.local/share/applications`), then each folder of `$XDG_DATA_DIRS` (default
/// `/usr/local/share:/usr/share`) followed by `/applications`.
std::vector<std::string> ksApplicationDirs();

/// Applications found in the desktop entries below `dirs` (searched recursively, in order).
/// An entry counts when it is a shown application for the current desktop (`Type`,
/// `NoDisplay`, `Hidden`, `OnlyShowIn`/`NotShowIn`, `TryExec`); the first entry of each
/// desktop-file id wins, then the first application of each localised name. `uses` is 0.
///
/// With `cachePath`, what each entry file said is remembered there (keyed by the file's
/// modification time, size and inode, and by the locale and desktop that decide names and
/// visibility), so that a scan reads only the files that changed; entries with `TryExec` are
/// always read again. With `folders`, every folder walked is listed there (for watching).
/// Safe to call from any thread.
std::vector<AppP> ksScanDesktopEntries(const std::vector<std::string>& dirs,
                                       const std::string& cachePath = "",
                                       std::vector<std::string>* folders = nullptr);

/// Where the launcher keeps its scan cache: "apps.tsv" in the data folder when `KS_DATA_DIR`
/// is set, else "kestrun-apps.tsv" in the cache folder.
std::string ksAppScanCachePath();

/// cfgDir() + "/usage".
std::string usagePath();

/// One usage entry as stored: [count, time]; `decays` is false for a bare number.
struct UsageEntry {
  double count = 0;
  double time = 0;
  bool decays = true;
};

/// The usage file's entries (empty when missing or unreadable).
std::map<std::string, UsageEntry> loadUsage();

/// The entry's count decayed to `now` (half-life 14 days; a future time does not grow it).
double decayedUses(const UsageEntry& e, double now);

/// Records one open of `path` now: decays every entry, drops those under 0.05, adds one to
/// `path` and rewrites the file atomically. Returns the new count of `path`.
double ksRecordOpen(const std::string& path, double now);

/// Serialises usage entries as an XML property list (path → [count, time]).
std::string ksUsageToXml(const std::map<std::string, UsageEntry>& entries);

/// Parses an XML property list of usage entries; nothing for text that is not one.
std::map<std::string, UsageEntry> ksUsageFromXml(const std::string& xml);
