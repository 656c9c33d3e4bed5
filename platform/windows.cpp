#include "platform/windows.h"

#include <cstdlib>

#include "core/switches.h"
#include "platform/platform.h"

WindowService& ksWindows() {
  auto& p = ksPlatform();
  if (p.windows && p.windows->available()) return *p.windows;
  // The window service keeps a connection of its own, so it works whether or not the desktop
  // backend of the platform is running.
  static std::unique_ptr<WindowService> own = [] {
    std::unique_ptr<WindowService> w;
    if (!ksSwitches().headless) w = ksMakeX11Windows();
    return w ? std::move(w) : std::make_unique<WindowService>();
  }();
  return *own;
}
