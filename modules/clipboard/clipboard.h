// The clipboard history: the append-only log and image store (store.cpp), capture of copies
// (capture.cpp), image ingestion in a child process (image.cpp), the history view and its rows
// (view.cpp) and the command-line entry (cli.cpp).
//
// Several processes share the store: the launcher appends, children of the same executable
// (`--run clipboard …`) store images and rewrite the log. Every append and rewrite holds an
// exclusive flock on the log; rewrites replace the file by renaming.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.h"

// ---------------------------------------------------------------------------------------------
// Store (store.cpp)

/// An entry as replayed from the log. An entry is identified by its text.
struct ClipEntry {
  std::string text;  ///< "t": the text; "f": paths joined with LF; "i": "<name> <w>x<h>"
  bool pin = false;
  int64_t t = 0;                    ///< time of the last "E" record (seconds since 1970)
  char kind = 't';                  ///< 't' text, 'f' files, 'i' image
  std::string bid;                  ///< source application id ("-" when none)
  std::string app;                  ///< source application name, may be empty
  uint64_t seq = 0;                 ///< 1-based index of the last "E" record among all records
  std::optional<std::string> find;  ///< images: "Image <w>×<h>", searched and shown instead
};
using ClipEntryP = std::shared_ptr<const ClipEntry>;

/// No limit on unpinned entries.
constexpr size_t kClipNoLimit = static_cast<size_t>(-1);

/// Appends larger than this (and more than twice the size at the last compaction) ask for one.
constexpr uint64_t kCompactFloor = 1048576;

/// `<data>/clipboard`, created (mode 0700) when missing.
std::string clipDir();
/// `<data>/clipboard/history`.
std::string historyPath();
/// `<data>/clipboard/img`, created (mode 0700) when `create` is set.
std::string imageDir(bool create = false);

/// The id as written in a record: only letters, digits, '.' and '-', at most 200 characters,
/// "-" when nothing is left.
std::string clipCleanBid(std::string_view bid);
/// The name as written in a record: control characters become spaces (invalid UTF-8 becomes
/// U+FFFD), at most 200 UTF-16 code units.
std::string clipCleanApp(std::string_view app);

/// One record: "<op> <time> <length> <kind> <bid>\t<app>\n<text>\n".
std::string clipRecord(char op, int64_t t, char kind, std::string_view text, std::string_view bid,
                       std::string_view app);

/// What a replay found.
struct ClipReplay {
  std::vector<ClipEntry> entries;  ///< pinned first, then unpinned, each newest first
  size_t records = 0;              ///< complete records read
  size_t consumed = 0;             ///< bytes of the data those records take up
};

/// Replays log data: every pinned entry and at most `max` unpinned ones. A damaged record
/// (unparsable header, text running past the end) ends the replay; what came before counts.
ClipReplay clipReplay(std::string_view data, size_t max);

/// Opens the log with `flags` (mode 0600 when created) and takes an exclusive flock on it,
/// making sure the locked file is still the one at the path (a rewrite may have replaced it
/// in between); 8 attempts. -1 on failure. Closing the descriptor releases the lock.
int openLocked(int flags);

/// Appends one record with the current time under the lock. True when compaction is due: the
/// log is now larger than 1 MiB and more than twice its size at the last compaction check.
/// Nothing is written (and false returned) when the log cannot be opened and locked.
bool appendRecord(char op, char kind, const std::string& text, const std::string& bid,
                  const std::string& app);

/// appendRecord on a log already locked through `fd` (from openLocked with O_RDWR|O_APPEND).
bool appendRecordLocked(int fd, char op, char kind, const std::string& text, const std::string& bid,
                        const std::string& app);

/// Replays the whole log without the lock. `records` receives the number of records read.
std::vector<ClipEntry> readHistory(size_t max, size_t* records = nullptr);

/// Writes the entries as a fresh log (under `history.tmp`, renamed over the log) and removes
/// image files no entry names. The caller holds the lock of the current log. A short write
/// leaves the old log as it was.
void rewriteHistory(std::vector<ClipEntry> entries);

/// Rewrites the log when it holds many superfluous records; returns the entries of the last
/// replay. Also the load of the history view.
std::vector<ClipEntry> compactHistory(size_t max);

/// Stores the log's current size as the size at the last compaction check.
void markCompacted();

/// The size stored by markCompacted for the current log, 0 when none.
uint64_t compactedSize();

/// `clipboard.max` as an integer from its leading digits; 500 when not positive.
size_t historyMax();

/// Pin and unpin append a "P" or "U" record. Delete appends "D" and rewrites the log at once,
/// so that the text leaves the disk.
void pinEntry(const ClipEntry& e, bool pin);
void deleteEntry(const ClipEntry& e);

