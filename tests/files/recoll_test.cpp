// What the launcher knows of Recoll: its configuration, whether it is installed and indexed,
// the service's command line, and hits turned into rows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/config.h"
#include "core/files.h"
#include "harness/sandbox.h"
#include "launcher/files/recoll.h"

using Lines = std::vector<std::string>;
using nlohmann::json;

// The sample assigns topdirs in a comment, twice at top level and once under a section. The last
// top-level assignment has to win, so a parser that stops at the first match or ignores section
// headers fails here.
TEST(Recoll, ConfigurationValues) {
  const std::string conf =
      "# topdirs = /commented\n"
      "topdirs = ~/first\n"
      "skippedNames = a \\\n"
      "  b c\n"
      "topdirs = ~/Documents \\\n"
      "   \"/srv/shared files\"\n"
      "dbdir=/var/idx\n"
      "[~/Documents]\n"
      "topdirs = /inside/a/section\n";
  // A continued line loses its backslash and line break, but the spaces on both sides stay: one
  // before the backslash plus three of indentation give the four seen here.
  EXPECT_EQ(ksRecollConfValue(conf, "topdirs"), "~/Documents    \"/srv/shared files\"");
  EXPECT_EQ(ksRecollConfValue(conf, "skippedNames"), "a   b c");
  EXPECT_EQ(ksRecollConfValue(conf, "dbdir"), "/var/idx");
  EXPECT_EQ(ksRecollConfValue(conf, "missing"), std::nullopt);

  // The home folder is asked for at run time because this test does not set HOME itself.
  const std::string home = ksHome();
  // Quotes keep the space inside a path, a lone ~ becomes the home folder, and an empty quoted
  // item yields no entry.
  EXPECT_EQ(ksRecollList("~/Documents    \"/srv/shared files\" ~ \"\""),
            (Lines{home + "/Documents", "/srv/shared files", home}));
  // A list given as one text of paths joined by ":".
  EXPECT_EQ(ksColonList("~/Work:~/Notes"), (Lines{home + "/Work", home + "/Notes"}));
  // Empty pieces before, between and after the colons are dropped.
  EXPECT_EQ(ksColonList("::/a::"), (Lines{"/a"}));
  EXPECT_TRUE(ksColonList("").empty());
}

// Points HOME and RECOLL_CONFDIR into the sandbox. TearDown also clears the two switches the tests
// set themselves, and GoogleTest runs it after a failed assertion too, so they do not leak into
// the next test.
struct RecollState : ::testing::Test {
  Sandbox sb;
  void SetUp() override {
    ksSetEnv("HOME", sb.path("home").c_str());
    ksSetEnv("RECOLL_CONFDIR", sb.path("conf").c_str());
  }
  void TearDown() override {
    for (const char* v : {"HOME", "RECOLL_CONFDIR", "KS_DIGUP", "KS_DIGUP_roots"}) {
      ksSetEnv(v, nullptr);
    }
  }
};

// The steps build on each other: the setup is read afresh after each change, while the files
// written earlier stay in place.
TEST_F(RecollState, InstalledIndexedAndRoots) {
  sb.write("service", "#!/bin/sh\n");
  ksSetEnv("KS_DIGUP", sb.path("service").c_str());
  RecollSetup s = ksRecollSetup();
  EXPECT_FALSE(s.programs);  // not executable: not installed
  EXPECT_FALSE(s.installed);
  EXPECT_TRUE(s.service.empty());

  chmod(sb.path("service").c_str(), 0755);
  s = ksRecollSetup();
  EXPECT_TRUE(s.programs);
  EXPECT_FALSE(s.installed);  // no configuration folder yet
  EXPECT_EQ(s.confDir, sb.path("conf"));
  EXPECT_EQ(s.roots, (Lines{sb.path("home")}));  // no topdirs: the home folder

  // Writing the file also creates the configuration folder, which the sandbox does not make by
  // itself. home/docs is never created, so a root is listed whether or not it exists.
  sb.write("conf/recoll.conf", "topdirs = ~/docs /srv\n");
  s = ksRecollSetup();
  EXPECT_TRUE(s.installed);
  EXPECT_FALSE(s.indexed);
  // Roots alone are not enough: this turns true once an index exists below, and false again at the
  // end when the roots are gone.
  EXPECT_FALSE(s.hasFolders());
  EXPECT_EQ(s.roots, (Lines{sb.path("home/docs"), "/srv"}));
  EXPECT_EQ(ksServiceArgs(s), (Lines{sb.path("service"), "search-service", sb.path("home/docs"),
                                     "/srv", "--config", sb.path("conf")}));

  // The marker file is empty, so its presence is what counts. Without a dbdir setting the index is
  // looked for in xapiandb under the configuration folder.
  sb.write("conf/xapiandb/iamglass", "");
  EXPECT_TRUE(ksRecollSetup().hasFolders());

  // The index may live elsewhere.
  sb.write("conf/recoll.conf", "topdirs = ~/docs\ndbdir = ~/idx\n");
  // The marker in conf/xapiandb is still there, so dbdir replaces the default place instead of
  // adding to it.
  EXPECT_FALSE(ksRecollSetup().indexed);
  sb.write("home/idx/iamchert", "");
  EXPECT_TRUE(ksRecollSetup().indexed);
  // A relative dbdir is resolved against the configuration folder, here giving conf/rel.
  sb.write("conf/recoll.conf", "dbdir = rel\n");
  sb.write("conf/rel/iamglass", "");
  EXPECT_TRUE(ksRecollSetup().indexed);

  // The switch names the folders: one text of paths joined by ":", or none at all.
  ksSetEnv("KS_DIGUP_roots", "~/a:~/b");
  // The configuration has no topdirs at this point, so without the switch the home folder would be
  // the only root.
  EXPECT_EQ(ksRecollSetup().roots, (Lines{sb.path("home/a"), sb.path("home/b")}));
  ksSetEnv("KS_DIGUP_roots", "");
  EXPECT_TRUE(ksRecollSetup().roots.empty());
  EXPECT_FALSE(ksRecollSetup().hasFolders());
}

