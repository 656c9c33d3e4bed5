// Window control on sway (and i3-compatible compositors) through its IPC socket: the window
// tree with each window's process, title and frame, and commands that float, move, resize and
// fullscreen a window.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows.h"

/// A window of sway's tree.
struct SwayWindow {
  uint32_t id = 0;
  int pid = 0;
  std::optional<std::string> title;
  WinRect rect;     ///< the container, title bar left out
  double deco = 0;  ///< the title bar's height above it
  bool focused = false;
  bool floating = false;
  bool fullScreen = false;
};

/// The windows (tiled and floating) of a tree sway's IPC gave as JSON, depth first; fields of
/// an unexpected kind count as missing, and text that is no JSON gives none.
std::vector<SwayWindow> ksSwayWindows(const std::string& tree);

/// The outputs of such a tree, each with the area of its first workspace as the visible part.
std::vector<WinScreen> ksSwayScreens(const std::string& tree);

/// The sway window service on the socket SWAYSOCK names, or null when it is not set.
std::unique_ptr<WindowService> ksMakeSwayWindows();

/// One IPC message to the socket at `path` and its answer's payload; nothing when the socket
/// cannot be reached or does not answer within a second.
std::optional<std::string> ksSwayRequest(const std::string& path, uint32_t type,
                                         const std::string& payload);
