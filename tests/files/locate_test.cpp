// Locate's parts: folding, filters, penalties, ranking, dates, plocate's command line and
// output, and the walk of the home folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/config.h"
#include "core/files.h"
#include "harness/sandbox.h"
#include "launcher/files/locate.h"

using Lines = std::vector<std::string>;

namespace {

struct Case {
  const char* in;
  const char* want;
};

// Keeps the order of the results, so comparing with a list of paths checks the ranking too.
Lines paths(const std::vector<FoundFile>& found) {
  Lines out;
  for (const auto& f : found) out.push_back(f.path);
  return out;
}

// Creates the file and its folders, then sets its access time in whole seconds. The path must
// contain a slash, because the part before the last one is taken as the folder.
void touchAt(const std::string& path, time_t atime) {
  std::string dir = path.substr(0, path.rfind('/'));
  ksMakeDirs(dir);
  ksWriteFileAtomic(path, "x");
  // The first entry is the access time and the second the modification time, which UTIME_OMIT
  // leaves as it is.
  timespec times[2] = {{atime, 0}, {0, UTIME_OMIT}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace

// Folding can change the length of a text, as "ß" becomes "ss". Letters such as "Ø" and "Ł" have
// no Unicode decomposition into a base letter and an accent, so stripping accents alone would not
// turn them into "o" and "l". Japanese text passes through unchanged.
TEST(Locate, FoldingIgnoresCaseAndDiacritics) {
  const Case cases[] = {
      {"Report.PDF", "report.pdf"},   {"Café Crème", "cafe creme"}, {"ÉCOLE", "ecole"},
      {"Ørsted Łódź", "orsted lodz"}, {"Straße", "strasse"},        {"naïve", "naive"},
      {"日本語", "日本語"},           {"ÅNGSTRÖM", "angstrom"},
  };
  for (const Case& c : cases) EXPECT_EQ(ksFold(c.in), c.want) << c.in;
  // Runs of spaces and tabs separate the words and give no empty ones between them or at the ends.
  EXPECT_EQ(ksFileWords("  Café\tBAR  baz "), (Lines{"cafe", "bar", "baz"}));
  EXPECT_TRUE(ksFileWords(" \t ").empty());
}

TEST(Locate, PathFilters) {
  const std::string home = "/h/u";
  // The pairs probe the edges of each rule. The home folder itself is not kept, and "/h/uu" only
  // shares its first letters. "Library" is dropped directly under home but kept deeper down.
  // Hidden names, dependency folders and app bundles are dropped at the depths tried, and a name
  // must match whole: "Libraryx" and "Tool.application" stay.
  const std::pair<const char*, bool> cases[] = {
      {"/h/u/a.txt", true},
      {"/h/u/docs/deep/a.txt", true},
      {"/h/u", false},
      {"/h/u/", false},
      {"/h/uu/a.txt", false},
      {"/etc/a.txt", false},
      {"/h/u/Library/Prefs/a", false},
      {"/h/u/Libraryx/a", true},
      {"/h/u/docs/Library/a", true},
      {"/h/u/.cache/a", false},
      {"/h/u/docs/.git/a", false},
      {"/h/u/docs/.hidden", false},
      {"/h/u/p/node_modules/x.js", false},
      {"/h/u/p/vendor/x.go", false},
      {"/h/u/lib/site-packages/x.py", false},
      {"/h/u/ios/Pods/x.h", false},
      {"/h/u/Tool.app/Contents/x", false},
      {"/h/u/Tool.app", false},
      {"/h/u/apps/Tool.application", true},
  };
  for (auto [path, keep] : cases) EXPECT_EQ(ksKeepPath(path, home), keep) << path;
  EXPECT_TRUE(ksKeepPath("/h/u/a.txt", "/h/u/"));  // a home written with a trailing slash
}

// A word costs 0 where it starts the name, 1 right after a separator and 2 inside another word or
// when it is missing. The costs are added up: "q3 notes 2024" gives 1 for "notes", 1 for "2024"
// and 0 for "q3", so 2. In "xnotes-notes.txt" the first match follows an "x", which gives 2
// although a later one follows a hyphen.
TEST(Locate, PenaltyLooksAtTheFirstOccurrence) {
  const std::tuple<const char*, Lines, int> cases[] = {
      {"notes.txt", {"notes"}, 0},
      {"my-notes.txt", {"notes"}, 1},
      {"my notes.txt", {"notes"}, 1},
      {"my_notes.txt", {"notes"}, 1},
      {"my.notes.txt", {"notes"}, 1},
      {"mynotes.txt", {"notes"}, 2},
      {"other.txt", {"notes"}, 2},
      {"xnotes-notes.txt", {"notes"}, 2},  // only the first occurrence counts
      {"notes-2024.txt", {"notes", "2024"}, 1},
      {"q3 notes 2024", {"notes", "2024", "q3"}, 2},
  };
  for (const auto& [name, words, want] : cases) {
    EXPECT_EQ(ksFilePenalty(name, words), want) << name;
  }
}

TEST(Locate, RankingPenaltyThenDateThenLength) {
  const std::string h = "/h/u";
  // None of these exist, so only the recently-used dates count.
  std::map<std::string, double> recent = {
      {h + "/b/q3-report.pdf", 2000}, {h + "/a/x-report.txt", 1000}, {h + "/myreport.txt", 3000}};
  Lines in = {h + "/longer/folder/report.txt",
              h + "/myreport.txt",
              h + "/a/x-report.txt",
              h + "/b/q3-report.pdf",
              h + "/d/report.pdf",
              h + "/.cache/report.tmp",
              h + "/report/notes.txt",  // the word is in a folder's name only
              "/etc/report.conf",
              h + "/App/Report.app",
              h + "/d/Résumé Report.txt"};
  // Two names start with the word and have no date, so the shorter path leads. Next come the names
  // with the word after a separator: dates 2000 and 1000, then the undated one. The hidden file,
  // the one outside home, the app bundle and the match in a folder's name are left out.
  EXPECT_EQ(paths(ksRankFiles(in, {"report"}, h, recent)),
            (Lines{h + "/d/report.pdf", h + "/longer/folder/report.txt", h + "/b/q3-report.pdf",
                   h + "/a/x-report.txt", h + "/d/Résumé Report.txt", h + "/myreport.txt"}));
  // Every word must be in the name; diacritics and case do not matter.
  EXPECT_EQ(paths(ksRankFiles(in, {"resume", "rep"}, h, recent)),
            (Lines{h + "/d/Résumé Report.txt"}));
}

TEST(Locate, AtMostFiftyAndEachPathOnce) {
  Lines in;
  std::map<std::string, double> recent;
  for (int i = 0; i < 80; ++i) in.push_back("/h/u/f/report-" + std::to_string(100 + i) + ".txt");
  // A repeat of the first path: were it kept, report-100 would also take the second place, where
  // report-101 is expected below.
  in.push_back(in.front());
  in.push_back("/h/u/g/q-report-new.txt");  // the newest, but its penalty is higher
  // The date is stored under the path just added, so this line must directly follow that push.
  recent[in.back()] = 9000;
  auto found = ksRankFiles(in, {"report"}, "/h/u", recent);
  ASSERT_EQ(found.size(), kLocateRows);
  EXPECT_EQ(found[0].path, "/h/u/f/report-100.txt");
  EXPECT_EQ(found[1].path, "/h/u/f/report-101.txt");
  EXPECT_EQ(found[49].path, "/h/u/f/report-149.txt");

  // Forty with the lowest penalty, then the ten most recent of the next.
  in.clear();
  // The date map still holds the path from the first half. It is not among the candidates now, and
  // a date alone must not bring a file into the result.
  for (int i = 0; i < 40; ++i) in.push_back("/h/u/f/report-" + std::to_string(100 + i) + ".txt");
  for (int i = 0; i < 20; ++i) {
    in.push_back("/h/u/g/q-report-" + std::to_string(100 + i) + ".txt");
    recent[in.back()] = 1000 + i;
  }
  found = ksRankFiles(in, {"report"}, "/h/u", recent);
  ASSERT_EQ(found.size(), kLocateRows);
  EXPECT_EQ(found[39].path, "/h/u/f/report-139.txt");
  // The second group is sorted newest first. Its dates run from 1000 to 1019, so q-report-119
  // takes place 40 and the ten places left end with q-report-110, dated 1010.
  EXPECT_EQ(found[40].path, "/h/u/g/q-report-119.txt");
  EXPECT_EQ(found[40].used, 1019);
  EXPECT_EQ(found[49].path, "/h/u/g/q-report-110.txt");
}

// All three names have the word after a hyphen, so their penalties are equal and the date alone
// decides the order.
TEST(Locate, UndatedFilesUseTheirAccessTime) {
  Sandbox sb;
  const std::string h = sb.path("home");
  touchAt(h + "/old-report.txt", 1000000);
  touchAt(h + "/new-report.txt", 2000000);
  // This file has the latest access time, 3000000, but is listed with 1500000. It must come
  // second, between 2000000 and 1000000; by its access time it would be first.
  touchAt(h + "/listed-report.txt", 3000000);
  // The recently-used date wins over the access time.
  auto found = ksRankFiles({h + "/old-report.txt", h + "/new-report.txt", h + "/listed-report.txt"},
                           {"report"}, h, {{h + "/listed-report.txt", 1500000}});
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].path, h + "/new-report.txt");
  EXPECT_EQ(found[0].used, 2000000);
  EXPECT_EQ(found[1].path, h + "/listed-report.txt");
  EXPECT_EQ(found[1].used, 1500000);
  EXPECT_EQ(found[2].used, 1000000);
}

TEST(Locate, RecentlyUsedDates) {
  Sandbox sb;
  sb.write("recently-used.xbel", R"(<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0"
      xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"
      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">
  <bookmark href="file:///h/u/docs/my%20report.pdf" added="2024-01-01T10:00:00Z"
            modified="2024-03-01T10:00:00Z" visited="2024-05-01T10:00:00Z">
    <info><metadata owner="http://freedesktop.org">
      <mime:mime-type type="application/pdf"/>
      <bookmark:applications>
        <bookmark:application name="Evince" exec="&apos;evince %u&apos;"
            modified="2024-05-01T10:00:00Z" count="2"/>
      </bookmark:applications>
    </metadata></info>
  </bookmark>
  <bookmark href="file:///h/u/notes.txt" added="2024-01-01T10:00:00Z"
            modified="2024-02-01T00:00:00Z" visited="2024-01-01T10:00:00Z"/>
  <bookmark href="https://example.org/" added="2024-01-01T10:00:00Z"
            modified="2024-02-01T00:00:00Z" visited="2024-01-01T10:00:00Z"/>
</xbel>
)");
  // The latest of a bookmark's dates counts: the visit on 1 May for the first, the change on 1
  // February for the second. The "%20" in the address is decoded to a space, and the web bookmark
  // is left out because it is no local file.
  auto recent = ksRecentlyUsed(sb.path("recently-used.xbel"));
  EXPECT_EQ(recent, (std::map<std::string, double>{{"/h/u/docs/my report.pdf", 1714557600},
                                                   {"/h/u/notes.txt", 1706745600}}));
  // A missing or malformed list gives an empty map, so ranking goes on without these dates.
  EXPECT_TRUE(ksRecentlyUsed(sb.path("missing.xbel")).empty());
  sb.write("broken.xbel", "<xbel><bookmark href=");
  EXPECT_TRUE(ksRecentlyUsed(sb.path("broken.xbel")).empty());
}

TEST(Locate, PlocateArguments) {
  // The home folder gets a closing slash and is a pattern itself. "Café" is cut to "caf", because
  // ignoring case does not make "e" match "é"; such a pattern may find too much, and the ranking
  // by folded names sorts that out. Everything after "--" is a pattern, so "-x" is not read as an
  // option.
  Lines args = ksLocateArgs("/usr/bin/plocate", "/db", "/h/u", "  Café  Report -x 日本 ");
  EXPECT_EQ(args, (Lines{"/usr/bin/plocate", "--database", "/db", "--ignore-case", "--null",
                         "--limit", "20000", "--", "/h/u/", "caf", "report", "-x", "日本"}));
  // A word made only of letters that fold differently gives no pattern of its own.
  EXPECT_EQ(ksLocateArgs("p", "/db", "/h/u/", "éé").back(), "/h/u/");
}

TEST(Locate, PlocateOutput) {
  using namespace std::string_literals;
  // The s suffix makes strings that keep their inner NUL bytes; a plain literal would end at the
  // first one. The flag tells whether the output was cut off: only then is a last piece without
  // its NUL dropped, since it may be half a path.
  EXPECT_EQ(ksSplitLocateOutput("/a\0/b\0"s, false), (Lines{"/a", "/b"}));
  EXPECT_EQ(ksSplitLocateOutput("/a\0/b"s, false), (Lines{"/a", "/b"}));
  EXPECT_EQ(ksSplitLocateOutput("/a\0/b"s, true), (Lines{"/a"}));  // cut off inside a path
  EXPECT_EQ(ksSplitLocateOutput("\0\0/a\0"s, false), (Lines{"/a"}));
  // A file name may contain a newline, which is why the paths are separated by NUL.
  EXPECT_EQ(ksSplitLocateOutput("/with\nnewline\0"s, false), (Lines{"/with\nnewline"}));
}

TEST(Locate, PlocateIsUsedOnlyWithAReadableDatabase) {
  Sandbox sb;
  sb.write("bin/plocate", "#!/bin/sh\n");
  chmod(sb.path("bin/plocate").c_str(), 0755);
  const char* p = std::getenv("PATH");
  const std::string oldPath = p ? p : "/usr/bin:/bin";
  ksSetEnv("PATH", (sb.path("bin") + ":" + oldPath).c_str());
  EXPECT_FALSE(ksLocateProgram(sb.path("missing.db")));
  sb.write("plocate.db", "db");
  EXPECT_EQ(ksLocateProgram(sb.path("plocate.db")), sb.path("bin/plocate"));
  // A directory exists and may be readable, but it is not a database file.
  ksMakeDirs(sb.path("dir.db"));
  EXPECT_FALSE(ksLocateProgram(sb.path("dir.db")));
  if (geteuid() != 0) {  // root reads every file
    chmod(sb.path("plocate.db").c_str(), 0);
    EXPECT_FALSE(ksLocateProgram(sb.path("plocate.db")));
  }
  // PATH belongs to the whole process, so it is put back for the tests that run later.
  ksSetEnv("PATH", oldPath.c_str());
}

TEST(Locate, WalkIsBreadthFirstBoundedAndSkipsHiddenAndLinks) {
  Sandbox sb;
  const std::string h = sb.path("home");
  for (const char* f : {"top-report.txt", "docs/report.pdf", "docs/.hidden-report.txt",
                        ".secret/report.txt", "proj/node_modules/report.js", "Tool.app/report.txt",
                        "outside/report-out.txt", "a/b/c/d/deep-report.txt"}) {
    sb.write(std::string("home/") + f, "x");
  }
  // Following this link would list the home folder inside itself again and again.
  symlink(h.c_str(), (h + "/loop").c_str());  // a link back to the home folder
  // The link's own name matches and is found, but the folder behind it is not entered, so
  // report-elsewhere.txt must stay out. The target may be created after the link.
  symlink(sb.path("outside").c_str(), (h + "/report-link").c_str());
  sb.write("outside/report-elsewhere.txt", "x");

  WalkIndexP index = ksWalkHome(h);
  Lines found = ksSearchWalk(*index, {"report"});
  // The order of a walk within a folder depends on the file system, so the results are sorted
  // before they are compared.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found,
            (Lines{h + "/a/b/c/d/deep-report.txt", h + "/docs/report.pdf",
                   h + "/outside/report-out.txt", h + "/report-link", h + "/top-report.txt"}));
  EXPECT_FALSE(index->truncated);

  // Four levels: the file at the fifth is not reached.
  index = ksWalkHome(h, 4, kWalkEntries);
  found = ksSearchWalk(*index, {"report"});
  EXPECT_EQ(std::count(found.begin(), found.end(), h + "/a/b/c/d/deep-report.txt"), 0);
  EXPECT_TRUE(index->truncated);

  // Names nearer the home folder come first when the entry bound is reached.
  index = ksWalkHome(h, kWalkDepth, 7);
  EXPECT_TRUE(index->truncated);
  EXPECT_EQ(index->entries.size(), 7u);
  found = ksSearchWalk(*index, {"report"});
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (Lines{h + "/report-link", h + "/top-report.txt"}));
}
