// `kestrun --run clipboard …` in a sandbox: exact outputs, files and exit statuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "clipboard/env.h"

namespace {

// Compared whole with the error output, so a change to the command's usage text has to be made
// here as well.
const char* kUsage =
    "usage: kestrun --run clipboard pb-set <text> [type[=value]\u2026] | pb-set-file <path> | "
    "pb-set-files <path>\u2026 | pb-set-data <type> <file> | pb-get | pb-get-files | "
    "pb-get-data <type> <file> | list | records | rows <q> | bench-filter <n> | compact <max>\n";

// GoogleTest builds a new fixture object for each test, so history, pasteboard and config start
// fresh and tests do not depend on their order.
struct Cli : ::testing::Test {
  Sandbox sb;
  // The arguments are taken by value because the command prefix is inserted into them. Use this
  // directly where a failing status is expected.
  RunResult clip(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"--run", "clipboard"});
    return sb.run(args, input);
  }
  void log(const std::string& data) { sb.write("data/clipboard/history", data); }
  // Checks for status 0 and returns the output. The check does not stop the test, so a failed
  // command also shows up in the caller's comparison.
  std::string out(std::vector<std::string> args) {
    auto r = clip(std::move(args));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // The private pasteboard's change count, as its file holds it.
  std::string changeCount() const {
    // KS_PASTEBOARD must be set in the sandbox's environment, since its value is dereferenced
    // without a check.
    std::string text =
        sb.read("runtime/kestrun/pasteboards/" + *sb.env.at("KS_PASTEBOARD") + "/count");
    // Keeps the first line; if there is no newline, find returns npos and the whole text is kept.
    return text.substr(0, text.find('\n'));
  }
};

TEST_F(Cli, UsageForUnknownCommandsAndMissingArguments) {
  // Status 2 stands for wrong usage, while commands that are well formed but fail return 1.
  // compact needs a positive number, so 0, -5 and abc count as usage errors too.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {},
           {"nope"},
           {"pb-set"},
           {"pb-set-file"},
           {"pb-set-files"},
           {"pb-set-data", "public.png"},
           {"pb-get-data", "public.png"},
           {"ingest-image", "1", "2", "-"},
           {"add-image"},
           {"bench-filter"},
           {"compact"},
           {"compact", "0"},
           {"compact", "-5"},
           {"compact", "abc"},
       }) {
    auto r = clip(args);
    EXPECT_EQ(r.status, 2) << (args.empty() ? "(none)" : args[0]);
    EXPECT_EQ(r.err, kUsage);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Cli, ListAndRecords) {
  // The second "hello" replaces the first: the entry moves up, and its source becomes "-" because
  // the newer record has none. The pin record carries no source either, yet the pinned entry keeps
  // the one from its copy.
  log(rec('E', "hello", 100, 't', "Editor-2!", "Editor") + rec('E', "two\nlines", 101) +
      rec('E', "/a\n/b", 102, 'f', "org.gnome.Nautilus") + rec('E', "hello", 103) +
      rec('P', "/a\n/b", 104, 'f') + "E 105 99 t -\t\ncut short\n");
  // Pinned entries come first, then the latest record first. Line breaks inside an entry are
  // printed as \n so that it stays on one line.
  EXPECT_EQ(out({"list"}),
            "P f org.gnome.Nautilus\t/a\\n/b\n"
            "- t -\thello\n"
            "- t -\ttwo\\nlines\n");
  EXPECT_EQ(out({"records"}), "5\n");  // the record cut short is not counted
}

TEST_F(Cli, AnEmptyOrMissingHistory) {
  EXPECT_EQ(out({"list"}), "");
  EXPECT_EQ(out({"records"}), "0\n");
  EXPECT_EQ(out({"rows"}), "");
  EXPECT_FALSE(sb.exists("data/clipboard/history"));  // reading creates no log
}

TEST_F(Cli, CompactLeavesEntriesPlusPins) {
  std::string data;
  // Three rounds of four copies plus three pin records make 15 records, but just four distinct
  // entries. Within a round the times are equal, so the order d, c, b, a comes from the position
  // in the log.
  for (int round = 0; round < 3; ++round) {
    for (const char* t : {"a", "b", "c", "d"}) data += rec('E', t, 100 + round);
  }
  data += rec('P', "a") + rec('U', "a") + rec('P', "b");
  log(data);
  EXPECT_EQ(out({"records"}), "15\n");
  // The maximum counts unpinned entries: d, c and a stay, and the pinned b comes on top. With 2, a
  // is dropped and b still stays.
  EXPECT_EQ(out({"compact", "3"}), "");
  EXPECT_EQ(out({"list"}), "P t -\tb\n- t -\td\n- t -\tc\n- t -\ta\n");
  EXPECT_EQ(out({"records"}), "5\n");  // four entries and one pin
  EXPECT_EQ(out({"compact", "2"}), "");
  EXPECT_EQ(out({"list"}), "P t -\tb\n- t -\td\n- t -\tc\n");
}

