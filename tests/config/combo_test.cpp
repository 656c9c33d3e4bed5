#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <vector>

#include "core/module.h"
#include "fixture.h"
#include "harness/sandbox.h"
#include "platform/bindings.h"

namespace {

// The key table as users see it in the documentation, transcribed independently.
const char* kTable =
    "a 0, s 1, d 2, f 3, h 4, g 5, z 6, x 7, c 8, v 9, b 11, q 12, w 13, e 14, r 15, y 16, "
    "t 17, 1 18, 2 19, 3 20, 4 21, 6 22, 5 23, = 24, 9 25, 7 26, - 27, 8 28, 0 29, ] 30, o 31, "
    "u 32, [ 33, i 34, p 35, return 36, l 37, j 38, ' 39, k 40, ; 41, \\ 42, , 43, / 44, n 45, "
    "m 46, . 47, tab 48, space 49, ` 50, delete 51, escape 53, enter 76, f1 122, f2 120, f3 99, "
    "f4 118, f5 96, f6 97, f7 98, f8 100, f9 101, f10 109, f11 103, f12 111, f13 105, f14 107, "
    "f15 113, f16 106, f17 64, f18 79, f19 80, home 115, end 119, pageup 116, pagedown 121, "
    "left 123, right 124, down 125, up 126";

std::vector<std::pair<std::string, uint32_t>> tableEntries() {
  std::vector<std::pair<std::string, uint32_t>> out;
  std::string s = kTable;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find(", ", start + 1);  // "," is itself a name: never split right at start
    if (end == std::string::npos) end = s.size();
    std::string entry = s.substr(start, end - start);
    size_t sp = entry.rfind(' ');
    out.emplace_back(entry.substr(0, sp), std::stoul(entry.substr(sp + 1)));
    start = end + 2;
  }
  return out;
}

TEST(KeyTable, EightyUniqueNamesWithTheirCodes) {
  auto entries = tableEntries();
  ASSERT_EQ(entries.size(), 80u);
  std::set<std::string> names;
  std::set<uint32_t> codes;
  for (auto& [name, code] : entries) {
    names.insert(name);
    codes.insert(code);
    EXPECT_EQ(keyCode(name), code) << name;
    ASSERT_NE(keyName(code), nullptr) << code;
    EXPECT_EQ(keyName(code), name) << code;
    uint32_t key, mods;
    EXPECT_TRUE(parseCombo("ctrl+" + name, key, mods)) << name;
    EXPECT_EQ(key, code) << name;
  }
  EXPECT_EQ(names.size(), 80u);
  EXPECT_EQ(codes.size(), 80u);
  // Codes between and beyond the table's have no name.
  for (uint32_t code : {10u, 52u, 75u, 127u, 1000u, kNoKey}) {
    EXPECT_EQ(keyName(code), nullptr) << code;
  }
  EXPECT_EQ(keyCode("K"), kNoKey);  // names are matched exactly
  EXPECT_EQ(keyCode("f20"), kNoKey);
}

struct ParseCase {
  const char* text;
  bool ok;
  uint32_t key;
  uint32_t mods;
};

