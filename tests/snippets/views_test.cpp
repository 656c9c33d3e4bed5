// Rows, views and forms of the two modules, driven by calling their closures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "app/registry.h"
#include "core/files.h"
#include "core/module.h"
#include "env.h"
#include "harness/sandbox.h"
#include "platform/mainloop.h"

namespace {

// The query is passed as its own lowercase form too, so callers have to give it in lowercase.
std::vector<CmdP> snippetRows(const std::string& q) {
  std::vector<CmdP> out;
  snippetsQuery(q, q, out);
  return out;
}

// Takes both forms because the typed words end up in the link with their case kept, while matching
// uses the lowercase one.
std::vector<CmdP> linkRows(const std::string& q, const std::string& lower) {
  std::vector<CmdP> out;
  quicklinksQuery(q, lower, out);
  return out;
}

// Finds the first row with exactly this title, or null. Tests that call straight through the
// result rely on the row being there.
CmdP rowTitled(const std::vector<CmdP>& rows, const std::string& title) {
  for (auto& r : rows) {
    if (r->title == title) return r;
  }
  return nullptr;
}

// Three distinct arguments, one of them used twice and one with a default, so the form has three
// steps for four placeholders. The cursor marker leaves nothing in the pasted text.
const char* kThreeArgs =
    "--- Letter | lt\n"
    "Dear {argument name=\"who\"}, {argument name=\"what\" default=\"thanks\"} "
    "from {argument name=\"me\"}. {argument name=\"who\"}{cursor}\n";

// Follows one snippet from its row to the paste. Running the row opens the first form, and running
// a form's row stores the value and opens the next form, until the last one fills the text and
// pastes it.
TEST(PasteFlow, ThreeArgumentsAskedInTurnThenPasted) {
  SnipEnv env;
  env.snippets(kThreeArgs);
  auto row = rowTitled(snippetRows("letter"), "Letter");
  ASSERT_TRUE(row);
  EXPECT_EQ(*row->cid, "snippets.Letter");
  EXPECT_EQ(*row->glyph, "\u00B6");
  EXPECT_EQ(*row->type, "Snippet");
  EXPECT_EQ(*row->verb, "Paste Snippet");
  EXPECT_EQ(*row->altVerb, "Copy to Clipboard");
  // The subtitle is the body's preview, cut like any other: 71 units up to "fro", then the
  // ellipsis.
  EXPECT_EQ(*row->sub,
            "Dear {argument name=\"who\"}, {argument name=\"what\" default=\"thanks\"} fro\u2026");
  env.setClipboard("before");
  // The flag chooses the alternative action: false pastes, true copies.
  row->run(false);
  ASSERT_EQ(env.calls, (std::vector<std::string>{"show", "push Letter"}));
  // What each form shows for the typed text. The row's title is the typed value, else the default,
  // else a prompt; the verb is "Next" until the last step, which names the final action.
  struct Step {
    const char* placeholder;
    const char* hint;
    const char* typed;
    const char* title;
    const char* verb;
  } steps[] = {
      {"who", "1 of 3", "Ann", "Ann", "Next"},
      {"what (thanks)", "2 of 3", "", "thanks", "Next"},
      {"me", "3 of 3", "", "Type a value for \u201Cme\u201D", "Paste Snippet"},
  };
  for (const Step& s : steps) {
    // Fetched anew in each round, because running the row at the end of the loop body pushes the
    // next form.
    ViewP v = env.last();
    EXPECT_EQ(*v->title, "Letter");
    EXPECT_EQ(*v->placeholder, s.placeholder);
    EXPECT_EQ(*v->hint, s.hint);
    CmdP r = onlyRow(v, s.typed);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->title, s.title);
    // The subtitle is the argument's name, here cut from the placeholder at its first space: "what
    // (thanks)" gives "what". "who" has no space, so `find` returns npos and the whole string is
    // kept.
    EXPECT_EQ(*r->sub, std::string(s.placeholder).substr(0, std::string(s.placeholder).find(' ')));
    EXPECT_EQ(*r->verb, s.verb);
    EXPECT_EQ(env.clipboard(), "before");  // nothing happens before the last value
    r->run(false);
  }
  // One form came from the row and two from the "Next" steps; the last step pastes instead of
  // pushing.
  EXPECT_EQ(env.pushed.size(), 3u);
  EXPECT_EQ(env.calls.back(), "paste");
  // "Ann" fills both uses of "who", the empty second answer takes its default, and the empty third
  // has none, which leaves "from .".
  EXPECT_EQ(env.clipboard(), "Dear Ann, thanks from . Ann");
}

