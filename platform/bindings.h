// The configuration's hotkeys registered with the platform's hotkey service: loading and
// reloading the configuration, and binding recorded combos to targets. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/combo.h"

/// (Re)registers a binding with the platform's hotkey service. Unregisters it first; then,
/// unless `KS_NOHOTKEY` is set (the toggle is still registered when `KS_TOGGLE` is set too),
/// gives it a fresh `hid` from a process-wide counter that never resets and registers it. A
/// refusal is logged on stderr as "kestrun: could not register <combo> (<status>)" and leaves
/// the binding unregistered.
void ksRegister(Binding& b);

/// Unregisters a binding when it is registered.
void ksUnregister(Binding& b);

/// Reads the configuration file and rebuilds all state: unregisters every hotkey, reads the
/// file (ksReadConfig), then registers the toggle and the bindings.
void loadConfig();

/// Calls loadConfig when the file changed since the last read or write (ksConfigChanged).
void ksReloadConfigIfChanged();

/// Gives the target the combo: every other binding with the same combo is unregistered and
/// removed, the target's binding is created (appended) when it has none, takes the combo and
/// is registered, and the configuration file is saved. Returns the target's binding (valid
/// until gBinds changes).
Binding& ksBindTarget(const std::string& target, uint32_t key, uint32_t mods);

/// Removes the target's binding when it has one (unregisters it, takes it out of gBinds,
/// saves the configuration file); true when there was one.
bool ksUnbindTarget(const std::string& target);

/// True when the toggle's last registration was refused by the platform (taken by the desktop
/// or another program); false when it is registered or was not asked for (KS_NOHOTKEY).
bool ksToggleRefused();

/// Gives the toggle the combo: every binding with the same combo is unregistered and removed,
/// the toggle takes the combo and is registered, and the configuration file is saved.
void ksBindToggle(uint32_t key, uint32_t mods);
