/*
 * Translates between key codes and X keysyms by searching one table from the front, in either
 * direction. Keysyms are normalised before the search, so shifted letters and Shift+Tab find their
 * plain keys. The two directions signal an unknown key with different values.
 */
#include "platform/keymap.h"

namespace {

// The first match wins both ways, so a code or keysym repeated further down would not be found.
struct KeyPair {
  uint32_t code;
  uint32_t keysym;
};

// Keysym values are X's (X11/keysymdef.h); letters, digits and punctuation are their ASCII
// codes. "delete" is the key left of the backspace position (BackSpace), "enter" the keypad's.
constexpr KeyPair kKeys[] = {
    {0, 'a'},      {1, 's'},      {2, 'd'},      {3, 'f'},      {4, 'h'},      {5, 'g'},
    {6, 'z'},      {7, 'x'},      {8, 'c'},      {9, 'v'},      {11, 'b'},     {12, 'q'},
    {13, 'w'},     {14, 'e'},     {15, 'r'},     {16, 'y'},     {17, 't'},     {18, '1'},
    {19, '2'},     {20, '3'},     {21, '4'},     {22, '6'},     {23, '5'},     {24, '='},
    {25, '9'},     {26, '7'},     {27, '-'},     {28, '8'},     {29, '0'},     {30, ']'},
    {31, 'o'},     {32, 'u'},     {33, '['},     {34, 'i'},     {35, 'p'},     {36, 0xff0d},
    {37, 'l'},     {38, 'j'},     {39, '\''},    {40, 'k'},     {41, ';'},     {42, '\\'},
    {43, ','},     {44, '/'},     {45, 'n'},     {46, 'm'},     {47, '.'},     {48, 0xff09},
    {49, ' '},     {50, '`'},     {51, 0xff08},  {53, 0xff1b},  {76, 0xff8d},  {122, 0xffbe},
    {120, 0xffbf}, {99, 0xffc0},  {118, 0xffc1}, {96, 0xffc2},  {97, 0xffc3},  {98, 0xffc4},
    {100, 0xffc5}, {101, 0xffc6}, {109, 0xffc7}, {103, 0xffc8}, {111, 0xffc9}, {105, 0xffca},
    {107, 0xffcb}, {113, 0xffcc}, {106, 0xffcd}, {64, 0xffce},  {79, 0xffcf},  {80, 0xffd0},
    {115, 0xff50}, {119, 0xff57}, {116, 0xff55}, {121, 0xff56}, {123, 0xff51}, {124, 0xff53},
    {125, 0xff54}, {126, 0xff52},
};

}  // namespace

uint32_t ksKeyCodeForKeysym(uint32_t keysym) {
  // The table holds lower-case letters: 'A' is 65, plus 32 gives 97, 'a', and so code 0.
  if (keysym >= 'A' && keysym <= 'Z') keysym += 32;
  if (keysym == 0xfe20) keysym = 0xff09;  // Shift+Tab arrives as ISO_Left_Tab
  for (const KeyPair& k : kKeys) {
    if (k.keysym == keysym) return k.code;
  }
  // Zero cannot mean unknown here, because it is the code of 'a'.
  return 0xFFFFFFFFu;
}

uint32_t ksKeysymForKeyCode(uint32_t code) {
  for (const KeyPair& k : kKeys) {
    if (k.code == code) return k.keysym;
  }
  // No entry has keysym 0, so it marks a code outside the table, such as 10.
  return 0;
}
