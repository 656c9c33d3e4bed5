/*
 * Converts hotkeys between text and a key code with a modifier mask, and holds the toggle and
 * bindings that the configuration code fills. Lines of the config file come in through parseCombo
 * and go back out through comboString's plain form, so both must agree on spellings. The pretty
 * and glyph forms are for display, and ksComboCaps splits them again by matching the same
 * prefixes. While a hotkey is recorded, ksRecordAction judges each press against the toggle.
 */
#include "core/combo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/match.h"

// ksReadConfig resets this to cmd+space before applying the file, and a value that fails to parse
// leaves it unchanged.
Binding gToggle;
std::vector<Binding> gBinds;
uint64_t gHotkeyAt = 0;

namespace {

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

// Zero means the part is no modifier, which sends parseCombo on to the key table.
uint32_t modifierBits(const std::string& part) {
  if (part == "cmd" || part == "command" || part == "⌘") return kModCmd;
  if (part == "opt" || part == "option" || part == "alt" || part == "⌥") return kModOpt;
  if (part == "ctrl" || part == "control" || part == "⌃") return kModCtrl;
  if (part == "shift" || part == "⇧") return kModShift;
  if (part == "hyper") return kModHyper;
  return 0;
}

}  // namespace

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
      // Order matters: "foo+a" fails here, while "a+foo" passes because a key is already set.
      return false;
    }
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return key != kNoKey;
}

// The plain names must stay ones modifierBits accepts, or saved bindings would not load again.
std::string comboString(uint32_t key, uint32_t mods, bool pretty) {
  std::string s;
  if (mods & kModCtrl) s += pretty ? "Ctrl+" : "ctrl+";
  if (mods & kModOpt) s += pretty ? "Alt+" : "opt+";
  if (mods & kModShift) s += pretty ? "Shift+" : "shift+";
  if (mods & kModCmd) s += pretty ? "Super+" : "cmd+";
  const char* name = keyName(key);
  if (!name) return s + "?";
  if (!pretty) return s + name;
  if (const char* glyph = displayGlyph(name)) return s + glyph;
  for (const char* c = name; *c; ++c) {
    // Only ASCII letters shift: "f5" becomes "F5".
    s += (*c >= 'a' && *c <= 'z') ? static_cast<char>(*c - 32) : *c;
  }
  return s;
}

std::string comboGlyphs(uint32_t key, uint32_t mods) {
  std::string s;
  if (mods & kModCtrl) s += "⌃";
  if (mods & kModOpt) s += "⌥";
  if (mods & kModShift) s += "⇧";
  if (mods & kModCmd) s += "⌘";
  // The mask is passed as 0 because the modifiers are already in front as glyphs.
  std::string rest = comboString(key, 0, true);
  return s + rest;
}

std::vector<std::string> ksComboCaps(const std::string& combo, bool inPanel) {
  static constexpr std::pair<const char*, uint32_t> kPrefixes[] = {
      {"⌃", kModCtrl},     {"⌥", kModOpt},    {"⇧", kModShift},      {"⌘", kModCmd},
      {"Ctrl+", kModCtrl}, {"Alt+", kModOpt}, {"Shift+", kModShift}, {"Super+", kModCmd}};
  uint32_t mods = 0;
  size_t i = 0;
  for (bool found = true; found && i < combo.size();) {
    found = false;
    for (auto& [text, bit] : kPrefixes) {
      size_t n = std::char_traits<char>::length(text);
      // A prefix must leave something after it, so a lone "⌘" stays as the key cap. "Ctrl+Alt+K"
      // moves i to 5, then 9, leaving "K".
      if (combo.compare(i, n, text) == 0 && i + n < combo.size()) {
        mods |= bit;
        i += n;
        found = true;
        break;
      }
    }
  }
  // Inside the panel Ctrl stands for cmd, unless the combo needs both.
  const bool cmdIsCtrl = inPanel && !(mods & kModCtrl);
  std::vector<std::string> caps;
  if (mods & kModCtrl) caps.emplace_back("Ctrl");
  if (mods & kModOpt) caps.emplace_back("Alt");
  if (mods & kModShift) caps.emplace_back("Shift");
  if (mods & kModCmd) caps.emplace_back(cmdIsCtrl ? "Ctrl" : "Super");
  if (i < combo.size()) caps.push_back(combo.substr(i));
  return caps;
}

std::string ksPanelKeyText(const std::string& text) {
  static constexpr std::pair<const char*, const char*> kGlyphs[] = {
      {"⌘", "Ctrl+"}, {"⌃", "Ctrl+"}, {"⌥", "Alt+"}, {"⇧", "Shift+"}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool found = false;
    for (auto& [glyph, name] : kGlyphs) {
      size_t n = std::char_traits<char>::length(glyph);
      if (text.compare(i, n, glyph) == 0) {
        out += name;
        i += n;
        found = true;
        break;
      }
    }
    // Other text is copied byte by byte, which keeps multi-byte characters such as ↩ intact.
    if (!found) out += text[i++];
  }
  return out;
}

RecordAction ksRecordAction(uint32_t key, uint32_t mods, const Binding& toggle) {
  if (key == kKeyEscape) return RecordAction::Cancel;
  if (key == kKeyDelete && mods == 0) return RecordAction::Remove;
  // A key without a name cannot be written to the configuration file or read back from it.
  if (!keyName(key)) return RecordAction::Beep;
  // Shift alone does not count: shift+a beeps, while shift+f5 passes as an F-key.
  bool chord = (mods & (kModCmd | kModOpt | kModCtrl)) != 0;
  if (!chord && !isFKey(key)) return RecordAction::Beep;
  if (key == toggle.key && mods == toggle.mods) return RecordAction::Beep;
  return RecordAction::Accept;
}

// The pointer goes into gBinds, so adding bindings or rereading the configuration can invalidate
// it.
Binding* ksBindingFor(const std::string& target) {
  for (Binding& b : gBinds) {
    if (b.path == target) return &b;
  }
  return nullptr;
}
