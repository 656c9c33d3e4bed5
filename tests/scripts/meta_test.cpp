// Metadata lines, the values derived from them, the one-level scan and the metadata cache.
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "env.h"

namespace {

// Checks how script files become metadata, from single comment lines up to scanned folders and the
// cache on disk. The pure parts run on text or on scripts built in memory, while tests that need
// files, settings or a clock create a ScriptsEnv, which starts from an empty sandbox and resets
// the module. In the scan tests data flows from files through scanScripts into a shared table,
// which findScript and scriptsTable then read, so a lookup sees nothing new until a scan has run.
// A scan also rewrites data/scripts.plist, and the last tests check that format against libplist.
struct MetaCase {
  const char* name;
  std::string text;
  std::vector<std::pair<std::string, std::string>> expect;  // key, value ("<none>": missing)
};

// The marker's index counts from the comment sign, not from the start of the line: in "#
// @raycast" the sign is 0 and the @ is 4. The indented case passes for that reason, although its @
// is the seventh character of the line. A raycast marker anywhere in the line takes precedence, so
// one standing too far right makes the whole line void even if a kestrun marker is well placed.
TEST(Metadata, MarkerRules) {
  const MetaCase cases[] = {
      {"both prefixes",
       "# @raycast.title Hello\n// @kestrun.mode silent\n-- @raycast.icon 🤖\n",
       {{"title", "Hello"}, {"mode", "silent"}, {"icon", "🤖"}}},
      {"first occurrence wins", "# @raycast.title A\n# @raycast.title B\n", {{"title", "A"}}},
      {"marker at index 4", "#   @raycast.title Four\n", {{"title", "Four"}}},
      {"marker at index 5 is ignored", "#    @raycast.title Five\n", {{"title", "<none>"}}},
      {"indented comment lines count", "   \t# @raycast.title Indented\n", {{"title", "Indented"}}},
      {"other comment styles do not",
       "; @raycast.title X\n/* @raycast.title Y\n",
       {{"title", "<none>"}}},
      {"a title with no value is empty", "# @raycast.title\n", {{"title", ""}}},
      {"value trimmed, inner blanks kept",
       "# @raycast.title \t Two  Words \t\n",
       {{"title", "Two  Words"}}},
      {"a late raycast marker hides an early kestrun one",
       "# @kestrun.title K @raycast.title R\n",
       {{"title", "<none>"}}},
      {"both markers: the raycast one is used",
       "#@raycast.title R @kestrun.title K\n",
       {{"title", "R @kestrun.title K"}}},
      {"empty key ignored", "# @raycast. value\n# @raycast.title T\n", {{"title", "T"}}},
      {"unknown keys kept",
       "# @raycast.schemaVersion 1\n# @raycast.author Ann\n",
       {{"schemaVersion", "1"}, {"author", "Ann"}}},
      {"CRLF line ends",
       "# @raycast.title Windows\r\n# @raycast.icon ⬆️\r\n",
       {{"title", "Windows"}, {"icon", "⬆️"}}},
      {"an inner carriage return is kept", "# @raycast.title a\rb\n", {{"title", "a\rb"}}},
      {"kestrun marker alone", "// @kestrun.packageName Tools\n", {{"packageName", "Tools"}}},
  };
  for (const MetaCase& c : cases) {
    ScriptMeta m = parseScriptMeta(c.text, false);
    for (const auto& [k, v] : c.expect) {
      auto it = m.find(k);
      EXPECT_EQ(it == m.end() ? "<none>" : it->second, v) << c.name << " (" << k << ")";
    }
  }
}

// Both sides of the limit are tested through readScriptMeta on real files, since that is where the
// head is cut; parseScriptMeta alone takes whatever text it is given.
TEST(Metadata, EncodingsAndTheHeadLimit) {
  // ISO Latin 1 when the bytes are not UTF-8.
  EXPECT_EQ(parseScriptMeta("# @raycast.title Caf\xE9\n", false).at("title"), "Café");
  // Only the first 8192 bytes are read: a key past them is not seen.
  std::string padding = "# " + std::string(8200, 'x') + "\n";
  ScriptsEnv env;
  // The first line takes 10 bytes and the padding 8203, so the title line starts at offset 8213,
  // beyond the 8192 that are read.
  std::string p = env.script("late.sh", "#!/bin/sh\n" + padding + "# @raycast.title Late\n");
  EXPECT_EQ(readScriptMeta(p).count("title"), 0u);
  // A UTF-8 character cut by the limit does not turn the whole head into Latin 1.
  std::string head = "#!/bin/sh\n# @raycast.title Café ☕\n";
  // Fills the head to exactly 8191 bytes: the text so far, 2 for "# ", and 8192 - size - 2 - 1
  // more. The three bytes of the next character then fall on offsets 8191 to 8193, one inside the
  // limit and two outside.
  head += "# " + std::string(8192 - head.size() - 3, 'y');
  head += "\xE2\x98\x95 more text after the limit\n";  // the ☕ straddles byte 8192
  std::string cut = env.script("cut.sh", head);
  // The é in the title shows the decoding: read as Latin 1, its two bytes would come out as two
  // characters.
  EXPECT_EQ(readScriptMeta(cut).at("title"), "Café ☕");
  // Unreadable or empty files give no metadata.
  EXPECT_TRUE(readScriptMeta(env.script("empty.sh", "")).empty());
  EXPECT_TRUE(readScriptMeta(env.dir() + "/missing.sh").empty());
}

// Builds a script without a file or a scan. The path matters to the callers, because the fallback
// title and relative icon paths come from it; rel stays the same whatever path is passed.
ScriptP scriptWith(const ScriptMeta& meta, const std::string& path = "/s/folder/tool.sh") {
  auto s = std::make_shared<Script>();
  s->path = path;
  s->rel = "folder/tool.sh";
  s->meta = std::make_shared<ScriptMeta>(meta);
  return s;
}

TEST(Metadata, DerivedValues) {
  EXPECT_EQ(scriptTitle(*scriptWith({{"title", "Named"}})), "Named");
  // An empty title counts as missing, so the file name is used. Only its last extension is
  // dropped, which leaves "a.template" of "a.template.sh".
  EXPECT_EQ(scriptTitle(*scriptWith({{"title", ""}})), "tool");
  EXPECT_EQ(scriptTitle(*scriptWith({}, "/s/a.template.sh")), "a.template");
  EXPECT_EQ(scriptTitle(*scriptWith({}, "/s/noext")), "noext");

  // Case is ignored, and an unknown or empty mode falls back to compact, as a missing key does.
  struct {
    const char* written;
    const char* mode;
  } modes[] = {{"fullOutput", "fulloutput"}, {"SILENT", "silent"}, {"inline", "inline"},
               {"compact", "compact"},       {"loud", "compact"},  {"", "compact"}};
  for (auto& m : modes) EXPECT_EQ(scriptMode(*scriptWith({{"mode", m.written}})), m.mode);
  EXPECT_EQ(scriptMode(*scriptWith({})), "compact");

  // An icon that is one visible character is the glyph itself, however many code points it has.
  // Anything else shows "$", and becomes an image path unless it is empty or a web address.
  struct {
    const char* icon;
    const char* glyph;
    bool image;
  } icons[] = {{"🤖", "🤖", false},
               {"👩‍💻", "👩‍💻", false},  // one emoji, several code points
               {"🇫🇷", "🇫🇷", false},
               {"é", "é", false},
               {"$", "$", false},
               {"ab", "$", true},  // two letters: an image path
               {"https://x.io/i.png", "$", false},
               {"", "$", false}};
  for (auto& i : icons) {
    auto s = scriptWith({{"icon", i.icon}});
    EXPECT_EQ(scriptGlyph(*s), i.glyph) << i.icon;
    EXPECT_EQ(scriptIconPath(*s).has_value(), i.image) << i.icon;
  }
  // A relative icon path starts at the folder of the script, not at the scripts folder or the
  // working directory.
  EXPECT_EQ(*scriptIconPath(*scriptWith({{"icon", "images/x.png"}})), "/s/folder/images/x.png");
  EXPECT_EQ(*scriptIconPath(*scriptWith({{"icon", "/abs/x.png"}})), "/abs/x.png");
  // The fixture must exist before the next check, as it points the process at the sandbox whose
  // home folder ~ should resolve to.
  ScriptsEnv env;
  EXPECT_EQ(*scriptIconPath(*scriptWith({{"icon", "~/x.png"}})), env.sb.path("home") + "/x.png");

  struct {
    const char* value;
    bool confirm;
  } confirms[] = {{"true", true}, {"YES", true}, {"True", true}, {"1", false}, {"no", false}};
  for (auto& c : confirms) {
    EXPECT_EQ(scriptNeedsConfirmation(*scriptWith({{"needsConfirmation", c.value}})), c.confirm);
  }

  // Blanks around the value and the case of the unit are ignored, and fractions work: 1.5 times 60
  // gives 90. "5", "0" and "often" all give 10, whereas an empty value or a missing key gives 0.
  struct {
    const char* value;
    double secs;
  } times[] = {{"1m", 60},    {"30s", 30},   {"5", 10},    {"0", 10}, {"2h", 7200},
               {"1d", 86400}, {" 90S ", 90}, {"1.5m", 90}, {"", 0},   {"often", 10}};
  for (auto& t : times) {
    EXPECT_EQ(refreshInterval(*scriptWith({{"refreshTime", t.value}})), t.secs) << t.value;
  }
  EXPECT_EQ(refreshInterval(*scriptWith({})), 0);
}

TEST(Metadata, ArgumentsStopAtTheFirstGapAndAreParsedOnce) {
  auto s = scriptWith({{"argument1", R"({"type":"text","placeholder":"a"})"},
                       {"argument2", ""},
                       {"argument3", R"({"type":"text"})"}});
  // The empty argument2 ends the list, so argument3 is never reached.
  ASSERT_EQ(scriptArgs(*s).size(), 1u);
  EXPECT_EQ(scriptArgs(*s)[0]["placeholder"], "a");
  auto bad = scriptWith({{"argument1", "{not json"},
                         {"argument2", "[1, 2]"},
                         {"argument3", R"({"placeholder": 7})"}});
  const auto& args = scriptArgs(*bad);
  // A value that is broken JSON or not an object keeps its place as an empty object. Dropping it
  // would shift the later arguments to other positions.
  ASSERT_EQ(args.size(), 3u);
  EXPECT_TRUE(args[0].is_object() && args[0].empty());
  EXPECT_TRUE(args[1].is_object() && args[1].empty());
  EXPECT_EQ(argText(args[2], "placeholder"), "7");
  // Equal addresses prove that the second call returns the stored list, which also keeps the
  // reference taken above valid.
  EXPECT_EQ(&scriptArgs(*bad), &scriptArgs(*bad));  // kept, not parsed again
}

// Sorted because a folder listing has no fixed order; duplicates stay in, so an entry found twice
// would show up.
std::vector<std::string> rels() {
  std::vector<std::string> out;
  for (const ScriptP& s : scriptsTable()) out.push_back(s->rel);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Scan, ExecutableFilesOneFolderDeep) {
  ScriptsEnv env;
  env.sh("top.sh", {"title Top"}, "true");
  env.script("plain.txt", "# @raycast.title Plain\n", 0644);
  // Mode 0610 gives the execute bit to the group alone, which is enough for the scan even though
  // the owner lacks it.
  env.script("group-only.sh", "#!/bin/sh\n", 0610);
  env.script(".hidden.sh", "#!/bin/sh\n");
  env.sh("sub/one.sh", {}, "true");
  env.sh("sub/deeper/two.sh", {}, "true");
  env.sh(".dotdir/three.sh", {}, "true");
  symlink((env.dir() + "/top.sh").c_str(), (env.dir() + "/link.sh").c_str());
  // A linked folder is entered like a real one, so the same file is listed under both names. The
  // link to nowhere is left out.
  symlink((env.dir() + "/sub").c_str(), (env.dir() + "/linked-dir").c_str());
  symlink((env.dir() + "/nowhere").c_str(), (env.dir() + "/dangling.sh").c_str());
  // Called only for the fresh scan it makes; the returned script is not needed.
  env.find("top.sh");
  EXPECT_EQ(rels(), (std::vector<std::string>{"group-only.sh", "link.sh", "linked-dir/one.sh",
                                              "sub/one.sh", "top.sh"}));
  // The path stays that of the link, while the metadata comes from the file it points to.
  EXPECT_EQ(findScript("link.sh")->path, env.dir() + "/link.sh");
  EXPECT_EQ(metaValue(*findScript("link.sh"), "title"), "Top");
}

TEST(Scan, FoldersFromTheSettingInOrder) {
  ScriptsEnv env;
  env.sb.write("a/same.sh", "#!/bin/sh\n# @raycast.title From A\n");
  env.sb.write("b/same.sh", "#!/bin/sh\n# @raycast.title From B\n");
  chmod(env.sb.path("a/same.sh").c_str(), 0755);
  chmod(env.sb.path("b/same.sh").c_str(), 0755);
  // Covers blanks around a folder, a blank entry, a leading ~ and a trailing slash. The blank
  // entry is dropped, but a folder that doesn't exist stays in the list, and ".." is left as
  // written.
  gSettings["scripts.dir"] = " ~/../b : :" + env.sb.path("a") + "/ :" + env.sb.path("missing");
  EXPECT_EQ(scriptsDirs(), (std::vector<std::string>{env.sb.path("home") + "/../b",
                                                     env.sb.path("a"), env.sb.path("missing")}));
  EXPECT_EQ(scriptsFolder(), env.sb.path("home") + "/../b");
  scriptsAllowScan();
  scanScripts();
  ASSERT_EQ(scriptsTable().size(), 2u);  // same id twice; the run entry takes the first
  // Folder b comes first in the setting, so its script wins the lookup although both are in the
  // table.
  EXPECT_EQ(scriptTitle(*findScript("same.sh")), "From B");
  // An empty setting and a removed one both lead back to the default folder.
  gSettings["scripts.dir"] = "";
  EXPECT_EQ(scriptsFolder(), env.sb.path("config/kestrun/scripts"));
  gSettings.erase("scripts.dir");
  EXPECT_EQ(scriptsDirs(), (std::vector<std::string>{env.dir()}));
}

TEST(Scan, ThrottledCachedAndReusedUntilAFileChanges) {
  ScriptsEnv env;
  env.fakeClock = true;
  // The clock counts nanoseconds and moves only when the test moves it, so the one-second throttle
  // can be checked without waiting.
  env.clock = 1'000'000'000'000;
  std::string p = env.sh("a.sh", {"title One", R"(argument1 {"type":"text"})"}, "true");
  env.sh("b.sh", {"title Bee"}, "true");
  scanScripts();
  ScriptP a = findScript("a.sh");
  ASSERT_TRUE(a);
  // Fills the script's stored arguments, so that the end of the test can show a replaced script
  // starts without them.
  scriptArgs(*a);
  ASSERT_TRUE(a->args.has_value());

  // The cache file holds the stamp and every key.
  struct stat st;
  stat(p.c_str(), &st);
  char stamp[64];
  // The stamp is seconds, nanoseconds padded to nine digits, and size: 5 s, 7 ns and 42 bytes give
  // "5.000000007.42".
  std::snprintf(stamp, sizeof stamp, "%ld.%09ld.%lld", static_cast<long>(st.st_mtim.tv_sec),
                static_cast<long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_size));
  ScriptCache cache = parseScriptCache(env.sb.read("data/scripts.plist"));
  ASSERT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.at(p).m, stamp);
  EXPECT_EQ(cache.at(p).meta->at("title"), "One");

  // Within a second nothing is looked at; then the unchanged script is the same object.
  unlink((env.dir() + "/b.sh").c_str());
  env.clock += 999'000'000;
  scanScripts();
  EXPECT_EQ(scriptsTable().size(), 2u);
  // Now 1.001 s after the first scan but only 2 ms after the ignored call, so this also shows that
  // an ignored call does not restart the second.
  env.clock += 2'000'000;
  scanScripts();
  EXPECT_EQ(scriptsTable().size(), 1u);
  EXPECT_EQ(findScript("a.sh"), a);
  EXPECT_EQ(parseScriptCache(env.sb.read("data/scripts.plist")).size(), 1u);  // removed

  // A changed file is read again and becomes a new script without cached arguments.
  env.sh("a.sh", {"title Two"}, "true");
  env.clock += 2'000'000'000;
  scanScripts();
  // The test still holds the old script, so its address can't be reused and comparing pointers is
  // reliable.
  ASSERT_NE(findScript("a.sh"), a);
  EXPECT_EQ(scriptTitle(*findScript("a.sh")), "Two");
  EXPECT_FALSE(findScript("a.sh")->args.has_value());
}

