// The agent-event reader against a full JSON library: on any UTF-8 text both agree on whether
// it is JSON, and on every string, array, object and truth value in it. (The reader also takes
// numbers beyond double range, which the library refuses, and refuses nesting deeper than 4096.)
#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "fuzz.h"
#include "modules/ai/ai.h"
#include "modules/ai/json.h"

namespace {

using nlohmann::json;

bool same(const json& want, const JsonRef& got) {
  if (want.is_object()) {
    if (!got.isObject()) return false;
    for (auto& [k, v] : want.items()) {
      if (!same(v, got[k])) return false;
    }
    return got.items().size() >= want.size();  // repeated names count once in the library
  }
  if (want.is_array()) {
    if (!got.isArray()) return false;
    auto items = got.items();
    if (items.size() != want.size()) return false;
    for (size_t i = 0; i < items.size(); ++i) {
      if (!same(want[i], items[i])) return false;
    }
    return true;
  }
  if (want.is_string()) return got.str() == want.get<std::string>();
  if (got.isObject() || got.isArray() || got.isString()) return false;
  return want.is_boolean() && want.get<bool>() ? got.isTrue() : !got.isTrue();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Json j;
  const bool ok = j.parse(text);
  ksFuzzCheck(ok == j.root().ok(), "a root exactly when the text is read");
  // Event lines are checked for UTF-8 before they are read; the library takes a NUL byte for
  // the end of the text.
  if (!ksValidUTF8(text) || text.find('\0') != std::string_view::npos) return 0;
  if (std::count_if(text.begin(), text.end(), [](char c) { return c == '[' || c == '{'; }) >=
      4096) {
    return 0;
  }
  json want;
  bool valid = true, overflow = false;
  try {
    want = json::parse(text);
  } catch (const json::out_of_range&) {
    overflow = true;  // a number beyond double range
  } catch (const json::exception&) {
    valid = false;
  }
  if (overflow) return 0;
  ksFuzzCheck(ok == valid, "the reader and the library agree on what is JSON");
  if (ok) ksFuzzCheck(same(want, j.root()), "the reader and the library read the same values");
  return 0;
}
