// The key vocabulary: named key codes and the one key table (name, code, keysym) that key
// combos, the configuration file, the controller, the snapshot script and the desktop
// backends share. Codes are layout-independent positions of the ANSI keyboard, the same on
// every system so that configuration files move between machines unchanged. Keysyms are
// xkbcommon's (the same numbers under X11 and Wayland); only desktop backends use them.
#pragma once

#include <cstdint>
#include <string>

// Named codes of the keys the program handles by name.
constexpr uint32_t kKeyA = 0, kKeyS = 1, kKeyX = 7, kKeyC = 8, kKeyV = 9, kKeyP = 35,
                   kKeyReturn = 36, kKeyU = 32, kKeyK = 40, kKeyComma = 43, kKeyN = 45,
                   kKeyTab = 48, kKeySpace = 49, kKeyDelete = 51, kKeyEscape = 53, kKeyEnter = 76,
                   kKeyHome = 115, kKeyPageUp = 116, kKeyEnd = 119, kKeyPageDown = 121,
                   kKeyLeft = 123, kKeyRight = 124, kKeyDown = 125, kKeyUp = 126;
/// Delete to the right of the caret: a key the field knows but no combo names.
constexpr uint32_t kKeyForwardDelete = 117;
/// The code of "no key".
constexpr uint32_t kNoKey = 0xFFFFFFFFu;

/// One key of the table.
struct KeyInfo {
  const char* name;  ///< the name in combo texts and the configuration file
  uint32_t code;
  uint32_t keysym;  ///< the key's keysym without Shift (lower-case letters)
};

/// The 80 keys that combos name, in the table's order.
extern const KeyInfo kKeyTable[80];

/// The key's table name ("k", "space", "f5"), or null when the code is not in the table.
const char* keyName(uint32_t key);

/// The code of a key-table name (exact, lower-case), or kNoKey.
uint32_t keyCode(const std::string& name);

/// True for the codes of f1 to f19; false for every other code, known or not.
bool isFKey(uint32_t key);

/// The key code of a keysym (letters of either case; Shift+Tab is tab; Delete and the
/// keypad's Delete are kKeyForwardDelete), or kNoKey for keys outside the vocabulary.
uint32_t ksKeyForKeysym(uint32_t keysym);

/// The keysym of a table key's code (lower-case letters), or 0 when the code is not in it.
uint32_t ksKeysymForKey(uint32_t code);
