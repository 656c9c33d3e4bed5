/*
 * Keeps gToggle and gBinds in step with the platform's hotkey service. ksRegister and ksUnregister
 * are the only functions here that talk to it; loading, binding and unbinding go through them, so
 * a binding is released before it is dropped or overwritten. The bind and unbind functions save
 * the configuration last, once the list is settled.
 */
#include "platform/bindings.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/config.h"
#include "core/switches.h"
#include "platform/platform.h"

namespace {

// Registrations ever made by this process; ids are never reused, so a press reported for a
// registration from before a reload matches nothing.
uint32_t gHotkeyCounter = 0;
bool gToggleRefused = false;

}  // namespace

void ksUnregister(Binding& b) {
  if (!b.registered) return;
  ksPlatform().hotkeys->remove(b.hid);
  b.registered = false;
}

void ksRegister(Binding& b) {
  ksUnregister(b);
  // The toggle is recognised by its address, so a copy of it would count as an ordinary binding.
  if (&b == &gToggle) gToggleRefused = false;
  if (ksSwitches().noHotkey && !(&b == &gToggle && ksSwitches().toggle)) return;
  b.hid = ++gHotkeyCounter;
  ksPlatform().hotkeys->describe(b.hid, &b == &gToggle ? "toggle" : b.path);
  // A key without a name never reaches the service and is reported like a refusal.
  int status =
      keyName(b.key) ? ksPlatform().hotkeys->add(b.hid, b.key, b.mods) : kHotkeyNoKeyStatus;
  if (status != 0) {
    if (&b == &gToggle) gToggleRefused = true;
    std::fprintf(stderr, "kestrun: could not register %s (%d)\n",
                 comboString(b.key, b.mods, false).c_str(), status);
    return;
  }
  b.registered = true;
}

void loadConfig() {
  // Releasing needs the old hids, so it comes before the list is read anew.
  for (Binding& b : gBinds) ksUnregister(b);
  ksUnregister(gToggle);
  ksReadConfig();
  ksRegister(gToggle);
  for (Binding& b : gBinds) ksRegister(b);
}

void ksReloadConfigIfChanged() {
  if (ksConfigChanged()) loadConfig();
}

Binding& ksBindTarget(const std::string& target, uint32_t key, uint32_t mods) {
  const Binding* own = ksBindingFor(target);
  std::vector<Binding> kept;
  kept.reserve(gBinds.size() + 1);
  // An index, since moving the bindings leaves `own` stale: with the combo's holder at 0 and the
  // target at 2, the target lands at 1.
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

bool ksToggleRefused() {
  return gToggleRefused;
}

void ksBindToggle(uint32_t key, uint32_t mods) {
  std::vector<Binding> kept;
  kept.reserve(gBinds.size());
  for (Binding& b : gBinds) {
    if (b.key == key && b.mods == mods) {
      ksUnregister(b);
      continue;
    }
    kept.push_back(std::move(b));
  }
  gBinds = std::move(kept);
  // Overwriting the combo first is fine, because ksRegister releases the old registration by hid.
  gToggle.key = key;
  gToggle.mods = mods;
  ksRegister(gToggle);
  ksSaveConfig();
}
