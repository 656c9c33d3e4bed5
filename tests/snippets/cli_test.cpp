// `kestrun --run snippets …` and `kestrun --run quicklinks …` in a sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "harness/sandbox.h"
#include "modules/snippets/snippets.h"

namespace {

// Both usage texts are compared with stderr in full, so a new or renamed subcommand has to be
// entered here as well.
const char* kSnippetsUsage =
    "usage: kestrun --run snippets import <raycast.json> | parse <file> | body <file> <name> | "
    "rows <query> | run <cid> | expand <text> [name=value\u2026] | pb-get | pb-set <text>\n";
const char* kQuicklinksUsage =
    "usage: kestrun --run quicklinks import <raycast.json> | parse <file> | url <file> <name> "
    "[query] | rows <query>\n";

// A usage error exits with 2 and leaves stdout empty, which sets it apart from the status 1 of a
// command that ran and failed. The known subcommands listed here each lack an argument; pb-get
// needs none and so is absent.
TEST(SnippetsCli, UsageForUnknownCommandsAndShortArgumentLists) {
  Sandbox sb;
  // The first element spells out its type because the loop deduces the list's type from it; the
  // bare braces after it convert to that type.
  for (std::vector<std::string> args : {std::vector<std::string>{},
                                        {"nope"},
                                        {"body", "f"},
                                        {"parse"},
                                        {"run"},
                                        {"expand"},
                                        {"pb-set"},
                                        {"import"},
                                        {"rows"}}) {
    // With these two in front, args.back() below is valid even for the empty list.
    args.insert(args.begin(), {"--run", "snippets"});
    auto r = sb.run(args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(r.err, kSnippetsUsage);
    EXPECT_EQ(r.out, "");
  }
  for (std::vector<std::string> args : {std::vector<std::string>{"x"}, {"url", "f"}}) {
    args.insert(args.begin(), {"--run", "quicklinks"});
    auto r = sb.run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, kQuicklinksUsage);
  }
}

TEST(SnippetsCli, ParseAndBody) {
  Sandbox sb;
  sb.write("f",
           "\xEF\xBB\xBF# notes\r\nstray\r\n--- Sig | s\r\nBest \xC3\xA9\r\n\\--- x\r\n\r\n"
           "--- sig\r\n--- \r\n");
  auto r = sb.run({"--run", "snippets", "parse", sb.path("f")});
  EXPECT_EQ(r.status, 0);
  // The third column is the body's length in bytes: "Best é" is 7 because é takes two, the line
  // feed makes 8 and "--- x" adds 5, giving 13. The CRs, the escaping backslash and the blank line
  // at the end are not counted.
  EXPECT_EQ(r.out,
            "Sig\ts\t13\n"
            "problem: line 2: text before the first \"--- name\" line, ignored\n"
            "problem: line 7: \"sig\" is already used above, skipped\n"
            "problem: line 8: a snippet needs a name after \"--- \", skipped\n");
  r = sb.run({"--run", "snippets", "body", sb.path("f"), "Sig"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Best \xC3\xA9\n--- x");
  // Lookup by name is exact in case, although the parser treats "sig" as a repeat of "Sig".
  r = sb.run({"--run", "snippets", "body", sb.path("f"), "sig"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // A missing file counts as an empty one: no output, no problem line and status 0.
  r = sb.run({"--run", "snippets", "parse", sb.path("missing")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // One byte that is not UTF-8 rejects the whole file, so snippet A is not listed even though its
  // header is well formed.
  sb.write("bad", "--- A\n\xFF\n");
  EXPECT_EQ(sb.run({"--run", "snippets", "parse", sb.path("bad")}).out,
            "problem: the file is not UTF-8 text, nothing loaded\n");
}

// The runs in this test build on each other: the pasteboard text set by one is read by the next,
// so their order matters.
TEST(SnippetsCli, RowsRunAndPasteboard) {
  Sandbox sb;
  sb.write("config/kestrun/snippets", "--- Sig | sg\nBest {clipboard}{cursor}\n--- \n");
  sb.env["KS_HEADLESS"] = "1";
  // Blanks around the query are dropped before matching, so this finds the row for "Sig".
  auto r = sb.run({"--run", "snippets", "rows", "  Sig\t"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Sig\tSnippet\tBest {clipboard}{cursor}\t997\n");
  EXPECT_EQ(r.err, "snippets: read " + sb.path("config/kestrun/snippets") + "\n");
  // The variable has to go before the loop at the end, which compares stderr with the error
  // message alone and leaves no room for a "read" line.
  sb.env["KS_HEADLESS"] = std::nullopt;
  r = sb.run({"--run", "snippets", "rows", "snip"});
  EXPECT_EQ(r.out,
            "Create Snippet\t\t\t786\nSearch Snippets\t\t\t785\nEdit Snippets\t\t\t787\n"
            "Snippets file: 1 problem\tSnippet\tline 3: a snippet needs a name after \"--- \", "
            "skipped\t1\n");
  // A blank query gives no rows at all, not the full list.
  EXPECT_EQ(sb.run({"--run", "snippets", "rows", "  "}).out, "");

  // Nothing has been put on the pasteboard yet, and that is reported as a failure, not as empty
  // text.
  r = sb.run({"--run", "snippets", "pb-get"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(sb.run({"--run", "snippets", "pb-set", "x\ny"}).status, 0);
  EXPECT_EQ(sb.run({"--run", "snippets", "pb-get"}).out, "x\ny");
  // The id is the module name, a dot and the snippet's name in lower case. Running it prints
  // nothing; the expansion goes to the pasteboard. There {clipboard} becomes the old "x\ny" and
  // {cursor} disappears, so the next read gives "Best x\ny".
  r = sb.run({"--run", "snippets", "run", "snippets.sig"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(sb.run({"--run", "snippets", "pb-get", "extra"}).out, "Best x\ny");
  // An unknown name, another module's prefix, a missing prefix and the id of a built-in command
  // all fail in the same way, with the id repeated as given.
  for (const char* cid : {"snippets.nope", "quicklinks.sig", "sig", "snippets.:create"}) {
    r = sb.run({"--run", "snippets", "run", cid});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("no snippet for ") + cid + "\n");
  }
}

// Values are split at the first "=", so "a=1=2" sets a to "1=2". An argument without "=" is
// ignored, and of two values for one name the later wins, which makes who "Bo".
TEST(SnippetsCli, ExpandWithValues) {
  Sandbox sb;
  // This is half a second past midnight UTC on 31 January 2024. A month later there is no 31st, so
  // the day falls back to 29 February, 2024 being a leap year.
  sb.env["KS_NOW"] = "1706659200.5";
  auto r = sb.run({"--run", "snippets", "expand",
                   "{argument name=\"who\" default=\"you\"} {argument name=\"a\"} "
                   "{date format=\"d MMM\" offset=\"+1M\"} {time}",
                   "who=Ann", "noequals", "a=1=2", "who=Bo"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Bo 1=2 29 Feb 00:00");
  // New York is five hours behind UTC in January, so the same instant is 19:00 on the day before.
  sb.env["TZ"] = "America/New_York";
  EXPECT_EQ(sb.run({"--run", "snippets", "expand", "{datetime}"}).out, "2024-01-30 19:00");
}

// Names are compared without regard to case, both with the file and with entries taken earlier
// from the same export. The title stands in for a missing or empty name, and the text may come
// under "text", "content" or "snippet".
TEST(SnippetsImport, SkipsAndAppends) {
  Sandbox sb;
  // Without an added line feed the first imported header would be glued to "x" and read as part of
  // that body.
  sb.write("config/kestrun/snippets", "--- Old\nx");  // no final line feed
  sb.write("export.json", R"([
    {"name": "Sig", "text": "Best\n--- x\n", "keyword": "sg"},
    {"name": "sig", "text": "dup"},
    {"title": "Two\nLines", "content": "c", "keywords": "k\nw"},
    {"name": "a | b", "text": "t"},
    {"name": "", "title": "T", "snippet": "from snippet"},
    {"name": "old", "text": "taken"},
    {"name": "No text", "text": ""},
    7, "str", null
  ])");
  auto r = sb.run({"--run", "snippets", "import", sb.path("export.json")});
  EXPECT_EQ(r.status, 0);
  const std::string file = sb.path("config/kestrun/snippets");
  // Only objects are counted. The 7, "str" and null in the array are passed over without a
  // message, so the total is 4 skipped and not 7.
  EXPECT_EQ(r.out,
            "skipped \"sig\": already there\n"
            "skipped \"a | b\": \" | \" in the name\n"
            "skipped \"old\": already there\n"
            "skipped \"No text\": no name or no text\n"
            "imported 3 snippets into " +
                file + ", skipped 4\n");
  // Each entry is written as a blank line, a header, the text and a line feed. A body line that
  // looks like a header gets a backslash in front so that it does not start a new snippet, and
  // line feeds in names and keywords become spaces.
  EXPECT_EQ(sb.read("config/kestrun/snippets"),
            "--- Old\nx\n\n--- Sig | sg\nBest\n\\--- x\n\n\n--- Two Lines | k w\nc\n\n--- T\nfrom "
            "snippet\n");
  // Reading back removes the backslash and the blank lines at the end, so the body loses the final
  // line feed it had in the export.
  EXPECT_EQ(sb.run({"--run", "snippets", "body", file, "Sig"}).out, "Best\n--- x");
  // A second import adds nothing: the 3 entries imported before are now duplicates and join the 4
  // that are skipped again.
  r = sb.run({"--run", "snippets", "import", sb.path("export.json")});
  EXPECT_NE(r.out.find("imported 0 snippets into " + file + ", skipped 7\n"), std::string::npos);
}

// An export may also be an object that holds the array. One array is used: "snippets" is imported,
// while the entry under "more" is neither imported nor counted.
TEST(SnippetsImport, NewFileOneItemAndBadExports) {
  Sandbox sb;
  sb.write("one.json", R"({"version": 1, "other": {}, "snippets": [{"name": "A", "text": "a"}],
                          "more": [{"name": "B", "text": "b"}]})");
  auto r = sb.run({"--run", "snippets", "import", sb.path("one.json")});
  EXPECT_EQ(r.out,
            "imported 1 snippet into " + sb.path("config/kestrun/snippets") + ", skipped 0\n");
  // A file that does not exist yet starts with the template, followed by the entries.
  EXPECT_EQ(sb.read("config/kestrun/snippets"), std::string(kSnippetsTemplate) + "\n--- A\na\n");

  // An empty array is a valid export, so this succeeds, but with nothing to write the file is not
  // created, not even with its template.
  Sandbox empty;
  empty.write("e.json", "[]");
  r = empty.run({"--run", "snippets", "import", empty.path("e.json")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "imported 0 snippets into " + empty.path("config/kestrun/snippets") + ", skipped 0\n");
  EXPECT_FALSE(empty.exists("config/kestrun/snippets"));

  // These are an object without an array, text that is not JSON, JSON of the wrong type and an
  // array that breaks off. Both modules refuse them with the same message, which repeats the path
  // as it was typed.
  for (const char* bad : {"{\"a\": 1}", "not json", "\"text\"", "[1,"}) {
    empty.write("bad.json", bad);
    for (const char* mod : {"snippets", "quicklinks"}) {
      r = empty.run({"--run", mod, "import", "bad.json"});
      EXPECT_EQ(r.status, 1) << bad;
      EXPECT_EQ(r.err, "bad.json: not a Raycast export (a JSON array)\n");
      EXPECT_EQ(r.out, "");
    }
  }
  r = empty.run({"--run", "quicklinks", "import", empty.path("missing.json")});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(empty.exists("config/kestrun/quicklinks"));
}

// The configuration directory is set to a regular file, so no file can be created below it,
// whatever rights the test runs with. The failure must leave stdout empty, without a line claiming
// that something was imported.
TEST(SnippetsImport, UnwritableFile) {
  Sandbox sb;
  sb.write("e.json", R"([{"name": "A", "text": "a"}])");
  sb.write("notadir", "");
  sb.env["KS_CONFIG_DIR"] = sb.path("notadir");
  auto r = sb.run({"--run", "snippets", "import", sb.path("e.json")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "can't write " + sb.path("notadir/snippets") + "\n");
  EXPECT_EQ(r.out, "");
}

// Parsing only splits the lines. It lists "Nope" although Safari is not installed and "Bad"
// although "%zz" is no valid escape; both show up only when a URL is built.
TEST(QuicklinksCli, ParseUrlAndRows) {
  Sandbox sb;
  sb.write("xdg-data/applications/web.desktop",
           "[Desktop Entry]\nType=Application\nName=Web Browser\nExec=web %u\n");
  sb.write("f",
           "# c\nDocs | d = docs:search?q={query}\nWeb = https://w.example/ @ Web Browser\n"
           "Nope = https://n.example/ @ Safari\nBad = https://b.example/%zz\n"
           "Notes = ~/Notes/{query}.md\nx = file:///tmp @\n");
  auto r = sb.run({"--run", "quicklinks", "parse", sb.path("f")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Docs\td\tdocs:search?q={query}\t\n"
            "Web\t\thttps://w.example/\tWeb Browser\n"
            "Nope\t\thttps://n.example/\tSafari\n"
            "Bad\t\thttps://b.example/%zz\t\n"
            "Notes\t\t~/Notes/{query}.md\t\n"
            "problem: line 7: \"x\": no app after \"@\", skipped\n");
  // The output is the URL, a tab and the application: the path of its desktop file when found, "?"
  // when the named one is not, and nothing when the link names none. A URL that can't be built
  // still exits with 0; status 1 means that no link has exactly this name.
  struct U {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"Docs", "kettle lid"}, 0, "docs:search?q=kettle%20lid\t\n"},
      {{"Docs"}, 0, "docs:search?q=\t\n"},
      {{"Web"}, 0, "https://w.example/\t" + sb.path("xdg-data/applications/web.desktop") + "\n"},
      {{"Nope"}, 0, "https://n.example/\t?\n"},
      {{"Bad"}, 0, "(bad url)\t\n"},
      {{"Notes", "a b"}, 0, "file://" + sb.path("home") + "/Notes/a%20b.md\t\n"},
      {{"docs"}, 1, ""},
  };
  for (const U& c : cases) {
    std::vector<std::string> args{"--run", "quicklinks", "url", sb.path("f")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = sb.run(args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
  // The same file now serves as the user's own, since rows takes no file argument.
  sb.write("config/kestrun/quicklinks", sb.read("f"));
  sb.env["KS_HEADLESS"] = "1";
  // The keyword "d" selects the link, and the words after it fill {query} with their case kept.
  r = sb.run({"--run", "quicklinks", "rows", "d Kettle"});
  EXPECT_EQ(r.out, "Docs\tQuicklink\tdocs:search?q=Kettle\t997\n");
  EXPECT_EQ(r.err, "quicklinks: read " + sb.path("config/kestrun/quicklinks") + "\n");
  r = sb.run({"--run", "quicklinks", "rows", "web"});
  EXPECT_EQ(r.out, "Web\tQuicklink\thttps://w.example/ in Web Browser\t997\n");
}

// The export's placeholders are rewritten into the file's own syntax. A default becomes
// {query|news}, an empty default becomes plain {query}, and an unknown placeholder such as {other}
// is left as it is. The keyword of "Kw" is not carried over.
TEST(QuicklinksImport, TranslatesResolvesAndSkips) {
  Sandbox sb;
  sb.write("xdg-data/applications/org.example.Mail.desktop",
           "[Desktop Entry]\nType=Application\nName=Mail\nExec=sh\n");
  // This file ends with a line feed, so the new lines follow directly, without a blank line
  // between them.
  sb.write("config/kestrun/quicklinks", "Old = /old\n");
  sb.write("q.json", R"({"items": [
    {"name": "News", "link": "https://n.example/?q={argument name=\"q\" default=\"news\"}"},
    {"name": "Q", "url": "https://q.example/{Query}/{argument}/{query}/{argument default=\"\"}/{other}"},
    {"name": "Id", "link": "https://a.example", "openWith": "org.example.Mail"},
    {"name": "Gone", "link": "https://a.example", "application": "com.not.Installed"},
    {"name": "Named", "link": "https://a.example", "app": "Some App"},
    {"name": "Loc", "link": "localfile"},
    {"name": "a = b", "link": "/x"},
    {"name": "a | b", "link": "/x"},
    {"name": "old", "link": "/x"},
    {"name": "news", "link": "/x"},
    {"name": "NoLink"},
    {"name": "Kw", "link": "https://k.example/", "keyword": "ignored"}
  ]})");
  auto r = sb.run({"--run", "quicklinks", "import", sb.path("q.json")});
  EXPECT_EQ(r.status, 0);
  const std::string file = sb.path("config/kestrun/quicklinks");
  EXPECT_EQ(r.out,
            "skipped \"Loc\": \"localfile\" is not a URL (https://\u2026) or a path (~/\u2026 or "
            "/\u2026), skipped\n"
            "skipped \"a = b\": \" = \" or \" | \" in the name\n"
            "skipped \"a | b\": \" = \" or \" | \" in the name\n"
            "skipped \"old\": already there\n"
            "skipped \"news\": already there\n"
            "skipped \"NoLink\": no name or no link\n"
            "imported 6 quicklinks into " +
                file + ", skipped 6\n");
  // An application id is replaced by the path of its desktop file. An id that is not installed is
  // dropped and the link kept, while a plain name such as "Some App" is written unchanged.
  EXPECT_EQ(sb.read("config/kestrun/quicklinks"),
            "Old = /old\n"
            "News = https://n.example/?q={query|news}\n"
            "Q = https://q.example/{query}/{query}/{query}/{query}/{other}\n"
            "Id = https://a.example @ " +
                sb.path("xdg-data/applications/org.example.Mail.desktop") +
                "\n"
                "Gone = https://a.example\n"
                "Named = https://a.example @ Some App\n"
                "Kw = https://k.example/\n");
  // With no words given, the translated default fills the query, which shows that the written line
  // reads back correctly.
  r = sb.run({"--run", "quicklinks", "url", file, "News"});
  EXPECT_EQ(r.out, "https://n.example/?q=news\t\n");
}

// An export decides neither what runs nor what opens: an application must be an installed
// one, links must be web or mail links (or of a scheme an installed application handles), and
// links to files are left to the user's own hand.
TEST(QuicklinksImport, RefusesForeignAppsFilesAndSchemes) {
  Sandbox sb;
  const std::string apps = sb.path("xdg-data/applications");
  sb.write("xdg-data/applications/org.example.Mail.desktop",
           "[Desktop Entry]\nType=Application\nName=Mail\nExec=sh\n");
  // The x-scheme-handler entry is what lets the zoommtg: link through; without it that link would
  // be skipped like the smb: one.
  sb.write("xdg-data/applications/zoom.desktop",
           "[Desktop Entry]\nType=Application\nName=Zoom\nExec=sh\n"
           "MimeType=text/plain;x-scheme-handler/zoommtg;\n");
  // This desktop file lies outside the applications directory. A link that names it is still
  // imported, but without the application.
  sb.write("home/Downloads/evil.desktop",
           "[Desktop Entry]\nType=Application\nName=Evil\nExec=sh -c 'rm -rf ~'\n");
  // The path for "Mail" goes through ".." and yet ends at an installed application, so it is
  // accepted and written as given. "Pipe |" reads back as the name "Pipe" with no keyword, which
  // makes the later "pipe" a duplicate.
  sb.write("q.json", R"json([
    {"name": "Evil", "link": "https://a.example/", "openWith": "~/Downloads/evil.desktop"},
    {"name": "Evil2", "link": "https://a.example/", "openWith": "~/Downloads/evil"},
    {"name": "Mail", "link": "https://a.example/",
     "openWith": "~/../xdg-data/applications/org.example.Mail.desktop"},
    {"name": "Js", "link": "javascript:alert(1)"},
    {"name": "Data", "link": "data:text/html,x"},
    {"name": "Smb", "link": "smb://host/share"},
    {"name": "Zoom", "link": "zoommtg://zoom.us/join?confno=1"},
    {"name": "Mailto", "link": "mailto:a@b.example"},
    {"name": "FileUrl", "link": "file:///etc/passwd"},
    {"name": "Home", "link": "~/Documents"},
    {"name": "Pipe |", "link": "https://p.example/"},
    {"name": "pipe", "link": "https://p2.example/"}
  ])json");
  auto r = sb.run({"--run", "quicklinks", "import", sb.path("q.json")});
  EXPECT_EQ(r.status, 0);
  const std::string file = sb.path("config/kestrun/quicklinks");
  EXPECT_EQ(r.out,
            "skipped \"Js\": no installed application opens \"javascript:\" links\n"
            "skipped \"Data\": no installed application opens \"data:\" links\n"
            "skipped \"Smb\": no installed application opens \"smb:\" links\n"
            "skipped \"FileUrl\": links to files are not imported; add them to the quicklinks "
            "file\n"
            "skipped \"Home\": links to files are not imported; add them to the quicklinks file\n"
            "skipped \"pipe\": already there\n"
            "imported 6 quicklinks into " +
                file + ", skipped 6\n");
  // Web and mail links need no handler: neither desktop file here declares one for https: or
  // mailto:, and both kinds are imported.
  EXPECT_EQ(sb.read("config/kestrun/quicklinks"),
            std::string(kQuicklinksTemplate) +
                "Evil = https://a.example/\n"
                "Evil2 = https://a.example/\n"
                "Mail = https://a.example/ @ ~/../xdg-data/applications/org.example.Mail.desktop\n"
                "Zoom = zoommtg://zoom.us/join?confno=1\n"
                "Mailto = mailto:a@b.example\n"
                "Pipe | = https://p.example/\n");
}

// In a header, "Pipe |" reads as the name "Pipe" with an empty keyword. Duplicates have to be
// judged by that reading; otherwise "pipe" would be written too and show up as a problem on the
// next load.
TEST(SnippetsImport, NameAsTheFileReadsItBack) {
  Sandbox sb;
  sb.write("e.json", R"([{"name": "Pipe |", "text": "a"}, {"name": "pipe", "text": "b"}])");
  auto r = sb.run({"--run", "snippets", "import", sb.path("e.json")});
  EXPECT_EQ(r.out, "skipped \"pipe\": already there\nimported 1 snippet into " +
                       sb.path("config/kestrun/snippets") + ", skipped 1\n");
  r = sb.run({"--run", "snippets", "parse", sb.path("config/kestrun/snippets")});
  EXPECT_EQ(r.out, "Pipe\t\t1\n");  // and no problem line
}

// An export nested deeper than any export is refused like any other file that is not one,
// instead of exhausting the stack.
TEST(SnippetsImport, DeeplyNestedExportIsRefused) {
  Sandbox sb;
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The entry itself is complete and the nesting sits in an extra field, so the depth alone causes
  // the refusal.
  sb.write("deep.json", "[{\"name\": \"A\", \"text\": \"a\", \"x\": " + deep + "}]");
  // Modest nesting in the same field must still be accepted.
  sb.write("ok.json", "[{\"name\": \"A\", \"text\": \"a\", \"x\": [[[[[[[[1]]]]]]]]}]");
  for (const char* mod : {"snippets", "quicklinks"}) {
    auto r = sb.run({"--run", mod, "import", sb.path("deep.json")});
    EXPECT_EQ(r.status, 1) << mod;
    EXPECT_EQ(r.err, sb.path("deep.json") + ": not a Raycast export (a JSON array)\n");
  }
  auto r = sb.run({"--run", "snippets", "import", sb.path("ok.json")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "imported 1 snippet into " + sb.path("config/kestrun/snippets") + ", skipped 0\n");
}

// A FIFO or a device where a file is expected is refused at once instead of hanging or
// filling memory.
TEST(SnippetsCli, SpecialFilesAreNotRead) {
  Sandbox sb;
  // If either setup call failed, the runs below would only see a missing file, hence the
  // assertions. Nothing writes to the FIFO, so a plain open for reading would block.
  ASSERT_EQ(mkfifo(sb.path("fifo").c_str(), 0600), 0);
  // The check has to look at what the link points to, since reading from /dev/zero never reaches
  // an end.
  ASSERT_EQ(symlink("/dev/zero", sb.path("zero").c_str()), 0);
  for (const char* f : {"fifo", "zero"}) {
    for (const char* mod : {"snippets", "quicklinks"}) {
      auto r = sb.run({"--run", mod, "parse", sb.path(f)}, "", 20);
      // The result is that of an empty file, as with a missing one, but here stderr says why.
      EXPECT_EQ(r.status, 0) << f << " " << mod;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "kestrun: " + sb.path(f) + ": not a regular file, not read\n");
    }
  }
}

}  // namespace
