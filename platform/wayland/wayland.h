// The Wayland desktop backend.
#pragma once

#include <memory>

#include "platform/platform.h"

/// The desktop platform on the compositor named by WAYLAND_DISPLAY, or null when none can be
/// reached.
std::unique_ptr<Platform> ksMakeWaylandPlatform();
