// The built-in snippet and quicklink commands, their views, the editor opening and the
// "file problems" row, plus the snippets module's query and run entries.
#include <algorithm>

#include "core/config.h"
#include "core/files.h"
#include "core/match.h"
#include "core/text.h"
#include "core/ui.h"
#include "modules/snippets/snippets.h"
#include "platform/platform.h"

namespace {

// Offers the built-in snippet and quicklink commands as launcher rows and runs them by id, either
// by pushing a view or by opening the user's file in an editor. The query entry gathers command
// rows, matching snippets and a row for file problems; the run entry tries the built-in commands
// first, then the snippets. The create views recompute their single row from the typed text, and
// that row writes to the file only when it is activated. A failed write pushes another view on top
// instead of hiding the launcher.
struct BuiltIn {
  const char* cid;
  const char* title;
  const char* keywords;
  const char* glyph;
  void (*action)();
  // Must be true for an action that calls openInEditor, since that hides the launcher and
  // snipRunCommand then does not show it first.
  bool opensEditor;
};

// The part of each id up to the dot is what snipCommandRows filters on, and rows are added in this
// order. The colon after the dot marks a built-in command as opposed to a snippet's name.
const BuiltIn kCommands[] = {
    {"snippets.:create", "Create Snippet", "new add snippet clipboard", "\u00B6",
     [] { uiPush(createSnippetView()); }, false},
    {"snippets.:search", "Search Snippets", "snippet list", "\u00B6",
     [] { uiPush(searchSnippetsView()); }, false},
    {"snippets.:edit", "Edit Snippets", "snippet file open", "\u00B6",
     [] { openInEditor(snippetsPath(), kSnippetsTemplate); }, true},
    {"quicklinks.:create", "Create Quicklink", "new add quicklink link bookmark", "\u2197",
     [] { uiPush(createQuicklinkView()); }, false},
    {"quicklinks.:edit", "Edit Quicklinks", "quicklink link file open", "\u2197",
     [] { openInEditor(quicklinksPath(), kQuicklinksTemplate); }, true},
};

std::optional<std::string> clipboardText() {
  PasteboardP pb = ksPasteboard();
  if (!pb) return std::nullopt;
  return pb->string();
}

// For rows that only tell the user what to do next: they have neither an id nor an action.
CmdP plainRow(std::string title, Text sub, const char* glyph) {
  return mkCmd(std::nullopt, std::move(title), std::move(sub), glyph, nullptr);
}

std::string withoutLine1(const std::string& problem) {
  return problem.rfind("line 1: ", 0) == 0 ? problem.substr(8) : problem;
}

// Shown instead of hiding when a create command could not write its file, so the entry is
// not lost without a word; the hint keeps what was to be written.
ViewP writeFailedView(const std::string& title, const std::string& name, const std::string& path,
                      const std::string& error, const std::string& hint) {
  auto v = std::make_shared<View>();
  v->title = title;
  v->hint = hint;
  std::string sub = snipAbbreviateHome(path) + ": " + error;
  // The strings are captured by value because the view outlives this call.
  v->rows = [name, sub](const std::string&) {
    return std::vector<CmdP>{mkCmd(std::nullopt, "Couldn\u2019t save \u201C" + name + "\u201D", sub,
                                   "!", [](bool) { uiPop(); })};
  };
  return v;
}

}  // namespace

void snipCommandRows(const std::string& prefix, const std::string& lower, std::vector<CmdP>& out) {
  for (const BuiltIn& b : kCommands) {
    // A prefix longer than the id compares unequal, so the command is skipped.
    if (std::string_view(b.cid).substr(0, prefix.size()) != prefix) continue;
    std::string keys = b.keywords;
    int32_t score = ksMatch(b.title, &keys, lower.c_str());
    if (score <= 0) continue;
    auto action = b.action;
    auto row =
        mkCmd(std::string(b.cid), b.title, std::nullopt, b.glyph, [action](bool) { action(); });
    row->score = score;
    row->verb = "Open Command";
    out.push_back(std::move(row));
  }
}

bool snipRunCommand(const std::string& cid) {
  for (const BuiltIn& b : kCommands) {
    if (cid != b.cid) continue;
    // The pushed views need the launcher on screen, and a command may be run by its id while it is
    // hidden.
    if (!b.opensEditor) uiShow();
    b.action();
    return true;
  }
  return false;
}

