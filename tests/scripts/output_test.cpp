// What a run shows: the full-output list, the compact row, silent runs, and inline subtitles
// with their cache file.
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <time.h>

#include "env.h"

namespace {

// Keeps the order of the rows, so a comparison with a list checks order as well as content.
std::vector<std::string> titles(const std::vector<CmdP>& rows) {
  std::vector<std::string> out;
  for (const CmdP& r : rows) out.push_back(r->title);
  return out;
}

// Starts the script as the user would and waits for the run to end.
ViewP runShown(ScriptsEnv& env, const std::string& rel) {
  // The count is taken before the start, so a run that pushes no view gives null and not the view
  // of an earlier run.
  size_t before = env.pushed.size();
  startScript(env.find(rel), {});
  // busy counts all runs in progress, so this waits for any other run as well.
  env.pump([&] { return env.busy == 0; });
  return env.pushed.size() > before ? env.pushed.back() : nullptr;
}

// Follows one view from its waiting row to the finished list. The script prints 2500 lines because
// the list shows at most 2000, which keeps what is shown apart from what is copied.
TEST(FullOutput, RowsHintsAndCopies) {
  ScriptsEnv env;
  env.sh("many.sh", {"title Many", "mode fullOutput", "icon 📜"},
         "i=1; while [ $i -le 2500 ]; do echo \"line $i\"; i=$((i+1)); done");
  startScript(env.find("many.sh"), {});
  ViewP v = env.last();
  ASSERT_TRUE(v);
  EXPECT_EQ(*v->title, "Many");
  EXPECT_EQ(*v->placeholder, "Filter output");
  EXPECT_EQ(*v->hint, "Running…");
  auto waiting = rowsOf(v, "line");  // not filtered while running
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0]->title, "Running…");
  EXPECT_EQ(*waiting[0]->glyph, "📜");
  EXPECT_EQ(*waiting[0]->type, "Output");
  EXPECT_EQ(*waiting[0]->verb, "Back");
  ASSERT_TRUE(env.pump([&] { return env.busy == 0; }));
  // The same view object changes in place when the run ends, so v is read again without fetching
  // it anew.
  EXPECT_EQ(*v->hint, "Finished · showing the first 2000 of 2500 lines");
  EXPECT_EQ(env.calls.back(), "refresh");
  auto rows = rowsOf(v);
  ASSERT_EQ(rows.size(), 2000u);
  EXPECT_EQ(rows[0]->title, "line 1");
  EXPECT_EQ(rows[1999]->title, "line 2000");
  EXPECT_EQ(*rows[0]->glyph, "");
  EXPECT_EQ(*rows[0]->type, "");
  EXPECT_EQ(*rows[0]->verb, "Copy Line");
  EXPECT_EQ(*rows[0]->altVerb, "Copy All");
  EXPECT_FALSE(rows[0]->sub.has_value());
  EXPECT_EQ(titles(rowsOf(v, "LINE 199")),
            (std::vector<std::string>{"line 199", "line 1990", "line 1991", "line 1992",
                                      "line 1993", "line 1994", "line 1995", "line 1996",
                                      "line 1997", "line 1998", "line 1999"}));
  rowsOf(v, "line 12")[0]->run(false);
  EXPECT_EQ(env.clipboard(), "line 12");
  EXPECT_EQ(env.calls.back(), "hide");
  // The alternative action copies the whole output, whichever row it is called on, including the
  // 500 lines that have no row.
  rows[5]->run(true);
  std::string all = env.clipboard();
  // The lines are joined without a newline at the end: 2500 lines have 2499 breaks between them.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2499);
  EXPECT_EQ(all.substr(all.size() - 9), "line 2500");
  EXPECT_NE(env.log().find("run many.sh fulloutput\nexit many.sh 0\n"), std::string::npos);
}

