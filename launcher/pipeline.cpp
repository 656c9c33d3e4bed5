// The query pipeline: every edit of the query rebuilds the list from scratch — the set-up
// screen, a text or list view, file mode, the ranked main list or the idle list.
#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <cstring>

#include "core/config.h"
#include "core/match.h"
#include "core/module.h"
#include "launcher/field.h"
#include "launcher/filemode.h"
#include "launcher/launcher.h"

namespace {

Item header(std::string title) {
  return mkItem(kHeader, std::move(title), std::nullopt, std::nullopt, std::nullopt);
}

// The localized case-insensitive order of names (the user's locale, case ignored).
int compareNames(const std::string& a, const std::string& b) {
  // Built on the first call and kept for the life of the process. A failed opening is kept as
  // well, so all later calls use the comparison of lower-cased text.
  static UCollator* coll = [] {
    UErrorCode err = U_ZERO_ERROR;
    // The POSIX locale's collation orders by code point; use the root order there.
    const char* loc = uloc_getDefault();
    UCollator* c = ucol_open(std::strcmp(loc, "en_US_POSIX") == 0 ? "" : loc, &err);
    if (U_FAILURE(err)) return static_cast<UCollator*>(nullptr);
    // Secondary strength ignores case but not accents: "Mail" and "mail" compare equal, "e" and
    // "é" do not.
    ucol_setStrength(c, UCOL_SECONDARY);
    return c;
  }();
  if (!coll) return ksLower(a).compare(ksLower(b));
  UErrorCode err = U_ZERO_ERROR;
  UCollationResult r = ucol_strcollUTF8(coll, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                        static_cast<int32_t>(b.size()), &err);
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

bool isLocate(const std::string& files) {
  return files == "locate";
}

// A ranked candidate of the main list: an application or a module command.
struct Candidate {
  // Applications and commands compete on this one scale: an application's use count and match
  // score combined, or the score a module gave its command. Only one of app and cmd is set, and
  // the list builder tests app to tell which.
  double rank;
  AppP app;
  CmdP cmd;
};

}  // namespace

// With max = 32, a text of 40 units keeps 31 and gains the ellipsis, or keeps 30 if the cut would
// split a surrogate pair. max must be at least 1, since max − 1 is unsigned.
std::string ksEllipsize(const std::string& s, size_t max) {
  std::u16string u = ksToU16(s);
  if (u.size() <= max) return s;
  size_t n = max - 1;
  if (n > 0 && u[n - 1] >= 0xD800 && u[n - 1] <= 0xDBFF) --n;  // keep surrogate pairs whole
  return ksToU8(u.substr(0, n)) + "…";
}

std::string R::trimmedQuery() const {
  return trim(field.stringValue());
}

// Leaves the selection at −1 when there is nothing but headers, which the key and activation code
// treats as no row. It also returns to the top, so a caller that wants to keep its place must
// restore it after refresh.
void R::selectFirst() {
  sel = -1;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].kind != kHeader) {
      sel = static_cast<int32_t>(i);
      break;
    }
  }
  off = 0;
  redraw();
}

