// Real Recoll, end to end: a private Recoll configuration indexes a folder holding a text
// file, a markdown file, a PDF and an HTML page; kestrun's search service, the launcher's file
// mode and the whole program then find the word that only the PDF holds, with its page.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>

#include "core/switches.h"
#include "fixture.h"

using Lines = std::vector<std::string>;
using nlohmann::json;

namespace {

// A PDF with one page per text, each drawn in Helvetica.
std::string tinyPdf(const std::vector<std::string>& pages) {
  // Objects are numbered by their place in this list plus one, and references are computed before
  // their targets are added, so the push order must not change: catalog 1, page tree 2, then a
  // page and its stream for each text, then the font. With two texts the pages are 3 and 5, the
  // streams 4 and 6, and the font 7.
  std::vector<std::string> objs;
  objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) +
                 " >>");
  const size_t font = 3 + 2 * pages.size();
  for (size_t i = 0; i < pages.size(); ++i) {
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                   std::to_string(4 + 2 * i) + " 0 R /Resources << /Font << /F1 " +
                   std::to_string(font) + " 0 R >> >> >>");
    // The text goes into a PDF string literal as it stands, so it must hold no backslash and no
    // unbalanced parenthesis.
    std::string s = "BT /F1 24 Tf 72 700 Td (" + pages[i] + ") Tj ET";
    objs.push_back("<< /Length " + std::to_string(s.size()) + " >>\nstream\n" + s + "\nendstream");
  }
  objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    // The offset is taken before the object is appended, because the cross-reference table needs
    // the byte where "N 0 obj" begins.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  // Entry 0 heads the free list, so the table has one entry more than there are objects: seven
  // objects give 8, and the trailer's Size must agree.
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    // An entry is exactly 20 bytes long, counting the space before the newline, because PDF
    // readers find entries by that fixed size.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace

// Builds a real index before each test, in the folder FileMode has already named in
// RECOLL_CONFDIR.
struct RealRecoll : FileMode {
  std::string docs, conf;

  void SetUp() override {
    FileMode::SetUp();
    if (!ksFindProgram("recollindex") || !ksFindProgram("recollq")) {
      // Skipping here keeps the test body from running, while TearDown still restores the
      // environment.
      GTEST_SKIP() << "recollindex and recollq are not installed (scripts/bootstrap installs "
                      "recollcmd)";
    }
    docs = home + "/docs";
    conf = sb.path("recoll");
    sb.write("home/docs/notes.txt", "The quick brown fox jumps over the lazy dog.\n");
    sb.write("home/docs/garden.md", "# Garden\n\nTomatoes and basil grow by the wall.\n");
    sb.write("home/docs/page.html",
             "<html><head><title>Dinner</title></head><body><p>Pasta carbonara for four "
             "people.</p></body></html>\n");
    sb.write("home/docs/report.pdf",
             tinyPdf({"Introduction to the yearly report", "The zeppelin flies over the bay"}));
    sb.write("recoll/recoll.conf", "topdirs = " + docs + "\n");
    RunResult r = ksRun({"recollindex", "-c", conf}, "", 300);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(ksExists(conf + "/xapiandb"));
  }

  // Runs a new service process for each request: one JSON line in, then the end of input, which
  // must make it exit with 0. The output is parsed as a single JSON value, so a second reply line
  // would throw. A request without a reply shortens the result, so callers check the size before
  // they index it.
  std::vector<json> serve(const std::vector<json>& requests) {
    std::vector<json> replies;
    for (const json& req : requests) {
      RunResult r = sb.run({"--run", "files", "search-service", docs, "--config", conf},
                           req.dump() + "\n", 120);
      EXPECT_EQ(r.status, 0) << r.err;
      if (!r.out.empty()) replies.push_back(json::parse(r.out));
    }
    return replies;
  }
};

