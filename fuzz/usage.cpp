// The usage file (an XML property list): any bytes parse or are refused without failing, and
// the entries read write back to a file that reads the same.
#include <cmath>

#include "fuzz.h"
#include "launcher/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto entries = ksUsageFromXml(std::string(reinterpret_cast<const char*>(data), size));
  if (!entries) return 0;
  std::map<std::string, UsageEntry> kept;
  for (auto& [path, e] : *entries) {
    decayedUses(e, 1e9);
    // The writer stores arrays; only finite numbers survive a property list round trip.
    if (std::isfinite(e.count) && std::isfinite(e.time) && path.find('\0') == std::string::npos)
      kept[path] = UsageEntry{e.count, e.time, true};
  }
  auto back = ksUsageFromXml(ksUsageToXml(kept));
  ksFuzzCheck(back.has_value(), "written usage reads back");
  ksFuzzCheck(back->size() == kept.size(), "written usage keeps every entry");
  return 0;
}