// The order of the branches is the precedence of the modes: set-up hides a view, a view hides file
// mode, and file mode hides the main and idle lists. Set-up and text views return early because
// they place the selection and scroll offset themselves.
void R::refresh() {
  prepared = false;
  ++refreshes;
  // Three forms of the query are kept: raw for views that ask for it, trimmed for searches and
  // display, and lower-cased q for matching.
  const std::string raw = field.stringValue();
  const std::string trimmed = trim(raw);
  const std::string q = trim(ksLower(raw));
  auto& files = *gFileSearch();

  if (setupMode) {
    rows.clear();
    Text note = files.setupNote();
    rows.push_back(header(note ? *note : "Set Up Recoll"));
    // Recoll's programs make it "installed" here: indexing creates its configuration folder.
    const bool installed = files.programsInstalled();
    Item card = mkAnswerItem("Search inside files", "documents, PDFs, e-mail, code", "Recoll",
                             installed ? "installed · index a folder to finish"
                                       : "free, on-device · from your distribution's packages",
                             std::nullopt);
    card.kind = kNotice;
    rows.push_back(card);
    const std::string from = "recollcmd, from your distribution's packages";
    Item act;
    // The rows for work in progress get no action, so activating them does nothing and cannot
    // start the same job twice.
    if (installed && files.indexing()) {
      act = mkItem(kCommand, "Indexing…", "then Search Files uses it", std::nullopt, "⌕");
    } else if (installed) {
      act = mkItem(kCommand, "Index Your Home Folder", "then Search Files uses it", std::nullopt,
                   "⌕");
      // The refresh after the start asks for the state again, so the row can change to its
      // progress form at once.
      act.action = [this] {
        gFileSearch()->indexHome();
        refresh();
      };
    } else if (files.installing()) {
      act = mkItem(kCommand, "Installing…", from, std::nullopt, "⌕");
    } else {
      act = mkItem(kCommand, "Install Recoll", from + " · then index a folder with it",
                   std::nullopt, "⌕");
      act.action = [this] {
        gFileSearch()->install();
        refresh();
      };
    }
    rows.push_back(act);
    Item notNow = mkItem(kCommand, "Not Now", "Search Files keeps using Locate", std::nullopt, "✦");
    notNow.action = [this] { cancelSetup(); };
    rows.push_back(notNow);
    // Index 0 is the header and 1 the card, so 2 is the install or index row. selectFirst would
    // stop at the card, as a notice is not a header.
    sel = 2;
    off = 0;
    redraw();
    return;
  }

  if (view && view->text) {
    textViewRefresh();
    return;
  }

  std::vector<Item> out;
  if (view) {
    out.push_back(header(view->title.value_or("")));
    if (view->rows) {
      for (const CmdP& c : view->rows(view->rawQuery ? raw : trimmed)) {
        if (c) out.push_back(cmdItem(c));
      }
    }
  } else if (fileMode) {
    files.search(trimmed);
    std::vector<Item> found = files.rows();
    std::string provider = dig ? "Recoll" : "Locate";
    Text note = files.note();
    // The file search's own note wins over all else. "Searching…" shows only while there is
    // nothing to list; once rows have arrived the provider's name stands there, even if the search
    // is still running.
    std::string title = note                                 ? *note
                        : q.empty()                          ? provider
                        : files.searching() && found.empty() ? "Searching…"
                        : found.empty()                      ? "No Files Found"
                                                             : provider;
    out.push_back(header(title));
    for (auto& f : found) out.push_back(std::move(f));
  } else if (!q.empty()) {
    mainRows(q, trimmed, out);
  } else {
    idleRows(out);
  }
  // The new list is built aside, so rows still holds the previous one while views and modules are
  // being asked.
  rows = std::move(out);
  selectFirst();
}

