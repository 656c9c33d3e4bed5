#include "launcher/catalog.h"

#include <dirent.h>
#include <gio/gdesktopappinfo.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>

#include "core/config.h"
#include "core/files.h"
#include "core/switches.h"

namespace {

constexpr double kHalfLife = 1209600.0;     // 14 days
constexpr double kEpoch2001 = 978307200.0;  // 2001-01-01T00:00:00Z in Unix seconds

double realOf(plist_t node, bool* ok) {
  *ok = true;
  switch (plist_get_node_type(node)) {
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      return v;
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      return static_cast<double>(static_cast<int64_t>(v));
    }
    default:
      *ok = false;
      return 0;
  }
}

}  // namespace

double ksAbsoluteNow() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9 - kEpoch2001;
}

std::string usagePath() {
  return cfgDir() + "/usage";
}

std::optional<std::map<std::string, UsageEntry>> ksUsageFromXml(const std::string& xml) {
  std::map<std::string, UsageEntry> out;
  if (xml.empty()) return out;
  if (xml.size() > UINT32_MAX) return std::nullopt;
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
  if (!root) return std::nullopt;
  std::unique_ptr<void, void (*)(plist_t)> hold(root, plist_free);
  if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(root, &it);
  if (!it) return out;
  for (;;) {
    char* key = nullptr;
    plist_t val = nullptr;
    plist_dict_next_item(root, it, &key, &val);
    if (!key) break;
    std::string path = key;
    free(key);
    UsageEntry e;
    bool ok = false;
    if (plist_get_node_type(val) == PLIST_ARRAY) {
      if (plist_array_get_size(val) >= 2) {
        bool ok2 = false;
        e.count = realOf(plist_array_get_item(val, 0), &ok);
        e.time = realOf(plist_array_get_item(val, 1), &ok2);
        ok = ok && ok2;
      }
    } else {
      e.count = realOf(val, &ok);
      e.decays = false;
    }
    if (!ok) e = UsageEntry{0, 0, false};  // kept, but counts nothing
    out[path] = e;
  }
  free(it);
  return out;
}

std::string ksUsageToXml(const std::map<std::string, UsageEntry>& entries) {
  plist_t root = plist_new_dict();
  for (auto& [path, e] : entries) {
    plist_t arr = plist_new_array();
    plist_array_append_item(arr, plist_new_real(e.count));
    plist_array_append_item(arr, plist_new_real(e.time));
    plist_dict_set_item(root, path.c_str(), arr);
  }
  char* xml = nullptr;
  uint32_t len = 0;
  plist_to_xml(root, &xml, &len);
  std::string out = xml ? std::string(xml, len) : std::string();
  plist_to_xml_free(xml);
  plist_free(root);
  return out;
}

std::map<std::string, UsageEntry> loadUsage() {
  auto text = ksReadFile(usagePath(), kReadLimitText);
  if (!text) return {};
  return ksUsageFromXml(*text).value_or(std::map<std::string, UsageEntry>{});
}

double decayedUses(const UsageEntry& e, double now) {
  if (!std::isfinite(e.count)) return 0;
  if (!e.decays) return e.count;
  double d = now - e.time;
  if (!(d > 0)) d = 0;
  return e.count * std::exp2(-d / kHalfLife);
}

std::optional<double> ksRecordOpen(const std::string& path, double now) {
  const std::string file = usagePath();
  std::map<std::string, UsageEntry> old;
  errno = 0;
  if (auto text = ksReadFile(file, kReadLimitText)) {
    if (auto entries = ksUsageFromXml(*text)) {
      old = std::move(*entries);
    } else {
      // A typo must not cost every count: the file the user broke is kept aside.
      std::string aside =
          file + ".corrupt-" + std::to_string(static_cast<int64_t>(std::time(nullptr)));
      if (std::rename(file.c_str(), aside.c_str()) != 0) {
        std::fprintf(stderr, "kestrun: %s can't be read and can't be moved aside (%s)\n",
                     file.c_str(), std::strerror(errno));
        return std::nullopt;
      }
      std::fprintf(stderr, "kestrun: %s can't be read; kept it as %s and started anew\n",
                   file.c_str(), aside.c_str());
    }
  } else if (errno != ENOENT) {
    // There but unreadable: writing would replace it.
    std::fprintf(stderr, "kestrun: %s can't be read (%s); this open is not counted\n", file.c_str(),
                 std::strerror(errno));
    return 1;
  }
  std::map<std::string, UsageEntry> next;
  for (auto& [p, e] : old) {
    double v = decayedUses(e, now);
    if (v >= 0.05) next[p] = UsageEntry{v, now, true};
  }
  auto it = next.find(path);
  double count = (it == next.end() ? 0 : it->second.count) + 1;
  next[path] = UsageEntry{count, now, true};
  ksMakeDirs(cfgDir());
  ksWriteFileAtomic(file, ksUsageToXml(next));
  return count;
}