TEST_F(Cli, PasteboardTextAndTypes) {
  EXPECT_EQ(out({"pb-get"}), "\n");
  // The value ends at the second "=", so "=ignored" is dropped. A type without "=" is stored with
  // empty data, which differs from a type that is absent.
  EXPECT_EQ(out({"pb-set", "hello", "public.html=bold=ignored", "org.example.flag"}), "");
  EXPECT_EQ(out({"pb-get"}), "hello\n");
  EXPECT_EQ(out({"pb-get-data", "public.html", sb.path("html")}), "");
  EXPECT_EQ(sb.read("html"), "bold");
  EXPECT_EQ(out({"pb-get-data", "org.example.flag", sb.path("flag")}), "");
  EXPECT_TRUE(sb.exists("flag"));
  EXPECT_EQ(sb.read("flag"), "");
  // An absent type fails with status 1 and creates no output file, so a caller can tell it from an
  // empty one.
  EXPECT_EQ(clip({"pb-get-data", "public.png", sb.path("none")}).status, 1);
  EXPECT_FALSE(sb.exists("none"));
  // A type named twice keeps its last value; plain text named again replaces the text.
  EXPECT_EQ(out({"pb-set", "first", "public.utf8-plain-text=second"}), "");
  EXPECT_EQ(out({"pb-get"}), "second\n");
}

TEST_F(Cli, PasteboardFromFiles) {
  sb.write("text.txt", "caf\u00E9\nline two");
  EXPECT_EQ(out({"pb-set-file", sb.path("text.txt")}), "");
  EXPECT_EQ(out({"pb-get"}), "caf\u00E9\nline two\n");
  // A lone E9 byte is not valid UTF-8. The file is refused before the pasteboard is touched, as
  // the later pb-get shows.
  sb.write("latin1.txt", "caf\xE9");
  auto bad = clip({"pb-set-file", sb.path("latin1.txt")});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(clip({"pb-set-file", sb.path("missing.txt")}).status, 1);
  EXPECT_EQ(out({"pb-get"}), "caf\u00E9\nline two\n");  // unchanged

  const std::string png = picture(2, 1, 1, 2, 3, 255);
  sb.write("pic.png", png);
  // Setting data replaces the whole pasteboard and does not add a type to it, so the text from
  // before is gone afterwards.
  EXPECT_EQ(out({"pb-set-data", "public.png", sb.path("pic.png")}), "");
  EXPECT_EQ(out({"pb-get-data", "public.png", sb.path("back.png")}), "");
  EXPECT_EQ(sb.read("back.png"), png);
  EXPECT_EQ(out({"pb-get"}), "\n");  // replaced: no text any more
  EXPECT_EQ(clip({"pb-set-data", "public.png", sb.path("missing.png")}).status, 1);
}

TEST_F(Cli, FileURLs) {
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // Spaces, "%", "#" and non-ASCII letters have special forms in URLs and must come back
  // unchanged. The relative path is resolved against the working directory, which the command
  // shares with this test.
  EXPECT_EQ(out({"pb-set-files", "/tmp/a b.txt", "/tmp/100%/é#1.txt", "rel/x.txt"}), "");
  EXPECT_EQ(out({"pb-get-files"}),
            std::string("/tmp/a b.txt\n/tmp/100%/é#1.txt\n") + cwd + "/rel/x.txt\n");
  EXPECT_EQ(out({"pb-get"}), "\n");
}

TEST_F(Cli, IngestImageOnlyWhileTheCopyIsCurrent) {
  const std::string png = picture(4, 3, 200, 100, 0, 255);
  sb.write("pic.png", png);
  ASSERT_EQ(out({"pb-set-data", "public.png", sb.path("pic.png")}), "");
  const std::string count = changeCount();
  ASSERT_FALSE(count.empty());
  // One less than the current count stands for a copy that has since been replaced. Ingesting must
  // then fail and write neither an image nor a record, or the newer contents would be stored under
  // the older copy's source.
  const std::string stale = std::to_string(std::stoll(count) - 1);
  EXPECT_EQ(clip({"ingest-image", stale, "20971520", "org.example.Paint", "Paint"}).status, 1);
  EXPECT_FALSE(sb.exists("data/clipboard/img"));
  EXPECT_FALSE(sb.exists("data/clipboard/history"));
  EXPECT_EQ(clip({"ingest-image", count, "20971520", "org.example.Paint", "Paint"}).status, 0);
  // The name is computed from the picture's bytes, so the expected file can be worked out here
  // without asking the command.
  const std::string name = clipImageName(png);
  EXPECT_EQ(out({"list"}), "- i org.example.Paint\t" + name + " 4x3\n");
  EXPECT_EQ(sb.read("data/clipboard/img/" + name + ".png"), png);
  EXPECT_EQ(out({"rows"}), "Image 4\u00D73 | Paint \u00B7 now | Image | thumb\n");
  // Too large for the given maximum: nothing more is stored.
  EXPECT_EQ(clip({"ingest-image", count, std::to_string(png.size() - 1), "-", ""}).status, 1);
  EXPECT_EQ(out({"records"}), "1\n");
}

