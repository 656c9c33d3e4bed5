// Window control on sway (and i3-compatible compositors) through its IPC socket: the window
// tree with each window's process, title and frame, and commands that float, move, resize and
// fullscreen a window.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/windows.h"

/// The sway window service on the socket SWAYSOCK names, or null when it is not set.
std::unique_ptr<WindowService> ksMakeSwayWindows();

/// One IPC message to the socket at `path` and its answer's payload; nothing when the socket
/// cannot be reached or does not answer within a second.
std::optional<std::string> ksSwayRequest(const std::string& path, uint32_t type,
                                         const std::string& payload);