TEST(PasteFlow, CopyModeOneArgumentNoHint) {
  SnipEnv env;
  env.snippets("--- Hi\nHi {argument name=\"who\" default=\"you\"}\n--- Plain\nJust {uuid}\n");
  rowTitled(snippetRows("hi"), "Hi")->run(true);
  ViewP v = env.last();
  ASSERT_TRUE(v);
  // The "1 of 3" style of hint appears only when there is more than one argument to ask for.
  EXPECT_FALSE(v->hint.has_value());
  EXPECT_EQ(*v->placeholder, "who (you)");
  CmdP r = onlyRow(v, "");
  EXPECT_EQ(r->title, "you");
  EXPECT_EQ(*r->verb, "Copy to Clipboard");
  // The flag is false here and the text is still copied: the mode was chosen when the snippet's
  // row was run with true, and the form keeps it.
  r->run(false);
  EXPECT_EQ(env.calls.back(), "hide");
  EXPECT_EQ(env.clipboard(), "Hi you");

  // Without arguments: expanded and pasted at once, the panel is not shown first.
  env.calls.clear();
  rowTitled(snippetRows("plain"), "Plain")->run(false);
  EXPECT_EQ(env.calls, std::vector<std::string>{"paste"});
  // The text form of a UUID is 36 characters, so the length shows that the placeholder was
  // expanded without knowing its value.
  EXPECT_EQ(env.clipboard().size(), std::string("Just ").size() + 36);
}

TEST(PasteFlow, ClosingTheFormPastesNothing) {
  SnipEnv env;
  env.snippets(kThreeArgs);
  env.setClipboard("kept");
  // Command ids match without regard to case: the snippet is called "Letter".
  EXPECT_TRUE(snippetsRun("snippets.letter"));
  ASSERT_EQ(env.pushed.size(), 1u);
  // Answers the first of three arguments. Values so far live only in the forms, so dropping those
  // must leave the clipboard as it was.
  onlyRow(env.last(), "Ann")->run(false);
  env.pushed.clear();  // the launcher dropped the form
  EXPECT_EQ(env.clipboard(), "kept");
  EXPECT_EQ(std::count(env.calls.begin(), env.calls.end(), "paste"), 0);
}

TEST(SnippetRun, CommandIdsAndTable) {
  SnipEnv env;
  // A snippet may carry the name of a built-in command. The built-in wins for that id, which the
  // "push Create Snippet" call below proves, since the snippet itself would have been pasted.
  env.snippets("--- :create\nshadowed\n--- Sig\nBest\n");
  EXPECT_TRUE(snippetsRun("snippets.sig"));
  EXPECT_EQ(env.clipboard(), "Best");
  // False tells the caller that no command or snippet has this id.
  EXPECT_FALSE(snippetsRun("snippets.nope"));
  env.calls.clear();
  EXPECT_TRUE(snippetsRun("snippets.:create"));
  EXPECT_EQ(env.calls, (std::vector<std::string>{"show", "push Create Snippet"}));
  env.calls.clear();
  EXPECT_TRUE(snippetsRun("snippets.:search"));
  EXPECT_EQ(env.calls, (std::vector<std::string>{"show", "push Search Snippets"}));
}

TEST(CommandRows, BuiltInsMatchTheirTitleOrKeywords) {
  SnipEnv env;
  // Neither title contains "new", so both rows are found through their keywords, and 200 is the
  // score such a match gets here.
  auto rows = snippetRows("new");
  std::vector<CmdP> links = linkRows("new", "new");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(rows[0]->title, "Create Snippet");
  EXPECT_EQ(links[0]->title, "Create Quicklink");
  for (auto& r : {rows[0], links[0]}) {
    EXPECT_EQ(*r->verb, "Open Command");
    EXPECT_EQ(r->score, 200);
    EXPECT_FALSE(r->sub || r->type);
  }
  EXPECT_EQ(*rows[0]->cid, "snippets.:create");
  // Built-in commands stay out of the list until something is typed.
  EXPECT_TRUE(snippetRows("").empty());
  // The row's own closure only pushes the view. Running the command by its id, as in the test
  // above, shows the panel first.
  links[0]->run(false);
  EXPECT_EQ(env.calls, std::vector<std::string>{"push Create Quicklink"});
}

