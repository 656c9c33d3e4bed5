// The JSON Hyprland's request socket answers with, as the window service reads it: clients,
// the active window and monitors come out of any text without an exception, every client read
// has an address, and no screen has a negative or non-finite size.
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/wayland/hyprland.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const auto& w : ksHyprlandWindows(text)) {
    if (w.address == 0) std::abort();
  }
  ksHyprlandActive(text);
  for (const auto& s : ksHyprlandScreens(text)) {
    if (!(s.visible.w >= 0) || !(s.visible.h >= 0)) std::abort();
  }
  return 0;
}