TEST(FullOutput, CleanedLinesFailuresAndNothing) {
  ScriptsEnv env;
  // Each piece tests one cleaning step. The tab becomes four spaces, the inner empty line gets a
  // one-space title, the colour codes go, and "10%" is replaced by the "100%" after the carriage
  // return. The empty lines at the end are dropped, and the error line follows because the exit
  // code is not 0.
  env.sh("mixed.sh", {"mode fullOutput"},
         "printf 'a\\tb\\n\\n\\033[31mred\\033[0m\\n10%%\\r100%%\\n\\n\\n'; echo 'err line' >&2; "
         "exit 2");
  // Lines of nothing but white space count as no output, so one row with the script's own icon
  // stands in for them.
  env.sh("empty.sh", {"mode fullOutput", "icon 🫙"}, "printf '\\n  \\n'");
  // The missing folder keeps the script from starting, so the list holds the system's error text
  // and the hint names no exit code.
  env.sh("broken.sh", {"mode fullOutput", "currentDirectoryPath /no/such"}, "true");
  env.sh("fine.sh", {"mode fullOutput"}, "echo out; echo ignored >&2");

  ViewP v = runShown(env, "mixed.sh");
  EXPECT_EQ(titles(rowsOf(v)),
            (std::vector<std::string>{"a    b", " ", "red", "100%", "err line"}));
  EXPECT_EQ(*v->hint, "Failed with exit code 2");
  rowsOf(v)[1]->run(false);
  EXPECT_EQ(env.clipboard(), "");  // the line itself, not its placeholder title

  v = runShown(env, "empty.sh");
  auto rows = rowsOf(v);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->title, "No output");
  EXPECT_EQ(*rows[0]->glyph, "🫙");
  EXPECT_EQ(*rows[0]->type, "");
  EXPECT_EQ(*rows[0]->verb, "Back");
  rows[0]->run(false);
  EXPECT_EQ(env.calls.back(), "pop");
  EXPECT_EQ(*v->hint, "Finished");

  v = runShown(env, "broken.sh");
  EXPECT_EQ(titles(rowsOf(v)), std::vector<std::string>{"No such file or directory"});
  EXPECT_EQ(*v->hint, "Couldn't run the script");

  v = runShown(env, "fine.sh");
  EXPECT_EQ(titles(rowsOf(v)), std::vector<std::string>{"out"});  // stderr only on failure
}

// Pairs each kind of ending with the single row and hint it must give, then adds a script that
// cannot start.
TEST(Compact, LastLineOrDoneAndTheHint) {
  ScriptsEnv env;
  // The last line that is not empty wins, so the closing bare echo is passed over. After a failure
  // stderr goes before stdout, and stdout serves only if stderr is empty. Unlike the full list,
  // this row keeps escape codes in its title.
  struct {
    const char* body;
    const char* row;
    const char* hint;
  } cases[] = {
      {"echo first; echo last; echo", "last", "Finished"},
      {"true", "Done", "Finished"},
      {"echo out; echo 'bad thing' >&2; exit 1", "bad thing", "Failed with exit code 1"},
      {"echo only stdout; exit 4", "only stdout", "Failed with exit code 4"},
      {"printf '\\033[1mbold\\033[0m'", "\x1B[1mbold\x1B[0m", "Finished"},
  };
  int n = 0;
  for (auto& c : cases) {
    // Each case gets its own file, c0.sh to c4.sh, so no case can pick up the script of another.
    std::string rel = "c" + std::to_string(n++) + ".sh";
    env.sh(rel, {"title Compact", "icon ✓"}, c.body);
    ViewP v = runShown(env, rel);
    ASSERT_TRUE(v) << c.body;
    EXPECT_EQ(*v->title, "Compact");
    EXPECT_EQ(*v->placeholder, "Compact");
    auto rows = rowsOf(v, "zzz");  // the query does not filter
    ASSERT_EQ(rows.size(), 1u) << c.body;
    EXPECT_EQ(rows[0]->title, c.row) << c.body;
    EXPECT_EQ(*rows[0]->glyph, "✓");
    EXPECT_EQ(*rows[0]->type, "Output");
    EXPECT_EQ(*rows[0]->verb, "Back");
    EXPECT_EQ(*v->hint, c.hint) << c.body;
  }
  // The interpreter named in the first line does not exist on Linux, so the start itself fails and
  // the log shows -1 in place of an exit code.
  env.script("apple.applescript", "#!/usr/bin/osascript\n-- @raycast.title Apple Thing\n");
  ViewP v = runShown(env, "apple.applescript");
  EXPECT_EQ(rowsOf(v)[0]->title, "No such file or directory");
  EXPECT_EQ(*v->hint, "Couldn't run the script");
  EXPECT_NE(env.log().find("exit apple.applescript -1\n"), std::string::npos);
}

