// The catalog of installed extension commands, the module's rows and its command line.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/config.h"
#include "core/files.h"
#include "extensions/env.h"

#ifndef KS_CORPUS
// Checks how installed extension commands are listed, first in this process and then through the
// program's command line. The in-process tests hand manifest text to extPackageRows, or write
// package.json files into a sandbox and read them back through extCatalog and extQuery; since the
// catalog is cached, they expire it after each change on disk. The command-line tests run the
// program as a child and compare status and output, the last one against a second reader of the
// same rules. With this empty default the corpus path becomes "/raycast-manifests", and that test
// is skipped if no such folder exists.
#define KS_CORPUS ""
#endif

namespace {

// Keeps the order of the rows, so comparing the result checks sorting as well as content.
std::vector<std::string> cids(const std::vector<ExtRow>& rows) {
  std::vector<std::string> out;
  for (const ExtRow& r : rows) out.push_back(r.cid);
  return out;
}

TEST(ExtCatalog, PackageRowsFollowTheListingRules) {
  const std::string pkg = R"({
    "name": "demo", "title": "Demo Tools", "icon": "logo.png",
    "commands": [
      {"name": "a", "title": "Alpha", "mode": "view", "keywords": ["first", 3, "one"]},
      {"name": "b", "title": "Beta", "mode": "menu-bar", "icon": "b.png"},
      {"name": "c", "title": "Gamma", "mode": "background"},
      {"name": "d", "title": "", "mode": "view"},
      {"name": ".e", "title": "Hidden", "mode": "view"},
      {"name": "f", "title": "Win only", "mode": "view", "platforms": ["Windows"]},
      {"name": "g", "title": "Mac", "mode": "no-view", "platforms": ["macOS", "Windows"],
       "preferences": [{"name": "x"}]},
      {"name": "h", "title": "Off", "mode": "no-view", "disabledByDefault": true},
      "junk"
    ]})";
  auto rows = extPackageRows("folder", "/x/folder", pkg);
  // Five entries drop out: "c" for its mode, "d" for its empty title, ".e" for its leading dot,
  // "f" for its platform, and "junk" because it is not an object.
  EXPECT_EQ(cids(rows), (std::vector<std::string>{"extensions.folder/a", "extensions.folder/b",
                                                  "extensions.folder/g", "extensions.folder/h"}));
  // Search words are the package title, the package name, then the command's keywords; the number
  // 3 is not a string and is left out.
  EXPECT_EQ(rows[0].keywords, "Demo Tools demo first one");
  EXPECT_EQ(rows[0].package, "Demo Tools");
  // A command without an icon keeps the field empty; the package's icon travels separately in
  // extensionIcon.
  EXPECT_EQ(rows[0].icon, "");
  EXPECT_EQ(rows[1].icon, "b.png");
  EXPECT_EQ(rows[1].extensionIcon, "logo.png");
  EXPECT_EQ(rows[0].preferences, 0);
  EXPECT_EQ(rows[2].preferences, 1);
  // extPackageRows still returns a command that is off by default and only marks it; leaving it
  // out is up to the catalog, which knows the setting.
  EXPECT_TRUE(rows[3].disabled);
  EXPECT_EQ(rows[0].dir, "/x/folder");

  struct Case {
    const char* json;
    size_t count;
  } cases[] = {
      {R"({"name": "p", "platforms": ["Windows"], "commands": [{"name":"a","title":"A","mode":"view"}]})",
       0},
      {R"({"name": "p", "platforms": ["macOS"], "commands": [{"name":"a","title":"A","mode":"view"}]})",
       1},
      {R"({"name": "p", "platforms": "macOS", "commands": [{"name":"a","title":"A","mode":"view"}]})",
       0},
      {R"({"name": "p q", "commands": [{"name":"a","title":"A","mode":"view"}]})", 0},
      {R"({"commands": [{"name":"a","title":"A","mode":"view"}]})", 0},
      {R"([1, 2])", 0},
      {R"({"name": "p", "commands": [{"name":"a","title":"A","mode":"view"}], )", 0},
  };
  // A package yields no rows if its platforms value is not an array naming macOS, its name is
  // missing or invalid, or its text is not a complete JSON object.
  for (const Case& c : cases)
    EXPECT_EQ(extPackageRows("f", "/f", c.json).size(), c.count) << c.json;
  auto titled = extPackageRows(
      "f", "/f", R"({"name":"p","commands":[{"name":"a","title":"A","mode":"view"}]})");
  ASSERT_EQ(titled.size(), 1u);
  EXPECT_EQ(titled[0].package, "p") << "the name stands in for a missing title";
}