// With KS_DIGUP unset and a recollq on PATH, the service is a three-word command ending in "--run
// files".
TEST_F(RecollState, OwnServiceIsThisProgram) {
  sb.write("bin/recollq", "#!/bin/sh\n");
  chmod(sb.path("bin/recollq").c_str(), 0755);
  const char* p = std::getenv("PATH");
  const std::string oldPath = p ? p : "/usr/bin:/bin";
  ksSetEnv("PATH", (sb.path("bin") + ":" + oldPath).c_str());
  RecollSetup s = ksRecollSetup();
  // PATH goes back before the first assertion, because a failing ASSERT leaves the test at once
  // and TearDown does not restore it.
  ksSetEnv("PATH", oldPath.c_str());
  ASSERT_EQ(s.service.size(), 3u);
  EXPECT_EQ(s.service[1], "--run");
  EXPECT_EQ(s.service[2], "files");
  EXPECT_TRUE(s.programs);
}

// Times show hours only from 3600 seconds on: 3725 is 1 hour, 2 minutes and 5 seconds. Fractions
// are cut, not rounded (12.9 gives 12), and a range without an end repeats its start. A missing,
// non-numeric or huge position gives no text, except for "ocr", which needs none.
TEST(Recoll, LocationTexts) {
  const std::pair<const char*, Text> cases[] = {
      {R"({"segment":"page","loc":3})", "p. 3"},
      {R"({"segment":"page_image","loc":12.9})", "p. 12"},
      {R"({"segment":"audio","loc":3725})", "1:02:05"},
      {R"({"segment":"audio","loc":75})", "1:15"},
      {R"({"segment":"frame","loc":3600})", "1:00:00"},
      {R"({"segment":"frame","loc":59})", "0:59"},
      {R"({"segment":"chunk","loc":4})", "part 4"},
      {R"({"segment":"lines","loc":10})", "lines 10–10"},
      {R"({"segment":"lines","loc":10,"loc_end":24})", "lines 10–24"},
      {R"({"segment":"cells","loc":2,"loc_end":5})", "cells 2–5"},
      {R"({"segment":"ocr"})", "text in image"},
      {R"({"segment":"ocr","loc":4})", "text in image"},
      {R"({"segment":"page"})", std::nullopt},
      {R"({"segment":"page","loc":"3"})", std::nullopt},
      {R"({"segment":"slide","loc":3})", std::nullopt},
      {R"({"loc":3})", std::nullopt},
      {R"({"segment":"page","loc":1e300})", std::nullopt},
  };
  for (const auto& [hit, want] : cases) EXPECT_EQ(ksLocationText(json::parse(hit)), want) << hit;
}

TEST(Recoll, Excerpts) {
  EXPECT_EQ(ksCleanExcerpt("  first line\nthe «zeppelin» flies\n "),
            "first line the zeppelin flies");
  // Nothing but marks and white space counts as no excerpt, so a row can leave that part out.
  EXPECT_EQ(ksCleanExcerpt("«»\n \t"), std::nullopt);
  // Accented letters must survive the removal of the marks, which also take several bytes in
  // UTF-8.
  EXPECT_EQ(ksCleanExcerpt("Café «crème»"), "Café crème");
}

TEST(Recoll, HitsBecomeRows) {
  const std::string home = "/h/u";
  auto row = ksHitRow(json::parse(R"({"path":"/h/u/docs/report.pdf","kind":"pdf","segment":"page",
      "loc":2,"excerpt":"the «zeppelin»\nflies"})"),
                      home);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->kind, kFile);
  EXPECT_EQ(row->title, "report.pdf");
  EXPECT_EQ(row->sub, "~/docs  ·  p. 2  ·  “the zeppelin flies”");
  EXPECT_EQ(row->glyph, "PDF");
  ASSERT_TRUE(row->app);
  EXPECT_TRUE(row->app->file);
  EXPECT_EQ(row->app->path, "/h/u/docs/report.pdf");
  EXPECT_EQ(row->app->name, "report.pdf");

  // Without a location and with a blank excerpt, the folder stands alone with no trailing
  // separator.
  row = ksHitRow(json::parse(R"({"path":"/srv/a.py","kind":"notebook","excerpt":"  "})"), home);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->sub, "/srv");
  EXPECT_EQ(row->glyph, std::nullopt);  // the type label falls back to "File"

  row = ksHitRow(json::parse(R"({"path":"/h/u/a.txt","segment":"audio","loc":75,"kind":"audio"})"),
                 home);
  EXPECT_EQ(row->sub, "~  ·  1:15");
  EXPECT_EQ(row->glyph, "Audio");

  // These all parse as JSON, so it is ksHitRow that turns down a hit that is no object or has no
  // text path.
  for (const char* bad : {R"({"kind":"pdf"})", R"({"path":7})", R"("just text")", "[1]"}) {
    EXPECT_FALSE(ksHitRow(json::parse(bad), home)) << bad;
  }
  const std::pair<const char*, const char*> labels[] = {
      {"audio", "Audio"}, {"code", "Code"},   {"doc", "Document"},          {"image", "Image"},
      {"pdf", "PDF"},     {"video", "Video"}, {"screenshot", "Screenshot"},
  };
  for (auto [kind, label] : labels) EXPECT_EQ(ksKindLabel(kind), label);
}