TEST(ParseCombo, Cases) {
  const ParseCase cases[] = {
      {"Cmd+Space", true, 49, 0x100},
      {"cmd+space", true, 49, 0x100},
      {"CMD+SPACE", true, 49, 0x100},
      {"hyper+k", true, 40, 0x1B00},
      {"\u2303+\u2325+s", true, 1, 0x1800},  // ⌃+⌥+s
      {"\u2303\u2325+s", false, kNoKey, 0},  // ⌃⌥ together is one unknown part
      {"\u2318+\u21e7+c", true, 8, 0x300},   // ⌘+⇧+c
      {"command+option+control+shift+a", true, 0, 0x1B00},
      {"alt+f5", true, 96, 0x800},
      {"f5", true, 96, 0},
      {"cmd", false, kNoKey, 0x100},  // modifiers alone
      {"ctrl+shift", false, kNoKey, 0x1200},
      {"", false, kNoKey, 0},
      {"+k", false, kNoKey, 0},  // empty part before any key
      {"cmd++k", false, kNoKey, 0x100},
      {"k+", true, 40, 0},         // empty part after the key is ignored
      {"k+cmd", true, 40, 0x100},  // order does not matter
      {"k+banana", true, 40, 0},   // unknown part after a key is ignored
      {"k+banana+cmd", true, 40, 0x100},
      {"banana+k", false, kNoKey, 0},
      {"cmd+banana+k", false, kNoKey, 0x100},
      {"cmd+k+j", true, 38, 0x100},               // a later key replaces an earlier one
      {" ctrl \t+\t opt + s ", true, 1, 0x1800},  // parts are trimmed
      {"ctrl+opt+s = x", false, kNoKey, 0x1800},  // "s = x" is no key name
      {"cmd+=", true, 24, 0x100},
      {"cmd+-", true, 27, 0x100},
      {"ctrl+.", true, 47, 0x1000},
      {"shift+Return", true, 36, 0x200},
      {"ctrl+PageDown", true, 121, 0x1000},
      {"cmd+cmd+k", true, 40, 0x100},
      {"hyper+cmd+k", true, 40, 0x1B00},
      {"\u212a", true, 40, 0},  // KELVIN SIGN lower-cases to k
      {"cmd+f20", false, kNoKey, 0x100},
      {"ctrl+\r", false, kNoKey, 0x1000},  // line breaks are not trimmed
  };
  for (const auto& c : cases) {
    uint32_t key = 12345, mods = 999;
    EXPECT_EQ(parseCombo(c.text, key, mods), c.ok) << c.text;
    EXPECT_EQ(key, c.key) << c.text;
    EXPECT_EQ(mods, c.mods) << c.text;
  }
}

struct PrintCase {
  uint32_t key;
  uint32_t mods;
  const char* plain;
  const char* pretty;
  const char* glyphs;
};

