#include "platform/platform.h"

#include <time.h>

#include <cstdlib>

#include "core/switches.h"
#include "platform/x11/x11.h"

bool gCommandLineProcess = false;

namespace {

std::unique_ptr<Platform>& current() {
  static std::unique_ptr<Platform> p;
  return p;
}

}  // namespace

Platform& ksPlatform() {
  auto& p = current();
  if (!p) {
    if (!ksSwitches().headless) p = ksMakeX11Platform();
    if (!p) p = ksMakeHeadlessPlatform();
  }
  return *p;
}

void ksSetPlatform(std::unique_ptr<Platform> p) {
  current() = std::move(p);
}

PasteboardP ksPasteboard() {
  if (const auto& name = ksSwitches().pasteboard) {
    return ksNamedPasteboard(*name);
  }
  auto& p = ksPlatform();
  return p.generalPasteboard ? p.generalPasteboard() : ksNamedPasteboard("general");
}

uint64_t ksMonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}