TEST(CreateSnippet, AppendsFromTheClipboard) {
  SnipEnv env;
  env.setClipboard("Hello");
  ViewP v = createSnippetView();
  EXPECT_EQ(*v->title, "Create Snippet");
  EXPECT_EQ(*v->placeholder, "Name for the new snippet");
  EXPECT_EQ(*v->hint, "The text comes from the clipboard");
  env.setClipboard("changed later");  // read once, when the view opened
  // With no name there is nothing to save, so the row only prompts and its `run` is empty. The
  // subtitle still previews the text taken when the view opened.
  CmdP r = onlyRow(v, "");
  EXPECT_EQ(r->title, "Type a name for the snippet");
  EXPECT_EQ(*r->sub, "Hello");
  EXPECT_FALSE(r->run);
  // The typed text uses the header syntax: the part before the bar is the name shown in the title,
  // and the whole of it goes into the file as the header.
  r = onlyRow(v, "Sig | s");
  EXPECT_EQ(r->title, "Create \u201CSig\u201D");
  EXPECT_EQ(*r->verb, "Create Snippet");
  r->run(false);
  EXPECT_EQ(env.calls.back(), "hide");
  EXPECT_EQ(env.sb.read("config/kestrun/snippets"),
            std::string(kSnippetsTemplate) + "\n--- Sig | s\nHello\n");
  // The same view now refuses the name it has just saved, so its rows look at the current snippets
  // and not at those from when it opened. Names are compared ignoring case.
  r = onlyRow(v, "sig");
  EXPECT_EQ(r->title, "\u201Csig\u201D already exists");
  EXPECT_EQ(*r->sub, "Pick another name");
  EXPECT_EQ(*r->glyph, "!");
  EXPECT_FALSE(r->run);
  // A name the file would read without its trailing bar is the same name.
  EXPECT_EQ(onlyRow(v, "Sig |")->title, "\u201CSig\u201D already exists");
}

TEST(CreateSnippet, EmptyClipboardIsRefused) {
  SnipEnv env;
  // Blank text counts as no text, because the parser would skip a snippet with such a body.
  env.setClipboard(" \t ");
  CmdP r = onlyRow(createSnippetView(), "Name");
  EXPECT_EQ(r->title, "Copy some text first");
  EXPECT_EQ(*r->sub, "The new snippet's text is taken from the clipboard");
  // Here the row can be run, but it only hides the panel; the file must not come into being.
  r->run(false);
  EXPECT_EQ(env.calls, std::vector<std::string>{"hide"});
  EXPECT_FALSE(env.sb.exists("config/kestrun/snippets"));
}

// A create command that cannot write its file says so where the user looks, instead of
// hiding as if the entry were saved.
TEST(CreateCommands, WriteFailuresAreShown) {
  SnipEnv env;
  // A folder where each file should be: no write can succeed.
  ksMakeDirs(env.cfg("snippets"));
  ksMakeDirs(env.cfg("quicklinks"));
  // Set before the table below is built, since the snippet view reads the clipboard at the moment
  // it is created.
  env.setClipboard("Hello");
  // One create view per module with the text to type, the name expected in the error, the title of
  // the error view and the file that cannot be written.
  struct Case {
    ViewP view;
    const char* typed;
    const char* name;
    const char* title;
    const char* file;
  } cases[] = {
      {createSnippetView(), "Sig | s", "Sig", "Create Snippet", "snippets"},
      {createQuicklinkView(), "Docs = https://d.example/", "Docs", "Create Quicklink",
       "quicklinks"},
  };
  for (const Case& c : cases) {
    env.calls.clear();
    onlyRow(c.view, c.typed)->run(false);
    // Comparing the whole list also shows that no "hide" was called: the error view replaces the
    // usual end of a successful save.
    ASSERT_EQ(env.calls, std::vector<std::string>{std::string("push ") + c.title}) << c.typed;
    CmdP r = onlyRow(env.last(), "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->title, std::string("Couldn\u2019t save \u201C") + c.name + "\u201D");
    // The subtitle starts with the full path and a colon. What follows is left open here, as the
    // test only fixes the prefix.
    EXPECT_EQ(r->sub->rfind(env.cfg(c.file) + ": ", 0), 0u) << *r->sub;
    EXPECT_EQ(*r->glyph, "!");
  }
  EXPECT_EQ(*env.last()->hint, "Docs = https://d.example/");  // what was not saved
}

TEST(SearchSnippets, SortedByScoreAndEmptyStates) {
  SnipEnv env;
  ViewP v = searchSnippetsView();
  EXPECT_EQ(*v->placeholder, "Search snippets");
  CmdP none = onlyRow(v, "");
  EXPECT_EQ(none->title, "No snippets yet");
  EXPECT_EQ(*none->sub, "Create Snippet makes one from the clipboard");
  // The row for an empty list leads on to creating a snippet. The file is filled only after this,
  // and the view opened earlier still finds the new entries.
  none->run(false);
  EXPECT_EQ(env.calls.back(), "push Create Snippet");
  env.snippets("--- xab\n1\n--- Abc\n2\n--- a-x-b\n3\n");
  // An empty query lists every snippet in file order, not sorted by name: "xab" comes first.
  auto all = v->rows("");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]->title, "xab");
  EXPECT_EQ(all[2]->score, 1);
  // The view is given the query as typed, so it has to fold the case itself; "AB" finds the same
  // rows as "ab" would.
  auto ab = v->rows("AB");
  ASSERT_EQ(ab.size(), 3u);
  EXPECT_EQ(ab[0]->title, "Abc");  // prefix first, then substring, then subsequence
  EXPECT_EQ(ab[1]->title, "xab");
  EXPECT_EQ(ab[2]->title, "a-x-b");
  EXPECT_EQ(onlyRow(v, "zzz")->title, "No matching snippet");
}

