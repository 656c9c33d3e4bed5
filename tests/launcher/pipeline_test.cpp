/*
 * Queries run through the fake module, the fake calculator and the scanned desktop entries, and
 * the dumped rows are compared line by line, which checks ranking, section order, limits and
 * selection together. The first type() call shows the launcher and scans, so desktop entries and
 * the usage file have to be written before it. The fake module offers its rows whatever the query
 * is, so they appear even where their titles don't match.
 */
#include "fixture.h"
#include "launcher/catalog.h"

using Lines = std::vector<std::string>;

TEST_F(Ctl, RecentUseLiftsAnApplicationBetweenCommands) {
  app("xaxb");  // "ab" is a subsequence here: 300 − 4 − 3 − 3 = 290
  app("Zeta");
  gOffer = {cmdRow("Low", 600), cmdRow("High", 995), cmdRow("Tie", 650)};
  // Scanned by hand so that a count can be set before the launcher shows. The scan on showing
  // keeps the record of an unchanged path, and the count with it.
  gR->scanApps();
  for (auto& a : gR->apps) {
    if (a->name == "xaxb") a->uses = 40;  // capped at 30: +360, rank 650
  }
  // xaxb and Tie both rank 650, and the application goes first. Zeta doesn't match and is left
  // out.
  EXPECT_EQ(lines(type("ab")),
            (Lines{"? ab [Search for apps and conversions…]", "# Results", "> High", "  xaxb",
                   "  Tie", "  Low", "# Use “ab” with…", "  Search Files | Locate"}));
}

TEST_F(Ctl, SectionsComeInOrderAndTheQueryIsTrimmedAndLowered) {
  answerFor = mkAnswerItem("1+1", "Expression", "2", "Number", std::nullopt);
  app("Safari");
  gOffer = {cmdRow("Saf Command", 500, false, std::string("fake.saf")),
            cmdRow("Search the Web", 0, true, std::string("fake.web"))};
  // The field's line keeps the query as typed, while the fallback header has it trimmed but in its
  // own case. No Calculator section appears, since the fake calculator answers only queries with a
  // plus sign.
  EXPECT_EQ(lines(type("  Saf  ")),
            (Lines{"?   Saf   [Search for apps and conversions…]", "# Results", "> Safari",
                   "  Saf Command {fake.saf}", "# Use “Saf” with…", "  Search Files | Locate",
                   "  Search the Web {fake.web}"}));
  EXPECT_EQ(lines(type("1+1")),
            (Lines{"? 1+1 [Search for apps and conversions…]", "# Calculator", "> 1+1 → 2 | Number",
                   "# Results", "  Saf Command {fake.saf}", "# Use “1+1” with…",
                   "  Search Files | Locate", "  Search the Web {fake.web}"}));
}

TEST_F(Ctl, ResultsAreCappedAtFortyBeforeBuiltinsAndFallbacks) {
  for (int i = 0; i < 50; ++i) gOffer.push_back(cmdRow("quit " + std::to_string(i), 900 - i));
  gOffer.push_back(cmdRow("Later", 0, true));
  auto l = lines(type("quit"));
  // The query line, the Results header, 40 results, the built-in Quit row, the fallback header,
  // Search Files and Later. Built-ins and fallbacks don't use up places under the cap.
  ASSERT_EQ(l.size(), 1u + 1 + 40 + 1 + 1 + 1 + 1);
  EXPECT_EQ(l[2], "> quit 0");
  EXPECT_EQ(l[41], "  quit 39");
  EXPECT_EQ(l[42], "  Quit | kestrun");
  EXPECT_EQ(l[43], "# Use “quit” with…");
  EXPECT_EQ(l[45], "  Later");
}

TEST_F(Ctl, BuiltinRowsNeedThreeBytes) {
  // Two bytes bring no built-in row, so there is no Results section and the selection falls on the
  // first fallback.
  EXPECT_EQ(lines(type("co")), (Lines{"? co [Search for apps and conversions…]", "# Use “co” with…",
                                      "> Search Files | Locate"}));
  EXPECT_EQ(lines(type("con")),
            (Lines{"? con [Search for apps and conversions…]", "# Results",
                   "> Edit Config | kestrun", "  Set Up Recoll | search inside files",
                   "# Use “con” with…", "  Search Files | Locate"}));
  // With locate already chosen, the row that offers to switch to it no longer leads.
  gFiles = "locate";
  EXPECT_EQ(lines(type("file search"))[2], "> Search Files | Locate");
  gFiles = "auto";
  EXPECT_EQ(lines(type("file search"))[2], "> Use Locate for File Search | kestrun");
}