/// Removes the log, its temporary and side files, and the image store.
void clearHistory();

/// Tests: behave as on a file system that refuses user extended attributes.
extern bool gClipNoXattr;

// ---------------------------------------------------------------------------------------------
// Capture (capture.cpp)

/// The module's start entry: the change count handed over in KS_CLIP_SEEN (else the current
/// one), then a capture tick every 0.5 s and whenever the desktop clipboard changes owner.
void clipStart();

/// One look at the pasteboard.
void captureTick();

/// Notes that the program itself changed the pasteboard to this count (not a copy to record).
void clipSetSeen(int64_t count);

/// The last change count handled.
int64_t clipSeen();

/// Starts `<self> --run clipboard <args…>` (at most 8 arguments) with the launcher's busy
/// count raised until it exits; then `done` runs on the main thread.
void spawnClipboardChild(const std::vector<std::string>& args, std::function<void()> done = {});

/// Types whose presence makes a copy ignored.
bool clipIgnoredType(const std::string& type);

/// True when `bid` is listed in `ignore` (comma-separated, trimmed, case ignored).
bool clipIgnoredSource(const std::string& ignore, const std::string& bid);

/// The path of a file URL ("file:///a%20b" → "/a b"); nothing for other URLs.
std::optional<std::string> clipPathOfFileURL(const std::string& url);
/// The file URL of an absolute path.
std::string clipFileURL(const std::string& path);

/// Length in UTF-16 code units of UTF-8 text.
size_t clipUtf16Length(std::string_view s);

// ---------------------------------------------------------------------------------------------
// Images (image.cpp)

/// Largest image size in bytes from `clipboard.imagemax` (MiB); 20 MiB when not positive.
double clipImageMax();

/// Stores an image: decodes `source` (PNG data is `png` when given, else `source` encoded as
/// PNG), writes `<name>.png` and `<name>.thumb` and appends an image entry, then compacts.
/// 0 on success, 1 otherwise (leaving no files behind).
int storeImage(const std::optional<std::string>& png, const std::string& source, double maxBytes,
               const std::string& bid, const std::string& app);

/// The 9,216-byte thumbnail of decoded image data (48 × 48, premultiplied B, G, R, A, the
/// picture scaled to fit and centred), with the picture's pixel size; nothing when the data
/// is not an image.
struct ClipThumb {
  std::string pixels;
  int width = 0, height = 0;
};
std::optional<ClipThumb> clipThumbnail(const std::string& data);

/// The first 12 bytes of the SHA-256 digest, in lower-case hexadecimal.
std::string clipImageName(const std::string& png);

// ---------------------------------------------------------------------------------------------
// View (view.cpp)

/// Entries whose search text holds every word of the query (case ignored), at most 200.
std::vector<ClipEntryP> filterHistory(const std::vector<ClipEntryP>& entries,
                                      const std::string& query);

/// Type label and glyph of an entry.
struct ClipType {
  const char* label;
  const char* glyph;
};
ClipType clipType(const ClipEntry& e);

/// "now", "<m>m", "<h>h" or "<d>d" for an age in seconds.
std::string clipAge(int64_t seconds);

/// The row title of an entry.
std::string clipTitle(const ClipEntry& e);

/// The row of an entry; `thumbs` caches thumbnails by path (null: no usable image).
CmdP historyRow(const ClipEntryP& e, int64_t now, std::map<std::string, ImageP>* thumbs = nullptr);

/// The image of a `.thumb` file: null unless it is exactly 9,216 bytes.
ImageP clipThumbImage(const std::string& path);

/// Puts the entry on the pasteboard (not recorded as a copy) and appends an "E" record for it;
/// then hides the panel, pasting unless `copyOnly`.
void clipPaste(const ClipEntry& e, bool copyOnly);

/// The module's query and run entries.
void clipQuery(const std::string& query, const std::string& lower, std::vector<CmdP>& out);
bool clipRun(const std::string& cid);

/// The history view and the clear confirmation view.
ViewP clipHistoryView();
ViewP clipClearView();

// ---------------------------------------------------------------------------------------------
// Command line (cli.cpp)

int clipCli(int argc, char** argv);

// ---------------------------------------------------------------------------------------------
// Text helpers (text.cpp)

/// True when the bytes are valid UTF-8.
bool clipValidUtf8(std::string_view s);
/// The longest prefix of at most `max` UTF-16 code units (never half a pair); `cut` tells
/// whether anything was left out.
std::string clipCutUtf16(std::string_view s, size_t max, bool* cut = nullptr);
/// Control characters replaced by spaces, bytes of invalid sequences by U+FFFD.
std::string clipReplaceControls(std::string_view s);
