#include "platform/platform.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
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
    // A launcher told to use a display it cannot reach (the server ended, perhaps while the
    // process renewed itself) has nothing to show: it ends instead of running unseen.
    const char* display = std::getenv("DISPLAY");
    if (!p && !gCommandLineProcess && !ksSwitches().headless && display && *display) {
      std::fprintf(stderr, "kestrun: cannot open display %s\n", display);
      std::fflush(nullptr);
      _exit(1);
    }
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
