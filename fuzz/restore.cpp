// The window-restore list and the frame texts of the window module's command line: any bytes
// read without failing.
#include "fuzz.h"
#include "modules/window/apply.h"
#include "modules/window/layout.h"

namespace {
std::string gFile;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gFile = ksFuzzSandbox() + "/window-restore.tsv";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ksFuzzWrite(gFile, text);
  for (auto& [key, frame] : readRestore(gFile)) {
    ksFuzzCheck(key.find('\n') == std::string::npos, "keys are single lines");
    parseRect(frame);
  }
  auto screens = parseScreens(std::string(text));
  if (auto r = parseRect(std::string(text))) {
    if (!screens.empty()) screenForRect(screens, *r);
    fmtRect(*r);
  }
  return 0;
}
