// Time zones for the time stage: zones from the system's tzdata or at a fixed offset, places
// and the lookups that turn typed text into them. Main thread only.
#pragma once

#include <date/tz.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/model.h"

using Instant = std::chrono::sys_seconds;

/// The current instant; tests pin it with ksSetCalcClock.
Instant ksCalcNow();
/// Pins the calculator's clock to an instant (nothing: the system clock again).
void ksSetCalcClock(std::optional<Instant> t);

/// A tzdata zone, or a fixed offset from UTC ("utc+5:30"); neither when nothing was found.
struct Zone {
  const date::time_zone* tz = nullptr;
  bool fixed = false;
  int fixedOffset = 0;  ///< seconds east of UTC

  bool valid() const { return tz || fixed; }
  /// Seconds east of UTC at the instant.
  int offsetAt(Instant t) const;
  /// tzdata's abbreviation at the instant ("JST", "+04"); empty for fixed offsets.
  std::string abbrevAt(Instant t) const;
  /// True when the zone keeps daylight-saving time at the instant.
  bool dstAt(Instant t) const;
  /// The zone identifier ("Asia/Tokyo"); empty for fixed offsets.
  std::string id() const;
};

/// A place typed in a time query.
struct Place {
  Zone zone;
  std::string abbreviation;  ///< as typed, when found in the abbreviation table ("pst")
  std::string label;         ///< "UTC+5:30", "Japan"
  bool exact = true;         ///< false when found only by the prefix search
};

/// The zone named by TZ (with or without a leading ':'), else /etc/localtime, else UTC.
Zone ksLocalZone();

/// The local place: the local zone, exact, without abbreviation or label.
Place localPlace();

/// Resolves a place name to a zone through the abbreviation, offset, city and country tables
/// and tzdata's identifiers; with `fuzzy`, a prefix search is the last resort.
Place resolvePlace(std::string_view text, bool fuzzy);

/// The 12-hour clock time of the instant in the zone ("3:05 PM").
std::string clockText(Instant t, const Zone& zone);

/// How a place is named in an answer ("PST", "Japan", "New York", "India").
std::string placeLabel(const Place& place, Instant t);

/// The answer row showing one instant in two places.
Item timeAnswer(Instant t, bool isNow, const Place& from, const Place& to);

/// "Tue, Mar 5": the instant's date in the zone.
std::string dateText(Instant t, const Zone& zone);