ViewP problemsView(const std::string& label, const std::vector<std::string>& problems,
                   const std::string& path) {
  auto v = std::make_shared<View>();
  v->title = label + " file problems";
  v->placeholder = "Filter problems";
  v->hint = snipAbbreviateHome(path);
  // Keeps its own copy of the problems, so the list stays as it was when the view was made, even
  // if the file is loaded again.
  v->rows = [problems](const std::string& typed) {
    std::vector<CmdP> rows;
    std::string low = ksLower(typed);
    for (const std::string& p : problems) {
      if (!low.empty() && ksLower(p).find(low) == std::string::npos) continue;
      rows.push_back(mkCmd(std::nullopt, p, std::nullopt, "!", [](bool) { uiPop(); }));
    }
    return rows;
  };
  return v;
}

void snipProblemsRow(const std::string& label, const std::vector<std::string>& problems,
                     const std::string& path, const std::string& kind, const std::string& lower,
                     std::vector<CmdP>& out) {
  if (problems.empty()) return;
  // Matches on a fixed phrase such as "Snippets file problems", with the kind as keyword, not on
  // the title below, which contains the count.
  if (ksMatch(label + " file problems", &kind, lower.c_str()) <= 0) return;
  std::string title = label + " file: " + std::to_string(problems.size()) + " problem" +
                      (problems.size() == 1 ? "" : "s");
  auto row = mkCmd(std::nullopt, title, problems.front(), "!",
                   [label, problems, path](bool) { uiPush(problemsView(label, problems, path)); });
  row->type = kind;
  row->verb = "Show Problems";
  // The lowest score that still counts as a match in this code, however well the phrase matched.
  row->score = 1;
  out.push_back(std::move(row));
}

ViewP createSnippetView() {
  // Read once, when the view is made: the preview and the saved text stay the same even if the
  // clipboard changes while the name is typed.
  auto clip = clipboardText();
  auto v = std::make_shared<View>();
  v->title = "Create Snippet";
  v->placeholder = "Name for the new snippet";
  v->hint = "The text comes from the clipboard";
  v->rows = [clip](const std::string& typed) -> std::vector<CmdP> {
    // Text of nothing but whitespace counts as no text.
    if (!clip || ksTrimUnicode(*clip).empty()) {
      return {mkCmd(std::nullopt, "Copy some text first",
                    "The new snippet's text is taken from the clipboard", "!",
                    [](bool) { uiHide(); })};
    }
    // The name as the file will read it back.
    std::string name, keys;
    snipSplitName(typed, name, keys);
    if (name.empty()) {
      return {plainRow("Type a name for the snippet", snippetPreview(*clip), "\u00B6")};
    }
    if (findSnippet(name)) {
      return {plainRow("\u201C" + name + "\u201D already exists", "Pick another name", "!")};
    }
    std::string body = *clip;
    // Captures the whole typed text and not just the name, so that keywords typed with it reach
    // snippetEntry. The name alone serves the messages.
    auto row = mkCmd(std::nullopt, "Create \u201C" + name + "\u201D", snippetPreview(body),
                     "\u00B6", [typed, body, name](bool) {
                       std::string error;
                       if (!appendWithTemplate(snippetsPath(), kSnippetsTemplate,
                                               snippetEntry(typed, body), &error)) {
                         uiPush(writeFailedView("Create Snippet", name, snippetsPath(), error,
                                                "The text is still on the clipboard"));
                         return;
                       }
                       // Reached only after a successful write; on failure this view stays open
                       // beneath the error view, so going back allows another try.
                       uiHide();
                     });
    row->verb = "Create Snippet";
    return {row};
  };
  return v;
}

ViewP searchSnippetsView() {
  auto v = std::make_shared<View>();
  v->title = "Search Snippets";
  v->placeholder = "Search snippets";
  v->rows = [](const std::string& typed) {
    const SnipFile& file = loadSnippets();
    std::vector<CmdP> rows;
    std::string low = ksLower(typed);
    for (const SnipP& s : file.list) {
      // With nothing typed, each snippet gets the same score and the stable sort below leaves them
      // in the order of the file.
      int32_t score = low.empty() ? 1 : ksMatch(s->name, &s->keys, low.c_str());
      if (score > 0) rows.push_back(snippetRow(s, score));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const CmdP& a, const CmdP& b) { return a->score > b->score; });
    if (rows.empty()) {
      rows.push_back(mkCmd(std::nullopt,
                           file.list.empty() ? "No snippets yet" : "No matching snippet",
                           "Create Snippet makes one from the clipboard", "\u00B6",
                           [](bool) { uiPush(createSnippetView()); }));
    }
    return rows;
  };
  return v;
}