TEST_F(RealRecoll, ServiceFindsTheWordOnlyThePdfHolds) {
  auto replies = serve({
      {{"op", "search"},
       {"q", "Zeppelin"},
       {"limit", 40},
       {"meaning", false},
       {"prefix_last", true},
       {"id", 2}},
      {{"op", "search"},
       {"q", "zepp"},
       {"limit", 40},
       {"meaning", false},
       {"prefix_last", true},
       {"id", 4}},
      // Every word must be there for the keyword pass; the meaning pass takes any, stemmed.
      {{"op", "search"},
       {"q", "zeppelins airships"},
       {"limit", 40},
       {"meaning", false},
       {"prefix_last", true},
       {"id", 6}},
      {{"op", "search"}, {"q", "zeppelins airships"}, {"limit", 40}, {"meaning", true}, {"id", 7}},
      {{"op", "search"},
       {"q", "tomato"},
       {"limit", 40},
       {"meaning", false},
       {"prefix_last", true},
       {"id", 8}},
      {{"op", "search"},
       {"q", "carbonara"},
       {"limit", 40},
       {"meaning", false},
       {"prefix_last", true},
       {"id", 10}},
  });
  ASSERT_EQ(replies.size(), 6u);
  // Replies 0, 1 and 3 are the whole word, its prefix "zepp" and the meaning pass with a plural
  // and a word no file holds. All three must lead to the PDF alone.
  for (int i : {0, 1, 3}) {
    SCOPED_TRACE(replies[i].dump());
    ASSERT_EQ(replies[i]["hits"].size(), 1u);
    const json& hit = replies[i]["hits"][0];
    EXPECT_EQ(hit["path"], docs + "/report.pdf");
    EXPECT_EQ(hit["kind"], "pdf");
    // The marks enclose the word as the document spells it, whatever form the query had.
    EXPECT_NE(hit["excerpt"].get<std::string>().find("«zeppelin»"), std::string::npos);
  }
  // The keyword pass is quick: the page comes with the meaning pass.
  EXPECT_FALSE(replies[0]["hits"][0].contains("segment"));
  // The word stands only in the second text given to tinyPdf, hence page 2.
  EXPECT_EQ(replies[3]["hits"][0]["segment"], "page");
  EXPECT_EQ(replies[3]["hits"][0]["loc"], 2);
  // Comparing the whole reply also rules out an added error or warning field.
  EXPECT_EQ(replies[2], json::parse(R"({"id":6,"hits":[]})"));
  EXPECT_EQ(replies[4]["hits"][0]["path"], docs + "/garden.md");
  EXPECT_EQ(replies[4]["hits"][0]["kind"], "doc");
  EXPECT_NE(replies[4]["hits"][0]["excerpt"].get<std::string>().find("«Tomatoes»"),
            std::string::npos);
  EXPECT_EQ(replies[5]["hits"][0]["path"], docs + "/page.html");
}

TEST_F(RealRecoll, FileModeShowsThePdfWithItsPage) {
  // The service as the launcher starts it: this build's kestrun.
  script("bin/service", std::string("#!/bin/sh\nexec ") + KESTRUN_BIN + " --run files \"$@\"\n");
  // KS_DIGUP must be set before file mode is entered, since that is when the service is started.
  ksSetEnv("KS_DIGUP", sb.path("bin/service").c_str());
  gR->show();
  gR->field.setStringValue("zeppelin");
  gR->refresh();
  EXPECT_EQ(dump().back(), "> Search Files | Recoll");
  gR->activateSelected();
  // Activating the row only queues the switch to file mode, so the queue is drained before the
  // mode is checked.
  ksDrainMainQueue();
  ASSERT_TRUE(gR->fileMode);
  ASSERT_TRUE(loopUntil([&] { return idle(); }, 60));
  Lines rows = dump();
  // Three lines are the query, the heading and a single hit.
  ASSERT_EQ(rows.size(), 3u) << gR->dumpText();
  EXPECT_EQ(rows[1], "# Recoll");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the rest of the excerpt open.
  EXPECT_EQ(rows[2].rfind("> report.pdf | ~/docs  ·  p. 2  ·  “", 0), 0u) << rows[2];
  EXPECT_NE(rows[2].find("zeppelin flies"), std::string::npos);
  EXPECT_EQ(gR->rows.at(1).glyph, "PDF");
  gR->hide();
}

TEST_F(RealRecoll, TheWholeProgram) {
  // The launcher is a process of its own here, so the index folder and the provider reach it
  // through the sandbox's environment and config file, both set before it starts.
  sb.env["RECOLL_CONFDIR"] = conf;
  sb.write("config/kestrun/config", "files = recoll\n");
  Launcher app(sb);
  ASSERT_TRUE(app.alive()) << app.stderrText();
  // Return on "Search Files" enters file mode on the launcher's next turn.
  std::string out = app.snapshot("zeppelin|enter|nopng");
  // The search goes on after the first snapshot returns, so the state is polled without typing the
  // query again, and the last snapshot is kept for the check below.
  ASSERT_TRUE(waitFor(
      [&] {
        out = app.snapshot("@same|nopng");
        return out.find("report.pdf | ~/docs  ·  p. 2") != std::string::npos;
      },
      60))
      << out << app.stderrText();
  EXPECT_NE(out.find("> report.pdf | ~/docs  ·  p. 2  ·  “"), std::string::npos) << out;
}
