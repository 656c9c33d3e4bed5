// The X11 desktop backend.
#pragma once

#include <memory>

#include "platform/platform.h"

/// The desktop platform on the X display named by DISPLAY, or null when none can be opened.
std::unique_ptr<Platform> ksMakeX11Platform();
