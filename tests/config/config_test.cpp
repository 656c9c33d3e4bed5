#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "fixture.h"
#include "harness/sandbox.h"
#include "platform/bindings.h"

namespace {

using Config = ConfigWorld;

// Sets the file's modification time to `sec` seconds (plus `nsec` nanoseconds).
void setMtime(const std::string& path, int64_t sec, long nsec = 0) {
  timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::vector<uint32_t> hids() {
  std::vector<uint32_t> out{gToggle.hid};
  for (auto& b : gBinds) out.push_back(b.hid);
  return out;
}

TEST_F(Config, FirstStartWritesTheDefaultFile) {
  ASSERT_FALSE(ksExists(cfgDir()));
  std::string err = loadCapturing();
  EXPECT_EQ(err, "");
  EXPECT_EQ(readConfig(), kDefaultConfig);
  EXPECT_EQ(gToggle.key, 49u);
  EXPECT_EQ(gToggle.mods, kModCmd);
  EXPECT_TRUE(gToggle.registered);
  EXPECT_EQ(hotkeys().registered.at(gToggle.hid), std::make_pair(49u, kModCmd));
  EXPECT_EQ(gFiles, "auto");
  EXPECT_TRUE(gBinds.empty());
  EXPECT_TRUE(gSettings.empty());
  // The program's own write is not a change.
  uint32_t hid = gToggle.hid;
  ksReloadConfigIfChanged();
  EXPECT_EQ(gToggle.hid, hid);
}

// One file exercising the grammar: the loaded state, the log lines and the rewritten file.
TEST_F(Config, GrammarLoadsStateAndRewritesTheFixedForm) {
  writeConfig(
      "# my comment\n"
      "\n"
      "   # indented comment\n"
      "toggle = ctrl+space\n"
      "mode = compact\n"
      "cmd+k=/nospace.desktop\n"
      "cmd+k =/nospace-left.desktop\n"
      "noequals\n"
      "foo = bar\n"
      "\tai.harness = claude\t\n"
      "ai.command = my-agent --flag = 1\n"
      "a.b = three\n"
      ".x = two\n"
      "Toggle = cmd+t\n"
      "cmd+ = nothing\n"
      "ctrl+opt+s = ~/Apps/safari.desktop\n"
      "hyper+k = cmd:util.uuid\n"
      "F5 = ~\n"
      "files = DigUp\n"
      "ai.harness = gemini\n"
      "toggle = opt+space\n"
      "k+banana = /k.desktop\n"
      "xx = /not/a/binding\n"
      "Zeta.key = upper\n"
      "alpha.key = lower\n");
  std::string err = loadCapturing();
  EXPECT_EQ(err,
            "kestrun: bad hotkey 'foo'\n"
            "kestrun: bad hotkey '.x'\n"
            "kestrun: bad hotkey 'Toggle'\n"
            "kestrun: bad hotkey 'cmd+'\n"
            "kestrun: bad hotkey 'xx'\n");
  EXPECT_EQ(gToggle.key, 49u);  // the later toggle line wins
  EXPECT_EQ(gToggle.mods, kModOpt);
  EXPECT_EQ(gFiles, "recoll");
  EXPECT_EQ(ksSetting("ai.harness"), "gemini");
  EXPECT_EQ(ksSetting("ai.command"), "my-agent --flag = 1");
  EXPECT_EQ(ksSetting("a.b"), "three");
  EXPECT_EQ(ksSetting(".x"), std::nullopt);
  EXPECT_EQ(ksSetting("mode"), std::nullopt);
  EXPECT_EQ(ksSetting("clipboard.max", "500"), "500");
  EXPECT_EQ(gSettings.size(), 5u);
  ASSERT_EQ(gBinds.size(), 4u);
  EXPECT_EQ(gBinds[0].path, home + "/Apps/safari.desktop");
  EXPECT_EQ(gBinds[0].key, 1u);
  EXPECT_EQ(gBinds[0].mods, kModCtrl | kModOpt);
  EXPECT_EQ(gBinds[1].path, "cmd:util.uuid");
  EXPECT_EQ(gBinds[1].mods, kModHyper);
  EXPECT_EQ(gBinds[2].path, home);
  EXPECT_EQ(gBinds[2].key, 96u);
  EXPECT_EQ(gBinds[3].path, "/k.desktop");
  // Toggle and every binding are registered, each under its own id.
  EXPECT_EQ(hotkeys().registered.size(), 5u);
  for (auto& b : gBinds) EXPECT_EQ(hotkeys().registered.at(b.hid), std::make_pair(b.key, b.mods));

  ksSaveConfig();
  std::string want = kDefaultConfig;
  want.replace(want.find("toggle = cmd+space"), 18, "toggle = opt+space");
  want.replace(want.find("files = auto"), 12, "files = recoll");
  want +=
      "Zeta.key = upper\n"
      "a.b = three\n"
      "ai.command = my-agent --flag = 1\n"
      "ai.harness = gemini\n"
      "alpha.key = lower\n"
      "\n"
      "ctrl+opt+s = " +
      home +
      "/Apps/safari.desktop\n"
      "ctrl+opt+shift+cmd+k = cmd:util.uuid\n"
      "f5 = " +
      home +
      "\n"
      "k = /k.desktop\n";
  EXPECT_EQ(readConfig(), want);

  // The rewritten file loads to the same state, without log lines.
  auto settings = gSettings;
  EXPECT_EQ(loadCapturing(), "");
  EXPECT_EQ(gSettings, settings);
  EXPECT_EQ(gBinds.size(), 4u);
  ksSaveConfig();
  EXPECT_EQ(readConfig(), want);
}

struct FilesCase {
  const char* line;
  const char* want;
};

TEST_F(Config, FilesProvider) {
  const FilesCase cases[] = {
      {"files = recoll", "recoll"},
      {"files = Recoll", "recoll"},
      {"files = digup", "recoll"},
      {"files = DIGUP", "recoll"},
      {"files = locate", "locate"},
      {"files = Locate", "locate"},
      {"files = spotlight", "locate"},
      {"files = Spotlight", "locate"},
      {"files = auto", "auto"},
      {"files = finder", "auto"},
      {"files =", "auto"},
      {"files = digup now", "auto"},
      {"files = recoll now", "auto"},
      {"Files = recoll", "auto"},
  };
  for (const auto& c : cases) {
    writeConfig("files = recoll\nfiles = auto\n" + std::string(c.line) + "\n");
    ::testing::internal::CaptureStderr();
    loadConfig();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(gFiles, c.want) << c.line;
    ksSaveConfig();
    EXPECT_NE(readConfig().find(std::string("\nfiles = ") + c.want + "\n\n"), std::string::npos)
        << c.line;
  }
}

TEST_F(Config, SettingsAreWrittenInUtf16Order) {
  // U+1F600 is a surrogate pair in UTF-16 (D83D …) and sorts before U+FF21, although its
  // UTF-8 bytes (F0 …) sort after those of U+FF21 (EF …).
  writeConfig(
      "b.key = 1\n"
      "a.\uff21 = fullwidth\n"
      "a.\U0001F600 = emoji\n"
      "B.key = 2\n"
      "a.\u00e9 = accent\n"
      "\u00e9. = short\n");  // two characters, three bytes: not a setting
  std::string err = loadCapturing();
  EXPECT_EQ(err, "kestrun: bad hotkey '\u00e9.'\n");
  ksSaveConfig();
  EXPECT_EQ(readConfig(), kDefaultConfig +
                              "B.key = 2\n"
                              "a.\u00e9 = accent\n"
                              "a.\U0001F600 = emoji\n"
                              "a.\uff21 = fullwidth\n"
                              "b.key = 1\n"
                              "\n");
}

TEST_F(Config, ToggleFromTheEnvironmentOverridesTheFile) {
  writeConfig("toggle = ctrl+space\n");
  ksSetEnv("KS_TOGGLE", "ctrl+opt+t");
  loadConfig();
  EXPECT_EQ(gToggle.key, 17u);
  EXPECT_EQ(gToggle.mods, kModCtrl | kModOpt);
  EXPECT_EQ(hotkeys().registered.at(gToggle.hid), std::make_pair(17u, kModCtrl | kModOpt));
  EXPECT_EQ(readConfig(), "toggle = ctrl+space\n");  // loading does not write an existing file
}

struct BadToggleCase {
  const char* file;
  const char* env;  // KS_TOGGLE, or null
  const char* log;
  const char* kept;  // the toggle afterwards, also in the saved file
};

// A toggle that does not parse never costs the hotkey: the one before it stays, live and in
// the file the next save writes.
TEST_F(Config, ToggleThatDoesNotParseKeepsThePreviousOne) {
  const BadToggleCase cases[] = {
      {"toggle = ctrl+kk\n", nullptr, "kestrun: bad toggle 'ctrl+kk', keeping cmd+space\n",
       "cmd+space"},
      {"toggle = cmd\n", nullptr, "kestrun: bad toggle 'cmd', keeping cmd+space\n", "cmd+space"},
      {"toggle = ctrl+space\ntoggle = cmd+banana\n", nullptr,
       "kestrun: bad toggle 'cmd+banana', keeping ctrl+space\n", "ctrl+space"},
      {"toggle = ctrl+k\n", "junk", "kestrun: bad KS_TOGGLE 'junk', keeping ctrl+k\n", "ctrl+k"},
      {"toggle = ctrl+k\n", "", "kestrun: bad KS_TOGGLE '', keeping ctrl+k\n", "ctrl+k"},
  };
  for (const auto& c : cases) {
    ksSetPlatform(ksMakeHeadlessPlatform());
    c.env ? ksSetEnv("KS_TOGGLE", c.env) : ksSetEnv("KS_TOGGLE", nullptr);
    writeConfig(std::string(c.file) + "ctrl+b = /b\n");
    EXPECT_EQ(loadCapturing(), c.log) << c.file;
    EXPECT_EQ(comboString(gToggle.key, gToggle.mods, false), c.kept) << c.file;
    EXPECT_TRUE(gToggle.registered) << c.file;
    ASSERT_EQ(gBinds.size(), 1u);  // the rest of the file still applies
    EXPECT_TRUE(gBinds[0].registered);
    ksSaveConfig();
    EXPECT_NE(readConfig().find(std::string("\ntoggle = ") + c.kept + "\n"), std::string::npos)
        << readConfig();
  }
}

TEST_F(Config, NoHotkeyRegistersNothingButAnEnvironmentToggle) {
  writeConfig("ctrl+a = /a\nctrl+b = /b\n");
  ksSetEnv("KS_NOHOTKEY", "1");
  loadConfig();
  EXPECT_EQ(gBinds.size(), 2u);
  EXPECT_TRUE(hotkeys().registered.empty());

  ksSetEnv("KS_TOGGLE", "ctrl+t");
  loadConfig();
  ASSERT_EQ(hotkeys().registered.size(), 1u);
  EXPECT_EQ(hotkeys().registered.begin()->second, std::make_pair(17u, kModCtrl));
  EXPECT_EQ(hotkeys().registered.begin()->first, gToggle.hid);
}

TEST_F(Config, TwoBindingsOnOneComboOnlyTheFirstRegisters) {
  writeConfig("ctrl+k = /first\nctrl+k = /second\n");
  EXPECT_EQ(loadCapturing(), "kestrun: could not register ctrl+k (1)\n");
  ASSERT_EQ(gBinds.size(), 2u);
  EXPECT_TRUE(gBinds[0].registered);
  EXPECT_FALSE(gBinds[1].registered);
  ksSaveConfig();  // both stay in the file
  EXPECT_EQ(readConfig(), kDefaultConfig + "ctrl+k = /first\nctrl+k = /second\n");
}

TEST_F(Config, ReloadGivesEveryBindingANewId) {
  writeConfig("ctrl+a = /a\nctrl+b = cmd:util.uuid\n");
  loadConfig();
  auto first = hids();
  loadConfig();
  auto second = hids();
  loadConfig();
  auto third = hids();
  uint32_t maxFirst = *std::max_element(first.begin(), first.end());
  uint32_t maxSecond = *std::max_element(second.begin(), second.end());
  for (uint32_t id : second) EXPECT_GT(id, maxFirst);
  for (uint32_t id : third) EXPECT_GT(id, maxSecond);
  // Only the newest registrations are held by the platform.
  ASSERT_EQ(hotkeys().registered.size(), 3u);
  for (uint32_t id : third) EXPECT_EQ(hotkeys().registered.count(id), 1u);
}

// An edit is noticed by the file's whole stamp, so one made in the same second as the last
// read (or the program's own write) is loaded before the next save could overwrite it.
TEST_F(Config, ReloadNoticesEditsWithinTheSameSecond) {
  writeConfig("ctrl+a = /a\n");
  setMtime(cfgPath(), 1700000000, 100);
  loadConfig();
  auto ids = hids();

  ksReloadConfigIfChanged();  // nothing changed
  EXPECT_EQ(hids(), ids);

  // Same second, other nanoseconds (and another inode: the editor replaced the file).
  writeConfig("ctrl+b = /b\n");
  setMtime(cfgPath(), 1700000000, 900000000);
  ksReloadConfigIfChanged();
  ASSERT_EQ(gBinds.size(), 1u);
  EXPECT_EQ(gBinds[0].path, "/b");
  EXPECT_NE(hids(), ids);

  // Written in place with the very same time: the size still tells.
  ids = hids();
  {
    int fd = open(cfgPath().c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    std::string text = "ctrl+c = /cc\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }
  setMtime(cfgPath(), 1700000000, 900000000);
  ksReloadConfigIfChanged();
  ASSERT_EQ(gBinds.size(), 1u);
  EXPECT_EQ(gBinds[0].path, "/cc");
}

TEST_F(Config, OwnSaveIsNotAChangeButALaterEditIs) {
  loadConfig();
  gSettings["ai.model"] = "big";
  ksSaveConfig();
  auto ids = hids();
  ksReloadConfigIfChanged();
  EXPECT_EQ(hids(), ids);

  // An edit in the same second as the program's write is still an edit.
  std::string text = readConfig();
  int64_t saved = mtimeOf(cfgPath());
  writeConfig(text + "ctrl+e = /e\n");
  setMtime(cfgPath(), saved);
  ksReloadConfigIfChanged();
  ASSERT_EQ(gBinds.size(), 1u);
  EXPECT_EQ(ksSetting("ai.model"), "big");
}

TEST_F(Config, DeletedFileIsWrittenAgainOnReload) {
  writeConfig("ctrl+a = /a\n");
  loadConfig();
  ASSERT_EQ(unlink(cfgPath().c_str()), 0);
  ksReloadConfigIfChanged();
  EXPECT_TRUE(gBinds.empty());
  EXPECT_EQ(readConfig(), kDefaultConfig);
}

// Mode 000 as an ordinary user: neither loading nor a later save (a recorded hotkey) may put
// the defaults in its place.
TEST_F(Config, UnreadableFileIsNeverReplaced) {
  writeConfig("ctrl+a = /a\nai.key = secret\n");
  ASSERT_EQ(chmod(cfgPath().c_str(), 0), 0);
  int status = asUnprivileged(root, [] {
    std::string err = loadCapturing();
    bool ok = gBinds.empty() && gToggle.key == 49u &&
              err.find("kestrun: can't read ") != std::string::npos;
    ::testing::internal::CaptureStderr();
    ksBindTarget("/b", keyCode("b"), kModCtrl);
    err = ::testing::internal::GetCapturedStderr();
    ok = ok && err.find("kestrun: not saving ") != std::string::npos;
    return ok ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(chmod(cfgPath().c_str(), 0600), 0);
  EXPECT_EQ(readConfig(), "ctrl+a = /a\nai.key = secret\n");
  EXPECT_FALSE(ksExists(cfgPath() + "~"));
}

TEST_F(Config, FailedSaveChangesNothing) {
  // The configuration folder cannot be created: a file is in the way.
  std::string blocker = root + "/blocker";
  ASSERT_TRUE(ksWriteFileAtomic(blocker, "x"));
  ksSetEnv("KS_CONFIG_DIR", (blocker + "/kestrun").c_str());
  loadConfig();
  EXPECT_EQ(gToggle.key, 49u);
  EXPECT_TRUE(gToggle.registered);
  EXPECT_FALSE(ksExists(cfgPath()));
}

TEST_F(Config, InvalidUtf8IsReadLeniently) {
  writeConfig("ctrl+a = /caf\xe9.desktop\nab\xff. = v\n");
  EXPECT_EQ(loadCapturing(), "");
  ASSERT_EQ(gBinds.size(), 1u);
  EXPECT_EQ(gBinds[0].path, "/caf\xe9.desktop");
  EXPECT_EQ(ksSetting("ab\xff."), "v");
  EXPECT_EQ(readConfig(), "ctrl+a = /caf\xe9.desktop\nab\xff. = v\n");  // kept as the user wrote it
}

struct DirCase {
  const char* ksConfig;  // null: unset
  const char* xdgConfig;
  const char* wantConfig;  // relative to HOME when it does not start with '/'
  const char* ksData;
  const char* xdgData;
  const char* wantData;
};

TEST_F(Config, Directories) {
  const DirCase cases[] = {
      {"/k/cfg", "/x/cfg", "/k/cfg", "/k/data", "/x/data", "/k/data"},
      {nullptr, "/x/cfg", "/x/cfg/kestrun", nullptr, "/x/data", "/x/data/kestrun"},
      {nullptr, nullptr, ".config/kestrun", nullptr, nullptr, ".local/share/kestrun"},
      {nullptr, "relative", ".config/kestrun", nullptr, "", ".local/share/kestrun"},
      {"~/lit", nullptr, "~/lit", "", nullptr, ".local/share/kestrun"},  // empty is unset
      {"", "", ".config/kestrun", nullptr, "", ".local/share/kestrun"},
  };
  for (const auto& c : cases) {
    auto put = [&](const char* var, const char* v, bool underRoot) {
      if (!v) return ksSetEnv(var, nullptr);
      std::string s = underRoot && v[0] == '/' ? root + v : v;
      return ksSetEnv(var, s.c_str());
    };
    put("KS_CONFIG_DIR", c.ksConfig, false);
    put("XDG_CONFIG_HOME", c.xdgConfig, false);
    put("KS_DATA_DIR", c.ksData, true);
    put("XDG_DATA_HOME", c.xdgData, true);
    std::string wantCfg =
        c.wantConfig[0] == '/' || c.wantConfig[0] == '~' ? c.wantConfig : home + "/" + c.wantConfig;
    EXPECT_EQ(cfgDir(), wantCfg);
    EXPECT_EQ(cfgPath(), wantCfg + "/config");
    std::string wantData = c.wantData[0] == '/'    ? root + c.wantData
                           : c.wantData[0] == '\0' ? ""
                                                   : home + "/" + c.wantData;
    if (wantData.empty()) continue;  // an empty KS_DATA_DIR names no folder to create
    EXPECT_EQ(ksDataDir(), wantData);
    EXPECT_TRUE(std::filesystem::is_directory(wantData)) << wantData;
  }
  EXPECT_FALSE(ksExists(root + "/x/cfg"));  // cfgDir never creates its folder
  ksSetEnv("XDG_CONFIG_HOME", nullptr);
  ksSetEnv("XDG_DATA_HOME", nullptr);
}

// The XDG base variables: an empty or relative value counts as unset.
TEST_F(Config, XdgDataFolders) {
  struct Case {
    const char* home;  // XDG_DATA_HOME, or null
    const char* dirs;  // XDG_DATA_DIRS, or null
    std::string wantHome;
    std::vector<std::string> wantDirs;
  };
  const std::vector<std::string> defaults{"/usr/local/share", "/usr/share"};
  const Case cases[] = {
      {nullptr, nullptr, home + "/.local/share", defaults},
      {"", "", home + "/.local/share", defaults},
      {"rel", ":rel:", home + "/.local/share", defaults},
      {"/x/data", "/a/:rel::/b//", "/x/data", {"/a", "/b"}},
  };
  for (const Case& c : cases) {
    ksSetEnv("XDG_DATA_HOME", c.home);
    ksSetEnv("XDG_DATA_DIRS", c.dirs);
    EXPECT_EQ(ksDataHome(), c.wantHome) << (c.home ? c.home : "unset");
    EXPECT_EQ(ksDataDirs(), c.wantDirs) << (c.dirs ? c.dirs : "unset");
  }
  ksSetEnv("XDG_DATA_HOME", nullptr);
  ksSetEnv("XDG_DATA_DIRS", nullptr);
}

TEST(Text, TrimAndMtime) {
  EXPECT_EQ(trim(" \t a b \t "), "a b");
  EXPECT_EQ(trim("\na\r\n"), "\na\r\n");  // line breaks stay
  EXPECT_EQ(trim(" \t"), "");
  EXPECT_EQ(mtimeOf("/nonexistent/kestrun"), 0);
}

}  // namespace
