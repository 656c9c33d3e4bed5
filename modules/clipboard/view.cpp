// What the user sees of the clipboard history: the two launcher commands, the searchable
// history view and its rows, pasting and copying an entry, pin and delete, and the
// confirmation view for clearing.
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/config.h"
#include "core/files.h"
#include "core/match.h"
#include "core/ui.h"
#include "modules/clipboard/clipboard.h"
#include "platform/platform.h"

namespace {

// Turns stored clipboard entries into launcher rows and carries out what the user picks. A row
// from clipQuery and a command id both end in clipRun, which shows the launcher and pushes the
// history view or the confirmation view. For each query the history view filters the entries in
// gHistory and builds rows whose actions paste, copy, pin or delete. Opening the view fills
// gHistory, a pin or delete reloads its entries from the log, and closing the view frees it.
constexpr size_t kMaxRows = 200;
// clipTitle cuts a text line after this many UTF-16 units; the ellipsis it then adds is not
// counted.
constexpr size_t kTitleUnits = 120;
// 48 × 48 pixels of four bytes, 9216 in total; clipThumbImage refuses a file of another size.
constexpr size_t kThumbFileBytes = 48 * 48 * 4;

// The open history view: its entries and its thumbnails, as long as it is open.
struct HistoryState {
  // Replaced as a whole by reloadView. Rows made earlier hold their own shared pointers, so their
  // actions still have a valid entry.
  std::vector<ClipEntryP> entries;
  // Weak, so the state doesn't keep the view alive; reloadView locks it before it sets the hint.
  std::weak_ptr<View> view;
  // Keyed by file path. A null image is stored too, so a missing thumbnail isn't read again at
  // each query.
  std::map<std::string, ImageP> thumbs;
};
std::unique_ptr<HistoryState> gHistory;

std::vector<ClipEntryP> shared(std::vector<ClipEntry> list) {
  std::vector<ClipEntryP> out;
  out.reserve(list.size());
  for (ClipEntry& e : list) out.push_back(std::make_shared<const ClipEntry>(std::move(e)));
  return out;
}

std::string hintFor(size_t n) {
  if (n == 0) return "Nothing copied yet";
  char buf[96];
  std::snprintf(buf, sizeof buf, "%zu entries \u00B7 \u2318\u21E7P pin \u00B7 \u2303X delete", n);
  return buf;
}

// After a pin or a delete: the open view shows the log as it now is.
void reloadView() {
  if (!gHistory) return;
  gHistory->entries = shared(readHistory(historyMax()));
  if (ViewP v = gHistory->view.lock()) v->hint = hintFor(gHistory->entries.size());
  uiRefresh();
}

// Built on first use. Just A to Z change ('Q', 81, becomes 'q', 113); bytes from 0x80 up map to
// themselves, whatever the locale.
const std::array<unsigned char, 256>& lowerTable() {
  static const std::array<unsigned char, 256> table = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) {
      t[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return t;
  }();
  return table;
}

// Case-insensitive search for an ASCII word (already lower-case): the library's memchr finds
// the candidates for its first letter in either case, the rest is compared. Bytes of other
// characters never equal an ASCII byte, so UTF-8 text can be searched byte by byte.
bool containsAscii(std::string_view hay, std::string_view word) {
  const size_t n = word.size();
  if (n == 0) return true;
  // Must come before the end pointer is computed, which would otherwise fall before the text. With
  // 10 bytes and a 3-byte word, matches can start at 0 to 7.
  if (n > hay.size()) return false;
  const auto& lower = lowerTable();
  const char lo = word[0];
  const char up = lo >= 'a' && lo <= 'z' ? static_cast<char>(lo - 32) : lo;
  const char* at = hay.data();
  const char* end = hay.data() + hay.size() - n + 1;  // the last place a match can start
  const auto* w = reinterpret_cast<const unsigned char*>(word.data());
  while (at < end) {
    auto* l = static_cast<const char*>(std::memchr(at, lo, static_cast<size_t>(end - at)));
    // The upper-case search stops at the lower-case hit, so a result here is the earlier of the
    // two, and the rest of the text isn't scanned for nothing.
    auto* u = up == lo ? nullptr
                       : static_cast<const char*>(
                             std::memchr(at, up, static_cast<size_t>((l ? l : end) - at)));
    const char* c = u ? u : l;
    if (!c) return false;
    const auto* h = reinterpret_cast<const unsigned char*>(c);
    size_t k = 1;
    while (k < n && lower[h[k]] == w[k]) ++k;
    if (k == n) return true;
    // Moves on by one byte, not by the compared length, so that "aab" is still found in "aaab".
    at = c + 1;
  }
  return false;
}

bool isAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// A fixed ASCII set: independent of the locale, and fine with the negative char values that UTF-8
// bytes can have.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// "/home/docs/" gives "docs", a name without a slash stays as it is, and "/" stays "/" instead of
// becoming empty.
std::string lastComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  return slash == std::string::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

// Calls fn with each line (split at CR, LF or CRLF) until it returns false.
template <typename Fn>
void eachLine(std::string_view text, Fn fn) {
  // An empty text still gives one empty line, and a text ending in a line break gives an empty
  // last one, so callers have to expect empty lines.
  size_t start = 0;
  for (;;) {
    size_t end = text.find_first_of("\r\n", start);
    if (!fn(text.substr(start,
                        end == std::string_view::npos ? std::string_view::npos : end - start))) {
      return;
    }
    if (end == std::string_view::npos) return;
    // CRLF counts as one break: "a\r\nb" gives "a" and "b", with no empty line between them.
    start = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
  }
}

// Without spaces and tabs at either end (as trim, without copying).
std::string_view trimmed(std::string_view s) {
  // The result points into the caller's text and must not outlive it.
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The entry is a constant snapshot, so the new pin state shows up only through the reload, which
// has to follow the write to the log.
void togglePin(const ClipEntryP& e) {
  pinEntry(*e, !e->pin);
  reloadView();
}

void remove(const ClipEntryP& e) {
  deleteEntry(*e);
  reloadView();
}

struct Command {
  const char* cid;
  const char* title;
  const char* keywords;
  const char* verb;
};

// The ids must equal those clipRun tests for; a row with another id would do nothing when chosen.
const Command kCommands[] = {
    {"clipboard.history", "Clipboard History", "paste copy pasteboard clip", "Open"},
    {"clipboard.clear", "Clear Clipboard History", "wipe erase clipboard", "Continue\u2026"},
};

}  // namespace

// Keeps the entries that contain each word of the query, in whatever order the words were typed,
// and leaves the entries in their given order. A blank query has no words and so lets entries
// through up to the row limit.
std::vector<ClipEntryP> filterHistory(const std::vector<ClipEntryP>& entries,
                                      const std::string& query) {
  struct Word {
    std::string text;
    bool ascii;
  };
  std::vector<Word> words;
  size_t i = 0;
  while (i < query.size()) {
    while (i < query.size() && isBlank(query[i])) ++i;
    size_t start = i;
    while (i < query.size() && !isBlank(query[i])) ++i;
    if (i > start) {
      std::string w = query.substr(start, i - start);
      bool ascii = isAscii(w);
      words.push_back({ksLower(w), ascii});
    }
  }
  std::vector<ClipEntryP> out;
  for (const ClipEntryP& e : entries) {
    if (out.size() == kMaxRows) break;
    // The same text clipTitle shows when it is set, so a match is made on what the user sees.
    const std::string& hay = e->find ? *e->find : e->text;
    std::string lowered;  // made once per entry, only for words beyond ASCII
    bool all = true;
    for (const Word& w : words) {
      if (w.ascii) {
        all = containsAscii(hay, w.text);
      } else {
        if (lowered.empty()) lowered = ksLower(hay);
        all = lowered.find(w.text) != std::string::npos;
      }
      if (!all) break;
    }
    if (all) out.push_back(e);
  }
  return out;
}

ClipType clipType(const ClipEntry& e) {
  if (e.kind == 'f') return {"File", "\u25A4"};
  if (e.kind == 'i') return {"Image", "\u25A3"};
  const std::string_view t = trimmed(e.text);
  const bool oneWord = !t.empty() && std::none_of(t.begin(), t.end(), isBlank);
  if (oneWord) {
    for (const char* scheme : {"http://", "https://", "mailto:"}) {
      if (t.substr(0, std::strlen(scheme)) == scheme) return {"Link", "\u2197"};
    }
    // A '#' and 3, 6 or 8 hex digits: "#fff" and "#1e90ff" are colors, "#12345" is not.
    if (t[0] == '#' && (t.size() == 4 || t.size() == 7 || t.size() == 9) &&
        std::all_of(t.begin() + 1, t.end(),
                    [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
      return {"Color", "\u25CF"};
    }
  }
  return {"Text", "\u00B6"};
}

// Takes seconds and rounds down: 59 is "now", 3599 is "59m", 7199 is "1h" and 172799 is "1d". A
// negative age, from a clock set back, also gives "now".
std::string clipAge(int64_t s) {
  if (s < 60) return "now";
  if (s <= 3599) return std::to_string(s / 60) + "m";
  if (s <= 86399) return std::to_string(s / 3600) + "h";
  return std::to_string(s / 86400) + "d";
}

// Prefers the find text. Three files give "a.txt + 2 more"; other text gives its first line that
// isn't blank, or an empty title when there is none.
std::string clipTitle(const ClipEntry& e) {
  if (e.find) return *e.find;
  if (e.kind == 'f') {
    std::string first;
    size_t more = 0;
    eachLine(e.text, [&](std::string_view path) {
      if (more++ == 0) first = lastComponent(std::string(path));
      return true;
    });
    if (more <= 1) return first;
    return first + " + " + std::to_string(more - 1) + " more";
  }
  std::string title;
  eachLine(e.text, [&](std::string_view line) {
    std::string_view t = trimmed(line);
    if (t.empty()) return true;
    bool cut = false;
    title = clipCutUtf16(t, kTitleUnits, &cut);
    if (cut) title += "\u2026";
    // Ends eachLine at the first line with content, so a long text isn't walked to its end.
    return false;
  });
  return title;
}

ImageP clipThumbImage(const std::string& path) {
  auto bytes = ksReadFile(path);
  if (!bytes || bytes->size() != kThumbFileBytes) return nullptr;
  auto img = std::make_shared<Image>();
  img->width = img->height = 48;
  img->pixels.resize(48 * 48);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes->data());
  for (size_t i = 0; i < img->pixels.size(); ++i, p += 4) {
    // Puts the first byte lowest whatever the machine's byte order: 11 22 33 44 (hex) becomes
    // 0x44332211.
    img->pixels[i] = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  return img;
}

// The caller passes one time for the whole list, so the ages agree with each other. With null
// thumbs the thumbnail is read from disk on each call.
CmdP historyRow(const ClipEntryP& e, int64_t now, std::map<std::string, ImageP>* thumbs) {
  const std::string source = e->app.empty() ? e->bid : e->app;
  const ClipType type = clipType(*e);
  std::string sub =
      std::string(e->pin ? "Pinned \u00B7 " : "") + source + " \u00B7 " + clipAge(now - e->t);
  // Captures the shared pointer by value, so the entry outlives a reload or the closing of the
  // view.
  auto row = mkCmd(std::nullopt, clipTitle(*e), std::move(sub), type.glyph,
                   [e](bool alternate) { clipPaste(*e, alternate); });
  row->type = type.label;
  row->verb = "Paste";
  row->altVerb = "Copy";
  if (e->kind == 'i') {
    // An image entry's text starts with the base name of its files, up to the first space; without
    // a space the whole text is taken.
    const std::string path = imageDir() + "/" + e->text.substr(0, e->text.find(' ')) + ".thumb";
    if (thumbs) {
      auto it = thumbs->find(path);
      if (it == thumbs->end()) it = thumbs->emplace(path, clipThumbImage(path)).first;
      row->icon = it->second;
    } else {
      row->icon = clipThumbImage(path);
    }
  }
  row->keys = {{"cmd+shift+p", [e] { togglePin(e); }}, {"ctrl+x", [e] { remove(e); }}};
  return row;
}

// Builds the items first, then writes them, marks the write as seen and logs it, and hides the
// launcher last. The entry isn't used after the hide call.
void clipPaste(const ClipEntry& e, bool copyOnly) {
  PasteboardP pb = ksPasteboard();
  if (!pb) return;
  std::vector<PbItem> items;
  if (e.kind == 'f') {
    eachLine(e.text, [&](std::string_view path) {
      if (path.empty()) return true;
      PbItem item;
      // One item per file, so several paths are offered as separate file URLs.
      item.set(kPbFileURL, clipFileURL(std::string(path)));
      items.push_back(std::move(item));
      return true;
    });
  } else if (e.kind == 'i') {
    auto png = ksReadFile(imageDir() + "/" + e.text.substr(0, e.text.find(' ')) + ".png");
    // The image file is gone: the pasteboard is emptied and nothing is pasted or logged, so older
    // content can't be taken for this entry.
    if (!png) {
      pb->clear();
      uiHide();
      return;
    }
    PbItem item;
    item.set(kPbPNG, std::move(*png));
    items.push_back(std::move(item));
  } else {
    PbItem item;
    item.set(kPbText, e.text);
    items.push_back(std::move(item));
  }
  clipSetSeen(pb->write(items));  // our own write is not a copy to record
  appendRecord('E', e.kind, e.text, e.bid, e.app);
  if (copyOnly) {
    uiHide();
  } else {
    uiHideAndPaste();
  }
}

ViewP clipHistoryView() {
  auto state = std::make_unique<HistoryState>();
  state->entries = shared(compactHistory(historyMax()));
  malloc_trim(0);  // the replay's file buffer and tables go back to the system
  auto v = std::make_shared<View>();
  v->title = "Clipboard History";
  v->placeholder = "Search clipboard history\u2026";
  v->hint = hintFor(state->entries.size());
  // Reads gHistory at each call instead of capturing the entries, so a reload takes effect here;
  // it gives no rows once the state is gone.
  v->rows = [](const std::string& query) {
    std::vector<CmdP> rows;
    if (!gHistory) return rows;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (const ClipEntryP& e : filterHistory(gHistory->entries, query)) {
      rows.push_back(historyRow(e, now, &gHistory->thumbs));
    }
    return rows;
  };
  // Serves only to compare identities and is never dereferenced, since the state may already have
  // been replaced.
  HistoryState* mine = state.get();
  v->closed = [mine] {
    if (gHistory.get() != mine) return;  // a newer history view keeps its own state
    gHistory.reset();
    malloc_trim(0);
  };
  state->view = v;
  // Frees the state of a history view opened earlier; that view's closed callback then finds
  // another pointer and leaves this one alone.
  gHistory = std::move(state);
  return v;
}

ViewP clipClearView() {
  // Counts without the history limit, because clearing is announced for the whole log. The number
  // is taken once, when the view opens: 1 gives "1 entry", 3 gives "3 entries".
  const size_t n = readHistory(kClipNoLimit).size();
  std::string sub = n == 0 ? "The history is empty"
                           : "Removes " + std::to_string(n) + " entr" + (n == 1 ? "y" : "ies") +
                                 " from disk, pins included";
  auto v = std::make_shared<View>();
  v->title = "Clear Clipboard History?";
  v->placeholder = "\u21A9 on Clear to confirm, esc to cancel";
  v->hint = "esc Cancel";
  // Ignores the query, so typing can't filter either choice away.
  v->rows = [sub](const std::string&) {
    auto cancel = mkCmd(std::nullopt, "Cancel", std::string("Keep the history"), "\u238B",
                        [](bool) { uiHide(); });
    cancel->verb = "Cancel";
    // clipRun doesn't know this id and returns false for it, so the history is cleared only
    // through this row's action.
    auto clear = mkCmd(std::string("clipboard.clear.confirm"), "Clear Clipboard History", sub,
                       "\u2398", [](bool) {
                         clearHistory();
                         uiHide();
                       });
    clear->verb = "Clear History";
    return std::vector<CmdP>{cancel, clear};
  };
  return v;
}

void clipQuery(const std::string&, const std::string& lower, std::vector<CmdP>& out) {
  for (const Command& c : kCommands) {
    const std::string keywords = c.keywords;
    const int32_t score = ksMatch(c.title, &keywords, lower.c_str());
    // A score of zero or less means no match, and the command gets no row.
    if (score <= 0) continue;
    const std::string cid = c.cid;
    auto row = mkCmd(cid, c.title, std::nullopt, "\u2398", [cid](bool) { clipRun(cid); });
    row->score = score;
    row->verb = c.verb;
    out.push_back(std::move(row));
  }
}

// Returns false for an id it doesn't handle, without showing the launcher.
bool clipRun(const std::string& cid) {
  if (cid == "clipboard.history") {
    uiShow();
    uiPush(clipHistoryView());
    return true;
  }
  if (cid == "clipboard.clear") {
    uiShow();
    uiPush(clipClearView());
    return true;
  }
  return false;
}