TEST(ExtCatalog, ValidNames) {
  for (const char* ok : {"a", "my-ext_1.2", "A.b"}) EXPECT_TRUE(extValidName(ok)) << ok;
  // Names may hold ASCII letters, digits, dot, underscore and hyphen. A slash must be refused
  // because ids join folder and command with one.
  for (const char* bad : {"", ".hidden", "a b", "ä", "a/b", "a+b"})
    EXPECT_FALSE(extValidName(bad)) << bad;
}

// Needs a live ExtEnv, whose constructor points this process at the sandbox's folders.
void package(const ExtEnv& env, const std::string& folder, const std::string& text) {
  env.sb.write("config/kestrun/extensions/" + folder + "/package.json", text);
}

TEST(ExtCatalog, ScanEnableListCacheAndSameNames) {
  ExtEnv env;
  package(env, "two", R"({"name":"same","commands":[{"name":"x","title":"X","mode":"view"}]})");
  package(env, "one", R"({"name":"same","commands":[{"name":"x","title":"X one","mode":"view"},
    {"name":"off","title":"Off","mode":"no-view","disabledByDefault":true},
    {"name":"off2","title":"Off 2","mode":"no-view","disabledByDefault":true}]})");
  package(env, "bad name", R"({"name":"ok","commands":[{"name":"x","title":"X","mode":"view"}]})");
  // A folder without a package.json adds no rows and does not stop the scan.
  env.sb.write("config/kestrun/extensions/empty/readme", "no package.json");
  // Spaces around an entry, the empty entry after the last comma and an unknown command are all
  // tolerated; only "off2" is switched on, so "off" stays hidden.
  gSettings["extensions.enable"] = " one/off2 ,nothing/x,";
  auto rows = extCatalog();
  // Both packages are called "same", but ids use the folder name and so stay distinct. Rows come
  // sorted by folder, although "two" was written first. "bad name" is left out for the space in
  // its folder name, despite a valid name in its manifest.
  EXPECT_EQ(cids(rows), (std::vector<std::string>{"extensions.one/x", "extensions.one/off2",
                                                  "extensions.two/x"}));
  // Expiring the catalog (as a finished session does) rescans at once.
  package(env, "three", R"({"name":"t","commands":[{"name":"y","title":"Y","mode":"view"}]})");
  extCatalogExpire();
  EXPECT_EQ(extCatalog().size(), 4u);
  // A changed package.json (size and date) is read again; an unchanged one is not.
  package(env, "two",
          R"({"name":"same","commands":[{"name":"x","title":"Renamed X","mode":"view"}]})");
  // The new title is eight bytes longer, so the file's size differs even if both writes carry the
  // same time.
  extCatalogExpire();
  auto again = extCatalog();
  auto it = std::find_if(again.begin(), again.end(),
                         [](const ExtRow& r) { return r.cid == "extensions.two/x"; });
  ASSERT_NE(it, again.end());
  EXPECT_EQ(it->title, "Renamed X");
  ksRun({"rm", "-rf", env.sb.path("config/kestrun/extensions/three")});
  extCatalogExpire();
  // The deleted folder's row goes away too, taking the count from four back to three.
  EXPECT_EQ(extCatalog().size(), 3u);
  // ExtEnv resets the catalog when it is destroyed but does not touch gSettings, so the entry
  // would reach later tests.
  gSettings.erase("extensions.enable");
}

