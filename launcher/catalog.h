// The usage file that ranks applications by recent opens, beside the application catalog
// (platform/apps.h). Main thread only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/model.h"
#include "core/plist.h"
#include "platform/apps.h"

/// cfgDir() + "/usage".
std::string usagePath();

/// One usage entry as stored: [count, time]; `decays` is false for a bare number.
struct UsageEntry {
  double count = 0;
  double time = 0;
  bool decays = true;
};

/// The usage file's entries (empty when missing or unreadable).
std::map<std::string, UsageEntry> loadUsage();

/// The entry's count decayed to `now` (half-life 14 days; a future time does not grow it).
double decayedUses(const UsageEntry& e, double now);

/// Records one open of `path` now: decays every entry, drops those under 0.05, adds one to
/// `path` and rewrites the file atomically. Returns the new count of `path`, or nothing when
/// the open was not recorded. A file that is not
/// a usage property list is first kept aside as "usage.corrupt-<unix time>" (and logged); one
/// that exists but cannot be read is left alone and the open is not recorded.
std::optional<double> ksRecordOpen(const std::string& path, double now);

/// Serialises usage entries as an XML property list (path → [count, time]).
std::string ksUsageToXml(const std::map<std::string, UsageEntry>& entries);

/// Parses an XML property list of usage entries: no entries for empty text, nothing for text
/// that is not a dictionary property list.
std::optional<std::map<std::string, UsageEntry>> ksUsageFromXml(const std::string& xml);
