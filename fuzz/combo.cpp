// Key combos as typed in the configuration file and in row key maps: a combo that parses
// prints in a form that parses back to the same key and modifiers.
#include "core/combo.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  uint32_t key = 0, mods = 0;
  if (!parseCombo(text, key, mods)) return 0;
  ksFuzzCheck(keyName(key) != nullptr, "a parsed combo has a named key");
  std::string plain = comboString(key, mods, false);
  uint32_t key2 = 0, mods2 = 0;
  ksFuzzCheck(parseCombo(plain, key2, mods2), "the plain form parses");
  ksFuzzCheck(key2 == key && mods2 == mods, "the plain form is the same combo");
  ksFuzzCheck(!comboString(key, mods, true).empty(), "the pretty form is not empty");
  return 0;
}
