// The configuration file: any bytes load without failing, and what the program writes back
// reads back to the same file (so a save never writes what the next load misreads).
#include "core/config.h"
#include "core/combo.h"
#include "core/files.h"
#include "fuzz.h"
#include "platform/bindings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ksFuzzSandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ksFuzzWrite(cfgPath(), std::string_view(reinterpret_cast<const char*>(data), size));
  loadConfig();
  std::string once = ksConfigText();
  ksSaveConfig();
  loadConfig();
  ksFuzzCheck(ksConfigText() == once, "the saved configuration reads back the same");
  ksFuzzCheck(keyName(gToggle.key) != nullptr, "the toggle always has a key");
  return 0;
}
