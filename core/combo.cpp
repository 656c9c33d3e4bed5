#include "core/combo.h"

#include "core/module.h"
#include "platform/platform.h"

Binding gToggle;
std::vector<Binding> gBinds;
uint64_t gHotkeyAt = 0;

// Combo parsing and registration come with the configuration work.
bool parseCombo(const std::string&, uint32_t& key, uint32_t& mods) {
  key = kNoKey;
  mods = 0;
  return false;
}
std::string comboString(uint32_t, uint32_t, bool) {
  return "?";
}
bool isFKey(uint32_t) {
  return false;
}
const char* keyName(uint32_t) {
  return nullptr;
}
void ksRegister(Binding&) {}
void ksUnregister(Binding&) {}
void ksHotkeyPressed(uint32_t) {}
void ksInstallHotkeyHandler() {
  ksPlatform().hotkeys->onPressed = [](uint32_t id) { ksHotkeyPressed(id); };
}