TEST(Compact, AClosedViewIsNotUpdatedOrReopened) {
  ScriptsEnv env;
  env.sh("slow.sh", {}, "sleep 0.3; echo late");
  // The view is pushed before the script ends, and the sleep leaves time to close it first.
  startScript(env.find("slow.sh"), {});
  ViewP v = env.last();
  v->closed();  // the user went back
  // Forgets the calls made by the start, so the check for an empty list covers only what happens
  // after the closing.
  env.calls.clear();
  ASSERT_TRUE(env.pump([&] { return env.busy == 0; }));
  EXPECT_EQ(*v->hint, "Running…");
  EXPECT_TRUE(env.calls.empty());
  EXPECT_EQ(env.pushed.size(), 1u);
  // Closing the view does not stop the script: it runs to its end and is logged.
  EXPECT_NE(env.log().find("exit slow.sh 0\n"), std::string::npos);
}

TEST(Silent, HidesAndOnlyLogs) {
  ScriptsEnv env;
  env.sh("quiet.sh", {"mode silent"}, "echo ignored; exit 5");
  startScript(env.find("quiet.sh"), {});
  // Checked before pumping, so the panel must hide at the start of the run and not at its end.
  EXPECT_EQ(env.calls, std::vector<std::string>{"hide"});
  ASSERT_TRUE(env.pump([&] { return env.busy == 0; }));
  EXPECT_TRUE(env.pushed.empty());
  EXPECT_EQ(env.log(), "run quiet.sh silent\nexit quiet.sh 5\n");
}

// One stored subtitle as the cache file holds it: the text and the time it was taken.
struct InlineValue {
  std::string v;
  double at = 0;
};

// Entries are keyed by the full path of the script. Gives nothing if the file does not parse or
// has no entry for the path.
std::optional<InlineValue> inlineEntry(const ScriptsEnv& env, const std::string& path) {
  std::string xml = env.sb.read("data/inline.plist");
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
  if (!root) return std::nullopt;
  std::optional<InlineValue> out;
  plist_t e = plist_dict_get_item(root, path.c_str());
  if (e) {
    InlineValue iv;
    // The library hands out an allocated copy that the caller must free. The pointer starts as
    // null so that a missing text reads as empty.
    char* s = nullptr;
    plist_get_string_val(plist_dict_get_item(e, "v"), &s);
    iv.v = s ? s : "";
    free(s);
    plist_get_real_val(plist_dict_get_item(e, "at"), &iv.at);
    out = iv;
  }
  // The root owns every node below it, so the values are copied out before this.
  plist_free(root);
  return out;
}

// The time now on the scale of the stored "at" value. Both must use the same offset, or the age
// checks below mean nothing.
double absoluteNow() {
  return static_cast<double>(time(nullptr)) - 978307200;
}

