// Locate, the file-name provider of file search: which paths in the home folder have names
// holding every query word (ignoring case and diacritics), how they are filtered and ranked,
// and the two ways of finding them: plocate's database when it is readable, else a bounded
// walk of the home folder.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model.h"

/// Results shown at most.
constexpr size_t kLocateRows = 50;
/// Bytes of plocate output read at most.
constexpr size_t kLocateOutputCap = 2 * 1024 * 1024;
/// Matches plocate is asked for at most.
constexpr int kLocateLimit = 20000;
/// The walk's bounds: folders below the home folder, and names looked at.
constexpr int kWalkDepth = 12;
constexpr size_t kWalkEntries = 200000;

/// The text lower-cased (full case folding) with diacritics removed ("Café" → "cafe",
/// "Ørsted" → "orsted"). Thread-safe.
std::string ksFold(const std::string& text);

/// The query's words: folded, split at white space, empty pieces dropped.
std::vector<std::string> ksFileWords(const std::string& query);

/// True when every word occurs in the folded file name.
bool ksNameHasWords(const std::string& foldedName, const std::vector<std::string>& words);

/// True for a path inside the home folder that file search may list: not the home folder
/// itself, nothing hidden, nothing in ~/Library, node_modules, vendor, site-packages or Pods
/// folders, no application bundle.
bool ksKeepPath(const std::string& path, const std::string& home);

/// Sum over the words of 0 when the folded name begins with the word, 1 when its first
/// occurrence follows a space, "-", "." or "_", else 2 (also when absent).
int ksFilePenalty(const std::string& foldedName, const std::vector<std::string>& words);

/// A found path and its last-used time (seconds since 1970; 0 when unknown).
struct FoundFile {
  std::string path;
  double used = 0;
};

/// Filters the paths (home folder, hidden and vendor folders, every word in the name), dates
/// them (`recent`, else the access time) and ranks them: lowest penalty, then most recently
/// used, then shortest path; at most kLocateRows.
std::vector<FoundFile> ksRankFiles(const std::vector<std::string>& paths,
                                   const std::vector<std::string>& words, const std::string& home,
                                   const std::map<std::string, double>& recent);

/// Last-used times of files from a recently-used.xbel file (path → seconds since 1970, the
/// latest of the bookmark's modified and visited dates); empty when it cannot be read.
std::map<std::string, double> ksRecentlyUsed(const std::string& xbelPath);

/// `$XDG_DATA_HOME/recently-used.xbel` (default ~/.local/share).
std::string ksRecentlyUsedPath();

/// The path with the home folder abbreviated to "~".
std::string ksAbbreviateHome(const std::string& path, const std::string& home);

/// A file row (kind 5): title the name, subtitle the folder with "~" for home, the App
/// record with file, path, name and the folder flag looked up on disk.
Item ksFileRow(const std::string& path, const std::string& home);

// --- plocate ---

/// plocate's database: the setting "files.locatedb", default /var/lib/plocate/plocate.db.
std::string ksLocateDatabase();

/// The plocate program when it is on PATH and can read the database (directly, or through
/// the set-group-id program owning its group).
std::optional<std::string> ksLocateProgram(const std::string& db);

/// plocate's arguments for the query: case-insensitive, NUL-separated, bounded, the home
/// folder as one pattern and for each word its longest run of characters that folding leaves
/// alone ("café" → "caf"), so that a word written with accents finds names written with or
/// without them. The final say on a match is ksNameHasWords.
std::vector<std::string> ksLocateArgs(const std::string& program, const std::string& db,
                                      const std::string& home, const std::string& query);

/// The paths in plocate's NUL-separated output; an unterminated last piece is dropped when
/// the output was cut off.
std::vector<std::string> ksSplitLocateOutput(const std::string& out, bool capped);

// --- the walk ---

/// Names found by a breadth-first walk of the home folder: hidden names and vendor folders
/// skipped, symbolic links listed but never followed, at most kWalkDepth folders deep and
/// kWalkEntries names.
struct WalkIndex {
  struct Entry {
    uint32_t dir;        ///< index into dirs
    std::string name;    ///< the name as on disk
    std::string folded;  ///< ksFold(name)
  };
  std::vector<std::string> dirs;
  std::vector<Entry> entries;
  bool truncated = false;  ///< a bound was reached
};
using WalkIndexP = std::shared_ptr<const WalkIndex>;

WalkIndexP ksWalkHome(const std::string& home, int maxDepth = kWalkDepth,
                      size_t maxEntries = kWalkEntries);

/// The paths of the index whose names hold every word.
std::vector<std::string> ksSearchWalk(const WalkIndex& index,
                                      const std::vector<std::string>& words);

/// One Locate search run to the end on the calling thread (plocate when usable, else the
/// walk): the ranked results. Used by the command line and benchmarks.
std::vector<FoundFile> ksLocateNow(const std::string& query, const std::string& home);
