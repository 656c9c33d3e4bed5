#include "platform/x11/x11.h"

// The desktop backend is not built yet: every start falls back to the headless platform.
std::unique_ptr<Platform> ksMakeX11Platform() {
  return nullptr;
}
