// Window control on Hyprland through its request socket
// ($XDG_RUNTIME_DIR/hypr/$HYPRLAND_INSTANCE_SIGNATURE/.socket.sock): the clients with their
// process, title and frame, the active one, the monitors, and dispatches that float, move,
// resize and fullscreen a window.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows.h"

/// A client (window) as Hyprland lists it.
struct HyprWindow {
  uint64_t address = 0;  ///< Hyprland's window address ("0x…")
  int pid = 0;
  std::optional<std::string> title;
  WinRect rect;
  bool floating = false;
  bool fullScreen = false;
  int focusOrder = -1;  ///< 0 for the active window, larger for older focus
};

/// The clients of a `j/clients` answer; fields of an unexpected kind count as missing, a
/// client without an address is left out, and text that is no JSON gives none.
std::vector<HyprWindow> ksHyprlandWindows(const std::string& clients);

/// The address of the window of a `j/activewindow` answer (0 when none).
uint64_t ksHyprlandActive(const std::string& active);

/// The monitors of a `j/monitors` answer in logical coordinates (size divided by the scale),
/// the reserved edges (bars) left out of the visible part.
std::vector<WinScreen> ksHyprlandScreens(const std::string& monitors);

/// The request socket's path for the instance the environment names, or empty.
std::string ksHyprlandSocket();

/// One request ("j/clients", "dispatch …") and the whole answer; nothing when the socket
/// cannot be reached or does not answer within a second.
std::optional<std::string> ksHyprlandRequest(const std::string& request);

/// The Hyprland window service, or null when HYPRLAND_INSTANCE_SIGNATURE is not set.
std::unique_ptr<WindowService> ksMakeHyprlandWindows();
