// The Recoll search service's parts: recollq's command lines and output, the query's words,
// kinds and match marks; and the service itself against a stand-in recollq.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/files.h"
#include "harness/sandbox.h"
#include "launcher/files/bridge.h"

using Lines = std::vector<std::string>;
using nlohmann::json;

namespace {

// recollq -m -A -p 1 -e output: a PDF with a page snippet, a text file whose path needs
// encoding, a folder (matched by name: no snippet), and a result that is not a file.
const char* const kRecollqOut =
    "Recoll query: Query((zeppelin AND page*))\n"
    "4 results\n"
    "application/pdf\t[file:///d/report.pdf]\t[report.pdf]\t879\tbytes\t\n"
    "rcludi = /d/report.pdf|\n"
    "title = \n"
    "url = file:///d/report.pdf\n"
    "abstract =   Introduction page one The zeppelin flies on page two \n"
    "mtype = application/pdf\n"
    "SNIPPETS\n"
    "2 : The zeppelin flies on page two\n"
    "3 : another page\n"
    "/SNIPPETS\n"
    "text/plain\t[file:///d/we%20ird%5D%C3%A9%09tab.txt]\t[we ird]é\ttab.txt]\t13\tbytes\t\n"
    "abstract = the zeppelin page notes\n"
    "SNIPPETS\n"
    "0 : zeppelin page notes\n"
    "/SNIPPETS\n"
    "inode/directory\t[file:///d/zeppelin%20pages]\t[zeppelin pages]\t4096\tbytes\t\n"
    "abstract = \n"
    "text/html\t[http://example.org/zeppelin]\t[Zeppelin page]\t100\tbytes\t\n"
    "abstract = zeppelin page on the web\n";

}  // namespace

TEST(Bridge, ParsesRecollqOutput) {
  auto hits = ksParseRecollq(kRecollqOut);
  // Four records go in and three come out: the one with an http address has no local path.
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].path, "/d/report.pdf");
  EXPECT_EQ(hits[0].mtype, "application/pdf");
  // The record has two snippet lines, and the first, "2 : …", supplies both the page and the text.
  EXPECT_EQ(hits[0].page, 2);
  EXPECT_EQ(hits[0].snippet, "The zeppelin flies on page two");
  // Only the one space after "=" belongs to the format. The other two are part of the stored text
  // and are kept.
  EXPECT_EQ(hits[0].abstract, "  Introduction page one The zeppelin flies on page two ");
  // Decoded from the URL: %20 is a space, %5D is "]", %C3%A9 is é and %09 a tab. The title column
  // holds a raw "]" and a raw tab, so a parser that splits at the first of these would cut the
  // record in the wrong place.
  EXPECT_EQ(hits[1].path, "/d/we ird]é\ttab.txt");
  // "0 : " marks a snippet without a page, so the text is kept and the page stays 0.
  EXPECT_EQ(hits[1].page, 0);
  EXPECT_EQ(hits[1].snippet, "zeppelin page notes");
  EXPECT_EQ(hits[2].path, "/d/zeppelin pages");
  EXPECT_EQ(hits[2].mtype, "inode/directory");
  EXPECT_EQ(hits[2].snippet, "");
  EXPECT_TRUE(ksParseRecollq("Recoll query: Query(x)\n0 results\n").empty());
}

// "%00" would cut the path short at every file call, naming another file: such a record gives
// no hit, and its snippets and abstract are not given to the record before it.
TEST(Bridge, APathWithANulByteIsNoHit) {
  // The second record has both an abstract and a snippet, so either one leaking into the first hit
  // would show in the checks below.
  auto hits = ksParseRecollq(
      "text/plain\t[file:///d/a.txt]\t[a.txt]\t1\tbytes\t\nabstract = first\n"
      "text/plain\t[file:///d/a.txt%00.secret]\t[x]\t1\tbytes\t\nabstract = second\n"
      "SNIPPETS\n4 : second snippet\n/SNIPPETS\n");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].path, "/d/a.txt");
  EXPECT_EQ(hits[0].abstract, "first");
  EXPECT_EQ(hits[0].snippet, "");
}