TEST_F(Cli, IngestImageTakesTIFFWithoutPNG) {
  sb.write("pic.tiff", picture(6, 2, 0, 0, 0, 255, "tiff"));
  ASSERT_EQ(out({"pb-set-data", "public.tiff", sb.path("pic.tiff")}), "");
  // "-" and an empty name mean that the source is unknown, and the list then shows "-".
  EXPECT_EQ(clip({"ingest-image", changeCount(), "20971520", "-", ""}).status, 0);
  const std::string list = out({"list"});
  // The name is matched by its shape, 24 hex digits, and the size 6x2 shows that the TIFF was
  // really decoded.
  EXPECT_TRUE(std::regex_match(list, std::regex("- i -\t[0-9a-f]{24} 6x2\n"))) << list;
}

TEST_F(Cli, AddImageSeedsAnEntry) {
  const std::string png = picture(2, 1, 0, 0, 255, 255);
  sb.write("seed.png", png);
  sb.write("seed.tiff", picture(3, 3, 0, 0, 255, 255, "tiff"));
  EXPECT_EQ(out({"add-image", sb.path("seed.png")}), "");
  EXPECT_EQ(out({"add-image", sb.path("seed.tiff")}), "");
  // The same bytes give the same name, so this moves the first entry above the TIFF and adds no
  // third one.
  EXPECT_EQ(out({"add-image", sb.path("seed.png")}), "");  // the same picture again: moved up
  auto r = clip({"add-image", sb.path("missing.png")});
  EXPECT_EQ(r.status, 1);
  const std::string list = out({"list"});
  EXPECT_TRUE(
      std::regex_match(list, std::regex("- i org\\.kestrun\\.Seed\t" + clipImageName(png) +
                                        " 2x1\n- i org\\.kestrun\\.Seed\t[0-9a-f]{24} 3x3\n")))
      << list;
  EXPECT_EQ(out({"rows"}),
            "Image 2\u00D71 | Seed \u00B7 now | Image | thumb\n"
            "Image 3\u00D73 | Seed \u00B7 now | Image | thumb\n");
  // A thumbnail of the wrong size is not shown.
  sb.write("data/clipboard/img/" + clipImageName(png) + ".thumb", "short");
  // The query "2" matches the title of the 2×1 picture and leaves out the 3×3 one. The missing
  // "thumb" at the end shows that the damaged thumbnail was ignored.
  EXPECT_EQ(out({"rows", "2"}), "Image 2\u00D71 | Seed \u00B7 now | Image\n");
}

TEST_F(Cli, RowsFilterAndTheLimit) {
  // Record times are set back from the current time so the ages come out fixed: 7200 seconds is
  // 2h, 300 is 5m and three days is 3d.
  const int64_t t = now();
  log(rec('E', "https://example.org", t - 7200, 't', "org.mozilla.firefox", "Firefox") +
      rec('E', "#A0B1C2", t - 3 * 86400) + rec('E', "/home/u/a.txt\n/home/u/b.txt", t, 'f') +
      rec('E', "   \n  second line is the title", t - 300, 't', "org.gnome.Terminal") +
      rec('P', "https://example.org"));
  // Rows follow the order of the log and not the times: the terminal text is five minutes old but
  // was logged after the files, so it stands above them. A title is the first line that is not
  // blank, and a list of files shows the first name and how many more there are.
  EXPECT_EQ(out({"rows"}),
            "https://example.org | Pinned \u00B7 Firefox \u00B7 2h | Link\n"
            "second line is the title | org.gnome.Terminal \u00B7 5m | Text\n"
            "a.txt + 1 more | - \u00B7 now | File\n"
            "#A0B1C2 | - \u00B7 3d | Color\n");
  // The words match in any order and regardless of case.
  EXPECT_EQ(out({"rows", "TITLE second"}),
            "second line is the title | org.gnome.Terminal \u00B7 5m | Text\n");
  EXPECT_EQ(out({"rows", "zebra"}), "");
  // The maximum applies to unpinned entries, so one of them is shown beside the pinned link.
  sb.write("config/kestrun/config", "clipboard.max = 1\n");
  EXPECT_EQ(out({"rows"}),
            "https://example.org | Pinned \u00B7 Firefox \u00B7 2h | Link\n"
            "second line is the title | org.gnome.Terminal \u00B7 5m | Text\n");
  EXPECT_EQ(out({"records"}), "5\n");  // rows never rewrites
}

TEST_F(Cli, BenchFilterPrintsTheMedianInMilliseconds) {
  const std::string o = out({"bench-filter", "300"});
  // Timings differ between runs, so just the format is checked: digits, a point and two decimals.
  EXPECT_TRUE(std::regex_match(o, std::regex("[0-9]+\\.[0-9]{2}\n"))) << o;
}

}  // namespace
