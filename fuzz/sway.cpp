// The window tree and the output list sway's IPC socket answers with, as the window service
// and the panel's placement read them: windows and outputs come out of any text without an
// exception, and every window read has an id.
#include <cstdlib>
#include <string>

#include "platform/wayland/outputs.h"
#include "platform/wayland/sway.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string tree(reinterpret_cast<const char*>(data), size);
  for (const auto& w : ksSwayWindows(tree)) {
    if (w.id == 0) std::abort();
  }
  ksSwayScreens(tree);
  ksSwayFocusedOutput(tree);
  return 0;
}