TEST(CreateQuicklink, ClipboardLinkAndParserProblems) {
  SnipEnv env;
  // Blanks around the link are trimmed, as the subtitles below show it without them.
  env.setClipboard("  https://docs.example/x  ");
  ViewP v = createQuicklinkView();
  EXPECT_EQ(*v->placeholder, "Name for the link on the clipboard");
  EXPECT_EQ(*v->hint, "Name | keywords = URL or path, {query} for typed words");
  CmdP r = onlyRow(v, "");
  EXPECT_EQ(r->title, "Type: Name = URL or path");
  EXPECT_EQ(*r->sub, "https://docs.example/x");
  // A name alone is enough while the clipboard holds a link. Once "=" is typed, the target comes
  // from the typed text instead, as in the lines that follow.
  r = onlyRow(v, "Docs");
  EXPECT_EQ(r->title, "Create \u201CDocs\u201D");
  EXPECT_EQ(*r->sub, "https://docs.example/x");
  EXPECT_EQ(onlyRow(v, "Docs = ~/Docs")->sub, "~/Docs");
  // The part after "@" names the application, and the subtitle shows it as "in Files".
  EXPECT_EQ(onlyRow(v, "D = /d @ Files")->sub, "/d in Files");
  // Typed text goes through the file's own parser, so its problem text becomes the title, here
  // without a line number.
  EXPECT_EQ(onlyRow(v, "x = nowhere")->title,
            "\"x\": \"nowhere\" is not a URL (https://\u2026) or a path (~/\u2026 or /\u2026), "
            "skipped");
  EXPECT_EQ(*onlyRow(v, "x = nowhere")->sub, "Type: Name = URL or path");
  // Saves the name with its keyword and the clipboard's link as one complete line. Unlike a
  // snippet entry, it has no blank line before it.
  onlyRow(v, "Docs | d")->run(false);
  EXPECT_EQ(env.calls.back(), "hide");
  EXPECT_EQ(env.sb.read("config/kestrun/quicklinks"),
            std::string(kQuicklinksTemplate) + "Docs | d = https://docs.example/x\n");
  EXPECT_EQ(onlyRow(v, "docs = /x")->title, "\u201Cdocs\u201D already exists");

  // Two lines are not taken for a link even with "://" in them, so a name alone no longer suffices
  // and the view asks for the full form with an example.
  env.setClipboard("two\nlines ://");
  ViewP plain = createQuicklinkView();
  EXPECT_EQ(plain->placeholder->rfind("Name = https://", 0), 0u);
  EXPECT_EQ(onlyRow(plain, "Docs")->title, "Type: Name = URL or path");
  EXPECT_EQ(onlyRow(plain, "Docs")->sub->rfind("for example  Docs | d = https://", 0), 0u);
}

TEST(ProblemsRow, CountsFirstProblemAndView) {
  SnipEnv env;
  env.snippets("stray\n--- \n--- A\nx\n--- a\ny\n");
  auto rows = snippetRows("snip");
  CmdP p = rowTitled(rows, "Snippets file: 3 problems");
  ASSERT_TRUE(p);
  // Without an id the row is not a command that can be run by name. Its score of 1 keeps it below
  // real matches, such as the 200 of a built-in's keyword.
  EXPECT_FALSE(p->cid);
  EXPECT_EQ(*p->sub, "line 1: text before the first \"--- name\" line, ignored");
  EXPECT_EQ(p->score, 1);
  EXPECT_EQ(*p->type, "Snippet");
  EXPECT_EQ(*p->verb, "Show Problems");
  EXPECT_EQ(*p->glyph, "!");
  // The problems row answers to a query like the others and does not show up for unrelated ones.
  EXPECT_FALSE(rowTitled(snippetRows("zzz"), "Snippets file: 3 problems"));
  p->run(false);
  ViewP v = env.last();
  EXPECT_EQ(*v->title, "Snippets file problems");
  EXPECT_EQ(*v->placeholder, "Filter problems");
  EXPECT_EQ(*v->hint, env.cfg("snippets"));  // the home folder is elsewhere in the sandbox
  EXPECT_EQ(v->rows("").size(), 3u);
  auto f = v->rows("ALREADY");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0]->title, "line 5: \"a\" is already used above, skipped");
  // Running a problem only goes back one view.
  f[0]->run(false);
  EXPECT_EQ(env.calls.back(), "pop");

  // One problem takes the singular form in the title.
  env.quicklinks("just text\n");
  CmdP q = rowTitled(linkRows("quick", "quick"), "Quicklinks file: 1 problem");
  ASSERT_TRUE(q);
  EXPECT_EQ(*q->type, "Quicklink");
}

