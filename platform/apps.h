// Installed applications: the desktop entries of the XDG application folders. Safe from any
// thread.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/model.h"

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
/// `changed` is set to whether any entry file differs from what the cache remembered (always
/// true without a cache). Safe to call from any thread.
std::vector<AppP> ksScanDesktopEntries(const std::vector<std::string>& dirs,
                                       const std::string& cachePath = "",
                                       std::vector<std::string>* folders = nullptr,
                                       bool* changed = nullptr);

/// The applications the last scan with `cachePath` found, as that scan would give them, from the
/// cache file alone: no folder or entry is read, so an entry changed since is not seen (a scan
/// sees it). nullopt without a usable cache for the current locale and desktop.
std::optional<std::vector<AppP>> ksCachedDesktopEntries(const std::string& cachePath);

/// Where the launcher keeps its scan cache: "apps.tsv" in the data folder when `KS_DATA_DIR`
/// is set, else "kestrun-apps.tsv" in the cache folder.
std::string ksAppScanCachePath();

/// Walks the desktop entries below `dirs` (recursively, in order, each folder's entries sorted
/// by name, every folder once even through link loops) and calls `fn` with the first entry of
/// each desktop-file id (sub-folder names joined with "-", ".desktop" kept) and its path; an
/// id met again later is shadowed. `fn` returns false to stop the walk. With `folders`, every
/// folder walked is listed there.
void ksWalkDesktopEntries(const std::vector<std::string>& dirs,
                          const std::function<bool(const std::string& id, const std::string& path,
                                                   const struct stat&)>& fn,
                          std::vector<std::string>* folders = nullptr);