TEST(ExtCatalog, QueryRowsForStoreAndCommands) {
  ExtEnv env;
  package(env, "px", R"({"name":"px","title":"Pixels","preferences":[{"name":"p"}],
    "commands":[{"name":"index","title":"Convert PX","mode":"view","keywords":["viewport"]}]})");
  std::vector<CmdP> out;
  extQuery("store", "store", out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->cid.value_or(""), "extensions.store");
  EXPECT_EQ(out[0]->title, "Raycast Extension Store");
  EXPECT_EQ(out[0]->sub.value_or(""), "Search and install extensions");
  out.clear();
  // The word appears only in the command's keywords, not in its title or package.
  extQuery("viewport", "viewport", out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->cid.value_or(""), "extensions.px/index");
  EXPECT_EQ(out[0]->sub.value_or(""), "Pixels");
  EXPECT_EQ(out[0]->type.value_or(""), "Extension");
  // The one preference belongs to the package and not to the command, and is enough for the row to
  // offer this verb.
  EXPECT_EQ(out[0]->altVerb.value_or(""), "Preferences");
  EXPECT_GT(out[0]->score, 0);
  out.clear();
  extQuery("zzzz", "zzzz", out);
  EXPECT_TRUE(out.empty());
}

// ---- the command line ----

TEST(ExtCli, UsageErrorsExitTwo) {
  Sandbox sb;
  const std::string usage =
      "usage: kestrun --run extensions list | install <owner/name or Store URL>\n";
  // Covers a missing subcommand, a missing argument, a surplus one for each subcommand, and an
  // unknown subcommand. The first element spells out its type because the element type of the list
  // cannot be deduced from bare braces.
  for (std::vector<std::string> args : {std::vector<std::string>{"--run", "extensions"},
                                        {"--run", "extensions", "install"},
                                        {"--run", "extensions", "install", "a/b", "c/d"},
                                        {"--run", "extensions", "list", "x"},
                                        {"--run", "extensions", "frob"}}) {
    RunResult r = sb.run(args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(r.err, usage) << args.back();
    EXPECT_EQ(r.out, "");
  }
}

TEST(ExtCli, InstallWithoutAHostReportsTheSystemError) {
  Sandbox sb;
  // Nothing creates this path, so the install stops before any host code can run.
  sb.env["KS_EXT_HOST"] = sb.path("no-host-here");
  RunResult r = sb.run({"--run", "extensions", "install", "owner/name"});
  EXPECT_NE(r.status, 0) << "sh cannot open the missing runtime.sh";
  EXPECT_NE(r.err.find("runtime.sh"), std::string::npos) << r.err;
}

// An independent reading of the listing rules, for the manifests of the corpus.
std::vector<std::string> expectedListing(const std::string& root,
                                         const std::set<std::string>& enabled) {
  // Rereads the manifests without calling the extension code, so a mistake there is not repeated
  // in the expected list. A change to the listing rules has to be made here as well.
  std::vector<std::string> folders;
  DIR* d = opendir(root.c_str());
  // If the folder cannot be opened, the loop ends at once and the result is empty.
  while (dirent* e = d ? readdir(d) : nullptr) {
    std::string n = e->d_name;
    // The leading-dot rule also removes the "." and ".." entries.
    bool valid =
        !n.empty() && n[0] != '.' &&
        n.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") ==
            std::string::npos;
    if (valid) folders.push_back(n);
  }
  if (d) closedir(d);
  // readdir promises no order, while the result is compared line by line with output sorted by
  // folder.
  std::sort(folders.begin(), folders.end());
  std::vector<std::string> lines;
  auto name = [](const json& v) {
    if (!v.is_string()) return false;
    std::string s = v;
    return !s.empty() && s[0] != '.' &&
           s.find_first_not_of(
               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") ==
               std::string::npos;
  };
  auto mac = [](const json& o) {
    // No "platforms" key means every platform; a bare string "macOS" is refused, since only an
    // array counts.
    if (!o.contains("platforms")) return true;
    const json& p = o["platforms"];
    return p.is_array() && std::find(p.begin(), p.end(), json("macOS")) != p.end();
  };
  for (const std::string& f : folders) {
    std::ifstream in(root + "/" + f + "/package.json");
    if (!in) continue;
    std::stringstream ss;
    ss << in.rdbuf();
    // Passing false turns off exceptions: bad JSON gives a discarded value, which fails the
    // is_object check below.
    json pkg = json::parse(ss.str(), nullptr, false);
    // is_object must come first because value() throws on anything else. A missing name becomes
    // null, which the lambda rejects.
    if (!pkg.is_object() || !name(pkg.value("name", json())) || !mac(pkg)) continue;
    for (const json& c : pkg.value("commands", json::array())) {
      if (!c.is_object() || !name(c.value("name", json())) || !mac(c)) continue;
      // The value() test has to run before c["title"], since indexing a const object with a
      // missing key is undefined.
      if (!c.value("title", json()).is_string() || c["title"].get<std::string>().empty()) continue;
      std::string mode = c.value("mode", json()).is_string() ? c["mode"].get<std::string>() : "";
      // A missing or non-string mode was turned into an empty string above and is dropped here.
      if (mode != "view" && mode != "no-view" && mode != "menu-bar") continue;
      std::string cname = c["name"];
      // The key uses the folder name and not the package name, as in "audio-device/favourite".
      if (c.value("disabledByDefault", false) == true && !enabled.count(f + "/" + cname)) continue;
      lines.push_back("extensions." + f + "/" + cname + "\t" + c["title"].get<std::string>());
    }
  }
  return lines;
}

TEST(ExtCli, ListOfTheManifestCorpusAgreesWithAnIndependentReader) {
  const std::string corpus = std::string(KS_CORPUS) + "/raycast-manifests";
  struct stat st;
  if (stat(corpus.c_str(), &st) != 0) GTEST_SKIP() << "corpus folder missing: " << corpus;
  Sandbox sb;
  // symlink does not create parent folders, so the config folder has to exist first.
  ksMakeDirs(sb.path("config/kestrun"));
  // Linking lets the program read the corpus in place, without a copy in the sandbox.
  ASSERT_EQ(symlink(corpus.c_str(), sb.path("config/kestrun/extensions").c_str()), 0);
  sb.write("config/kestrun/config",
           "extensions.enable = audio-device/favourite , "
           "toggle-desktop-visibility/show-desktop-icons\n");
  RunResult r = sb.run({"--run", "extensions", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> got;
  std::stringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  auto want = expectedListing(
      corpus, {"audio-device/favourite", "toggle-desktop-visibility/show-desktop-icons"});
  // Without a lower bound, an empty corpus would let two empty lists agree and the test would pass
  // for nothing.
  EXPECT_GT(want.size(), 100u);
  // Compares order as well as content, so a wrong sort fails too.
  EXPECT_EQ(got, want);
  // The disabled-by-default command is listed only when enabled.
  EXPECT_NE(std::find(got.begin(), got.end(),
                      "extensions.toggle-desktop-visibility/show-desktop-icons\tShow Icons"),
            got.end());
  // Each run is a new process that reads the config afresh, so emptying the file is enough to
  // withdraw the setting.
  sb.write("config/kestrun/config", "");
  RunResult plain = sb.run({"--run", "extensions", "list"});
  EXPECT_EQ(plain.out.find("toggle-desktop-visibility/show-desktop-icons"), std::string::npos);
}

}  // namespace