TEST(Scan, ANewProcessTrustsTheCacheWhileStampsMatch) {
  ScriptsEnv env;
  std::string p = env.sh("a.sh", {"title Real"}, "true");
  struct stat st;
  stat(p.c_str(), &st);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%ld.%09ld.%lld", static_cast<long>(st.st_mtim.tv_sec),
                static_cast<long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_size));
  ScriptCache c;
  // The cached title differs from the one in the file, which reveals where the scan took it from.
  c[p] = {stamp, std::make_shared<ScriptMeta>(ScriptMeta{{"title", "From the cache"}})};
  c["/gone/x.sh"] = {"1.000000000.1", std::make_shared<ScriptMeta>()};
  env.sb.write("data/scripts.plist", scriptCacheXml(c));
  scanScripts();
  EXPECT_EQ(scriptTitle(*findScript("a.sh")), "From the cache");
  EXPECT_EQ(parseScriptCache(env.sb.read("data/scripts.plist")).count("/gone/x.sh"), 0u);
  // A stamp that differs in the nanoseconds alone is a change.
  c[p].m = std::string(stamp).replace(std::string(stamp).find('.') + 1, 9, "000000001");
  env.sb.write("data/scripts.plist", scriptCacheXml(c));
  // Acts as the new process. Without it the table in memory and the throttle would keep the next
  // scan from looking at the rewritten cache.
  scriptsReset();
  scanScripts();
  EXPECT_EQ(scriptTitle(*findScript("a.sh")), "Real");
}

