// A toggle hotkey the desktop or another program holds: the panel asks for another one.
#include "core/combo.h"
#include "core/files.h"
#include "fixture.h"
#include "launcher/draw/panel.h"

namespace {

struct ToggleNotice : Ctl {
  HeadlessHotkeys& hotkeys() { return static_cast<HeadlessHotkeys&>(*ksPlatform().hotkeys); }
  // Another program holds the combo; the toggle is asked for it.
  void takenToggle(const char* combo, uint32_t key, uint32_t mods) {
    hotkeys().registered[900] = {key, mods};
    world.setEnv("KS_TOGGLE", combo);
    loadConfig();
  }
  void TearDown() override {
    hotkeys().registered.erase(900);
    hotkeys().registered.erase(901);
    Ctl::TearDown();
  }
};

TEST_F(ToggleNotice, ARefusedToggleOpensTheRecordingOfAnother) {
  takenToggle("cmd+space", kKeySpace, kModCmd);
  ASSERT_TRUE(ksToggleRefused());
  gR->askForToggle(comboString(gToggle.key, gToggle.mods, true));
  EXPECT_TRUE(gR->shown);
  ASSERT_TRUE(gR->recording);
  EXPECT_EQ(lines(gR->dumpText()),
            (std::vector<std::string>{"?  [Search for apps and conversions…]", "# Set Hotkey",
                                      "> kestrun → Press keys… | Use ⌘ ⌥ or ⌃ (or an F-key)"}));
  EXPECT_EQ(gR->rows.at(1).lhsCap.value_or(""), "Super+Space is taken: choose another hotkey");
  // Escape cancels; there is no removing the toggle.
  FooterPlan footer = ksFooterPlan(*gR);
  EXPECT_EQ(footer.status, "Recording hotkey…");
  EXPECT_EQ(footer.right, (std::vector<FooterGroup>{{{"esc"}, "Cancel", false, false}}));

  // The taken combo again: a beep, still recording. Delete does not remove the toggle.
  gR->handleKey(KeyEvent{kKeySpace, kModCmd});
  EXPECT_EQ(ws().log, (std::vector<std::string>{"beep"}));
  ASSERT_TRUE(gR->recording);

  // Another combo that is taken too: asked again, naming it.
  hotkeys().registered[901] = {38, kModCtrl | kModOpt};
  gR->handleKey(KeyEvent{38, kModCtrl | kModOpt});
  ASSERT_TRUE(gR->recording);
  EXPECT_EQ(gR->rows.at(1).lhsCap.value_or(""), "Ctrl+Alt+J is taken: choose another hotkey");

  // A free one: the toggle is registered with it and written to the file.
  gR->handleKey(KeyEvent{kKeyK, kModCtrl | kModOpt});
  EXPECT_FALSE(gR->recording);
  EXPECT_FALSE(ksToggleRefused());
  EXPECT_EQ(comboString(gToggle.key, gToggle.mods, false), "ctrl+opt+k");
  EXPECT_TRUE(gToggle.registered);
  EXPECT_NE(ksReadFile(cfgPath()).value_or("").find("\ntoggle = ctrl+opt+k\n"), std::string::npos);
}

TEST_F(ToggleNotice, EscapeKeepsTheToggleAsItWas) {
  takenToggle("cmd+space", kKeySpace, kModCmd);
  gR->askForToggle("Super+Space");
  gR->handleKey(KeyEvent{kKeyDelete, 0});  // not removable: ends the recording unchanged
  EXPECT_FALSE(gR->recording);
  EXPECT_EQ(comboString(gToggle.key, gToggle.mods, false), "cmd+space");
  gR->askForToggle("Super+Space");
  gR->handleKey(KeyEvent{kKeyEscape, kModShift});
  EXPECT_FALSE(gR->recording);
  EXPECT_EQ(comboString(gToggle.key, gToggle.mods, false), "cmd+space");
  EXPECT_TRUE(ksToggleRefused());
}

TEST_F(ToggleNotice, AGrantedToggleIsNotRefused) {
  world.setEnv("KS_TOGGLE", "ctrl+opt+k");
  loadConfig();
  EXPECT_FALSE(ksToggleRefused());
  EXPECT_TRUE(gToggle.registered);
  world.setEnv("KS_TOGGLE", nullptr);  // KS_NOHOTKEY alone: nothing asked, nothing refused
  loadConfig();
  EXPECT_FALSE(ksToggleRefused());
}

}  // namespace
