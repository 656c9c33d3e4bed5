// The util module's row, copying, views and command-line entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/match.h"
#include "core/module.h"
#include "harness/sandbox.h"
#include "modules/util/util.h"
#include "platform/platform.h"

// Tests the util module by calling its query, run and view entries in this process and by starting
// the program as a child in a Sandbox. A query with an answer becomes a row, and running that row
// copies the answer to the pasteboard. Tests that copy first point this process at the sandbox's
// pasteboard, then read the result back here or through the child's pb-get and pb-types commands.
extern const Module utilModule;

namespace {

std::vector<CmdP> rowsFor(const std::string& q) {
  std::vector<CmdP> out;
  utilModule.query(q, ksLower(q), out);
  return out;
}

// Points this process at the sandbox's private pasteboard, so that the binary run in the
// sandbox sees what the test writes and the other way round.
void usePasteboardOf(const Sandbox& sb) {
  // The change outlives the test, so each test that writes to the pasteboard has to call this
  // again for its own sandbox.
  ksSetEnv("XDG_RUNTIME_DIR", sb.env.at("XDG_RUNTIME_DIR")->c_str());
  ksSetEnv("KS_PASTEBOARD", sb.env.at("KS_PASTEBOARD")->c_str());
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(UtilRow, CarriesTheAnswer) {
  auto rows = rowsFor("base64 abc");
  ASSERT_EQ(rows.size(), 1u);
  const Cmd& c = *rows[0];
  EXPECT_EQ(c.cid, "util.base64");
  EXPECT_EQ(c.title, "YWJj");
  EXPECT_EQ(c.sub, "Base64");
  EXPECT_EQ(c.glyph, "=");
  EXPECT_EQ(c.type, "Utility");
  EXPECT_EQ(c.verb, "Copy Answer");
  EXPECT_EQ(c.score, 5000);
  EXPECT_FALSE(c.icon);
  EXPECT_TRUE(c.run);

  auto colour = rowsFor("#abc");
  ASSERT_EQ(colour.size(), 1u);
  EXPECT_TRUE(colour[0]->icon);
  EXPECT_EQ(rowsFor("password")[0]->score, 1);
  EXPECT_TRUE(rowsFor("no question").empty());
  EXPECT_TRUE(rowsFor("unbase64 ====").empty());
}

TEST(UtilRow, TitleJoinsLinesAndCutsAt300Characters) {
  // The cut comes after the joining: 298 x and a line feed turned into " ⏎ " make 301 characters,
  // so the final space is lost and "…" follows. The literals are split after the \x0b and \x0c
  // escapes because a hex escape would also swallow the d or e behind it.
  struct {
    std::string answer, title;
  } cases[] = {
      {"a\nb", "a ⏎ b"},
      {"a\r\nb", "a ⏎  ⏎ b"},  // one separator per character
      {"a\u2028b\u2029c\x0b"
       "d\x0c"
       "e\u0085f",
       "a ⏎ b ⏎ c ⏎ d ⏎ e ⏎ f"},
      {repeat("x", 300), repeat("x", 300)},
      {repeat("x", 301), repeat("x", 300) + "…"},
      {repeat("é", 310), repeat("é", 300) + "…"},  // counted in characters, not bytes
      {repeat("x", 298) + "\n", repeat("x", 298) + " ⏎" + "…"},
  };
  for (auto& c : cases) EXPECT_EQ(utilRowTitle(c.answer), c.title) << c.answer;
}

TEST(UtilRow, LongAnswersAreShownCutButCopiedWhole) {
  Sandbox sb;
  usePasteboardOf(sb);
  auto rows = rowsFor("lorem 200");
  ASSERT_EQ(rows.size(), 1u);
  std::string whole = *evaluateUtility("lorem 200", "lorem 200").text;
  // substr() counts bytes, which matches the limit of 300 characters here because the lorem text
  // is plain ASCII.
  EXPECT_EQ(rows[0]->title, whole.substr(0, 300) + "…");
  rows[0]->run(false);
  EXPECT_EQ(ksPasteboard()->types(), std::vector<std::string>{kPbText});
  EXPECT_EQ(ksPasteboard()->string(), whole);
  auto r = sb.run({"--run", "util", "pb-get"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, whole + "\n");
}

TEST(UtilRow, PasswordsAreCopiedConcealed) {
  Sandbox sb;
  usePasteboardOf(sb);
  auto rows = rowsFor("password 12");
  ASSERT_EQ(rows.size(), 1u);
  rows[0]->run(false);
  auto pb = ksPasteboard();
  EXPECT_EQ(pb->types(), (std::vector<std::string>{kPbText, kPbConcealed}));
  // Twelve characters are well under the cut, so the title is the whole password.
  EXPECT_EQ(pb->string(), rows[0]->title);
  EXPECT_EQ(pb->data(kPbConcealed), "");
  auto r = sb.run({"--run", "util", "pb-types"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kPbText) + "\n" + kPbConcealed + "\n");

  // A later plain answer replaces the whole item, marker included.
  rowsFor("md5 x")[0]->run(false);
  // pb was fetched before this copy and must still show the new contents.
  EXPECT_EQ(pb->types(), std::vector<std::string>{kPbText});
}

TEST(UtilView, EveryUtilityHasAView) {
  for (const Utility& u : kUtilities) {
    ViewP v = utilView(u);
    EXPECT_EQ(v->title, u.title);
    EXPECT_EQ(v->placeholder, std::string(u.word) + " …");
    EXPECT_EQ(v->hint, "↩ Copy Answer   esc Close");
    EXPECT_FALSE(v->text);
    ASSERT_TRUE(v->rows);
    EXPECT_TRUE(utilModule.run(std::string("util.") + u.id)) << u.id;
  }
  // Pins the position as well: an entry inserted before the sixth one breaks this check.
  EXPECT_EQ(std::string(kUtilities[5].id), "url-encode");
  // run() must return false for an unknown id, an empty one and one that belongs to another
  // module.
  EXPECT_FALSE(utilModule.run("util.nosuch"));
  EXPECT_FALSE(utilModule.run("util."));
  EXPECT_FALSE(utilModule.run("emoji.search"));
}

TEST(UtilView, RowsEvaluateTheWordAndTheTypedText) {
  // Gives a null view for an unknown id, which the ASSERT in the loop reports before the view is
  // used.
  auto view = [](const char* id) {
    for (const Utility& u : kUtilities) {
      if (std::string(u.id) == id) return utilView(u);
    }
    return ViewP();
  };
  struct {
    const char* id;
    const char* typed;
    const char* title;  // nullptr: no row
  } cases[] = {
      {"base64", "abc", "YWJj"},
      {"base64", "", nullptr},
      {"unbase64", "YWJj", "abc"},
      {"url-encode", "a b", "a%20b"},
      {"url-decode", "a+b", "a b"},
      {"md5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"lorem", "3", "Lorem ipsum dolor."},
      {"lorem", "zero", nullptr},
      {"color", "#fff", "rgb(255, 255, 255)  ·  hsl(0, 0%, 100%)  ·  #ffffff"},
      {"wc", "one two", "2 words, 7 characters"},
      {"epoch", "1700000000", "Tue 14 Nov 2023, 22:13:20 UTC  ·  2023-11-14T22:13:20Z"},
  };
  ksSetEnv("TZ", "UTC");
  for (auto& c : cases) {
    ViewP v = view(c.id);
    ASSERT_TRUE(v) << c.id;
    // The view gets only the typed part and supplies its own word: "abc" in the md5 view has the
    // same digest as the query "md5 abc".
    auto rows = v->rows(c.typed);
    if (!c.title) {
      EXPECT_TRUE(rows.empty()) << c.id << " " << c.typed;
      continue;
    }
    ASSERT_EQ(rows.size(), 1u) << c.id << " " << c.typed;
    EXPECT_EQ(rows[0]->title, c.title);
  }
  // Nothing typed: the bare word.
  auto uuid = view("uuid")->rows("");
  ASSERT_EQ(uuid.size(), 1u);
  EXPECT_EQ(uuid[0]->cid, "util.uuid");
  auto pw = view("password")->rows("");
  ASSERT_EQ(pw.size(), 1u);
  EXPECT_EQ(pw[0]->title.size(), 20u);
  auto now = view("epoch")->rows("");
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0]->sub, "Unix time now");
}

TEST(UtilCli, Answers) {
  Sandbox sb;
  // Status 0 means success, 1 no answer and 2 a missing query. Outer spaces are trimmed before the
  // evaluation, since the evaluator would keep them as part of the text to encode. Only the first
  // argument is used, and pb-get ends its output with a line feed even when there is nothing to
  // print.
  struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{}, 2, "", "usage: kestrun --run util pb-get | <query>\n"},
      {{"  base64 abc  "}, 0, "util.base64\tYWJj\n", ""},
      {{"md5 abc", "ignored"}, 0, "util.md5\t900150983cd24fb0d6963f7d28e17f72\n", ""},
      {{"wc a\nb"}, 0, "util.wc\t2 words, 3 characters, 2 lines\n", ""},
      {{"url decode a%0Ab"}, 0, "util.url-decode\ta\nb\n", ""},  // the raw answer
      {{"hello"}, 1, "", ""},
      {{""}, 1, "", ""},
      {{"pb-get"}, 0, "\n", ""},
      {{"pb-types"}, 0, "", ""},
  };
  for (auto& c : cases) {
    std::vector<std::string> args{"--run", "util"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = sb.run(args);
    // The first case has no arguments, so args[0] must not be read for it.
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
  auto r = sb.run({"--run", "util", "uuid"});
  EXPECT_EQ(r.status, 0);
  // The value is random, so only its shape is checked. The prefix has 10 characters, which makes
  // 10 + 36 + 1 = 47 in all, and the last check finds the line feed at index 46 as the first
  // character outside the UUID set.
  ASSERT_EQ(r.out.size(), std::string("util.uuid\t").size() + 36 + 1) << r.out;
  EXPECT_EQ(r.out.substr(0, 10), "util.uuid\t");
  EXPECT_EQ(r.out.find_first_not_of("0123456789ABCDEF-", 10), r.out.size() - 1) << r.out;
}

TEST(UtilCli, PbGetReadsWhatAnotherProcessCopied) {
  Sandbox sb;
  usePasteboardOf(sb);
  // Written here before the child starts; the ✓ shows that text beyond ASCII crosses between the
  // processes unchanged.
  ksPasteboard()->setString("hello ✓");
  auto r = sb.run({"--run", "util", "pb-get"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "hello ✓\n");
  r = sb.run({"--run", "util", "pb-types"});
  EXPECT_EQ(r.out, std::string(kPbText) + "\n");
}

}  // namespace
