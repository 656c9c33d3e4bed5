// Window layouts through a compositor's socket: the compositor applies a request after
// answering it, so a change is waited for by reading the window's frame again.
#pragma once

#include <unistd.h>

#include <cmath>
#include <functional>
#include <optional>

#include "platform/platform.h"
#include "platform/windows.h"

/// Whether two lengths in pixels agree to a pixel.
inline bool ksNearPixel(double a, double b) {
  return std::fabs(a - b) <= 1;
}

/// Reads the frame until `done` accepts it (true), the window is gone or half a second passed
/// (false).
inline bool ksSettleFrame(const std::function<std::optional<WinRect>()>& frame,
                          const std::function<bool(const WinRect&)>& done) {
  const uint64_t until = ksMonotonicNs() + 500000000ull;
  while (ksMonotonicNs() < until) {
    auto f = frame();
    if (!f) return false;
    if (done(*f)) return true;
    usleep(10000);
  }
  return false;
}
