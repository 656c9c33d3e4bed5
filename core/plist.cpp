/*
 * Wraps libplist so that callers receive owned roots, copied strings and plain doubles. A parsed
 * root owns its nodes, so nodes handed to ksPlistEach callbacks or to the getters are valid only
 * while the PlistHold lives.
 */
#include "core/plist.h"

#include <time.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr double kEpoch2001 = 978307200.0;  // 2001-01-01T00:00:00Z in Unix seconds

}  // namespace

PlistHold ksPlistParse(std::string_view bytes) {
  plist_t root = nullptr;
  // The library takes a 32-bit length; without this bound a larger size would wrap and only part
  // of the data would be parsed.
  if (!bytes.empty() && bytes.size() <= UINT32_MAX) {
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  }
  return PlistHold(root, plist_free);
}

void ksPlistEach(plist_t dict, const std::function<void(const std::string&, plist_t)>& fn) {
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) return;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dict, &it);
  while (it) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dict, it, &key, &value);
    // A null key marks the end of the dictionary.
    if (!key) break;
    std::string k = key;
    // The key is the caller's to free, while the value still belongs to the dictionary.
    free(key);
    fn(k, value);
  }
  free(it);
}

std::optional<std::string> ksPlistString(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  // The pointer, not the copying getter: the library aborts copying a string with a NUL.
  uint64_t length = 0;
  const char* s = plist_get_string_ptr(node, &length);
  return s ? std::string(s, static_cast<size_t>(length)) : std::string();
}

std::optional<double> ksPlistNumber(plist_t node) {
  if (!node) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      return v;
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      // The cast through int64_t restores negatives: all 64 bits set reads as -1.
      return static_cast<double>(static_cast<int64_t>(v));
    }
    default:
      return std::nullopt;
  }
}

double ksAbsoluteNow() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9 - kEpoch2001;
}
