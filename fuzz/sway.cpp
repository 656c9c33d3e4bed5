// The window tree sway's IPC socket answers with, as the window service reads it: windows and
// outputs come out of any text without an exception, and every window read has an id.
#include <cstdlib>
#include <string>

#include "platform/wayland/sway.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string tree(reinterpret_cast<const char*>(data), size);
  for (const auto& w : ksSwayWindows(tree)) {
    if (w.id == 0) std::abort();
  }
  ksSwayScreens(tree);
  return 0;
}
