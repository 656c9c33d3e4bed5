// An extension's package.json as the catalog reads it, the host's message lines (cut into
// chunks by the first byte) and the texts of those messages that become colours, base64 images
// and menus. Whatever the bytes: rows carry valid names and the folder they were read for, the
// same messages come out however the lines were cut, and nothing throws.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "fuzz.h"
#include "modules/extensions/ext.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ksFuzzSandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 32;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  ExtLineReader whole, pieces;
  std::vector<json> a = whole.feed(text.data(), text.size()), b;
  for (size_t at = 0; at < text.size(); at += chunk) {
    for (json& j : pieces.feed(text.data() + at, std::min(chunk, text.size() - at))) {
      ksFuzzCheck(j.is_object(), "messages are objects");
      b.push_back(std::move(j));
    }
  }
  ksFuzzCheck(a == b, "messages do not depend on how the lines were cut");

  const std::string dir = ksFuzzRoot() + "/extensions/pkg";
  for (const ExtRow& row : extPackageRows("pkg", dir, text)) {
    ksFuzzCheck(row.folder == "pkg" && row.dir == dir, "rows belong to their package");
    ksFuzzCheck(extValidName(row.name), "command names are valid");
  }
  extTint(text);
  if (auto bytes = extBase64(text)) ksFuzzCheck(bytes->size() <= text.size(), "base64 shrinks");
  extSymbolName(text);
  extSymbolToIconName(text);
  nlohmann::json items = nlohmann::json::parse(text, nullptr, false);
  if (!items.is_discarded()) {
    extMenuEntries(
        items, [](const json&) { return ImageP(); }, [](const std::string&) {});
  }
  return 0;
}