void R::mainRows(const std::string& q, const std::string& trimmed, std::vector<Item>& out) {
  auto& files = *gFileSearch();
  if (calc) {
    // Gets the field's text as typed, not trimmed or lower-cased. Its answer comes before all
    // other rows, so selectFirst selects it.
    if (auto a = calc(field.stringValue())) {
      out.push_back(header("Calculator"));
      out.push_back(std::move(*a));
    }
  }

  std::vector<Candidate> cands;
  cands.reserve(apps.size() / 4 + 64);
  const char* qc = q.c_str();
  for (const AppP& a : apps) {
    int32_t d = matchScore(a->lname, qc);
    // Use counts weigh 12 points each and stop counting at 30: 5 uses with a match of 80 rank 140,
    // and 50 uses add 360, the same as 30. An application whose name does not match is left out
    // however often it is used.
    if (d > 0) cands.push_back({std::min(a->uses, 30.0) * 12 + d, a, nullptr});
  }
  std::vector<CmdP> cmds;
  // The modules append to one list. Fallback commands are held back from the ranking and listed at
  // the end, in module order.
  for (const Module* m : *mods) {
    if (m->query) m->query(trimmed, q, cmds);
  }
  for (const CmdP& c : cmds) {
    if (c && !c->fallback) cands.push_back({static_cast<double>(c->score), nullptr, c});
  }
  // Stable, so equal ranks keep the order of insertion: applications in catalog order, then
  // commands.
  std::stable_sort(cands.begin(), cands.end(),
                   [](const Candidate& a, const Candidate& b) { return a.rank > b.rank; });

  bool results = false;
  // The limit covers ranked candidates only; the calculator's answer, built-in actions and
  // fallback rows come on top of it.
  size_t n = std::min<size_t>(cands.size(), kMaxResults);
  for (size_t i = 0; i < n; ++i) {
    // The header is added with the first result, so an empty section shows none. The flag lives on
    // into the built-in actions, which share the section.
    if (!results) {
      out.push_back(header("Results"));
      results = true;
    }
    const Candidate& c = cands[i];
    if (c.app) {
      Item it = mkItem(kApplication, c.app->name, std::nullopt, std::nullopt, std::nullopt);
      it.app = c.app;
      out.push_back(std::move(it));
    } else {
      out.push_back(cmdItem(c.cmd));
    }
  }

  // Keywords match anywhere in their text, so a lone "e" would bring up all five entries. The
  // length is in bytes: a single three-byte character passes.
  if (q.size() >= 3) {
    const bool installed = files.digupInstalled();
    struct Builtin {
      const char* title;
      const char* sub;
      const char* keywords;
      bool shown;
      std::function<void()> action;
    } builtins[] = {
        {"Edit Config", "kestrun", "kestrun config settings hotkeys preferences", true,
         [this] { openConfig(); }},
        {"Quit", "kestrun", "quit kestrun exit", true, [this] { quit(); }},
        {"Use Recoll for File Search", "kestrun",
         "recoll digup file search provider contents meaning", installed && gFiles != "recoll",
         [this] { setFilesProvider("recoll"); }},
        {"Use Locate for File Search", "kestrun", "locate spotlight file search provider names",
         !isLocate(gFiles), [this] { setFilesProvider("locate"); }},
        {"Set Up Recoll", "search inside files",
         "set up setup recoll digup install search inside files contents",
         !installed || !files.digupHasFolders(), [this] { showDigupSetup(); }},
    };
    for (Builtin& b : builtins) {
      // The query must occur as one piece: "quit kestrun" finds Quit, "kestrun quit" finds nothing
      // here.
      if (!b.shown || !std::strstr(b.keywords, qc)) continue;
      if (!results) {
        out.push_back(header("Results"));
        results = true;
      }
      Item it = mkItem(kCommand, b.title, std::string(b.sub), std::nullopt, "✦");
      it.action = std::move(b.action);
      out.push_back(std::move(it));
    }
  }

  // This section is added for any query, so the main list has at least one row to select even when
  // nothing matches.
  out.push_back(header("Use “" + ksEllipsize(trimmed, 32) + "” with…"));
  Item search = mkItem(kCommand, "Search Files",
                       std::string(files.wouldUseDigup() ? "Recoll" : "Locate"), std::nullopt, "⌕");
  search.action = [this] { enterFileMode(); };
  out.push_back(std::move(search));
  for (const CmdP& c : cmds) {
    if (c && c->fallback) out.push_back(cmdItem(c));
  }
}

