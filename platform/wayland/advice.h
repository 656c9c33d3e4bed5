// What a user of a Wayland desktop without the shortcuts portal must do for the toggle: the
// line for the compositor's configuration, shown once per user when the compositor has no
// binding for `kestrun --toggle` yet.
#pragma once

#include <string>

/// The binding line for the compositor the environment names (sway, Hyprland, i3), else empty.
std::string ksToggleBindingLine();

/// The notice's text: where and what to add (or a custom shortcut on other desktops).
std::string ksToggleAdvice();

/// True when the compositor's configuration binds `kestrun --toggle` (asked through its IPC;
/// false when it cannot be asked).
bool ksCompositorBindsToggle();

/// Shows the notice on screen (a desktop notification) unless the compositor binds the toggle
/// or the user was already told (a marker in the data folder).
void ksAdviseToggleBinding();
