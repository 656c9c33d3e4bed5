// Snippets and quicklinks: the two hand-edited files, their parsers and caches, placeholder
// expansion and the paste flow, URL templating and opening, the Raycast import, the built-in
// commands with their views, and the command-line entries. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/match.h"
#include "core/model.h"
#include "core/text.h"

// ---- shared text helpers (snipfile.cpp) ----

/// Turns CR LF, then every lone CR, into LF.
std::string snipUnifyLineEnds(std::string text);

/// Drops a leading U+FEFF and turns CR LF, then every lone CR, into LF.
std::string snipNormalizeLines(std::string text);

/// Splits "Name | keywords" at the first " | "; a name that ends in " |" loses the bar.
void snipSplitName(std::string_view part, std::string& name, std::string& keys);

/// ksMatch of a title and keywords that are already lower-cased (as ksLower makes them):
/// the same score, without lower-casing them again on every keystroke.
/// `lname`/`lkeys` are the lower-cased texts, `nmask`/`kmask`/`qmask` their snipMask: a title
/// whose mask lacks a bit of the query's cannot match and is passed over without a scan.
int32_t snipScore(const std::string& lname, uint64_t nmask, const std::string& lkeys,
                  uint64_t kmask, const std::string& lower, uint64_t qmask);

/// One bit (byte & 63) per byte of the text other than the space.
uint64_t snipMask(std::string_view s);

/// The path with the home folder written as "~".
std::string snipAbbreviateHome(const std::string& path);

/// Appends a line to `snippets-dryrun.log` in the data folder (failures ignored).
void snipDryRunLog(const std::string& line);

/// True when `KS_DRYRUN` is present in the environment.
bool snipDryRun();

/// The key a hand-edited file is cached under: its path, size and modification time to the
/// nanosecond (size -1 when it was missing at the last look).
struct SnipFileKey {
  enum State { kMissing, kSame, kChanged };
  std::string path;
  int64_t size = -1, sec = 0, nsec = 0;
  bool seen = false;
  /// Looks at the file and updates the key. kChanged means "read it again"; then, when
  /// `KS_HEADLESS` is set, "<label>: read <path>" goes to standard error.
  State check(const std::string& file, const char* label);
};

/// A parsed hand-edited file and what was wrong with it, kept until the file changes.
template <class Rec>
struct SnipCache {
  std::vector<std::shared_ptr<const Rec>> list;
  std::vector<std::string> problems;
  SnipFileKey key;

  /// Parses the file again with `parse` (path, problems) → records, when its key changed.
  template <class Parse>
  const SnipCache& load(const std::string& path, const char* label, Parse parse) {
    switch (key.check(path, label)) {
      case SnipFileKey::kSame:
        return *this;
      case SnipFileKey::kMissing:
        list.clear();
        problems.clear();
        return *this;
      case SnipFileKey::kChanged:
        break;
    }
    std::vector<std::string> fresh;
    std::vector<std::shared_ptr<const Rec>> records;
    for (Rec& r : parse(path, &fresh)) records.push_back(std::make_shared<const Rec>(std::move(r)));
    list = std::move(records);
    problems = std::move(fresh);
    return *this;
  }

  /// The first record whose name equals `name` ignoring case.
  std::shared_ptr<const Rec> find(const std::string& name) const {
    std::string low = ksLower(name);
    for (const auto& r : list) {
      if (r->lname == low) return r;
    }
    return nullptr;
  }
};

// ---- the snippets file (snipfile.cpp) ----

struct Snip {
  std::string name;               ///< trimmed, never empty, unique ignoring case
  std::string keys;               ///< keywords after " | ", trimmed; may be empty
  std::string body;               ///< never empty; "\---" escapes undone
  int32_t line = 0;               ///< 1-based line of the header
  std::string preview;            ///< snippetPreview(body), kept for the rows
  std::string lname, lkeys;       ///< lower-cased name and keywords, kept for scoring
  uint64_t nmask = 0, kmask = 0;  ///< their snipMask
  mutable CmdP row;               ///< the row, built once and reused by every query
};
using SnipP = std::shared_ptr<const Snip>;

/// The eight comment lines every new snippets file starts with.
extern const char* const kSnippetsTemplate;

/// cfgDir() + "/snippets".
std::string snippetsPath();

/// Reads and parses the file; problems are appended when `problems` is given. A missing or
/// unreadable file gives no snippet and no problem.
std::vector<Snip> parseSnippets(const std::string& path, std::vector<std::string>* problems);

/// Parses text already read (the bytes of a snippets file).
std::vector<Snip> parseSnippetText(std::string bytes, std::vector<std::string>* problems);

using SnipFile = SnipCache<Snip>;

/// The configuration folder's snippets file, reread only when its size or modification time
/// (to the nanosecond) changed.
const SnipFile& loadSnippets();

/// The first snippet whose name equals `name` ignoring case.
SnipP findSnippet(const std::string& name);

/// "\n--- <header>\n<escaped body>\n".
std::string snippetEntry(const std::string& header, const std::string& body);

/// Appends text to a file, starting a missing file with `tmpl` and adding a line feed first
/// when the file does not end in one. The append holds an exclusive lock on the file and is
/// one write, so appends from several processes never interleave; a write that fails (a full
/// disk) is taken back, leaving the file as it was. True when the text is in the file; else
/// `error`, when given, says why.
bool appendWithTemplate(const std::string& path, const std::string& tmpl, const std::string& text,
                        std::string* error = nullptr);

/// One line for a row's subtitle: the first (non-blank) line, at most 72 UTF-16 units.
std::string snippetPreview(const std::string& body);

// ---- placeholders (placeholders.cpp) ----