void R::idleRows(std::vector<Item>& out) {
  // The first eight of the catalog ordered by use, then by name (the catalog's order among
  // equals), picked in one pass: a full sort of every application cost a keystroke that
  // emptied the field a few milliseconds.
  constexpr size_t kSuggested = 8;
  auto before = [](const AppP& a, const AppP& b) {
    if (a->uses != b->uses) return a->uses > b->uses;
    return compareNames(a->name, b->name) < 0;
  };
  std::vector<AppP> sorted;
  sorted.reserve(kSuggested + 1);
  for (const AppP& a : apps) {
    // Once eight are held, an application that does not come strictly before the last is skipped;
    // on a tie the earlier one in the catalog stays.
    if (sorted.size() == kSuggested && !before(a, sorted.back())) continue;
    // upper_bound inserts after equals, which keeps catalog order among them. The list grows to
    // nine for a moment before the last is dropped, hence the extra place reserved.
    sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), a, before), a);
    if (sorted.size() > kSuggested) sorted.pop_back();
  }

  std::string pins = ksSetting("launcher.pin").value_or("");
  bool pinned = false;
  size_t start = 0;
  // After the last name start is one past the size, which ends the loop: for "a,b" it goes 0, 2,
  // 4. Empty names, as in "a,,b", are skipped.
  while (!pins.empty() && start <= pins.size()) {
    size_t end = pins.find(',', start);
    if (end == std::string::npos) end = pins.size();
    std::string part = trim(pins.substr(start, end - start));
    start = end + 1;
    if (part.empty()) continue;
    std::string lower = ksLower(part);
    std::vector<CmdP> got;
    for (const Module* m : *mods) {
      if (m->query) m->query(part, lower, got);
    }
    for (const CmdP& c : got) {
      // A module may answer with loose matches, so only a title equal to the pin apart from case
      // counts, and the first such command is taken. A pin without one adds no row.
      if (!c || c->fallback || ksLower(c->title) != lower) continue;
      if (!pinned) {
        out.push_back(header("Pinned"));
        pinned = true;
      }
      out.push_back(cmdItem(c));
      break;
    }
  }

  out.push_back(header("Suggestions"));
  for (size_t i = 0; i < sorted.size(); ++i) {
    Item it = mkItem(kApplication, sorted[i]->name, std::nullopt, std::nullopt, std::nullopt);
    it.app = sorted[i];
    out.push_back(std::move(it));
  }
}

void R::textViewRefresh() {
  Text t = view->text();
  const std::string md = t.value_or("");
  if (view->placeholder) placeholder = *view->placeholder;
  const double H = kListHeight;
  bool follow = false;
  // Must be worked out before the document and its height are replaced. With an old height of
  // 1000, an offset of 621 or more counts as the bottom; if the text grows to 1200 the view
  // follows to 823. A reader still at or above the anchor is not moved along.
  if (doc && off >= textH - H - 2) follow = !(doc->anchor >= 0 && off <= doc->anchor + 1);
  // The layout is redone only when the text differs from the one last laid out; the previous
  // document is handed over with the new text.
  if (!doc || !docSrc || *docSrc != md) {
    doc = layoutText(md, kPanelW, doc);
    docSrc = md;
  }
  textH = textHeight();
  off = follow ? std::max(textH - H, 0.0) : std::max(std::min(off, textH - H), 0.0);
  // A text view has no rows; with the list empty and the selection at −1, code that works on the
  // selected row finds nothing to act on.
  rows.clear();
  sel = -1;
  redraw();
}

// The view is closed first because refresh would show it in place of the files. The provider is
// settled here, and begin must precede refresh, which starts searching at once.
void R::enterFileMode() {
  closeView();
  fileMode = true;
  dig = gFileSearch()->wouldUseDigup();
  placeholder = dig ? "Describe what's in the file…" : "Search files…";
  gFileSearch()->begin(dig);
  refresh();
}

// Does nothing outside file mode, so callers need not check. It does not refresh: the caller does,
// or enters another mode.
void R::leaveFileMode() {
  if (!fileMode) return;
  fileMode = false;
  gFileSearch()->end();
  placeholder = kMainPlaceholder;
}

void R::switchProvider() {
  if (!fileMode) return;
  FileSearch& files = *gFileSearch();
  // Set-up opens when Recoll is missing, or when switching to it with no folder indexed. Going
  // from Recoll to Locate does not ask for folders.
  if (!files.digupInstalled() || (!dig && !files.digupHasFolders())) {
    showDigupSetup();
    return;
  }
  // Flips the provider actually in use, held in dig, and not the saved setting, as wouldUseDigup
  // has the last word on entry.
  gFiles = dig ? "locate" : "recoll";
  ksSaveConfig();
  // Leaving and entering again keep the query field's text.
  leaveFileMode();
  enterFileMode();
}

void R::setFilesProvider(const std::string& p) {
  gFiles = p;
  ksSaveConfig();
  refresh();
}

// File mode is left for good, so "Not Now" leads back to the list for the current query, not to
// the file search.
void R::showDigupSetup() {
  leaveFileMode();
  setupMode = true;
  refresh();
}

void R::cancelSetup() {
  setupMode = false;
  refresh();
}
