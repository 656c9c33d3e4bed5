/*
 * Translates between key names, codes and keysyms by scanning one constant table. The first
 * matching row wins, and a miss gives null, kNoKey or 0 depending on the lookup. Forward delete
 * has no row, so ksKeyForKeysym treats it separately and ksKeysymForKey returns 0 for its code.
 */
#include "core/keys.h"

// Keysyms of letters, digits and punctuation are their ASCII codes; "delete" is the key left
// of the backspace position (BackSpace), "enter" the keypad's.
const KeyInfo kKeyTable[80] = {
    {"a", 0, 'a'},           {"s", 1, 's'},
    {"d", 2, 'd'},           {"f", 3, 'f'},
    {"h", 4, 'h'},           {"g", 5, 'g'},
    {"z", 6, 'z'},           {"x", 7, 'x'},
    {"c", 8, 'c'},           {"v", 9, 'v'},
    {"b", 11, 'b'},          {"q", 12, 'q'},
    {"w", 13, 'w'},          {"e", 14, 'e'},
    {"r", 15, 'r'},          {"y", 16, 'y'},
    {"t", 17, 't'},          {"1", 18, '1'},
    {"2", 19, '2'},          {"3", 20, '3'},
    {"4", 21, '4'},          {"6", 22, '6'},
    {"5", 23, '5'},          {"=", 24, '='},
    {"9", 25, '9'},          {"7", 26, '7'},
    {"-", 27, '-'},          {"8", 28, '8'},
    {"0", 29, '0'},          {"]", 30, ']'},
    {"o", 31, 'o'},          {"u", 32, 'u'},
    {"[", 33, '['},          {"i", 34, 'i'},
    {"p", 35, 'p'},          {"return", 36, 0xff0d},
    {"l", 37, 'l'},          {"j", 38, 'j'},
    {"'", 39, '\''},         {"k", 40, 'k'},
    {";", 41, ';'},          {"\\", 42, '\\'},
    {",", 43, ','},          {"/", 44, '/'},
    {"n", 45, 'n'},          {"m", 46, 'm'},
    {".", 47, '.'},          {"tab", 48, 0xff09},
    {"space", 49, ' '},      {"`", 50, '`'},
    {"delete", 51, 0xff08},  {"escape", 53, 0xff1b},
    {"enter", 76, 0xff8d},   {"f1", 122, 0xffbe},
    {"f2", 120, 0xffbf},     {"f3", 99, 0xffc0},
    {"f4", 118, 0xffc1},     {"f5", 96, 0xffc2},
    {"f6", 97, 0xffc3},      {"f7", 98, 0xffc4},
    {"f8", 100, 0xffc5},     {"f9", 101, 0xffc6},
    {"f10", 109, 0xffc7},    {"f11", 103, 0xffc8},
    {"f12", 111, 0xffc9},    {"f13", 105, 0xffca},
    {"f14", 107, 0xffcb},    {"f15", 113, 0xffcc},
    {"f16", 106, 0xffcd},    {"f17", 64, 0xffce},
    {"f18", 79, 0xffcf},     {"f19", 80, 0xffd0},
    {"home", 115, 0xff50},   {"end", 119, 0xff57},
    {"pageup", 116, 0xff55}, {"pagedown", 121, 0xff56},
    {"left", 123, 0xff51},   {"right", 124, 0xff53},
    {"down", 125, 0xff54},   {"up", 126, 0xff52},
};

namespace {

// Keysyms without a table row, which ksKeyForKeysym must translate before its scan.
constexpr uint32_t kSymIsoLeftTab = 0xfe20, kSymDelete = 0xffff, kSymKpDelete = 0xff9f;

}  // namespace

const char* keyName(uint32_t key) {
  for (const KeyInfo& k : kKeyTable) {
    if (k.code == key) return k.name;
  }
  return nullptr;
}

uint32_t keyCode(const std::string& name) {
  for (const KeyInfo& k : kKeyTable) {
    if (name == k.name) return k.code;
  }
  // Zero could not signal a miss here, since it is the code of "a".
  return kNoKey;
}

bool isFKey(uint32_t key) {
  const char* n = keyName(key);
  // The second character tells "f5" from the letter "f". This relies on the table having no other
  // name that starts with f.
  return n && n[0] == 'f' && n[1] != '\0';
}

uint32_t ksKeyForKeysym(uint32_t keysym) {
  // The table holds only lower-case letters: 'K' (75) becomes 'k' (107).
  if (keysym >= 'A' && keysym <= 'Z') keysym += 32;
  if (keysym == kSymIsoLeftTab) keysym = 0xff09;  // Shift+Tab is still tab
  // This has to return directly: the row named "delete" is BackSpace, and the scan would find
  // neither of these keysyms.
  if (keysym == kSymDelete || keysym == kSymKpDelete) return kKeyForwardDelete;
  for (const KeyInfo& k : kKeyTable) {
    if (k.keysym == keysym) return k.code;
  }
  // Shifted punctuation ends here too: '!' is not mapped back to "1".
  return kNoKey;
}

uint32_t ksKeysymForKey(uint32_t code) {
  for (const KeyInfo& k : kKeyTable) {
    if (k.code == code) return k.keysym;
  }
  // No row has keysym 0, so 0 is unambiguous as a miss.
  return 0;
}