// The same layout as the module's cache, written by libplist: path to a dictionary of "m" and
// "meta". Setting an item hands it over to its dictionary, so freeing the root frees everything
// below it.
std::string libplistXml(const ScriptCache& cache) {
  plist_t root = plist_new_dict();
  for (const auto& [path, e] : cache) {
    plist_t entry = plist_new_dict();
    plist_dict_set_item(entry, "m", plist_new_string(e.m.c_str()));
    plist_t meta = plist_new_dict();
    for (const auto& [k, v] : *e.meta)
      plist_dict_set_item(meta, k.c_str(), plist_new_string(v.c_str()));
    plist_dict_set_item(entry, "meta", meta);
    plist_dict_set_item(root, path.c_str(), entry);
  }
  char* xml = nullptr;
  uint32_t len = 0;
  plist_to_xml(root, &xml, &len);
  std::string out(xml, len);
  plist_to_xml_free(xml);
  plist_free(root);
  return out;
}

TEST(Cache, WrittenTextReadsBackThroughBothReaders) {
  ScriptCache c;
  // Markup characters stand in both the path and a value, so escaping is tested for keys and
  // strings alike. The empty value must come back as a present key.
  c["/s/a & <b>.sh"] = {"1.000000002.3", std::make_shared<ScriptMeta>(ScriptMeta{
                                             {"title", "Tom & \"Jerry\" <3> 'x'"},
                                             {"icon", "🤖"},
                                             {"empty", ""},
                                         })};
  c["/s/plain.sh"] = {"4.000000005.6", std::make_shared<ScriptMeta>()};
  // Compares the metadata maps themselves, since parsing creates new ones and the pointers would
  // never match. With equal sizes, finding every entry of a in b is enough.
  auto same = [](const ScriptCache& a, const ScriptCache& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a) {
      auto it = b.find(k);
      if (it == b.end() || it->second.m != v.m || *it->second.meta != *v.meta) return false;
    }
    return true;
  };
  std::string ours = scriptCacheXml(c);
  EXPECT_TRUE(same(parseScriptCache(ours), c));
  // What libplist writes for the same dictionary (other spacing, <string/> forms, entities)
  // reads the same, and libplist reads ours the same.
  EXPECT_TRUE(same(parseScriptCache(libplistXml(c)), c));
  plist_t root = nullptr;
  plist_from_xml(ours.data(), static_cast<uint32_t>(ours.size()), &root);
  ASSERT_TRUE(root);
  char* xml = nullptr;
  uint32_t len = 0;
  plist_to_xml(root, &xml, &len);
  EXPECT_TRUE(same(parseScriptCache(std::string(xml, len)), c));
  plist_to_xml_free(xml);
  // A binary property list too.
  char* bin = nullptr;
  plist_to_bin(root, &bin, &len);
  // The length must be passed, because binary data can contain zero bytes that would end a plain C
  // string early.
  EXPECT_TRUE(same(parseScriptCache(std::string(bin, len)), c));
  plist_to_bin_free(bin);
  plist_free(root);
  // Character references.
  ScriptCache refs = parseScriptCache(
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
      "<key>/x</key><dict><key>m</key><string>1</string><key>meta</key><dict>"
      "<key>title</key><string>&#x1F916;&#233;&amp;</string></dict></dict></dict></plist>");
  ASSERT_EQ(refs.size(), 1u);
  // The hexadecimal, decimal and named forms each give one character; 233 is é.
  EXPECT_EQ(refs.at("/x").meta->at("title"), "🤖é&");
  // Entries and values of another shape are skipped.
  ScriptCache odd = parseScriptCache(
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
      "<key>/x</key><dict><key>m</key><string>1</string><key>meta</key><dict>"
      "<key>title</key><string>T</string><key>n</key><integer>3</integer>"
      "</dict></dict><key>/y</key><string>not a dict</string></dict></plist>");
  // The string under /y is dropped as a whole, while in /x only the integer goes and the title
  // beside it stays.
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd.at("/x").meta->at("title"), "T");
  EXPECT_EQ(odd.at("/x").meta->count("n"), 0u);
  // Unreadable or empty text gives an empty cache, not an error.
  EXPECT_TRUE(parseScriptCache("garbage").empty());
  EXPECT_TRUE(parseScriptCache("").empty());
}

}  // namespace