TEST(Bridge, TypedTextIsOnlyEverWords) {
  EXPECT_EQ(ksQueryWords("Zeppelin  Flights"), (Lines{"zeppelin", "flights"}));
  // Signs that mean something in Recoll's query language are dropped or split the word:
  // "title:plan" gives two words, "w*" loses its star, and OR becomes the ordinary word "or". The
  // slash of "/etc" stays.
  EXPECT_EQ(ksQueryWords("-secret +must title:plan \"a b\" (x OR y) dir:/etc w* c:\\x"),
            (Lines{"secret", "must", "title", "plan", "a", "b", "x", "or", "y", "dir", "/etc", "w",
                   "c", "x"}));
  // Leading dashes go, so typed text can't reach recollq looking like one of its options.
  EXPECT_EQ(ksQueryWords("--c /etc/passwd"), (Lines{"c", "/etc/passwd"}));
  // Input made only of signs leaves no words at all, so callers must expect an empty list.
  EXPECT_TRUE(ksQueryWords(" -- * ").empty());
}

TEST(Bridge, RecollqCommandLines) {
  // The empty string after "-s" is an argument of its own and must not be dropped, or "-m" would
  // be read as the value of "-s". Just the last word gets the star, as the one still being typed.
  EXPECT_EQ(ksRecollqArgs("/c", {"quick", "zepp"}, false, true, 40),
            (Lines{"recollq", "-c", "/c", "-a", "-s", "", "-m", "-e", "-n", "40", "quick zepp*"}));
  EXPECT_EQ(ksRecollqArgs("/c", {"quick", "zepp"}, false, false, 40).back(), "quick zepp");
  // The meaning pass has no "-s" and repeats the last word, once plain and once with the star.
  EXPECT_EQ(ksRecollqArgs("/c", {"quick", "zepp"}, true, true, 40),
            (Lines{"recollq", "-c", "/c", "-o", "-m", "-A", "-p", "1", "-e", "-n", "40",
                   "quick zepp zepp*"}));
  // A one-letter prefix would expand to most of the index.
  EXPECT_EQ(ksRecollqArgs("/c", {"quick", "z"}, false, true, 40).back(), "quick z");
}

TEST(Bridge, KindsFromMimeTypes) {
  // Some types go against their group: image/vnd.djvu is a document and not an image,
  // application/ogg is audio, and text/x-… is code where other text is a document. Case doesn't
  // matter, and a type with no kind, such as a folder or a zip file, gives an empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"application/pdf", "pdf"},
      {"text/plain", "doc"},
      {"text/html", "doc"},
      {"message/rfc822", "doc"},
      {"application/vnd.oasis.opendocument.text", "doc"},
      {"application/msword", "doc"},
      {"image/vnd.djvu", "doc"},
      {"image/png", "image"},
      {"IMAGE/JPEG", "image"},
      {"audio/mpeg", "audio"},
      {"application/ogg", "audio"},
      {"video/mp4", "video"},
      {"text/x-python", "code"},
      {"text/x-c++", "code"},
      {"application/x-shellscript", "code"},
      {"application/javascript", "code"},
      {"application/zip", ""},
      {"inode/directory", ""},
      {"", ""},
  };
  for (auto [mime, kind] : cases) EXPECT_EQ(ksKindOfMime(mime), kind) << mime;
}