ViewP createQuicklinkView() {
  std::optional<std::string> link;
  if (auto clip = clipboardText()) {
    std::string t = ksTrimUnicode(*clip);
    // Clipboard text is taken as a link only if it is a single line with "://" in it, as a line
    // break would split the entry.
    if (t.find('\n') == std::string::npos && t.find("://") != std::string::npos) link = t;
  }
  auto v = std::make_shared<View>();
  v->title = "Create Quicklink";
  v->placeholder = link ? "Name for the link on the clipboard"
                        : "Name = https://www.google.com/search?q={query}";
  v->hint = "Name | keywords = URL or path, {query} for typed words";
  v->rows = [link](const std::string& typed) -> std::vector<CmdP> {
    std::string line = typed;
    // A target typed by the user wins over the clipboard. With a link at hand, typing "Docs" gives
    // "Docs = " followed by that link.
    if (typed.find(" = ") == std::string::npos && link) line = typed + " = " + *link;
    auto ask = [&] {
      return plainRow("Type: Name = URL or path",
                      link ? *link
                           : "for example  Docs | d = https://developer.mozilla.org/search/"
                             "?q={query}",
                      "\u2197");
    };
    // The check for empty input is needed because with a clipboard link the line would already
    // hold " = ", only without a name.
    if (typed.empty() || line.find(" = ") == std::string::npos) return {ask()};
    std::vector<std::string> problems;
    auto links = parseQuicklinks(line, &problems);
    if (links.empty()) {
      // The parser may yield neither a link nor a problem, and problems.front() must not be read
      // then.
      if (problems.empty()) return {ask()};
      return {plainRow(withoutLine1(problems.front()), "Type: Name = URL or path", "!")};
    }
    const Link& l = links.front();
    if (findQuicklink(l.name)) {
      return {plainRow("\u201C" + l.name + "\u201D already exists", "Pick another name", "!")};
    }
    std::string sub = l.app ? l.target + " in " + *l.app : l.target;
    // Writes the line as it was parsed, so keywords typed before the " = " are kept.
    auto row = mkCmd(
        std::nullopt, "Create \u201C" + l.name + "\u201D", sub, "\u2197",
        [line, name = l.name](bool) {
          std::string error;
          if (!appendWithTemplate(quicklinksPath(), kQuicklinksTemplate, line + "\n", &error)) {
            uiPush(writeFailedView("Create Quicklink", name, quicklinksPath(), error, line));
            return;
          }
          uiHide();
        });
    row->verb = "Create Quicklink";
    return {row};
  };
  return v;
}

void openInEditor(const std::string& path, const std::string& tmpl) {
  // Creates a file that does not exist yet from its template, with no entry added, so the editor
  // has something to open. This happens in a dry run too.
  if (!ksExists(path)) appendWithTemplate(path, tmpl, "");
  uiHide();
  if (snipDryRun()) {
    snipDryRunLog("open\t" + path + "\n");
    return;
  }
  WorkspaceService& ws = *ksPlatform().workspace;
  if (auto editor = ws.defaultAppFor("text/plain")) {
    // Falls through to openFile when there is no default text editor or it does not start.
    if (ws.openWith(path, *editor)) return;
  }
  ws.openFile(path);
}

void snippetsQuery(const std::string&, const std::string& lower, std::vector<CmdP>& out) {
  if (lower.empty()) return;
  snipCommandRows("snippets.", lower, out);
  const SnipFile& file = loadSnippets();
  // Computed once per query and compared with each snippet's own masks in snipScore.
  const uint64_t qmask = snipMask(lower);
  for (const SnipP& s : file.list) {
    int32_t score = snipScore(s->lname, s->nmask, s->lkeys, s->kmask, lower, qmask);
    if (score > 0) out.push_back(snippetRow(s, score));
  }
  snipProblemsRow("Snippets", file.problems, snippetsPath(), "Snippet", lower, out);
}

bool snippetsRun(const std::string& cid) {
  // Goes first so that "snippets.:create" is not looked up as a snippet called ":create". It also
  // accepts the quicklink ids, as both kinds share one table.
  if (snipRunCommand(cid)) return true;
  if (cid.rfind("snippets.", 0) != 0) return false;
  // Drops the nine characters of "snippets.", so "snippets.sig" looks up "sig".
  SnipP s = findSnippet(cid.substr(9));
  if (!s) return false;
  pasteSnippet(s, false);
  return true;
}
