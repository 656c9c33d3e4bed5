// Desktop entries (any file in an applications folder): the catalog scan and the quicklinks'
// application lookup read them without failing.
#include "fuzz.h"
#include "modules/snippets/snippets.h"
#include "platform/apps.h"

namespace {
std::string gApps;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gApps = ksFuzzSandbox() + "/xdg-data/applications";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ksFuzzWrite(gApps + "/fuzzed.desktop",
              std::string_view(reinterpret_cast<const char*>(data), size));
  for (const AppP& a : ksScanDesktopEntries({gApps})) {
    ksFuzzCheck(!a->name.empty(), "an application has a name");
  }
  snipFindApp("fuzzed");
  snipSchemeHandled("x-fuzz");
  return 0;
}
