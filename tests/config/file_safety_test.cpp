// The configuration file against what a careless hand or a hostile one leaves in its place:
// special files, links, private modes, Windows line ends, comments a rewrite drops.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "fixture.h"

namespace {

using ConfigFile = ConfigWorld;

mode_t modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool isLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST_F(ConfigFile, RewriteKeepsAPrivateModeAndANewFileIsPrivate) {
  writeConfig("ai.key = secret\n");
  ASSERT_EQ(chmod(cfgPath().c_str(), 0600), 0);
  loadConfig();
  gSettings["ai.model"] = "big";
  ksSaveConfig();
  EXPECT_NE(readConfig().find("ai.key = secret\nai.model = big\n"), std::string::npos);
  EXPECT_EQ(modeOf(cfgPath()), 0600u);

  ASSERT_EQ(chmod(cfgPath().c_str(), 0640), 0);  // the user's choice is kept, too
  ksSaveConfig();
  EXPECT_EQ(modeOf(cfgPath()), 0640u);

  ASSERT_EQ(unlink(cfgPath().c_str()), 0);
  loadConfig();  // writes the defaults
  EXPECT_EQ(readConfig(), kDefaultConfig);
  EXPECT_EQ(modeOf(cfgPath()), 0600u);
}

// What stands at the configuration path, and what loading and saving must do with it.
struct SpecialCase {
  const char* what;
  std::function<void(const std::string& dir)> make;  // builds "config" (and what it needs)
  bool loads;                                        // the text "ctrl+a = /a" is loaded from it
  const char* loadLog;      // part of what loading says on stderr ("" for nothing)
  const char* saveLog;      // part of what saving says on stderr ("" for nothing)
  const char* savedTarget;  // file (relative to the folder) holding the saved text, or null
  bool staysLink;           // "config" is still a symbolic link afterwards
};

TEST_F(ConfigFile, SpecialFilesAndLinks) {
  const SpecialCase cases[] = {
      {"link to a file elsewhere",
       [](const std::string& d) {
         ksMakeDirs(d + "/dots");
         ASSERT_TRUE(ksWriteFileAtomic(d + "/dots/config", "ctrl+a = /a\n"));
         ASSERT_EQ(symlink("dots/config", (d + "/config").c_str()), 0);
       },
       true, "", "", "dots/config", true},
      {"dangling link",
       [](const std::string& d) {
         ksMakeDirs(d + "/dots");
         ASSERT_EQ(symlink("dots/missing", (d + "/config").c_str()), 0);
       },
       false, "", "", "dots/missing", true},
      {"link loop",
       [](const std::string& d) {
         ASSERT_EQ(symlink("config2", (d + "/config").c_str()), 0);
         ASSERT_EQ(symlink("config", (d + "/config2").c_str()), 0);
       },
       false, "kestrun: can't read ", "kestrun: not saving ", nullptr, true},
      {"FIFO", [](const std::string& d) { ASSERT_EQ(mkfifo((d + "/config").c_str(), 0600), 0); },
       false, "not a regular file, not read", "kestrun: not saving ", nullptr, false},
      {"link to /dev/zero",
       [](const std::string& d) { ASSERT_EQ(symlink("/dev/zero", (d + "/config").c_str()), 0); },
       false, "not a regular file, not read", "kestrun: not saving ", nullptr, true},
      {"a file over the size limit",
       [](const std::string& d) {
         ASSERT_TRUE(ksWriteFileAtomic(d + "/config",
                                       "ctrl+a = /a\n" + std::string(kReadLimitSettings, '#')));
       },
       false, "larger than 1 MB, not read", "kestrun: not saving ", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = root + "/case-" + std::to_string(&c - cases);
    ksMakeDirs(dir);
    ksSetEnv("KS_CONFIG_DIR", dir.c_str());
    c.make(dir);
    std::string err = loadCapturing();  // returns at once, whatever is there
    EXPECT_NE(err.find(c.loadLog), std::string::npos) << err;
    EXPECT_EQ(gBinds.size(), c.loads ? 1u : 0u);
    ::testing::internal::CaptureStderr();
    ksBindTarget("/b", keyCode("b"), kModCtrl);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.saveLog), std::string::npos) << err;
    EXPECT_EQ(isLink(dir + "/config"), c.staysLink);
    if (c.savedTarget) {
      EXPECT_NE(ksReadFile(dir + "/" + c.savedTarget).value_or("").find("ctrl+b = /b\n"),
                std::string::npos);
    } else {
      // Nothing was put in its place.
      struct stat st;
      ASSERT_EQ(lstat((dir + "/config").c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode) || S_ISFIFO(st.st_mode) ||
                  st.st_size > static_cast<off_t>(kReadLimitSettings));
    }
  }
}

TEST_F(ConfigFile, CrLfLinesReadLikeLfLines) {
  writeConfig("toggle = ctrl+k\r\nfiles = locate\r\nai.model = big\r\nctrl+a = /a b\r\n");
  EXPECT_EQ(loadCapturing(), "");
  EXPECT_EQ(comboString(gToggle.key, gToggle.mods, false), "ctrl+k");
  EXPECT_EQ(gFiles, "locate");
  EXPECT_EQ(ksSetting("ai.model"), "big");
  ASSERT_EQ(gBinds.size(), 1u);
  EXPECT_EQ(gBinds[0].path, "/a b");
}

// The rewrite drops comments and unknown lines; the first one keeps the file as it was.
TEST_F(ConfigFile, FirstRewriteKeepsThePreviousFileAsBackup) {
  const std::string mine = "# my notes\ntoggle = ctrl+k\nnot a setting\nai.key = secret\n";
  writeConfig(mine);
  ASSERT_EQ(chmod(cfgPath().c_str(), 0600), 0);
  loadConfig();
  ksBindTarget("/b", keyCode("b"), kModCtrl);
  EXPECT_EQ(ksReadFile(cfgPath() + "~").value_or(""), mine);
  EXPECT_EQ(modeOf(cfgPath() + "~"), 0600u);
  EXPECT_EQ(readConfig().find("# my notes"), std::string::npos);

  // Later rewrites keep that backup: it is the user's own file.
  ksBindTarget("/c", keyCode("c"), kModCtrl);
  loadConfig();
  ksBindTarget("/d", keyCode("d"), kModCtrl);
  EXPECT_EQ(ksReadFile(cfgPath() + "~").value_or(""), mine);
}

TEST_F(ConfigFile, RewriteOfAFileKestrunWroteMakesNoBackup) {
  loadConfig();  // writes the defaults
  ksBindTarget("/b", keyCode("b"), kModCtrl);
  loadConfig();
  ksBindTarget("/c", keyCode("c"), kModCtrl);
  EXPECT_FALSE(ksExists(cfgPath() + "~"));
}

}  // namespace