// The pretty form names the keys of a PC keyboard; the glyph form is the one scripts read.
TEST(ComboString, PlainPrettyAndGlyphForms) {
  const PrintCase cases[] = {
      {49, 0x100, "cmd+space", "Super+Space", "\u2318Space"},
      {49, 0x1B00, "ctrl+opt+shift+cmd+space", "Ctrl+Alt+Shift+Super+Space",
       "\u2303\u2325\u21e7\u2318Space"},
      {1, 0x1800, "ctrl+opt+s", "Ctrl+Alt+S", "\u2303\u2325S"},
      {40, 0, "k", "K", "K"},
      {96, 0, "f5", "F5", "F5"},
      {53, 0x200, "shift+escape", "Shift+ESCAPE", "\u21e7ESCAPE"},
      {51, 0x100, "cmd+delete", "Super+\u232b", "\u2318\u232b"},
      {125, 0, "down", "\u2193", "\u2193"},
      {123, 0, "left", "\u2190", "\u2190"},
      {124, 0, "right", "\u2192", "\u2192"},
      {126, 0, "up", "\u2191", "\u2191"},
      {36, 0x1000, "ctrl+return", "Ctrl+\u21a9", "\u2303\u21a9"},
      {48, 0x800, "opt+tab", "Alt+\u21e5", "\u2325\u21e5"},
      {76, 0, "enter", "ENTER", "ENTER"},
      {121, 0, "pagedown", "PAGEDOWN", "PAGEDOWN"},
      {47, 0x100, "cmd+.", "Super+.", "\u2318."},
      {10, 0x100, "cmd+?", "Super+?", "\u2318?"},
      {kNoKey, 0, "?", "?", "?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(comboString(c.key, c.mods, false), c.plain) << c.plain;
    EXPECT_EQ(comboString(c.key, c.mods, true), c.pretty) << c.plain;
    EXPECT_EQ(comboGlyphs(c.key, c.mods), c.glyphs) << c.plain;
  }
  // Every plain form of a table key parses back to the same combo.
  for (auto& [name, code] : tableEntries()) {
    uint32_t key, mods;
    ASSERT_TRUE(parseCombo(comboString(code, 0x1B00, false), key, mods)) << name;
    EXPECT_EQ(key, code);
    EXPECT_EQ(mods, 0x1B00u);
  }
}

// Caps of both printed forms: one per modifier, then the key. Inside the panel cmd is the Ctrl
// key users press, unless the combo holds Ctrl too; hotkeys (global) keep Super.
TEST(ComboCaps, OneCapPerModifierThenTheKey) {
  using V = std::vector<std::string>;
  struct CapCase {
    const char* combo;
    bool inPanel;
    V caps;
  };
  const CapCase cases[] = {
      {"\u2318N", true, {"Ctrl", "N"}},
      {"\u2318N", false, {"Super", "N"}},
      {"\u2303\u2325\u21e7\u2318K", true, {"Ctrl", "Alt", "Shift", "Super", "K"}},
      {"\u2325\u21e7C", true, {"Alt", "Shift", "C"}},
      {"Super+Space", false, {"Super", "Space"}},
      {"Ctrl+Alt+S", false, {"Ctrl", "Alt", "S"}},
      {"Ctrl+Shift+Super+\u21a9", false, {"Ctrl", "Shift", "Super", "\u21a9"}},
      {"F5", true, {"F5"}},
      {"Super+", false, {"Super+"}},  // a modifier name without a key is the key itself
      {"", true, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ksComboCaps(c.combo, c.inPanel), c.caps) << c.combo;
}

TEST(ComboCaps, HintTextsNameTheKeysPressedInThePanel) {
  EXPECT_EQ(ksPanelKeyText("\u21a9 TERM   \u2318\u21a9 KILL"), "\u21a9 TERM   Ctrl+\u21a9 KILL");
  EXPECT_EQ(ksPanelKeyText("\u2325\u21e7X or \u2303Y"), "Alt+Shift+X or Ctrl+Y");
  EXPECT_EQ(ksPanelKeyText("no keys here"), "no keys here");
}

TEST(IsFKey, OnlyF1ToF19) {
  for (auto& [name, code] : tableEntries()) {
    bool f = name.size() > 1 && name[0] == 'f';
    EXPECT_EQ(isFKey(code), f) << name;
  }
  EXPECT_TRUE(isFKey(122));
  EXPECT_FALSE(isFKey(3));  // the letter f
  EXPECT_FALSE(isFKey(10));
  EXPECT_FALSE(isFKey(kNoKey));
}

struct RecordCase {
  const char* combo;
  RecordAction want;
};

TEST(RecordAction, Decisions) {
  Binding toggle;
  ASSERT_TRUE(parseCombo("cmd+space", toggle.key, toggle.mods));
  const RecordCase cases[] = {
      {"escape", RecordAction::Cancel},
      {"cmd+shift+escape", RecordAction::Cancel},
      {"delete", RecordAction::Remove},
      {"shift+delete", RecordAction::Beep},
      {"cmd+delete", RecordAction::Accept},
      {"shift+a", RecordAction::Beep},
      {"a", RecordAction::Beep},
      {"space", RecordAction::Beep},
      {"f5", RecordAction::Accept},
      {"shift+f19", RecordAction::Accept},
      {"cmd+space", RecordAction::Beep},  // the toggle's own combo
      {"cmd+shift+space", RecordAction::Accept},
      {"opt+space", RecordAction::Accept},
      {"ctrl+k", RecordAction::Accept},
      {"cmd+k", RecordAction::Accept},
  };
  for (const auto& c : cases) {
    uint32_t key, mods;
    ASSERT_TRUE(parseCombo(c.combo, key, mods)) << c.combo;
    EXPECT_EQ(ksRecordAction(key, mods, toggle), c.want) << c.combo;
  }
  // A toggle on an F-key makes that F-key unusable for bindings too.
  ASSERT_TRUE(parseCombo("f5", toggle.key, toggle.mods));
  EXPECT_EQ(ksRecordAction(96, 0, toggle), RecordAction::Beep);
  EXPECT_EQ(ksRecordAction(96, kModShift, toggle), RecordAction::Accept);
  // Keys outside the key table (no key, a keypad digit) have no text for the file.
  EXPECT_EQ(ksRecordAction(kNoKey, kModCmd, toggle), RecordAction::Beep);
  EXPECT_EQ(ksRecordAction(83, kModCtrl | kModOpt, toggle), RecordAction::Beep);
  EXPECT_EQ(ksRecordAction(kNoKey, kModCmd | kModShift, toggle), RecordAction::Beep);
}

class Hotkeys : public ConfigWorld {};

Binding binding(const char* combo, const std::string& path = "") {
  Binding b;
  b.path = path;
  EXPECT_TRUE(parseCombo(combo, b.key, b.mods)) << combo;
  return b;
}

TEST_F(Hotkeys, RegisterGivesFreshIdsAndUnregisterReleases) {
  Binding b = binding("ctrl+k", "/apps/a.desktop");
  ksRegister(b);
  ASSERT_TRUE(b.registered);
  uint32_t first = b.hid;
  EXPECT_GT(first, 0u);
  EXPECT_EQ(hotkeys().registered.at(first), std::make_pair(40u, 0x1000u));
  ksRegister(b);  // re-registration drops the old id
  EXPECT_GT(b.hid, first);
  EXPECT_EQ(hotkeys().registered.count(first), 0u);
  EXPECT_EQ(hotkeys().registered.size(), 1u);
  ksUnregister(b);
  EXPECT_FALSE(b.registered);
  EXPECT_TRUE(hotkeys().registered.empty());
  ksUnregister(b);  // harmless when not registered
  EXPECT_TRUE(hotkeys().registered.empty());
}

TEST_F(Hotkeys, RefusalIsLoggedAndLeavesTheBindingUnregistered) {
  Binding a = binding("ctrl+k"), b = binding("ctrl+k");
  ksRegister(a);
  ::testing::internal::CaptureStderr();
  ksRegister(b);
  Binding none;  // no key: no platform can grab it
  none.mods = kModCmd;
  ksRegister(none);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "kestrun: could not register ctrl+k (1)\n"
            "kestrun: could not register cmd+? (-1)\n");
  EXPECT_TRUE(a.registered);
  EXPECT_FALSE(b.registered);
  EXPECT_FALSE(none.registered);
  EXPECT_GT(b.hid, a.hid);  // the counter still moved
  EXPECT_EQ(hotkeys().registered.size(), 1u);
}

struct NoHotkeyCase {
  const char* noHotkey;  // null: unset
  const char* toggleEnv;
  bool toggleRegistered;
  bool bindingRegistered;
};

TEST_F(Hotkeys, NoHotkeySwitch) {
  const NoHotkeyCase cases[] = {
      {nullptr, nullptr, true, true}, {"1", nullptr, false, false},
      {"", nullptr, false, false},  // set, even when empty
      {"1", "ctrl+t", true, false},   {nullptr, "ctrl+t", true, true},
  };
  for (const auto& c : cases) {
    ksSetPlatform(ksMakeHeadlessPlatform());
    c.noHotkey ? ksSetEnv("KS_NOHOTKEY", c.noHotkey) : ksSetEnv("KS_NOHOTKEY", nullptr);
    c.toggleEnv ? ksSetEnv("KS_TOGGLE", c.toggleEnv) : ksSetEnv("KS_TOGGLE", nullptr);
    Binding other = binding("ctrl+t");  // a copy of the toggle's combo is not the toggle
    gToggle = binding("ctrl+t");
    Binding b = binding("ctrl+b", "/x");
    ksRegister(gToggle);
    ksRegister(b);
    ksRegister(other);
    EXPECT_EQ(gToggle.registered, c.toggleRegistered) << c.noHotkey << c.toggleEnv;
    EXPECT_EQ(b.registered, c.bindingRegistered) << c.noHotkey << c.toggleEnv;
    if (c.noHotkey) {
      EXPECT_FALSE(other.registered);
    }
    size_t want = (c.toggleRegistered ? 1 : 0) + (c.bindingRegistered ? 1 : 0);
    EXPECT_EQ(hotkeys().registered.size(), want);
  }
}

std::vector<std::string> gRan;

bool recordRun(const std::string& cid) {
  gRan.push_back(cid);
  return true;
}

const Module kRecorder = {.name = "cfgprobe", .run = recordRun};

TEST_F(Hotkeys, PressedRunsTheMatchingTarget) {
  static const int added = ksModules().add(&kRecorder);
  ASSERT_LT(added, kMaxModules);
  gRan.clear();
  gToggle = binding("cmd+space");
  gBinds = {binding("ctrl+a", "cmd:cfgprobe.first"), binding("ctrl+b", "cmd:cfgprobe.second")};
  ksRegister(gToggle);
  for (Binding& b : gBinds) ksRegister(b);

  // Presses arrive through the platform's handler.
  auto press = [](uint32_t id) { ksPlatform().hotkeys->onPressed(id); };
  press(gBinds[1].hid);
  press(gBinds[0].hid);
  EXPECT_EQ(gRan, (std::vector<std::string>{"cfgprobe.second", "cfgprobe.first"}));

  gHotkeyAt = 0;
  uint64_t before = ksMonotonicNs();
  press(gToggle.hid);
  EXPECT_GE(gHotkeyAt, before);
  EXPECT_LE(gHotkeyAt, ksMonotonicNs());
  EXPECT_EQ(gRan.size(), 2u);

  // Ids from before a re-registration, unknown ids and 0 do nothing.
  uint32_t old = gBinds[0].hid;
  ksRegister(gBinds[0]);
  gHotkeyAt = 0;
  for (uint32_t id : {old, 0u, 999999u}) press(id);
  EXPECT_EQ(gRan.size(), 2u);
  EXPECT_EQ(gHotkeyAt, 0u);
  press(gBinds[0].hid);
  EXPECT_EQ(gRan.back(), "cfgprobe.first");
}

TEST_F(Hotkeys, BindTargetMovesTheComboAndSaves) {
  gToggle = binding("cmd+space");
  gBinds = {binding("ctrl+k", "/apps/a.desktop"), binding("ctrl+j", "/apps/b.desktop"),
            binding("ctrl+k", "cmd:util.uuid")};
  ksRegister(gToggle);
  for (Binding& b : gBinds) ksRegister(b);  // the second ctrl+k is refused

  // ctrl+k moves to b: both other holders are removed, b keeps its place in the list.
  Binding& b = ksBindTarget("/apps/b.desktop", 40, kModCtrl);
  EXPECT_EQ(b.path, "/apps/b.desktop");
  ASSERT_EQ(gBinds.size(), 1u);
  EXPECT_TRUE(gBinds[0].registered);
  EXPECT_EQ(hotkeys().registered.at(gBinds[0].hid), std::make_pair(40u, kModCtrl));
  EXPECT_EQ(hotkeys().registered.size(), 2u);  // toggle + b
  EXPECT_EQ(readConfig(), kDefaultConfig + "ctrl+k = /apps/b.desktop\n");

  // A target without a binding gets one appended.
  ksBindTarget("cmd:system.lock-screen", 96, 0);
  ASSERT_EQ(gBinds.size(), 2u);
  EXPECT_EQ(ksBindingFor("cmd:system.lock-screen"), &gBinds[1]);
  EXPECT_EQ(readConfig(),
            kDefaultConfig + "ctrl+k = /apps/b.desktop\nf5 = cmd:system.lock-screen\n");

  // Re-recording the same combo for its own target keeps the one binding.
  ksBindTarget("/apps/b.desktop", 40, kModCtrl);
  EXPECT_EQ(gBinds.size(), 2u);
  EXPECT_EQ(hotkeys().registered.size(), 3u);

  EXPECT_TRUE(ksUnbindTarget("/apps/b.desktop"));
  EXPECT_FALSE(ksUnbindTarget("/apps/b.desktop"));
  EXPECT_EQ(ksBindingFor("/apps/b.desktop"), nullptr);
  EXPECT_EQ(hotkeys().registered.size(), 2u);
  EXPECT_EQ(readConfig(), kDefaultConfig + "f5 = cmd:system.lock-screen\n");
}

}  // namespace
