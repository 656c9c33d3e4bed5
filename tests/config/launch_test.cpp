// The GUI process reads (and on first start writes) the configuration before it is ready.
#include <gtest/gtest.h>

#include "fixture.h"
#include "harness/sandbox.h"

namespace {

TEST(Launch, FirstStartWritesTheDefaultFileIntoTheConfigFolder) {
  Sandbox sb;
  // The folder must start without the file, or the read below could pass on a leftover instead of
  // what this start wrote.
  ASSERT_FALSE(sb.exists("config/kestrun/config"));
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive());
  EXPECT_EQ(sb.read("config/kestrun/config"), kDefaultConfig);
  EXPECT_EQ(gui.stderrText().find("kestrun: "), std::string::npos) << gui.stderrText();
}

TEST(Launch, WithoutConfigFolderVariableTheFileGoesToXdgConfigHome) {
  Sandbox sb;
  // An empty optional takes the variable out of the child's environment, so the folder is derived
  // from XDG_CONFIG_HOME plus "/kestrun".
  sb.env["KS_CONFIG_DIR"] = std::nullopt;
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive());
  EXPECT_EQ(sb.read("xdg-config/kestrun/config"), kDefaultConfig);
  EXPECT_FALSE(sb.exists("config/kestrun/config"));
}

TEST(Launch, ExistingFileIsReadNotRewrittenAndBadKeysAreLogged) {
  Sandbox sb;
  // A rewrite would drop "# mine" and the two bad lines, so the byte comparison at the end would
  // catch one. The second ctrl+k collides with the first and fails with code 1.
  const std::string text = "# mine\nfoo = bar\nctrl+k = /a\nctrl+k = /b\n.x = y\n";
  sb.write("config/kestrun/config", text);
  sb.env["KS_NOHOTKEY"] = std::nullopt;  // register for real (headless grabs)
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive());
  std::string err = gui.stderrText();
  EXPECT_NE(err.find("kestrun: bad hotkey 'foo'\n"), std::string::npos) << err;
  EXPECT_NE(err.find("kestrun: bad hotkey '.x'\n"), std::string::npos) << err;
  EXPECT_NE(err.find("kestrun: could not register ctrl+k (1)\n"), std::string::npos) << err;
  EXPECT_EQ(sb.read("config/kestrun/config"), text);
}

// Uses the same duplicate combo as the test above, but with registration off the second binding
// has nothing to collide with.
TEST(Launch, NoHotkeyMeansNoRegistrationFailures) {
  Sandbox sb;
  sb.write("config/kestrun/config", "ctrl+k = /a\nctrl+k = /b\n");
  Launcher gui(sb);  // KS_NOHOTKEY is set by default
  ASSERT_TRUE(gui.alive());
  EXPECT_EQ(gui.stderrText().find("could not register"), std::string::npos);
}

}  // namespace