/// name → value of every `name="value"` in an attribute text; later names win.
std::map<std::string, std::string> placeholderAttributes(const std::string& attrs);

/// (name, default) per distinct argument name, in order of first appearance.
std::vector<std::pair<std::string, std::string>> snippetArguments(const std::string& text);

/// The text with every placeholder replaced; `values` override the arguments' defaults.
std::string expandSnippet(const std::string& text,
                          const std::map<std::string, std::string>& values = {});

/// The moment ("now", or `KS_NOW` seconds after 1970) shifted by an offset such as "+1d" or
/// "-1h30m", formatted with a UTS #35 pattern in en_US_POSIX and the user's time zone.
std::string snipFormatMoment(const std::string& format, const std::string& offset);

// ---- the paste flow (paste.cpp) ----

/// Asks for the snippet's arguments one form after another, then expands the body, puts it
/// on the pasteboard and pastes it (or, with copyOnly, only leaves it there).
void pasteSnippet(const SnipP& snip, bool copyOnly);

/// The row of one snippet for a score.
CmdP snippetRow(const SnipP& snip, int32_t score);

// ---- quicklinks (quicklinks.cpp, qlopen.cpp) ----

struct Link {
  std::string name;
  std::string keys;
  std::string target;
  std::optional<std::string> app;
  int32_t line = 0;
  bool isURL = false;
  std::string lname, lkeys;       ///< lower-cased name and keywords
  uint64_t nmask = 0, kmask = 0;  ///< their snipMask
  mutable CmdP row;               ///< its row without typed words, once made
};
using LinkP = std::shared_ptr<const Link>;

/// The six comment lines every new quicklinks file starts with.
extern const char* const kQuicklinksTemplate;

/// cfgDir() + "/quicklinks".
std::string quicklinksPath();

/// Parses the text of a quicklinks file.
std::vector<Link> parseQuicklinks(const std::string& text, std::vector<std::string>* problems);

/// Reads a file for parseQuicklinks: missing gives nothing; non-UTF-8 gives one problem.
std::vector<Link> parseQuicklinksFile(const std::string& path, std::vector<std::string>* problems);

using LinkFile = SnipCache<Link>;

/// The configuration folder's quicklinks file, cached like loadSnippets.
const LinkFile& loadQuicklinks();

/// The first link whose name equals `name` ignoring case.
LinkP findQuicklink(const std::string& name);

/// True when the target holds a "{query}" without a default.
bool needsQuery(const Link& link);

/// A filled URL: its absolute string; for a path link also the path (home expanded).
struct LinkURL {
  std::string url;
  std::string path;
};

/// The target with the words filled in (percent-encoded for URLs), parsed as a URL; none
/// when no URL results.
std::optional<LinkURL> quicklinkURL(const Link& link, const std::string& words);

/// Percent-encodes every UTF-8 byte outside A–Z a–z 0–9 - . _ ~.
std::string snipPercentEncode(std::string_view s);

/// The desktop entry of the link's application (a name or desktop-file id found among the
/// installed applications, or a path to one of their entries), or none.
std::optional<std::string> quicklinkApp(const Link& link);

/// Finds an application by name among the desktop entries of the XDG data folders (entry id
/// or Name, ignoring case), in folder order.
std::optional<std::string> snipFindApp(const std::string& name);

/// The desktop entry registered under a desktop-file id ("org.gnome.TextEditor"), or none.
std::optional<std::string> snipAppForId(const std::string& id);

/// The path itself (or with ".desktop" added) when it is an installed application's desktop
/// entry in one of the XDG application folders; none for any other file.
std::optional<std::string> snipInstalledApp(const std::string& path);

/// True when an installed application declares itself the handler of the URL scheme
/// (`x-scheme-handler/<scheme>` among its MIME types).
bool snipSchemeHandled(const std::string& scheme);

/// Why a quicklink's URL must not be opened, or none when it may be: http, https and mailto
/// links open, and those of a scheme an installed application handles; file links only when
/// the user typed them (`typedByUser`), never from an import.
std::optional<std::string> snipLinkRefusal(const std::string& url, bool typedByUser);

/// Hides the panel and opens the filled URL (or logs it with KS_DRYRUN).
void openQuicklink(const Link& link, const std::string& words);

/// The "Search for…" form of a link.
ViewP searchForm(const LinkP& link);

/// The rows of the quicklinks query entry.
void quicklinksQuery(const std::string& query, const std::string& lower, std::vector<CmdP>& out);
bool quicklinksRun(const std::string& cid);

// ---- built-in commands and views (views.cpp) ----

/// Rows of the built-in commands whose id begins with `prefix` and that match `lower`.
void snipCommandRows(const std::string& prefix, const std::string& lower, std::vector<CmdP>& out);

/// Runs a built-in command by id; false when `cid` is not one.
bool snipRunCommand(const std::string& cid);

/// The "file problems" row, when there are problems and it matches the query.
void snipProblemsRow(const std::string& label, const std::vector<std::string>& problems,
                     const std::string& path, const std::string& kind, const std::string& lower,
                     std::vector<CmdP>& out);

ViewP createSnippetView();
ViewP searchSnippetsView();
ViewP createQuicklinkView();
ViewP problemsView(const std::string& label, const std::vector<std::string>& problems,
                   const std::string& path);

/// Opens the file in the user's text editor, creating it from the template first.
void openInEditor(const std::string& path, const std::string& tmpl);

void snippetsQuery(const std::string& query, const std::string& lower, std::vector<CmdP>& out);
bool snippetsRun(const std::string& cid);

// ---- import and command line (import.cpp, cli.cpp) ----

int importSnippets(const std::string& file);
int importQuicklinks(const std::string& file);

int snippetsCli(int argc, char** argv);
int quicklinksCli(int argc, char** argv);
