// Key combos ("cmd+shift+c", ⌘⇧C), hotkey bindings and their registration with the platform.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// Modifier bits of a combo's mask.
constexpr uint32_t kModCmd = 0x100;
constexpr uint32_t kModShift = 0x200;
constexpr uint32_t kModOpt = 0x800;
constexpr uint32_t kModCtrl = 0x1000;
constexpr uint32_t kModHyper = kModCmd | kModShift | kModOpt | kModCtrl;
/// The key code of "no key".
constexpr uint32_t kNoKey = 0xFFFFFFFFu;

/// One global hotkey: a combo and what it opens or runs.
struct Binding {
  uint32_t key = kNoKey;
  uint32_t mods = 0;
  uint32_t hid = 0;         ///< id given at the last registration; 0 before any
  std::string path;         ///< app or file path, or "cmd:" + command id; empty for the toggle
  bool registered = false;  ///< the platform holds a registration for `hid`
};

/// Parses combo text; the outputs are written even when parsing fails.
bool parseCombo(const std::string& text, uint32_t& key, uint32_t& mods);

/// Plain ("ctrl+opt+shift+cmd+k") or pretty ("⌃⌥⇧⌘K") form; "?" for a key not in the table.
std::string comboString(uint32_t key, uint32_t mods, bool pretty);

/// True for the codes of f1 to f19.
bool isFKey(uint32_t key);

/// The key's table name ("k", "space", "f5"), or null when the code is not in the table.
const char* keyName(uint32_t key);

/// The toggle hotkey and the bindings, in file order then recording order.
extern Binding gToggle;
extern std::vector<Binding> gBinds;

/// Monotonic time (nanoseconds) of the last press of the toggle hotkey.
extern uint64_t gHotkeyAt;

/// (Re)registers a binding with the platform's hotkey service (a fresh `hid` each time).
void ksRegister(Binding& b);

/// Unregisters a binding when it is registered.
void ksUnregister(Binding& b);

/// Runs a pressed hotkey, identified by the `hid` the platform reported.
void ksHotkeyPressed(uint32_t hid);

/// Installs ksHotkeyPressed as the platform's hotkey handler.
void ksInstallHotkeyHandler();
