// `kestrun --run scripts …` run as a separate process, and the public script collection
// scanned whole and compared with what its files say.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "harness/sandbox.h"

namespace fs = std::filesystem;

namespace {

const char* kUsage =
    "usage: kestrun --run scripts list [--args] | query <text> | pb-get | pb-set <text> | "
    "pb-types\n";

void script(const Sandbox& sb, const std::string& rel, const std::string& text) {
  sb.write("config/kestrun/scripts/" + rel, text);
  chmod(sb.path("config/kestrun/scripts/" + rel).c_str(), 0755);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

TEST(ScriptsCli, ListInPathOrder) {
  Sandbox sb;
  script(sb, "b.sh",
         "#!/bin/sh\n# @raycast.title Bee\n# @raycast.packageName Pkg\n"
         "# @raycast.mode fullOutput\n# @raycast.argument1 {}\n");
  script(sb, "a/z.py", "#!/usr/bin/env python3\n# @raycast.mode inline\n");
  script(sb, "a/b.rb", "#!/usr/bin/env ruby\n");
  auto r = sb.run({"--run", "scripts", "list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "scripts.a/b.rb\tb\t\tcompact\n"
            "scripts.a/z.py\tz\t\tinline\n"
            "scripts.b.sh\tBee\tPkg\tfulloutput\n");
  EXPECT_TRUE(std::regex_match(r.err, std::regex("scan [0-9]+\\.[0-9]{2} ms\n"))) << r.err;
  auto withArgs = sb.run({"--run", "scripts", "list", "--args"});
  EXPECT_EQ(lines(withArgs.out).back(), "scripts.b.sh\tBee\tPkg\tfulloutput\t1");
  EXPECT_TRUE(sb.exists("data/scripts.plist"));

  // The setting names the folders.
  sb.write("other/x.sh", "#!/bin/sh\n");
  chmod(sb.path("other/x.sh").c_str(), 0755);
  sb.write("config/kestrun/config", "scripts.dir = " + sb.path("other") + "\n");
  EXPECT_EQ(sb.run({"--run", "scripts", "list"}).out, "scripts.x.sh\tx\t\tcompact\n");
}

TEST(ScriptsCli, QueryRowsAndIcons) {
  Sandbox sb;
  script(sb, "greet.sh",
         "#!/bin/sh\n# @raycast.title Greet\n# @raycast.argument1 {\"type\":\"text\"}\n");
  script(sb, "glyph.sh", "#!/bin/sh\n# @raycast.title Green\n# @raycast.icon 🟢\n");
  script(sb, "inline.sh",
         "#!/bin/sh\n# @raycast.title Weather\n# @raycast.mode inline\n"
         "# @raycast.refreshTime 1m\necho sunny\n");
  auto r = sb.run({"--run", "scripts", "query", "gre"});
  EXPECT_EQ(r.status, 0);
  std::set<std::string> got;
  for (auto& l : lines(r.out)) got.insert(l);
  EXPECT_EQ(got, (std::set<std::string>{"scripts.greet.sh\tGreet", "scripts.glyph.sh\tGreen"}));
  EXPECT_TRUE(std::regex_match(r.err, std::regex("query [0-9]+\\.[0-9]{2} ms, 2 rows, 0 icons\n")))
      << r.err;
  // Title, space and value: the one-step row alone.
  EXPECT_EQ(sb.run({"--run", "scripts", "query", "GREET  Ann "}).out, "scripts.greet.sh\tGreet\n");
  // A command line shows what an inline script printed last but starts no refresh.
  sb.env["KS_SCRIPTS_LOG"] = sb.path("scripts.log");
  EXPECT_EQ(sb.run({"--run", "scripts", "query", "weather"}).out, "scripts.inline.sh\tWeather\n");
  EXPECT_NE(sb.read("scripts.log").find("query "), std::string::npos);
  EXPECT_EQ(sb.read("scripts.log").find("inline "), std::string::npos);
}

TEST(ScriptsCli, UsageErrors) {
  Sandbox sb;
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"query"}, {"bogus"}, {"list", "extra"}, {"pb-set"}}) {
    std::vector<std::string> argv{"--run", "scripts"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = sb.run(argv);
    EXPECT_EQ(r.status, 2) << args.size();
    EXPECT_EQ(r.err, kUsage);
    EXPECT_EQ(r.out, "");
  }
}

TEST(ScriptsCli, PasteboardCommands) {
  Sandbox sb;
  EXPECT_EQ(sb.run({"--run", "scripts", "pb-get"}).out, "");
  auto set = sb.run({"--run", "scripts", "pb-set", "two\nlines"});
  EXPECT_EQ(set.status, 0);
  auto get = sb.run({"--run", "scripts", "pb-get"});
  EXPECT_EQ(get.status, 0);
  EXPECT_EQ(get.out, "two\nlines");
  EXPECT_EQ(sb.run({"--run", "scripts", "pb-types"}).out, "public.utf8-plain-text\n");
  // Without KS_PASTEBOARD the commands use the general pasteboard, which the named one is not.
  Sandbox general;
  general.env.erase("KS_PASTEBOARD");
  general.run({"--run", "scripts", "pb-set", "on the general one"});
  EXPECT_EQ(general.run({"--run", "scripts", "pb-get"}).out, "on the general one");
  general.env["KS_PASTEBOARD"] = "named";
  EXPECT_EQ(general.run({"--run", "scripts", "pb-get"}).out, "");
}

// ---- the public collection ----

std::string utf8(const std::string& bytes) {
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
  gchar* s = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", "ISO-8859-1",
                       nullptr, nullptr, nullptr);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// What a script says about itself, read as plainly as possible: comment lines of its first
// 8 KiB holding "@raycast." (or "@kestrun.") right after the comment mark; the first of each key.
std::map<std::string, std::string> ownMetadata(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string head(8192, '\0');
  in.read(head.data(), 8192);
  head.resize(static_cast<size_t>(in.gcount()));
  if (head.size() == 8192) {
    // Keep a character cut at the limit out of the way of the encoding check.
    while (!head.empty() && (static_cast<unsigned char>(head.back()) & 0x80)) head.pop_back();
  }
  static const std::regex line(
      R"(^[ \t]*(#|//|--)[ \t]{0,3}@(raycast|kestrun)\.([^ \t]+)[ \t]*(.*?)[ \t]*\r?$)");
  std::map<std::string, std::string> meta;
  std::istringstream text(utf8(head));
  std::string l;
  while (std::getline(text, l)) {
    std::smatch m;
    if (std::regex_match(l, m, line)) meta.emplace(m[3], m[4]);
  }
  return meta;
}

TEST(Collection, EveryScriptListedAsItsMetadataSays) {
  fs::path src = fs::path(KS_CORPUS) / "script-commands" / "commands";
  if (!fs::is_directory(src)) GTEST_SKIP() << "the script-commands collection is not at " << src;
  Sandbox sb;
  fs::path root = sb.path("collection");
  fs::copy(src, root, fs::copy_options::recursive);
  // Every folder of the copy down to two levels is a scripts folder, so that every script is
  // found once (the scan goes one folder deep from each); the first folder to reach a file wins.
  std::vector<fs::path> folders{root};
  for (const auto& a : fs::directory_iterator(root)) {
    if (!a.is_directory()) continue;
    folders.push_back(a.path());
    for (const auto& b : fs::directory_iterator(a.path())) {
      if (b.is_directory()) folders.push_back(b.path());
    }
  }
  std::string dirs;
  for (const auto& f : folders) dirs += (dirs.empty() ? "" : ":") + f.string();
  sb.write("config/kestrun/config", "scripts.dir = " + dirs + "\n");

  std::map<std::string, std::string> expected;  // path → line
  auto consider = [&](const fs::path& file, const std::string& rel) {
    if (expected.count(file.string())) return;
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & 0111)) return;
    auto meta = ownMetadata(file);
    std::string title = meta["title"].empty() ? file.stem().string() : meta["title"];
    std::string mode = meta["mode"];
    std::transform(mode.begin(), mode.end(), mode.begin(), ::tolower);
    if (mode != "silent" && mode != "fulloutput" && mode != "inline") mode = "compact";
    int args = 0;
    while (args < 3 && !meta["argument" + std::to_string(args + 1)].empty()) ++args;
    expected[file.string()] = "scripts." + rel + "\t" + title + "\t" + meta["packageName"] + "\t" +
                              mode + "\t" + std::to_string(args);
  };
  for (const auto& f : folders) {
    for (const auto& e : fs::directory_iterator(f)) {
      std::string name = e.path().filename().string();
      if (name[0] == '.') continue;
      if (e.is_directory()) {
        for (const auto& g : fs::directory_iterator(e.path())) {
          std::string n = g.path().filename().string();
          if (n[0] != '.') consider(g.path(), name + "/" + n);
        }
      } else {
        consider(e.path(), name);
      }
    }
  }
  std::vector<std::string> want;
  for (auto& [path, line] : expected) want.push_back(line);

  auto cold = sb.run({"--run", "scripts", "list", "--args"}, "", 120);
  ASSERT_EQ(cold.status, 0) << cold.err;
  auto got = lines(cold.out);
  EXPECT_GT(got.size(), 800u);  // the whole collection, not an empty folder
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]);
  // With the cache file the listing is the same.
  auto warm = sb.run({"--run", "scripts", "list", "--args"}, "", 120);
  EXPECT_EQ(warm.out, cold.out);
  std::cout << "collection: " << got.size() << " scripts; cold " << cold.err << "; warm "
            << warm.err;
  // A query over all of it, icons included, finishes too.
  auto q = sb.run({"--run", "scripts", "query", "spotify"}, "", 120);
  EXPECT_EQ(q.status, 0);
  EXPECT_FALSE(q.out.empty());
}

}  // namespace
