/*
 * Keeps a decaying count of opens for each path in an XML property list. ksRecordOpen reads the
 * file, decays the old counts to the present, adds one and writes the whole map back, while
 * loadUsage only reads. Both parse with ksUsageFromXml, whose nullopt tells a damaged file from an
 * empty one.
 */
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
#include "core/plist.h"
#include "core/switches.h"

namespace {

constexpr double kHalfLife = 1209600.0;  // 14 days

}  // namespace

std::string usagePath() {
  return cfgDir() + "/usage";
}

std::optional<std::map<std::string, UsageEntry>> ksUsageFromXml(const std::string& xml) {
  std::map<std::string, UsageEntry> out;
  if (xml.empty()) return out;
  PlistHold root = ksPlistParse(xml);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  ksPlistEach(root.get(), [&](const std::string& path, plist_t val) {
    UsageEntry e{0, 0, false};  // an entry that does not read is kept, but counts nothing
    if (plist_get_node_type(val) == PLIST_ARRAY) {
      // The time is looked at only once the count has read as a number; items past the second are
      // ignored.
      auto count = plist_array_get_size(val) >= 2 ? ksPlistNumber(plist_array_get_item(val, 0))
                                                  : std::nullopt;
      auto time = count ? ksPlistNumber(plist_array_get_item(val, 1)) : std::nullopt;
      if (count && time) e = UsageEntry{*count, *time, true};
    } else if (auto count = ksPlistNumber(val)) {
      // A bare number has no time to decay from, so it counts in full until ksRecordOpen rewrites
      // it as an array stamped with that moment.
      e = UsageEntry{*count, 0, false};
    }
    out[path] = e;
  });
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
  // The arrays and numbers belong to root by now, so this frees the whole tree.
  plist_free(root);
  return out;
}

std::map<std::string, UsageEntry> loadUsage() {
  auto text = ksReadFile(usagePath(), kReadLimitText);
  if (!text) return {};
  // A damaged file gives an empty map here and stays where it is; only ksRecordOpen moves it
  // aside.
  return ksUsageFromXml(*text).value_or(std::map<std::string, UsageEntry>{});
}

double decayedUses(const UsageEntry& e, double now) {
  if (!std::isfinite(e.count)) return 0;
  if (!e.decays) return e.count;
  double d = now - e.time;
  // Written as a negation so that a NaN time also ends up as zero age, like a time in the future.
  if (!(d > 0)) d = 0;
  // A count of 4 stored 28 days ago has gone through two half-lives and gives 1.
  return e.count * std::exp2(-d / kHalfLife);
}

std::optional<double> ksRecordOpen(const std::string& path, double now) {
  const std::string file = usagePath();
  std::map<std::string, UsageEntry> old;
  // Cleared so that the ENOENT test below does not act on a value left by an earlier call.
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
        // Going on would write a new file over the one that could not be moved.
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
    // A single open falls below 0.05 after about 60 days, so paths no longer opened leave the
    // file. Restamping the rest with now is harmless, because decaying in two steps gives the same
    // count as decaying once.
    if (v >= 0.05) next[p] = UsageEntry{v, now, true};
  }
  auto it = next.find(path);
  double count = (it == next.end() ? 0 : it->second.count) + 1;
  next[path] = UsageEntry{count, now, true};
  ksMakeDirs(cfgDir());
  ksWriteFileAtomic(file, ksUsageToXml(next));
  return count;
}