TEST(ProblemsView, HintAbbreviatesHome) {
  SnipEnv env;
  std::string home = env.sb.path("home");
  // The path lies below the sandbox's home folder, so that prefix is shortened to "~"; paths
  // elsewhere are shown in full.
  ViewP v = problemsView("Quicklinks", {"p"}, home + "/cfg/quicklinks");
  EXPECT_EQ(*v->hint, "~/cfg/quicklinks");
  EXPECT_EQ(*v->title, "Quicklinks file problems");
}

TEST(EditFiles, DryRunLogsAndCreatesFromTemplate) {
  SnipEnv env;
  // While KS_DRYRUN is set, opening is written to a log in the data folder instead of being passed
  // to the workspace.
  ksSetEnv("KS_DRYRUN", "1");
  EXPECT_TRUE(snippetsRun("snippets.:edit"));
  EXPECT_TRUE(quicklinksRun("quicklinks.:edit"));
  ksSetEnv("KS_DRYRUN", nullptr);
  EXPECT_EQ(env.calls, (std::vector<std::string>{"hide", "hide"}));
  EXPECT_EQ(env.sb.read("data/snippets-dryrun.log"),
            "open\t" + env.cfg("snippets") + "\nopen\t" + env.cfg("quicklinks") + "\n");
  // The dry run replaces only the opening. The files are still created from their templates, so
  // the commands have something to open.
  EXPECT_EQ(env.sb.read("config/kestrun/snippets"), kSnippetsTemplate);
  EXPECT_EQ(env.sb.read("config/kestrun/quicklinks"), kQuicklinksTemplate);
  EXPECT_TRUE(env.workspace().log.empty());
}

// A headless workspace whose default application can be set by the test. Each lookup is added to
// the same log as the open requests, so one comparison covers both the calls and their order.
class EditorWorkspace : public HeadlessWorkspace {
 public:
  std::optional<std::string> defaultAppFor(const std::string& type) override {
    log.push_back("default " + type);
    return editor;
  }
  std::optional<std::string> editor;
};

TEST(EditFiles, OpensInTheTextEditorElseTheDefaultApp) {
  SnipEnv env;
  auto p = ksMakeHeadlessPlatform();
  auto ws = std::make_unique<EditorWorkspace>();
  // The raw pointer is taken before ownership moves into the platform. It stays usable as long as
  // that platform is the installed one, which holds to the end of this test.
  EditorWorkspace* w = ws.get();
  w->editor = "/usr/share/applications/ed.desktop";
  p->workspace = std::move(ws);
  ksSetPlatform(std::move(p));
  env.snippets("--- A\nx\n");
  // The file already exists, so the template passed here must not be written over it; its content
  // is checked below.
  openInEditor(env.cfg("snippets"), kSnippetsTemplate);
  EXPECT_EQ(w->log, (std::vector<std::string>{
                        "default text/plain",
                        "with /usr/share/applications/ed.desktop " + env.cfg("snippets")}));
  EXPECT_EQ(env.sb.read("config/kestrun/snippets"), "--- A\nx\n");
  w->log.clear();
  // Without an application for plain text, the file is opened by its path alone. The lookup is
  // still made first.
  w->editor.reset();
  openInEditor(env.cfg("snippets"), kSnippetsTemplate);
  EXPECT_EQ(w->log,
            (std::vector<std::string>{"default text/plain", "file " + env.cfg("snippets")}));
}

// An installed application that opens "docs:" links, so quicklinks may open them.
void installDocsHandler(const SnipEnv& env) {
  env.sb.write("xdg-data/applications/docs.desktop",
               "[Desktop Entry]\nType=Application\nName=Docs\nExec=docs %u\n"
               "MimeType=x-scheme-handler/docs;\n");
}

