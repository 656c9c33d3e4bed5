// Which output has the user's attention. A Wayland client is not told where the pointer or
// the keyboard focus is outside its own surfaces, so the compositor's IPC is asked where one
// exists (sway's and i3-compatible sockets); elsewhere it stays unknown and the compositor
// places the panel on the output it deems active.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/wayland/conn.h"

/// The name of the focused output in sway's answer to GET_OUTPUTS (a JSON array of outputs);
/// nothing when no active output is marked focused or the text is no such array.
std::optional<std::string> ksSwayFocusedOutput(const std::string& outputs);

/// The output that has the focus as the compositor's IPC tells it, or null when unknown.
WlOutput* ksWaylandFocusedOutput(Wl& wl);

/// Outputs' logical rectangles (top-left origin) turned into the launcher's bottom-left
/// coordinates over all of them, in the same order.
struct WlFlipped {
  double x, y, w, h;
};
std::vector<WlFlipped> ksWaylandFlip(const std::vector<WlRect>& rects);
