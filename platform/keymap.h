// The key names of combos and their key codes (layout-independent positions of the ANSI
// keyboard, as stored in the configuration file), and the X keysyms the desktop maps them to.
#pragma once

#include <cstdint>

/// The key code for an X keysym (letters of either case), or 0xFFFFFFFF when the keysym has
/// no key in the table.
uint32_t ksKeyCodeForKeysym(uint32_t keysym);

/// The X keysym of a key code (lower-case letters), or 0 when the code is not in the table.
uint32_t ksKeysymForKeyCode(uint32_t code);