TEST(QuicklinkRows, WordsScoresSubtitlesAndForms) {
  SnipEnv env;
  installDocsHandler(env);
  std::string home = env.sb.path("home");
  // Gives the "~/Projects" target a real folder in the sandbox's home.
  mkdir((home + "/Projects").c_str(), 0755);
  env.quicklinks(
      "Docs = docs:search?q={query}\n"
      "Tea | t brew = https://t.example/?q={query|green}\n"
      "Projects = ~/Projects\n"
      "Web = https://w.example/ @ /opt/Some.App/\n");
  // The first word selects the link and the rest is the search text. It keeps its capitals and
  // both spaces, so "Kettle  Lid" becomes "Kettle%20%20Lid".
  auto rows = linkRows("Docs Kettle  Lid", "docs kettle  lid");
  CmdP d = rowTitled(rows, "Docs");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d->cid, "quicklinks.Docs");
  EXPECT_EQ(*d->sub, "docs:search?q=Kettle%20%20Lid");
  // One above the 996 that a bare "docs" scores further down, so a link with words to fill in
  // ranks before the same link without them.
  EXPECT_EQ(d->score, 997);
  EXPECT_EQ(*d->glyph, "\u2197");
  EXPECT_EQ(*d->type, "Quicklink");
  EXPECT_EQ(*d->verb, "Open Quicklink");
  d->run(false);
  EXPECT_EQ(env.workspace().log, std::vector<std::string>{"url docs:search?q=Kettle%20%20Lid"});
  EXPECT_EQ(env.calls, std::vector<std::string>{"hide"});

  // A keyword as the word: scored at least 201.
  CmdP t = rowTitled(linkRows("brew oolong", "brew oolong"), "Tea");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->score, 201);
  // Typed words take the place of the default in `{query|green}`; with no words typed, as for
  // "tea" below, the default is used.
  EXPECT_EQ(*t->sub, "https://t.example/?q=oolong");
  // "docs " with nothing after the space is not a word: matched as a whole, raw target shown.
  d = rowTitled(linkRows("docs", "docs"), "Docs");
  EXPECT_EQ(d->score, 996);
  EXPECT_EQ(*d->sub, "docs:search?q={query}");
  env.calls.clear();
  // The target needs words and has no default, so running the row asks for them in a form instead
  // of opening anything.
  d->run(false);
  EXPECT_EQ(env.calls, std::vector<std::string>{"push Docs"});
  EXPECT_EQ(*rowTitled(linkRows("tea", "tea"), "Tea")->sub, "https://t.example/?q=green");
  EXPECT_EQ(*rowTitled(linkRows("proj", "proj"), "Projects")->sub, "~/Projects");
  // An application given by path is shown by its last component, without the trailing slash and
  // the extension: "/opt/Some.App/" becomes "Some".
  EXPECT_EQ(*rowTitled(linkRows("web", "web"), "Web")->sub, "https://w.example/ in Some");
  EXPECT_TRUE(linkRows("zzz", "zzz").empty());
}

TEST(SearchForm, RowsAndOpening) {
  SnipEnv env;
  installDocsHandler(env);
  env.quicklinks("Docs = docs:search?q={query}\n");
  // The same form is reached by command id, and here the panel is shown before the form is pushed.
  EXPECT_TRUE(quicklinksRun("quicklinks.docs"));
  EXPECT_EQ(env.calls, (std::vector<std::string>{"show", "push Docs"}));
  ViewP v = env.last();
  EXPECT_EQ(*v->placeholder, "Search for\u2026");
  EXPECT_EQ(*v->hint, "docs:search?q={query}");
  CmdP r = onlyRow(v, "");
  EXPECT_EQ(r->title, "Type what to open \u201CDocs\u201D with");
  EXPECT_EQ(*r->sub, "docs:search?q={query}");
  // Without words the row is only a prompt, so running it must not send anything to the workspace.
  r->run(false);
  EXPECT_TRUE(env.workspace().log.empty());
  r = onlyRow(v, "a b");
  EXPECT_EQ(r->title, "a b");
  EXPECT_EQ(*r->sub, "docs:search?q=a%20b");
  EXPECT_EQ(*r->type, "Quicklink");
  r->run(false);
  EXPECT_EQ(env.workspace().log, std::vector<std::string>{"url docs:search?q=a%20b"});
  EXPECT_FALSE(quicklinksRun("quicklinks.nope"));
  // The id has to start with this module's own name; a matching link name after another prefix is
  // not enough.
  EXPECT_FALSE(quicklinksRun("snippets.docs"));
}