TEST(Bridge, MatchedWordsAreMarked) {
  // Each case holds the text, the query words, whether the last word is a prefix, whether matching
  // is loose, and the marked text. Without the prefix flag a word must match whole, so "zeppelin"
  // leaves "zeppelins" alone. Loosely, "flies" marks "flights", which shares "fli", but not
  // "flying", which shares only "fl". Accents are ignored, and "e-mail" is marked as two words
  // with the hyphen outside.
  const std::tuple<const char*, Lines, bool, bool, const char*> cases[] = {
      {"The zeppelin flies, Zeppelin!",
       {"zeppelin"},
       false,
       false,
       "The «zeppelin» flies, «Zeppelin»!"},
      {"zeppelins fly", {"zeppelin"}, false, false, "zeppelins fly"},
      {"zeppelins fly", {"zepp"}, true, false, "«zeppelins» fly"},
      {"quick zeppelins", {"quick", "zep"}, true, false, "«quick» «zeppelins»"},
      {"quickly", {"quick", "zep"}, true, false, "quickly"},  // only the last word is a prefix
      {"flying flights", {"flies"}, false, true, "flying «flights»"},
      {"Café au lait", {"cafe"}, false, false, "«Café» au lait"},
      {"e-mail me", {"e-mail"}, false, false, "«e»-«mail» me"},
      {"", {"x"}, false, false, ""},
  };
  for (const auto& [text, words, prefix, loose, want] : cases) {
    EXPECT_EQ(ksMarkWords(text, words, prefix, loose), want) << text;
  }
}

// The service against a stand-in recollq that logs its arguments and prints fixed output.
struct SearchService : ::testing::Test {
  Sandbox sb;
  std::string oldPath;

  void SetUp() override {
    const char* p = std::getenv("PATH");
    oldPath = p ? p : "/usr/bin:/bin";
    sb.env["PATH"] = sb.path("bin") + ":" + oldPath;
    // The hits must name files that exist, since the service leaves out those that are gone.
    // elsewhere/notes.txt exists too, but outside the folder searched.
    sb.write("docs/report.pdf", "%PDF");
    sb.write("docs/notes.txt", "notes");
    sb.write("elsewhere/notes.txt", "notes");
    sb.write("recoll/recoll.conf", "");
  }
  // recollq answering keyword passes ("-a") and meaning passes ("-o") with these records.
  void recollq(const std::string& keyword, const std::string& meaning, int status = 0,
               const std::string& err = "") {
    // The output is kept in files that the script prints with cat, so records with quotes or tabs
    // need no shell escaping.
    sb.write("keyword.out", keyword);
    sb.write("meaning.out", meaning);
    sb.write("recollq.err", err);
    // "$*" joins the arguments with single spaces, so an empty one shows up in the log as two
    // spaces in a row. The padding in " $* " lets " -o " match only between spaces, even at either
    // end of the command line. Every run appends to the log, so it holds all the passes of a test.
    sb.write("bin/recollq", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + sb.path("recollq.log") +
                                "\ncat " + sb.path("recollq.err") + " >&2\ncase \" $* \" in\n" +
                                "  *\" -o \"*) cat " + sb.path("meaning.out") + " ;;\n  *) cat " +
                                sb.path("keyword.out") + " ;;\nesac\nexit " +
                                std::to_string(status) + "\n");
    // The service can't start the script without the execute bit.
    chmod(sb.path("bin/recollq").c_str(), 0755);
  }
  // A record as recollq prints it: the stored abstract, and with a page (≥ 0) a snippet.
  std::string record(const std::string& mime, const std::string& path, int page,
                     const std::string& text) {
    // With page -1 the text becomes the abstract and no snippet block is written. With page 0 or
    // more the text is the snippet, and the abstract is a fixed phrase that would show up if the
    // service chose the wrong one.
    return mime + "\t[file://" + sb.path(path) +
           "]\t[x]\t1\tbytes\t\nabstract = " + (page >= 0 ? "the start of it" : text) + "\n" +
           (page >= 0 ? "SNIPPETS\n" + std::to_string(page) + " : " + text + "\n/SNIPPETS\n" : "");
  }
  // Each call is one run of the service from start to end: all the input is there from the
  // beginning, and the replies are read as one JSON value per line. A line that isn't JSON throws
  // and fails the test.
  std::vector<json> serve(const std::string& input) {
    RunResult r =
        sb.run({"--run", "files", "search-service", sb.path("docs"), "--config", sb.path("recoll")},
               input);
    // The exit status is 0 even in the tests where the replies report errors; a failed search
    // doesn't fail the service.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<json> out;
    size_t start = 0;
    while (start < r.out.size()) {
      size_t nl = r.out.find('\n', start);
      out.push_back(json::parse(r.out.substr(start, nl - start)));
      start = nl + 1;
    }
    return out;
  }
};