TEST_F(Ctl, FallbackHeaderKeepsThirtyTwoCharacters) {
  std::string q32(32, 'x');
  // 33 characters in 34 bytes. The ellipsis counts towards the limit, so 31 characters are kept
  // and é is dropped whole.
  std::string q33 = std::string(31, 'y') + "éz";
  EXPECT_EQ(lines(type(q32))[1], "# Use “" + q32 + "” with…");
  EXPECT_EQ(lines(type(q33))[1], "# Use “" + std::string(31, 'y') + "…” with…");
  // Lengths are in UTF-16 units: this text has six, and beside the ellipsis three are left. "ab"
  // takes two, and the emoji needs two more, so the result is one unit short of the limit.
  EXPECT_EQ(ksEllipsize("ab😀😀", 4), "ab…");  // a surrogate pair is never split
  EXPECT_EQ(ksEllipsize("ab😀", 4), "ab😀");   // exactly four units
  EXPECT_EQ(ksEllipsize("abc😀", 4), "abc…");
}

TEST_F(Ctl, IdleListOrdersByUseThenNameAndShowsPins) {
  for (const char* n : {"beta", "Alpha", "gamma", "Delta", "e1", "e2", "e3", "e4", "e5", "e6"}) {
    app(n);
  }
  sb.write("config/kestrun/usage", ksUsageToXml({{sb.path("apps/gamma.desktop"), {3, 0, false}},
                                                 {sb.path("apps/e6.desktop"), {1, 0, false}}}));
  // Pins follow this order, not the scores, and ignore case. Blank names and names without a
  // matching row are skipped.
  gSettings["launcher.pin"] = "second one, ,nothing,FIRST";
  // Three titles match the pin FIRST: the fallback is passed over, and the row scoring 10 is shown
  // instead of the one scoring 1.
  gOffer = {cmdRow("First", 0, true), cmdRow("first", 10), cmdRow("Second One", 5),
            cmdRow("First", 1)};
  // A query of spaces counts as empty. The two used entries lead, then names in order regardless
  // of case until eight are shown, so e4 and e5 drop out.
  EXPECT_EQ(lines(type("   ")),
            (Lines{"?     [Search for apps and conversions…]", "# Pinned", "> Second One",
                   "  first", "# Suggestions", "  gamma", "  e6", "  Alpha", "  beta", "  Delta",
                   "  e1", "  e2", "  e3"}));
  gSettings.clear();
  EXPECT_EQ(lines(type(""))[1], "# Suggestions");
}

// Names that collate alike keep the catalog's order, also where they decide the last places.
TEST_F(Ctl, IdleListKeepsTheCatalogOrderAmongEqualNames) {
  // Scanned in the order Zed, Zéd, zed (by file name); "zed" collates with "Zed", before "Zéd".
  for (const char* n : {"b1", "b2", "b3", "b4", "b5", "b6", "Zed", "zed", "Zéd"}) app(n);
  // Nine entries compete for eight places: the b names take six, Zed and zed the rest, and Zéd
  // falls off.
  EXPECT_EQ(lines(type("")),
            (Lines{"?  [Search for apps and conversions…]", "# Suggestions", "> b1", "  b2", "  b3",
                   "  b4", "  b5", "  b6", "  Zed", "  zed"}));
  sb.write("config/kestrun/usage", ksUsageToXml({{sb.path("apps/zed.desktop"), {1, 0, false}}}));
  // The new launcher has no records in memory, so it takes the count from the usage file just
  // written, and one use lifts zed over every unused name.
  newLauncher();
  EXPECT_EQ(lines(type(""))[2], "> zed");
}

TEST_F(Ctl, ListViewsShowTheirRowsUnranked) {
  auto v = std::make_shared<View>();
  v->title = "Pick";
  std::string seen;
  v->rows = [&](const std::string& q) {
    seen = q;
    return q.empty() ? std::vector<CmdP>{} : std::vector<CmdP>{cmdRow("b", 1), cmdRow("a", 99)};
  };
  gR->show();
  gR->pushView(v);
  // The title stays as a header even without rows, and a header can't be selected, hence −1.
  EXPECT_EQ(lines(gR->dumpText()), (Lines{"?  [Search for apps and conversions…]", "# Pick"}));
  EXPECT_EQ(gR->sel, -1);
  // The rows keep the closure's order although "a" scores 99 and "b" only 1.
  EXPECT_EQ(lines(type(" x ")),
            (Lines{"?  x  [Search for apps and conversions…]", "# Pick", "> b", "  a"}));
  EXPECT_EQ(seen, "x");
  // The controller shares this view object, so the flag takes effect at the next refresh and the
  // closure then gets the query with its spaces.
  v->rawQuery = true;
  type(" x ");
  EXPECT_EQ(seen, " x ");
}
