/*
 * Covers the desktop entry scan, its cache file, the application folder list and the decaying
 * usage counts, with real files in a sandbox wherever files are involved. Scan tests write small
 * entry files, run the scan and compare the resulting names in order, so a wrong order fails as
 * surely as a missing entry. Usage tests pass explicit times instead of reading a clock, which
 * lets decay be checked against exact numbers. Language, desktop and folder settings reach the
 * code through environment variables, so tests set those first and restore them on the way out.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "core/files.h"
#include "harness/sandbox.h"
#include "launcher/catalog.h"

namespace {

// The extra text lands after the last key and so still belongs to the [Desktop Entry] group; each
// line in it has to bring its own newline.
std::string entry(const std::string& name, const std::string& extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n" + extra;
}

// Keeps the scan's order, since the tests compare order as well as content.
std::vector<std::string> names(const std::vector<AppP>& apps) {
  std::vector<std::string> out;
  for (auto& a : apps) out.push_back(a->name);
  return out;
}

// Sets a variable for one scope. A variable that was unset before is unset again rather than left
// empty, and nested scopes unwind in reverse, so an inner LANGUAGE gives way to the outer one. The
// key is kept as a bare pointer and must outlive the object; string literals do.
struct Env {
  Env(const char* k, const char* v) : key(k) {
    // The old value is copied before the variable is set, because the pointer from getenv may no
    // longer hold it afterwards.
    if (const char* old = getenv(k)) prev = old;
    ksSetEnv(k, v);
  }
  ~Env() {
    if (prev)
      ksSetEnv(key, prev->c_str());
    else
      ksSetEnv(key, nullptr);
  }
  const char* key;
  std::optional<std::string> prev;
};

}  // namespace

TEST(Catalog, EntriesAreFilteredLikeAMenu) {
  Sandbox sb;
  // OnlyShowIn and NotShowIn are judged against this value, so it has to be set before the scan.
  Env desk("XDG_CURRENT_DESKTOP", "GNOME");
  Env lang("LANGUAGE", "de");
  sb.write("a/Editor.desktop", entry("Editor"));
  sb.write("a/nodisplay.desktop", entry("Settings Daemon", "NoDisplay=true\n"));
  sb.write("a/hidden.desktop", entry("Gone", "Hidden=true\n"));
  sb.write("a/kde.desktop", entry("Kde Only", "OnlyShowIn=KDE;\n"));
  sb.write("a/gnome.desktop", entry("Gnome Only", "OnlyShowIn=GNOME;\n"));
  sb.write("a/notgnome.desktop", entry("Not Gnome", "NotShowIn=GNOME;\n"));
  sb.write("a/tryexec-missing.desktop", entry("Missing", "TryExec=/nonexistent/ks-tool\n"));
  // A bare program name is looked up on PATH, while the entry above names an absolute path that
  // does not exist and is dropped.
  sb.write("a/tryexec-ok.desktop", entry("Shell Tool", "TryExec=sh\n"));
  sb.write("a/link.desktop", "[Desktop Entry]\nType=Link\nName=Web\nURL=https://x\n");
  // The content is a valid entry; the file name alone keeps it out.
  sb.write("a/readme.txt", entry("Not An Entry"));
  sb.write("a/local.desktop", entry("Files", "Name[de]=Dateien\n"));
  sb.write("a/sub/tool.desktop", entry("Nested Tool"));
  auto apps = ksScanDesktopEntries({sb.path("a")});
  // The order follows the file paths, not the shown names: Editor, gnome, local, sub/tool,
  // tryexec-ok. That is why Dateien, from local.desktop, comes third instead of first.
  EXPECT_EQ(names(apps), (std::vector<std::string>{"Editor", "Gnome Only", "Dateien", "Nested Tool",
                                                   "Shell Tool"}));
  // Stops here on a wrong size, because the lines below index into the list.
  ASSERT_EQ(apps.size(), 5u);
  EXPECT_EQ(apps[2]->path, sb.path("a/local.desktop"));
  // The lower-case name is made from the translated name, not from the plain Name key.
  EXPECT_STREQ(apps[2]->lname, "dateien");
  EXPECT_EQ(apps[0]->uses, 0);
}

TEST(Catalog, FirstIdThenFirstNameWins) {
  Sandbox sb;
  // The user's folder comes first: its Hidden copy removes the system entry of the same id,
  // and its own Editor hides a same-named system one with another id.
  sb.write("user/gone.desktop", entry("Gone", "Hidden=true\n"));
  sb.write("user/mine.desktop", entry("Editor"));
  sb.write("sys/gone.desktop", entry("Gone"));
  sb.write("sys/editor.desktop", entry("Editor"));
  // The id is the path below the scanned folder with slashes turned into dashes, so
  // kde/app.desktop becomes kde-app.desktop and collides with the file in the third folder.
  sb.write("sys/kde/app.desktop", entry("Kde App"));
  sb.write("other/kde-app.desktop", entry("Same Id Elsewhere"));  // id kde-app.desktop again
  sb.write("other/viewer.desktop", entry("Viewer"));
  // The last folder does not exist; it adds nothing and does not spoil the others.
  auto apps =
      ksScanDesktopEntries({sb.path("user"), sb.path("sys"), sb.path("other"), sb.path("missing")});
  EXPECT_EQ(names(apps), (std::vector<std::string>{"Editor", "Kde App", "Viewer"}));
  EXPECT_EQ(apps[0]->path, sb.path("user/mine.desktop"));
}

// The scan cache changes what is read, never what is found: a second scan from the cache,
// an edited entry, a TryExec program that appears, another language and a damaged cache file
// all give what a scan without a cache gives.
TEST(Catalog, ScansFromTheCacheFindWhatAFreshScanFinds) {
  Sandbox sb;
  Env lang("LANGUAGE", nullptr);
  const std::string cache = sb.path("apps.tsv");
  sb.write("a/editor.desktop", entry("Editor", "Name[de]=Bearbeiter\n"));
  sb.write("a/hidden.desktop", entry("Gone", "Hidden=true\n"));
  // The program does not exist yet, so Tool stays out until it is written further down.
  sb.write("a/tool.desktop", entry("Tool", "TryExec=" + sb.path("bin/ks-tool") + "\n"));
  sb.write("a/sub/viewer.desktop", entry("Viewer"));
  // Scans the same files without and then with the cache and expects equal names. The plain result
  // is returned so that callers can also pin the exact list; otherwise two equally wrong scans
  // would pass.
  auto check = [&](const char* when) {
    auto fresh = names(ksScanDesktopEntries({sb.path("a")}));
    std::vector<std::string> folders;
    auto cached = ksScanDesktopEntries({sb.path("a")}, cache, &folders);
    EXPECT_EQ(names(cached), fresh) << when;
    // The folder list must be complete, sub-folder included, even when the entries themselves come
    // from the cache.
    EXPECT_EQ(folders, (std::vector<std::string>{sb.path("a"), sb.path("a/sub")})) << when;
    return fresh;
  };
  EXPECT_EQ(check("first"), (std::vector<std::string>{"Editor", "Viewer"}));
  EXPECT_NE(sb.read("apps.tsv").find("Editor"), std::string::npos);
  EXPECT_EQ(check("from the cache"), (std::vector<std::string>{"Editor", "Viewer"}));
  sb.write("a/sub/viewer.desktop", entry("Picture Viewer"));
  EXPECT_EQ(check("edited"), (std::vector<std::string>{"Editor", "Picture Viewer"}));
  // Only the program appears; tool.desktop is untouched. A cached TryExec verdict would therefore
  // be stale, so it has to be judged anew in each scan.
  sb.write("bin/ks-tool", "#!/bin/sh\n");
  chmod(sb.path("bin/ks-tool").c_str(), 0755);
  EXPECT_EQ(check("TryExec found"), (std::vector<std::string>{"Editor", "Picture Viewer", "Tool"}));
  {
    // The cache was last written without a language, so names stored in it must not be reused for
    // German.
    Env de("LANGUAGE", "de");
    EXPECT_EQ(check("German"), (std::vector<std::string>{"Bearbeiter", "Picture Viewer", "Tool"}));
  }
  sb.write("apps.tsv", "garbage\n\t\t\n");
  EXPECT_EQ(check("damaged cache"), (std::vector<std::string>{"Editor", "Picture Viewer", "Tool"}));
  std::remove(sb.path("a/editor.desktop").c_str());
  EXPECT_EQ(check("removed"), (std::vector<std::string>{"Picture Viewer", "Tool"}));
  // A removed entry must leave the cache file too, not just the result.
  EXPECT_EQ(sb.read("apps.tsv").find("editor.desktop"), std::string::npos);
}

// The catalog read back from the cache file alone is what the scan that wrote it found, in
// its order (an id shadowed by an earlier folder, a name met twice, a TryExec entry); a
// change since shows only in the next scan, which reports it.
TEST(Catalog, TheCacheFileAloneGivesTheLastScansCatalog) {
  Sandbox sb;
  Env lang("LANGUAGE", nullptr);
  const std::string cache = sb.path("apps.tsv");
  const std::vector<std::string> dirs{sb.path("user"), sb.path("sys")};
  // No cache file yet gives no catalog, which differs from an empty one.
  EXPECT_FALSE(ksCachedDesktopEntries(cache));
  sb.write("user/zeta.desktop", entry("Zeta"));
  sb.write("user/editor.desktop", entry("My Editor"));
  sb.write("sys/editor.desktop", entry("Editor"));
  sb.write("sys/alpha.desktop", entry("Alpha"));
  sb.write("sys/again.desktop", entry("Zeta"));
  sb.write("sys/tool.desktop", entry("Tool", "TryExec=sh\n"));
  bool changed = false;
  // The flag starts false here and goes into the second scan as true, so both results show that
  // the scan sets it either way.
  auto scanned = names(ksScanDesktopEntries(dirs, cache, nullptr, &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(scanned, (std::vector<std::string>{"My Editor", "Zeta", "Alpha", "Tool"}));
  auto cached = ksCachedDesktopEntries(cache);
  ASSERT_TRUE(cached);
  EXPECT_EQ(names(*cached), scanned);
  EXPECT_EQ((*cached)[0]->path, sb.path("user/editor.desktop"));
  EXPECT_STREQ((*cached)[0]->lname, "my editor");

  ksScanDesktopEntries(dirs, cache, nullptr, &changed);
  EXPECT_FALSE(changed);
  sb.write("sys/beta.desktop", entry("Beta"));
  // Reading the cache does not look at the folders, so Beta stays unseen until the next scan.
  EXPECT_EQ(names(*ksCachedDesktopEntries(cache)), scanned);
  EXPECT_EQ(names(ksScanDesktopEntries(dirs, cache, nullptr, &changed)),
            (std::vector<std::string>{"My Editor", "Zeta", "Alpha", "Beta", "Tool"}));
  EXPECT_TRUE(changed);
  EXPECT_EQ(names(*ksCachedDesktopEntries(cache)),
            (std::vector<std::string>{"My Editor", "Zeta", "Alpha", "Beta", "Tool"}));
  // The folders in another order: the same entries, another catalog.
  ksScanDesktopEntries({sb.path("sys"), sb.path("user")}, cache, nullptr, &changed);
  EXPECT_TRUE(changed);
  // With sys first, again.desktop supplies Zeta and sys/editor.desktop wins the id, giving Editor
  // instead of My Editor. Both user files are then shadowed, one by name and one by id.
  EXPECT_EQ(names(*ksCachedDesktopEntries(cache)),
            (std::vector<std::string>{"Zeta", "Alpha", "Beta", "Editor", "Tool"}));
  {
    Env de("LANGUAGE", "de");  // written for another language: no catalog
    EXPECT_FALSE(ksCachedDesktopEntries(cache));
  }
  sb.write("apps.tsv", "garbage\n\t\n");
  EXPECT_FALSE(ksCachedDesktopEntries(cache));
}

TEST(Catalog, ApplicationDirsFollowXdg) {
  Env home("XDG_DATA_HOME", "/h/data");
  // Four elements: a plain path, one whose trailing slash must not double, an empty one and a
  // relative one. The last two are dropped.
  Env dirs("XDG_DATA_DIRS", "/one:/two/::relative");
  EXPECT_EQ(
      ksApplicationDirs(),
      (std::vector<std::string>{"/h/data/applications", "/one/applications", "/two/applications"}));
  // Unset, the system folders fall back to the two defaults; the guard above still restores the
  // value it saved.
  ksSetEnv("XDG_DATA_DIRS", nullptr);
  EXPECT_EQ(ksApplicationDirs(),
            (std::vector<std::string>{"/h/data/applications", "/usr/local/share/applications",
                                      "/usr/share/applications"}));
}

TEST(Usage, DecayHalvesEveryFourteenDays) {
  UsageEntry e{4, 1000, true};
  EXPECT_DOUBLE_EQ(decayedUses(e, 1000), 4);
  // 1209600 is 14 days of 86400 seconds, so one half-life turns 4 into 2.
  EXPECT_NEAR(decayedUses(e, 1000 + 1209600), 2, 1e-9);
  EXPECT_DOUBLE_EQ(decayedUses(e, 10), 4);  // a future time never grows the count
  // With the flag false the time is not used, and the count stays 7 however late it is asked.
  EXPECT_DOUBLE_EQ(decayedUses(UsageEntry{7, 0, false}, 1e12), 7);
}

TEST(Usage, FileKeepsPathCountAndTimeAndDropsFadedEntries) {
  Sandbox sb;
  Env cfg("KS_CONFIG_DIR", sb.path("cfg").c_str());
  double t0 = 800000000;
  EXPECT_DOUBLE_EQ(ksRecordOpen("/apps/a.desktop", t0).value_or(-1), 1);
  EXPECT_DOUBLE_EQ(ksRecordOpen("/apps/a.desktop", t0).value_or(-1), 2);
  // The stored 2 fades for 60 seconds to about 1.99993 before 1 is added, hence the tolerance. A
  // failed write would show up as -1.
  EXPECT_NEAR(ksRecordOpen("/apps/a.desktop", t0 + 60).value_or(-1), 3, 1e-4);
  auto u = loadUsage();
  ASSERT_EQ(u.size(), 1u);
  EXPECT_NEAR(decayedUses(u["/apps/a.desktop"], t0 + 60 + 1209600), 1.5, 1e-4);
  EXPECT_NE(sb.read("cfg/usage").find("<plist"), std::string::npos);
  // Six half-lives later a's 3 is below 0.05 and goes when something else is opened.
  ksRecordOpen("/apps/b.desktop", t0 + 60 + 6 * 1209600);
  u = loadUsage();
  // Six halvings leave 3 / 64, about 0.047.
  EXPECT_EQ(u.count("/apps/a.desktop"), 0u);
  EXPECT_DOUBLE_EQ(u["/apps/b.desktop"].count, 1);
}

// One typo in the usage file costs no counts: the broken file is kept aside before the next
// open starts a new one.
TEST(Usage, BrokenFileIsKeptAsideNotOverwritten) {
  Sandbox sb;
  Env cfg("KS_CONFIG_DIR", sb.path("cfg").c_str());
  // The misspelt tag is never closed, so the whole document is malformed although the entry for /a
  // before it is intact.
  const std::string broken =
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>/a</key><array><real>40"
      "</real><real>100</real></array><key>/b</key><arrray></dict></plist>";
  sb.write("cfg/usage", broken);
  ::testing::internal::CaptureStderr();
  // The open still succeeds and counts from nothing.
  EXPECT_DOUBLE_EQ(ksRecordOpen("/apps/c.desktop", 200).value_or(-1), 1);
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string aside;
  // The suffix of the kept file varies, so it is found by its prefix.
  for (const auto& e : std::filesystem::directory_iterator(sb.path("cfg"))) {
    std::string n = e.path().filename().string();
    if (n.rfind("usage.corrupt-", 0) == 0) aside = n;
  }
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(sb.read("cfg/" + aside), broken);
  EXPECT_EQ(err, "kestrun: " + sb.path("cfg/usage") + " can't be read; kept it as " +
                     sb.path("cfg/" + aside) + " and started anew\n");
  auto u = loadUsage();
  ASSERT_EQ(u.size(), 1u);
  EXPECT_DOUBLE_EQ(u["/apps/c.desktop"].count, 1);
}

TEST(Usage, ReadsBareNumbersAndSurvivesGarbage) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>/a</key><integer>7</integer>"
      "<key>/b</key><array><real>2.5</real><real>100</real></array>"
      "<key>/c</key><array><real>2.5</real></array>"
      "<key>/d</key><string>x</string>"
      "</dict></plist>";
  auto u = ksUsageFromXml(xml).value_or(std::map<std::string, UsageEntry>{});
  // A bare number carries no time and so never decays.
  EXPECT_DOUBLE_EQ(decayedUses(u["/a"], 1e10), 7);
  EXPECT_DOUBLE_EQ(decayedUses(u["/b"], 100), 2.5);
  // An array without its time counts as nothing. Looking up a missing key creates a default entry,
  // so this holds whether the reader drops /c or keeps it at zero.
  EXPECT_DOUBLE_EQ(decayedUses(u["/c"], 100), 0);
  EXPECT_DOUBLE_EQ(decayedUses(u["/d"], 100), 0);
  EXPECT_FALSE(ksUsageFromXml("not a plist").has_value());
  EXPECT_FALSE(ksUsageFromXml("<plist><array/></plist>").has_value());
  // The fallback u is not empty, so a failed parse could not pass for an empty result.
  EXPECT_EQ(ksUsageFromXml("").value_or(u).size(), 0u);  // an empty file holds no entries
  auto back = ksUsageFromXml(ksUsageToXml({{"/x y", {1.25, 42, true}}})).value_or(u);
  EXPECT_DOUBLE_EQ(back["/x y"].count, 1.25);
  EXPECT_DOUBLE_EQ(back["/x y"].time, 42);
}