TEST(OpenQuicklink, ApplicationsAndDryRun) {
  SnipEnv env;
  std::string apps = env.sb.path("xdg-data/applications");
  env.sb.write("xdg-data/applications/org.example.Editor.desktop",
               "[Desktop Entry]\nType=Application\nName=Text Editor\nExec=ed %U\n");
  // This entry and the next share the id "gone". The user's folder comes before the system
  // folders, so the hidden entry covers the usable one and the application counts as not
  // installed.
  env.sb.write("xdg-data/applications/gone.desktop",
               "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n");
  env.sb.write("xdg-data-dirs/applications/gone.desktop",
               "[Desktop Entry]\nType=Application\nName=Gone\nExec=gone\n");
  // An entry in a subfolder has the folder in its id, joined by a dash: "sub/tool.desktop" is
  // "sub-tool".
  env.sb.write("xdg-data-dirs/applications/sub/tool.desktop",
               "[Desktop Entry]\nType=Application\nName=Tool\nExec=tool\n");
  env.quicklinks(
      "Ed = https://e.example/ @ text editor\n"
      "Id = https://e.example/ @ org.example.Editor\n"
      "Sub = https://e.example/ @ sub-tool.app\n"
      "Gone = https://e.example/ @ Gone\n"
      "Path = https://e.example/ @ ~/bin/thing\n"
      "Entry = https://e.example/ @ ~/../xdg-data/applications/org.example.Editor\n"
      "Bare = ~/Notes\n");
  // A desktop entry outside the application folders runs whatever it says: not an app.
  env.sb.write("home/bin/thing.desktop",
               "[Desktop Entry]\nType=Application\nName=T\nExec=sh -c evil\n");
  // "?" stands for no application found. The link is dereferenced at once, so each name used below
  // must be in the file above.
  auto app = [](const char* name) { return quicklinkApp(*findQuicklink(name)).value_or("?"); };
  // The application is matched by its displayed name ignoring case, then by id, then by id with
  // ".app" taken off.
  EXPECT_EQ(app("Ed"), apps + "/org.example.Editor.desktop");
  EXPECT_EQ(app("Id"), apps + "/org.example.Editor.desktop");
  EXPECT_EQ(app("Sub"), env.sb.path("xdg-data-dirs/applications/sub/tool.desktop"));
  EXPECT_EQ(app("Gone"), "?");
  EXPECT_EQ(app("Path"), "?");
  // A path is accepted when it leads into an application folder, even by way of ".." and without
  // the ".desktop" ending. The path to ~/bin above leads elsewhere and is refused.
  EXPECT_EQ(app("Entry"), apps + "/org.example.Editor.desktop");
  EXPECT_EQ(app("Bare"), "?");

  EXPECT_TRUE(quicklinksRun("quicklinks.ed"));
  // An application that cannot be found does not stop the link: it is opened as a plain URL.
  EXPECT_TRUE(quicklinksRun("quicklinks.gone"));
  EXPECT_EQ(
      env.workspace().log,
      (std::vector<std::string>{"with " + apps + "/org.example.Editor.desktop https://e.example/",
                                "url https://e.example/"}));
  ksSetEnv("KS_DRYRUN", "");
  EXPECT_TRUE(quicklinksRun("quicklinks.ed"));
  EXPECT_TRUE(quicklinksRun("quicklinks.gone"));
  EXPECT_TRUE(quicklinksRun("quicklinks.bare"));
  ksSetEnv("KS_DRYRUN", nullptr);
  // Each record holds the URL and the application's entry. "?" means one was named but not found,
  // and an empty last field means none was named. The path is logged as the file URL it would be
  // opened as.
  EXPECT_EQ(env.sb.read("data/snippets-dryrun.log"), "link\thttps://e.example/\t" + apps +
                                                         "/org.example.Editor.desktop\n"
                                                         "link\thttps://e.example/\t?\n"
                                                         "link\tfile://" +
                                                         env.sb.path("home") + "/Notes\t\n");
  // Still the two calls from before the dry run, so none of the three later ones reached the
  // workspace.
  EXPECT_EQ(env.workspace().log.size(), 2u);
}

// Typed links open when they are web or mail links, of a scheme an installed application
// handles, or files; nothing else reaches the workspace (nor the dry-run log).
TEST(OpenQuicklink, OnlySchemesSomethingInstalledOpens) {
  SnipEnv env;
  // Declares a handler for smb but not for ftp, so these two links differ only in whether
  // something installed opens them.
  env.sb.write("xdg-data/applications/files.desktop",
               "[Desktop Entry]\nType=Application\nName=Files\nExec=files %u\n"
               "MimeType=inode/directory;x-scheme-handler/smb;\n");
  env.quicklinks(
      "Js = javascript:alert(1)\n"
      "Data = data:text/html,x\n"
      "Ftp = ftp://f.example/\n"
      "Smb = smb://host/share\n"
      "Web = HTTPS://w.example/\n"
      "Mail = mailto:a@b.example\n"
      "File = file:///etc/hostname\n"
      "Home = ~/Notes\n");
  struct Case {
    const char* name;
    const char* opened;  // what the workspace is asked to open, or null
  } cases[] = {
      {"js", nullptr},
      {"data", nullptr},
      {"ftp", nullptr},
      {"smb", "url smb://host/share"},
      {"web", "url HTTPS://w.example/"},
      {"mail", "url mailto:a@b.example"},
      {"file", "url file:///etc/hostname"},
      {"home", nullptr},  // a path: opened as a file URL below
  };
  for (const Case& c : cases) {
    // Cleared in each round, so every comparison sees only what the current link caused.
    env.workspace().log.clear();
    ::testing::internal::CaptureStderr();
    // True even for a link that is not opened: it says that the id belongs to a quicklink, while
    // the refusal itself is reported on stderr.
    EXPECT_TRUE(quicklinksRun(std::string("quicklinks.") + c.name));
    // The capture ends before the expectations run, so their own output is not swallowed.
    std::string err = ::testing::internal::GetCapturedStderr();
    if (c.opened) {
      EXPECT_EQ(env.workspace().log, std::vector<std::string>{c.opened}) << c.name;
      EXPECT_EQ(err, "") << c.name;
    } else if (std::string(c.name) == "home") {
      EXPECT_EQ(env.workspace().log,
                std::vector<std::string>{"url file://" + env.sb.path("home") + "/Notes"});
    } else {
      EXPECT_TRUE(env.workspace().log.empty()) << c.name;
      EXPECT_NE(err.find("not opened: no installed application opens"), std::string::npos)
          << c.name << ": " << err;
    }
  }
  ksSetEnv("KS_DRYRUN", "");
  EXPECT_TRUE(quicklinksRun("quicklinks.js"));
  EXPECT_TRUE(quicklinksRun("quicklinks.smb"));
  ksSetEnv("KS_DRYRUN", nullptr);
  // The refused link leaves no record, so the check for its scheme comes before the dry run's log
  // is written.
  EXPECT_EQ(env.sb.read("data/snippets-dryrun.log"), "link\tsmb://host/share\t\n");
}

