#include "core/combo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/match.h"
#include "core/module.h"
#include "core/switches.h"
#include "core/ui.h"
#include "platform/platform.h"

Binding gToggle;
std::vector<Binding> gBinds;
uint64_t gHotkeyAt = 0;

namespace {

struct KeyName {
  const char* name;
  uint32_t code;
};

// Layout-independent key positions of the ANSI keyboard; the same codes on every system so
// that configuration files move between machines unchanged.
constexpr KeyName kKeys[] = {
    {"a", 0},      {"s", 1},     {"d", 2},        {"f", 3},          {"h", 4},      {"g", 5},
    {"z", 6},      {"x", 7},     {"c", 8},        {"v", 9},          {"b", 11},     {"q", 12},
    {"w", 13},     {"e", 14},    {"r", 15},       {"y", 16},         {"t", 17},     {"1", 18},
    {"2", 19},     {"3", 20},    {"4", 21},       {"6", 22},         {"5", 23},     {"=", 24},
    {"9", 25},     {"7", 26},    {"-", 27},       {"8", 28},         {"0", 29},     {"]", 30},
    {"o", 31},     {"u", 32},    {"[", 33},       {"i", 34},         {"p", 35},     {"return", 36},
    {"l", 37},     {"j", 38},    {"'", 39},       {"k", 40},         {";", 41},     {"\\", 42},
    {",", 43},     {"/", 44},    {"n", 45},       {"m", 46},         {".", 47},     {"tab", 48},
    {"space", 49}, {"`", 50},    {"delete", 51},  {"escape", 53},    {"enter", 76}, {"f1", 122},
    {"f2", 120},   {"f3", 99},   {"f4", 118},     {"f5", 96},        {"f6", 97},    {"f7", 98},
    {"f8", 100},   {"f9", 101},  {"f10", 109},    {"f11", 103},      {"f12", 111},  {"f13", 105},
    {"f14", 107},  {"f15", 113}, {"f16", 106},    {"f17", 64},       {"f18", 79},   {"f19", 80},
    {"home", 115}, {"end", 119}, {"pageup", 116}, {"pagedown", 121}, {"left", 123}, {"right", 124},
    {"down", 125}, {"up", 126},
};
static_assert(sizeof kKeys / sizeof kKeys[0] == 80);

// Registrations ever made by this process; ids are never reused, so a press reported for a
// registration from before a reload matches nothing.
uint32_t gHotkeyCounter = 0;

const char* displayGlyph(const char* name) {
  static constexpr std::pair<const char*, const char*> kGlyphs[] = {
      {"delete", "⌫"}, {"down", "↓"},      {"left", "←"}, {"return", "↩"},
      {"right", "→"},  {"space", "Space"}, {"tab", "⇥"},  {"up", "↑"},
  };
  for (auto& [n, g] : kGlyphs) {
    if (std::strcmp(n, name) == 0) return g;
  }
  return nullptr;
}

uint32_t modifierBits(const std::string& part) {
  if (part == "cmd" || part == "command" || part == "⌘") return kModCmd;
  if (part == "opt" || part == "option" || part == "alt" || part == "⌥") return kModOpt;
  if (part == "ctrl" || part == "control" || part == "⌃") return kModCtrl;
  if (part == "shift" || part == "⇧") return kModShift;
  if (part == "hyper") return kModHyper;
  return 0;
}

}  // namespace

const char* keyName(uint32_t key) {
  for (auto& k : kKeys) {
    if (k.code == key) return k.name;
  }
  return nullptr;
}

uint32_t keyCode(const std::string& name) {
  for (auto& k : kKeys) {
    if (name == k.name) return k.code;
  }
  return kNoKey;
}

bool isFKey(uint32_t key) {
  const char* n = keyName(key);
  return n && n[0] == 'f' && n[1] != '\0';
}