TEST_F(SearchService, KeywordAndMeaningPasses) {
  // The keyword pass has stored abstracts; the meaning pass snippets with their pages.
  recollq(record("application/pdf", "docs/report.pdf", -1, "Intro. The zeppelin flies") +
              record("text/plain", "elsewhere/notes.txt", -1, "zeppelin") +
              record("text/plain", "docs/gone.txt", -1, "zeppelin") +
              record("text/plain", "docs/notes.txt", -1, "a list"),
          record("text/plain", "docs/notes.txt", 0, "zeppelins are flying") +
              record("application/pdf", "docs/report.pdf", 2, "The zeppelin flies on page two"));
  auto replies = serve(R"({"op":"prewarm"})"
                       "\n");
  EXPECT_TRUE(replies.empty());  // prewarm has no reply

  replies =
      serve(R"({"op":"search","q":"Zeppelin","limit":40,"meaning":false,"prefix_last":true,"id":6})"
            "\n");
  ASSERT_EQ(replies.size(), 1u);
  // Outside the folders searched, or gone since indexing: not listed.
  EXPECT_EQ(replies[0],
            json::parse(R"({"id":6,"hits":[{"path":")" + sb.path("docs/report.pdf") +
                        R"(","kind":"pdf","excerpt":"Intro. The «zeppelin» flies"},)"
                        R"({"path":")" +
                        sb.path("docs/notes.txt") + R"(","kind":"doc","excerpt":"a list"}]})"));
  // The request's limit of 40 becomes "-n 50" on the command line. The two spaces after "-s" are
  // its empty argument, and "Zeppelin" has been lower-cased.
  EXPECT_NE(
      sb.read("recollq.log").find("-c " + sb.path("recoll") + " -a -s  -m -e -n 50 zeppelin*\n"),
      std::string::npos);

  // The meaning pass lists the keyword hits first, with their snippets and pages where it has
  // them, then the looser ones.
  replies = serve(R"({"op":"search","q":"zeppelin","limit":40,"meaning":true,"id":7})"
                  "\n");
  ASSERT_EQ(replies.size(), 1u);
  // The meaning output lists notes.txt first, yet report.pdf leads as it does in the keyword
  // output. The excerpts now come from the snippets. Page 2 gives "segment" and "loc", while page
  // 0 gives neither.
  EXPECT_EQ(replies[0], json::parse(R"({"id":7,"hits":[{"path":")" + sb.path("docs/report.pdf") +
                                    R"(","kind":"pdf","segment":"page","loc":2,)"
                                    R"("excerpt":"The «zeppelin» flies on page two"},)"
                                    R"({"path":")" +
                                    sb.path("docs/notes.txt") +
                                    R"(","kind":"doc","excerpt":"«zeppelins» are flying"}]})"));
  // This request had no "prefix_last" and the star is there all the same, so a missing value
  // counts as true.
  EXPECT_NE(sb.read("recollq.log")
                .find("-c " + sb.path("recoll") + " -o -m -A -p 1 -e -n 50 zeppelin zeppelin*\n"),
            std::string::npos);
}