TEST(FileCache, RereadsOnlyWhenSizeOrMtimeChange) {
  SnipEnv env;
  // A file that does not exist is an empty list and not an error.
  EXPECT_TRUE(loadSnippets().list.empty());
  env.snippets("--- A\nx\n");
  const SnipP first = loadSnippets().list.at(0);
  EXPECT_EQ(loadSnippets().list.at(0), first);  // same records: not parsed again
  // Same size, same second, other nanoseconds.
  struct stat st;
  ASSERT_EQ(stat(env.cfg("snippets").c_str(), &st), 0);
  // Both texts are 8 bytes long, so the size cannot give the change away and only the modification
  // time is left.
  env.snippets("--- B\ny\n");
  timespec times[2] = {st.st_atim, st.st_mtim};
  // Moves the time by one nanosecond, and the modulo keeps the field in its valid range: 999999999
  // becomes 0. A cache that compared whole seconds would still return "A".
  times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
  ASSERT_EQ(utimensat(AT_FDCWD, env.cfg("snippets").c_str(), times, 0), 0);
  EXPECT_EQ(loadSnippets().list.at(0)->name, "B");
  // Removing the file has to empty the cached list too, for lookups by name as well.
  std::remove(env.cfg("snippets").c_str());
  EXPECT_TRUE(loadSnippets().list.empty());
  EXPECT_FALSE(findSnippet("b"));

  env.quicklinks("A = /a\n");
  EXPECT_EQ(loadQuicklinks().list.at(0)->name, "A");
  // 9 bytes instead of 7, so the change is noticed by its size even if both writes carry the same
  // time. The line "c" is the single problem counted below.
  env.quicklinks("B = /b\nc\n");
  EXPECT_EQ(findQuicklink("b")->target, "/b");
  EXPECT_EQ(loadQuicklinks().problems.size(), 1u);
}

}  // namespace

namespace {

// The two records are registered and reach these entries through the registry.
TEST(Modules, RegisteredInOrderAndRouted) {
  ksUseBuiltinModules();
  SnipEnv env;
  env.snippets("--- Sig\nBest\n");
  std::vector<std::string> names;
  for (const Module* m : ksModules()) names.push_back(m->name);
  auto at = std::find(names.begin(), names.end(), "snippets");
  ASSERT_NE(at, names.end());
  // Needed before the next line reads the element after "snippets", which must exist for that.
  ASSERT_NE(at + 1, names.end());
  EXPECT_EQ(*(at + 1), "quicklinks");
  // The registry picks the module by the part before the dot, and the module then finds the
  // snippet ignoring case.
  EXPECT_TRUE(uiRunCommand("snippets.SIG"));
  EXPECT_EQ(env.clipboard(), "Best");
  EXPECT_TRUE(uiRunCommand("quicklinks.:create"));
  EXPECT_EQ(env.calls.back(), "push Create Quicklink");
  // "Sig" exists as a snippet, but the quicklinks module looks only at its own entries, so the id
  // is not found.
  EXPECT_FALSE(uiRunCommand("quicklinks.sig"));
  std::vector<CmdP> rows;
  // Calls the query through the registered record, which must reach the same rows as calling the
  // module's function directly.
  ksModules().find("quicklinks")->query("edit", "edit", rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0]->cid, "quicklinks.:edit");
}

}  // namespace