TEST(Inline, SubtitleFromTheLastRunRefreshedWhenStale) {
  ScriptsEnv env;
  // The script counts its runs in this file and prints the count, so a subtitle tells which run it
  // came from.
  std::string counter = env.sb.path("count");
  std::string path =
      env.sh("temp.sh", {"title Temperature", "mode inline", "refreshTime 1m"},
             "n=$(cat " + counter + " 2>/dev/null || echo 0); n=$((n+1)); echo $n > " + counter +
                 "; echo; echo \"  $n degrees  \"; echo second line");
  // Every call makes a new query, and a query can itself start a refresh, so the number and order
  // of these calls matter.
  auto row = [&] {
    for (const CmdP& r : env.query("temperature")) {
      if (r->cid == "scripts.temp.sh") return r;
    }
    return CmdP();
  };
  EXPECT_EQ(*row()->sub, "…");
  EXPECT_EQ(env.busy, 1);
  EXPECT_EQ(*row()->sub, "…");  // already being refreshed: no second run
  ASSERT_TRUE(env.pump([&] { return env.busy == 0; }));
  EXPECT_EQ(env.calls.back(), "refresh");
  // Two queries were made, yet the script ran once.
  EXPECT_EQ(env.sb.read("count"), "1\n");
  auto e = inlineEntry(env, path);
  ASSERT_TRUE(e);
  // The subtitle is the first line that is not blank, without the spaces around it.
  EXPECT_EQ(e->v, "1 degrees");
  EXPECT_NEAR(e->at, absoluteNow(), 5);
  EXPECT_EQ(env.log().find("exit "), std::string::npos);  // background runs are not logged
  EXPECT_NE(env.log().find("inline temp.sh\n"), std::string::npos);

  // Fresh: shown without a run.
  EXPECT_EQ(*row()->sub, "1 degrees");
  EXPECT_EQ(env.busy, 0);
  // A new process shows the stored text at once.
  scriptsReset();
  // The reset drops what is held in memory, so this text can only come from the file.
  EXPECT_EQ(*row()->sub, "1 degrees");
  EXPECT_EQ(env.busy, 0);
  // Stale: refreshed, the old text shown meanwhile.
  scriptsReset();
  std::string xml = env.sb.read("data/inline.plist");
  // Replaces the number between the tags; "<real>" is 6 characters long, hence the two sixes. An
  // age of 61 seconds is just past the refresh time of one minute.
  env.sb.write("data/inline.plist",
               xml.replace(xml.find("<real>") + 6, xml.find("</real>") - xml.find("<real>") - 6,
                           std::to_string(absoluteNow() - 61)));
  EXPECT_EQ(*row()->sub, "1 degrees");
  ASSERT_TRUE(env.pump([&] { return env.busy == 0; }));
  EXPECT_EQ(*row()->sub, "2 degrees");
  // Running it from the list shows it compact and updates the stored text too.
  startScript(env.find("temp.sh"), {});
  ASSERT_TRUE(env.pump([&] { return env.busy == 0; }));
  // The two texts come from different ends of the output: the compact row takes the last line, the
  // stored subtitle the first.
  EXPECT_EQ(rowsOf(env.last())[0]->title, "second line");
  EXPECT_EQ(inlineEntry(env, path)->v, "3 degrees");
}

// Checks the choice of text on hand-made results first, then the same endings through real runs.
TEST(Inline, FailuresAndEmptyOutput) {
  ScriptsEnv env;
  ScriptResult r;
  r.status = 0;
  r.out = "\n\n";
  EXPECT_EQ(inlineText(r), "");
  r.out = "\t first \nsecond";
  EXPECT_EQ(inlineText(r), "first");
  // r.out still holds "first" here, so this also shows that a failed run's output is not used.
  r.status = 3;
  r.err = "\n  broken pipe \nmore";
  EXPECT_EQ(inlineText(r), "Failed: broken pipe");
  r.err = "";
  EXPECT_EQ(inlineText(r), "Failed with exit code 3");
  r.status = -1;
  r.out = "";
  r.err = "No such file or directory";
  EXPECT_EQ(inlineText(r), "Failed: No such file or directory");

  env.sh("none.sh", {"title Nothing Here", "mode inline", "refreshTime 10s"}, "true");
  env.sh("fail.sh", {"title Failing Here", "mode inline", "refreshTime 10s"}, "exit 9");
  // The first query only starts the two runs; their texts can be read from the next one.
  env.query("here");
  ASSERT_TRUE(env.pump([&] { return env.busy == 0; }));
  std::map<std::string, std::string> subs;
  for (const CmdP& c : env.query("here")) subs[*c->cid] = *c->sub;
  // inlineText gives an empty text for this run, and the row turns it into words.
  EXPECT_EQ(subs["scripts.none.sh"], "No output");
  EXPECT_EQ(subs["scripts.fail.sh"], "Failed with exit code 9");
}

}  // namespace