TEST_F(SearchService, QueuedSearchesOnlyTheNewestIsAnswered) {
  recollq(record("application/pdf", "docs/report.pdf", 1, "x"), "");
  // All three lines are waiting when the service starts, so id 4 replaces id 2 before it is
  // answered. The line that isn't JSON gets no reply and doesn't disturb the search before it.
  auto replies =
      serve(R"({"op":"search","q":"old","limit":40,"meaning":false,"prefix_last":true,"id":2})"
            "\n"
            R"({"op":"search","q":"new","limit":40,"meaning":false,"prefix_last":true,"id":4})"
            "\n"
            R"(not json)"
            "\n");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["id"], 4);
  // quit ends the service before anything after it.
  replies = serve(R"({"op":"quit"})"
                  "\n"
                  R"({"op":"search","q":"x","limit":40,"meaning":false,"prefix_last":true,"id":2})"
                  "\n");
  EXPECT_TRUE(replies.empty());
}

TEST_F(SearchService, ErrorsAndWarnings) {
  // recollq fails with two log lines, which carry a level, source file and line number in front,
  // and one plain message. The plain one is what the user should see.
  recollq("", "", 1,
          ":3:common/rclinit.cpp:387::Recoll 1.34.3\n"
          ":2:rcldb/rcldb.cpp:999::Db::open: exception while opening [/x]\n"
          "Cant open database in /x reason: Couldn't stat '/x'\n");
  auto replies =
      serve(R"({"op":"search","q":"x","limit":40,"meaning":false,"prefix_last":true,"id":8})"
            "\n"
            R"({"op":"search","limit":40,"id":9})"
            "\n");
  ASSERT_EQ(replies.size(), 1u);  // the second replaced the first
  // Replacing comes before checking: the newer request is faulty, and still the older one isn't
  // run in its place.
  EXPECT_EQ(replies[0], json::parse(R"({"id":9,"error":"the request has no query"})"));
  replies = serve(R"({"op":"search","q":"x","limit":40,"meaning":false,"prefix_last":true,"id":8})"
                  "\n");
  EXPECT_EQ(
      replies[0],
      json::parse(R"({"id":8,"error":"Cant open database in /x reason: Couldn't stat '/x'"})"));

  // With no plain message the log line has to do, stripped of its ":2:rcldb/rcldb.cpp:999::"
  // prefix.
  recollq("", "", 1, ":2:rcldb/rcldb.cpp:999::Db::open: no index\n");
  replies = serve(R"({"op":"search","q":"x","limit":40,"meaning":false,"prefix_last":true,"id":8})"
                  "\n");
  EXPECT_EQ(replies[0]["error"], "Db::open: no index");

  // An indexer running on the index: results, with a warning.
  recollq(record("text/plain", "docs/notes.txt", 0, "x"), "");
  // The test's own process id belongs to a process that is surely running, so the index looks as
  // if it is being written.
  sb.write("recoll/index.pid", std::to_string(getpid()) + "\n");
  replies = serve(R"({"op":"search","q":"x","limit":40,"meaning":false,"prefix_last":true,"id":8})"
                  "\n");
  EXPECT_EQ(replies[0]["warning"], "the index is being updated");
  EXPECT_EQ(replies[0]["hits"].size(), 1u);
  // The pid file is still there, so the file alone doesn't bring the warning; its process must be
  // alive.
  sb.write("recoll/index.pid", "999999999\n");  // no such process: indexing has ended
  replies = serve(R"({"op":"search","q":"x","limit":40,"meaning":false,"prefix_last":true,"id":8})"
                  "\n");
  EXPECT_FALSE(replies[0].contains("warning"));
}

TEST_F(SearchService, CommandLine) {
  // The folder is given but "--config" is missing, which is a usage error with status 2.
  RunResult r = sb.run({"--run", "files", "search-service", sb.path("docs")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("usage: kestrun --run files"), std::string::npos);
  r = sb.run({"--run", "files", "search-service", "--index", "x", "--config", "y"});
  EXPECT_EQ(r.status, 2);
  // Compared whole, so the unknown option is the only thing reported and no usage text follows it.
  EXPECT_EQ(r.err, "kestrun: unknown option --index\n");
  r = sb.run({"--run", "files", "search"});
  EXPECT_EQ(r.status, 2);
  r = sb.run({"--run", "files", "frobnicate"});
  EXPECT_EQ(r.status, 2);
}
