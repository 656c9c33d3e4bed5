// Key combos ("cmd+shift+c", ⌘⇧C) and hotkey bindings (registered with the platform by
// platform/bindings.h). Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/keys.h"

/// Modifier bits of a combo's mask.
constexpr uint32_t kModCmd = 0x100;
constexpr uint32_t kModShift = 0x200;
constexpr uint32_t kModOpt = 0x800;
constexpr uint32_t kModCtrl = 0x1000;
constexpr uint32_t kModHyper = kModCmd | kModShift | kModOpt | kModCtrl;
/// Status logged when a combo without a key (or with a code outside the key table) is
/// registered: no platform can grab it, so it is refused before the platform is asked.
constexpr int kHotkeyNoKeyStatus = -1;

/// One global hotkey: a combo and what it opens or runs.
struct Binding {
  uint32_t key = kNoKey;
  uint32_t mods = 0;
  uint32_t hid = 0;         ///< id given at the last registration; 0 before any
  std::string path;         ///< app or file path, or "cmd:" + command id; empty for the toggle
  bool registered = false;  ///< the platform holds a registration for `hid`
};

/// Parses combo text: parts separated by '+', each trimmed of spaces and tabs, case-blind;
/// modifiers cmd/command/⌘, opt/option/alt/⌥, ctrl/control/⌃, shift/⇧, hyper (all four), and
/// one name of the key table (a later key replaces an earlier one). A part that is neither
/// fails the parse when no key came before it and is ignored after one. True when a key was
/// set. The outputs are written even when parsing fails (key kNoKey, mods as far as read).
bool parseCombo(const std::string& text, uint32_t& key, uint32_t& mods);

/// Plain ("ctrl+opt+shift+cmd+k", the file form) or pretty ("Ctrl+Alt+Shift+Super+K", the
/// on-screen form with the names of the keys on a PC keyboard: cmd is Super; return, tab,
/// delete, space and the arrows print as ↩ ⇥ ⌫ Space ← → ↑ ↓, other keys upper-cased);
/// modifiers always in the order ctrl, opt, shift, cmd; "?" for a key not in the table.
std::string comboString(uint32_t key, uint32_t mods, bool pretty);

/// The glyph form ("⌃⌥⇧⌘K") that texts shared with scripts (the snapshot dump, key hints of
/// views) use.
std::string comboGlyphs(uint32_t key, uint32_t mods);

/// The key caps of a combo as printed by comboString (pretty) or comboGlyphs: one per
/// modifier, named Ctrl, Alt, Shift, Super, then one for the key. With `inPanel` (a key
/// pressed inside the panel, where Ctrl stands for cmd) cmd is shown as Ctrl, unless the
/// combo has Ctrl as well.
std::vector<std::string> ksComboCaps(const std::string& combo, bool inPanel);

/// A hint text with the modifier glyphs ⌘ ⌃ ⌥ ⇧ replaced by the keys pressed inside the panel
/// ("⌘↩ KILL" → "Ctrl+↩ KILL").
std::string ksPanelKeyText(const std::string& text);

/// The toggle hotkey and the bindings, in file order then recording order.
extern Binding gToggle;
extern std::vector<Binding> gBinds;

/// Monotonic time (nanoseconds) of the last press of the toggle hotkey.
extern uint64_t gHotkeyAt;

// Recording a hotkey for a target (an app or file path, or "cmd:" + command id) from the
// launcher. The launcher turns the key event into (key code, mask) and asks
// ksRecordAction what the press means; it then binds or unbinds the target.

/// What a key press means while a hotkey is being recorded.
enum class RecordAction {
  Cancel,  ///< Escape, with any modifiers: stop recording, change nothing
  Remove,  ///< Delete with no modifier: remove the target's binding (ksUnbindTarget)
  Beep,    ///< not a usable hotkey: beep and keep recording
  Accept,  ///< bind the combo to the target (ksBindTarget)
};

/// The decision for a recorded press: Beep when the mask has none of cmd, opt and ctrl and
/// the key is not an F-key, when the combo is the toggle's, or when the key has no name in the
/// key table (such a combo could not be saved).
RecordAction ksRecordAction(uint32_t key, uint32_t mods, const Binding& toggle = gToggle);

/// The first binding of gBinds whose path equals the target, or null.
Binding* ksBindingFor(const std::string& target);
