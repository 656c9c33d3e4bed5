// Key presses from a panel on screen: the controller's keys first, then the field's Linux
// key interpretation.
#include "launcher/input.h"
#include "core/combo.h"
#include "core/keys.h"
#include "fixture.h"

namespace {

PanelKey key(uint32_t code, uint32_t mods = 0, std::string text = "") {
  PanelKey k;
  k.key = code;
  k.mods = mods;
  k.text = std::move(text);
  return k;
}

PanelKey typed(const std::string& text) {
  return key(kNoKey, 0, text);
}

TEST(FieldKeys, LinuxEditingKeys) {
  struct Case {
    PanelKey k;
    FieldKey kind;
    EditCommand cmd;
  };
  const Case cases[] = {
      {key(51), FieldKey::Command, EditCommand::DeleteBackward},
      {key(51, kModCtrl), FieldKey::Command, EditCommand::DeleteWordBackward},
      {key(kKeyForwardDelete), FieldKey::Command, EditCommand::DeleteForward},
      {key(32, kModCtrl), FieldKey::Command, EditCommand::DeleteToBeginningOfLine},
      {key(123), FieldKey::Command, EditCommand::MoveLeft},
      {key(124, kModShift), FieldKey::Command, EditCommand::MoveRight},
      {key(123, kModCtrl), FieldKey::Command, EditCommand::MoveWordLeft},
      {key(124, kModCtrl), FieldKey::Command, EditCommand::MoveWordRight},
      {key(115), FieldKey::Command, EditCommand::MoveToBeginningOfLine},
      {key(119), FieldKey::Command, EditCommand::MoveToEndOfLine},
      {key(0, kModCtrl), FieldKey::SelectAll, EditCommand::Other},
      {key(8, kModCtrl), FieldKey::Copy, EditCommand::Other},
      {key(7, kModCtrl), FieldKey::Cut, EditCommand::Other},
      {key(9, kModCtrl), FieldKey::Paste, EditCommand::Other},
      {key(32), FieldKey::None, EditCommand::Other},           // plain u types a letter
      {key(51, kModOpt), FieldKey::None, EditCommand::Other},  // Alt+Backspace: nothing
      {key(0, kModCtrl | kModShift), FieldKey::None, EditCommand::Other},
  };
  for (const Case& c : cases) {
    FieldKeyAction a = ksFieldKeyFor(c.k);
    EXPECT_EQ(a.kind, c.kind) << c.k.key << " " << c.k.mods;
    if (c.kind == FieldKey::Command) {
      EXPECT_EQ(a.command, c.cmd) << c.k.key;
    }
  }
}

TEST_F(Ctl, PanelKeysEditTheFieldAndDriveTheList) {
  gOffer = {cmdRow("one", 10), cmdRow("two", 9)};
  gR->show();
  PanelService& panel = *ksPlatform().panel;
  ASSERT_TRUE(panel.onKey);  // the controller listens to the panel
  for (const char* t : {"h", "é", "llo", " ", "w", "o"}) panel.onKey(typed(t));
  EXPECT_EQ(gR->field.stringValue(), "héllo wo");
  panel.onKey(key(51, kModCtrl));  // delete the word before the caret
  EXPECT_EQ(gR->field.stringValue(), "héllo ");
  panel.onKey(key(115));                // Home
  panel.onKey(key(kKeyForwardDelete));  // Delete
  EXPECT_EQ(gR->field.stringValue(), "éllo ");
  panel.onKey(key(119));  // End
  panel.onKey(key(51));
  EXPECT_EQ(gR->field.stringValue(), "éllo");
  panel.onKey(key(32, kModCtrl));  // Ctrl+U
  EXPECT_EQ(gR->field.stringValue(), "");

  // Keys of the controller's table never reach the field.
  panel.onKey(typed("o"));
  int before = gR->sel;
  ASSERT_GE(before, 0);
  panel.onKey(key(125));  // Down
  EXPECT_EQ(gR->sel, before + 1);
  EXPECT_EQ(gR->field.stringValue(), "o");
  panel.onKey(key(51));

  // Copy and paste through the pasteboard with Ctrl.
  panel.onKey(typed("abc"));
  panel.onKey(key(0, kModCtrl));
  panel.onKey(key(7, kModCtrl));
  EXPECT_EQ(gR->field.stringValue(), "");
  EXPECT_EQ(ksPasteboard()->string().value_or(""), "abc");
  panel.onKey(key(9, kModCtrl));
  panel.onKey(key(9, kModCtrl));
  EXPECT_EQ(gR->field.stringValue(), "abcabc");
}

// Inside the panel a Ctrl combo nothing takes stands for the cmd one: Ctrl+Return runs the
// alternate action, Ctrl+Shift+C a row's cmd+shift+c key, Ctrl+K records a hotkey; the field's
// editing keys and the row's own Ctrl keys keep their meaning.
TEST_F(Ctl, CtrlStandsForCmdInsideThePanel) {
  std::vector<std::string> ran;
  auto c = mkCmd(std::string("fake.tool"), "Tool", std::nullopt, std::nullopt,
                 [&](bool alt) { ran.push_back(alt ? "alt" : "main"); });
  c->score = 50;
  c->altVerb = "Twice";
  c->keys = {{"cmd+shift+c", [&] { ran.push_back("cmd+shift+c"); }},
             {"ctrl+shift+x", [&] { ran.push_back("ctrl+shift+x"); }},
             {"cmd+shift+x", [&] { ran.push_back("cmd+shift+x"); }}};
  gOffer = {c};
  gR->show();
  PanelService& panel = *ksPlatform().panel;
  panel.onKey(typed("tool"));
  ASSERT_EQ(gR->rows.at(gR->sel).cmd, c);

  panel.onKey(key(kKeyReturn, kModCtrl));
  panel.onKey(key(kKeyC, kModCtrl | kModShift));
  panel.onKey(key(kKeyX, kModCtrl | kModShift));  // the row's own Ctrl key wins
  EXPECT_EQ(ran, (std::vector<std::string>{"alt", "cmd+shift+c", "ctrl+shift+x"}));
  EXPECT_EQ(gR->field.stringValue(), "tool");

  // Ctrl+A, Ctrl+X edit the field (cmd+x would be the same here, Ctrl+Backspace would not).
  panel.onKey(key(kKeyA, kModCtrl));
  panel.onKey(key(kKeyX, kModCtrl));
  EXPECT_EQ(gR->field.stringValue(), "");
  EXPECT_EQ(ksPasteboard()->string().value_or(""), "tool");
  panel.onKey(typed("tool two"));
  panel.onKey(key(kKeyDelete, kModCtrl));  // delete a word, not clear the field (cmd+⌫)
  EXPECT_EQ(gR->field.stringValue(), "tool ");

  // Ctrl+K records a hotkey for the row; while recording, Ctrl is Ctrl.
  panel.onKey(key(kKeyK, kModCtrl));
  ASSERT_TRUE(gR->recording);
  panel.onKey(key(38 /* j */, kModCtrl | kModOpt));
  EXPECT_FALSE(gR->recording);
  const Binding* b = ksBindingFor("cmd:fake.tool");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(comboString(b->key, b->mods, false), "ctrl+opt+j");

  // The snapshot's and the controller's own path keep Ctrl as Ctrl: Ctrl+Return activates.
  ran.clear();
  gR->handleKey(KeyEvent{kKeyReturn, kModCtrl});
  EXPECT_EQ(ran, (std::vector<std::string>{"main"}));
}

TEST_F(Ctl, CtrlNStillMovesWhereCmdNMeansNothing) {
  gOffer = {cmdRow("one", 10), cmdRow("two", 9)};
  gR->show();
  PanelService& panel = *ksPlatform().panel;
  panel.onKey(typed("o"));
  const int before = gR->sel;
  panel.onKey(key(kKeyN, kModCtrl));
  EXPECT_EQ(gR->sel, before + 1);
  panel.onKey(key(kKeyP, kModCtrl));
  EXPECT_EQ(gR->sel, before);
}

TEST_F(Ctl, CompositionGoesThroughMarkedText) {
  gR->show();
  PanelService& panel = *ksPlatform().panel;
  panel.onPreedit("にほ", 2);
  EXPECT_TRUE(gR->field.hasMarkedText());
  panel.onKey(key(51));  // the input method owns keys while composing
  panel.onCommit("日本");
  EXPECT_FALSE(gR->field.hasMarkedText());
  EXPECT_EQ(gR->field.stringValue(), "日本");
}

}  // namespace