bool parseCombo(const std::string& text, uint32_t& key, uint32_t& mods) {
  key = kNoKey;
  mods = 0;
  std::string lower = ksLower(text);
  size_t start = 0;
  for (;;) {
    size_t plus = lower.find('+', start);
    std::string part =
        trim(lower.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (uint32_t bits = modifierBits(part)) {
      mods |= bits;
    } else if (uint32_t code = keyCode(part); code != kNoKey) {
      key = code;
    } else if (key == kNoKey) {
      return false;
    }
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return key != kNoKey;
}

std::string comboString(uint32_t key, uint32_t mods, bool pretty) {
  std::string s;
  if (mods & kModCtrl) s += pretty ? "⌃" : "ctrl+";
  if (mods & kModOpt) s += pretty ? "⌥" : "opt+";
  if (mods & kModShift) s += pretty ? "⇧" : "shift+";
  if (mods & kModCmd) s += pretty ? "⌘" : "cmd+";
  const char* name = keyName(key);
  if (!name) return s + "?";
  if (!pretty) return s + name;
  if (const char* glyph = displayGlyph(name)) return s + glyph;
  for (const char* c = name; *c; ++c) {
    s += (*c >= 'a' && *c <= 'z') ? static_cast<char>(*c - 32) : *c;
  }
  return s;
}

void ksUnregister(Binding& b) {
  if (!b.registered) return;
  ksPlatform().hotkeys->remove(b.hid);
  b.registered = false;
}

void ksRegister(Binding& b) {
  ksUnregister(b);
  if (ksSwitches().noHotkey && !(&b == &gToggle && ksSwitches().toggle)) return;
  b.hid = ++gHotkeyCounter;
  int status =
      keyName(b.key) ? ksPlatform().hotkeys->add(b.hid, b.key, b.mods) : kHotkeyNoKeyStatus;
  if (status != 0) {
    std::fprintf(stderr, "kestrun: could not register %s (%d)\n",
                 comboString(b.key, b.mods, false).c_str(), status);
    return;
  }
  b.registered = true;
}

void ksHotkeyPressed(uint32_t hid) {
  // 0 is the id of a binding that was never registered; no registration can report it.
  if (hid == 0) return;
  if (hid == gToggle.hid) {
    gHotkeyAt = ksMonotonicNs();
    uiToggle();
    return;
  }
  for (const Binding& b : gBinds) {
    if (b.hid != hid) continue;
    // Copy: the command or the opened app may reload the configuration, replacing gBinds.
    std::string target = b.path;
    if (target.rfind("cmd:", 0) == 0) {
      uiRunCommand(target.substr(4));
    } else {
      ksOpenApp(target, true);
    }
    return;
  }
}

void ksInstallHotkeyHandler() {
  ksPlatform().hotkeys->onPressed = [](uint32_t id) { ksHotkeyPressed(id); };
}

RecordAction ksRecordAction(uint32_t key, uint32_t mods, const Binding& toggle) {
  if (key == kKeyEscape) return RecordAction::Cancel;
  if (key == kKeyDelete && mods == 0) return RecordAction::Remove;
  // A key without a name cannot be written to the configuration file or read back from it.
  if (!keyName(key)) return RecordAction::Beep;
  bool chord = (mods & (kModCmd | kModOpt | kModCtrl)) != 0;
  if (!chord && !isFKey(key)) return RecordAction::Beep;
  if (key == toggle.key && mods == toggle.mods) return RecordAction::Beep;
  return RecordAction::Accept;
}

Binding* ksBindingFor(const std::string& target) {
  for (Binding& b : gBinds) {
    if (b.path == target) return &b;
  }
  return nullptr;
}

Binding& ksBindTarget(const std::string& target, uint32_t key, uint32_t mods) {
  const Binding* own = ksBindingFor(target);
  std::vector<Binding> kept;
  kept.reserve(gBinds.size() + 1);
  size_t ownAt = SIZE_MAX;
  for (Binding& b : gBinds) {
    if (&b != own && b.key == key && b.mods == mods) {
      ksUnregister(b);
      continue;
    }
    if (&b == own) ownAt = kept.size();
    kept.push_back(std::move(b));
  }
  gBinds = std::move(kept);
  if (ownAt == SIZE_MAX) {
    ownAt = gBinds.size();
    gBinds.push_back(Binding{.path = target});
  }
  Binding& b = gBinds[ownAt];
  b.key = key;
  b.mods = mods;
  ksRegister(b);
  ksSaveConfig();
  return b;
}

bool ksUnbindTarget(const std::string& target) {
  Binding* b = ksBindingFor(target);
  if (!b) return false;
  ksUnregister(*b);
  gBinds.erase(gBinds.begin() + (b - gBinds.data()));
  ksSaveConfig();
  return true;
}
