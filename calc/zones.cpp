// Places: the abbreviation, city and country tables, tzdata's identifiers and the lookups
// that turn typed text into a zone.
#include "calc/zones.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/config.h"
#include "core/files.h"
#include "core/match.h"

namespace {

// Turns typed lower-case text into a time zone and answers questions about a zone at an instant.
// resolvePlace tries whole matches first, from local words through abbreviations, offsets, cities
// and countries to tzdata identifiers, and only then, if asked, a search by prefix. zoneData reads
// zone.tab once and builds the indexes that the later steps share. A Zone holds a tzdata pointer
// or a fixed offset, and a name that tzdata doesn't know leaves the pointer null instead of
// throwing. ksLocalZone keeps its last result in statics for as long as TZ keeps its value.
struct Key {
  const char* key;
  const char* zone;
};

// Summer and winter forms share a zone: "pst" and "pdt" both give America/Los_Angeles, so the
// offset follows the instant asked about and not the letters typed.
constexpr Key kAbbreviations[] = {
    {"sast", "Africa/Johannesburg"}, {"wat", "Africa/Lagos"},
    {"eat", "Africa/Nairobi"},       {"akdt", "America/Anchorage"},
    {"akst", "America/Anchorage"},   {"art", "America/Argentina/Buenos_Aires"},
    {"cdt", "America/Chicago"},      {"cst", "America/Chicago"},
    {"ct", "America/Chicago"},       {"mdt", "America/Denver"},
    {"mst", "America/Denver"},       {"mt", "America/Denver"},
    {"pdt", "America/Los_Angeles"},  {"pst", "America/Los_Angeles"},
    {"pt", "America/Los_Angeles"},   {"edt", "America/New_York"},
    {"est", "America/New_York"},     {"et", "America/New_York"},
    {"brt", "America/Sao_Paulo"},    {"ict", "Asia/Bangkok"},
    {"gst", "Asia/Dubai"},           {"hkt", "Asia/Hong_Kong"},
    {"wib", "Asia/Jakarta"},         {"pkt", "Asia/Karachi"},
    {"npt", "Asia/Kathmandu"},       {"ist", "Asia/Kolkata"},
    {"kst", "Asia/Seoul"},           {"sgt", "Asia/Singapore"},
    {"jst", "Asia/Tokyo"},           {"acst", "Australia/Adelaide"},
    {"awst", "Australia/Perth"},     {"aedt", "Australia/Sydney"},
    {"aest", "Australia/Sydney"},    {"eest", "Europe/Athens"},
    {"eet", "Europe/Athens"},        {"west", "Europe/Lisbon"},
    {"wet", "Europe/Lisbon"},        {"bst", "Europe/London"},
    {"msk", "Europe/Moscow"},        {"cest", "Europe/Paris"},
    {"cet", "Europe/Paris"},         {"gmt", "GMT"},
    {"nzdt", "Pacific/Auckland"},    {"nzst", "Pacific/Auckland"},
    {"hst", "Pacific/Honolulu"},     {"utc", "UTC"},
};
static_assert(sizeof kAbbreviations / sizeof kAbbreviations[0] == 46);

// These rows win over the country list, so a country that appears here, such as "canada", takes
// the zone of its row.
constexpr Key kCities[] = {
    {"austin", "America/Chicago"},
    {"central", "America/Chicago"},
    {"dallas", "America/Chicago"},
    {"houston", "America/Chicago"},
    {"texas", "America/Chicago"},
    {"mountain", "America/Denver"},
    {"bay", "America/Los_Angeles"},
    {"bay area", "America/Los_Angeles"},
    {"california", "America/Los_Angeles"},
    {"la", "America/Los_Angeles"},
    {"las vegas", "America/Los_Angeles"},
    {"pacific", "America/Los_Angeles"},
    {"portland", "America/Los_Angeles"},
    {"san diego", "America/Los_Angeles"},
    {"san francisco", "America/Los_Angeles"},
    {"seattle", "America/Los_Angeles"},
    {"sf", "America/Los_Angeles"},
    {"vegas", "America/Los_Angeles"},
    {"mexico", "America/Mexico_City"},
    {"america", "America/New_York"},
    {"atlanta", "America/New_York"},
    {"boston", "America/New_York"},
    {"dc", "America/New_York"},
    {"eastern", "America/New_York"},
    {"miami", "America/New_York"},
    {"ny", "America/New_York"},
    {"nyc", "America/New_York"},
    {"philadelphia", "America/New_York"},
    {"united states", "America/New_York"},
    {"us", "America/New_York"},
    {"usa", "America/New_York"},
    {"washington", "America/New_York"},
    {"arizona", "America/Phoenix"},
    {"brazil", "America/Sao_Paulo"},
    {"canada", "America/Toronto"},
    {"abu dhabi", "Asia/Dubai"},
    {"uae", "Asia/Dubai"},
    {"indonesia", "Asia/Jakarta"},
    {"tel aviv", "Asia/Jerusalem"},
    {"bangalore", "Asia/Kolkata"},
    {"bengaluru", "Asia/Kolkata"},
    {"bombay", "Asia/Kolkata"},
    {"chennai", "Asia/Kolkata"},
    {"delhi", "Asia/Kolkata"},
    {"gurgaon", "Asia/Kolkata"},
    {"hyderabad", "Asia/Kolkata"},
    {"ind", "Asia/Kolkata"},
    {"mumbai", "Asia/Kolkata"},
    {"new delhi", "Asia/Kolkata"},
    {"noida", "Asia/Kolkata"},
    {"pune", "Asia/Kolkata"},
    {"saudi", "Asia/Riyadh"},
    {"korea", "Asia/Seoul"},
    {"beijing", "Asia/Shanghai"},
    {"shenzhen", "Asia/Shanghai"},
    {"australia", "Australia/Sydney"},
    {"holland", "Europe/Amsterdam"},
    {"portugal", "Europe/Lisbon"},
    {"britain", "Europe/London"},
    {"england", "Europe/London"},
    {"scotland", "Europe/London"},
    {"uk", "Europe/London"},
    {"spain", "Europe/Madrid"},
    {"russia", "Europe/Moscow"},
    {"europe", "Europe/Paris"},
    {"nz", "Pacific/Auckland"},
    {"hawaii", "Pacific/Honolulu"},
};
static_assert(sizeof kCities / sizeof kCities[0] == 67);

const date::time_zone* findZone(std::string_view id) {
  try {
    return date::locate_zone(id);
  } catch (...) {
    return nullptr;
  }
}

Zone zoneNamed(std::string_view id) {
  Zone z;
  z.tz = findZone(id);
  return z;
}

const char* lookup(const Key* table, size_t n, std::string_view key) {
  for (size_t i = 0; i < n; ++i) {
    if (key == table[i].key) return table[i].zone;
  }
  return nullptr;
}

const char* cityZone(std::string_view key) {
  return lookup(kCities, std::size(kCities), key);
}

// Each space-separated word with its first letter in upper case ("åland islands" →
// "Åland Islands"); the rest is kept (country keys are lower case already).
std::string capitalise(std::string_view s) {
  return ksCapitalizeWords(s);
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// tzdata's canonical identifiers and the countries of zone.tab, read once.
struct ZoneData {
  struct Id {
    // "America/New_York" gives "america/new_york", "new_york" and "new york": the first two serve
    // idIndex, the last the prefix search.
    std::string id, lowerId, lowerLast, spacedLast;  // last: the part after the last '/'
  };
  std::vector<Id> ids;
  std::vector<std::pair<std::string, std::string>> countries;  // English name → zone id
  struct Candidate {
    std::string text;
    std::string zone;
    bool country = false;
    bool city = false;
  };
  std::vector<Candidate> prefixes;  // candidates of the prefix search, sorted by text
  // Lookups by exact text, each keeping the first entry in table order.
  std::unordered_map<std::string, size_t> countryIndex;
  std::unordered_map<std::string, size_t> idIndex;  // lower-cased identifier or last part
};

// Built on the first call and never changed after, so pointers into it, such as countryZone's,
// stay valid.
const ZoneData& zoneData() {
  static const ZoneData data = [] {
    ZoneData d;
    std::vector<std::string> ids;
    // Without the file there are no countries and the identifiers are just UTC and GMT; the fixed
    // tables still find their names.
    auto tab = ksReadFile("/usr/share/zoneinfo/zone.tab").value_or("");
    icu::Locale english("en_US");
    size_t pos = 0;
    while (pos < tab.size()) {
      size_t nl = tab.find('\n', pos);
      if (nl == std::string::npos) nl = tab.size();
      std::string_view line(tab.data() + pos, nl - pos);
      pos = nl + 1;
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string_view> cols;
      for (size_t at = 0;;) {
        size_t tabAt = line.find('\t', at);
        cols.push_back(line.substr(at, tabAt == std::string_view::npos ? tabAt : tabAt - at));
        if (tabAt == std::string_view::npos) break;
        at = tabAt + 1;
      }
      if (cols.size() <= 2) continue;
      std::string zone(cols[2]);
      ids.push_back(zone);
      std::string code(cols[0]);
      icu::UnicodeString name;
      icu::Locale("", code.c_str()).getDisplayCountry(english, name);
      std::string utf8;
      name.toLower(icu::Locale::getEnglish()).toUTF8String(utf8);
      // The id was stored above, so a zone without a country name can still be found by its own.
      if (utf8.empty() || utf8 == asciiLower(code)) continue;  // ICU knows no name
      bool seen = std::any_of(d.countries.begin(), d.countries.end(),
                              [&](auto& c) { return c.first == utf8; });
      // A country with several zones keeps the one listed first in zone.tab.
      if (!seen) d.countries.emplace_back(utf8, zone);
    }
    // unique drops only neighbours, so the sort has to come first. It also fixes which identifier
    // wins when two share a last part.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // zone.tab lists zones by country, so these two have to be added by hand.
    ids.push_back("UTC");
    ids.push_back("GMT");
    for (auto& id : ids) {
      // For an id without a slash, rfind gives npos and npos + 1 wraps to 0, so "UTC" is kept
      // whole.
      std::string last = id.substr(id.rfind('/') + 1);
      std::string spaced = asciiLower(last);
      std::replace(spaced.begin(), spaced.end(), '_', ' ');
      d.ids.push_back({id, asciiLower(id), asciiLower(last), spaced});
    }
    for (const Key& c : kCities) {
      // The prefix search needs at least three letters, so a key of three or fewer could only
      // match whole, which cityZone has already tried by then.
      if (std::strlen(c.key) > 3) d.prefixes.push_back({c.key, c.zone, false, true});
    }
    for (auto& [name, zone] : d.countries) {
      // The city table's zone wins here as it does for a whole match, so "canad" and "canada" lead
      // to the same zone.
      bool city = cityZone(name) != nullptr;
      d.prefixes.push_back({name, city ? cityZone(name) : zone, true, city});
    }
    for (auto& id : d.ids) d.prefixes.push_back({id.spacedLast, id.id, false, false});
    // Equal texts keep their table order (city, then country, then identifier).
    std::stable_sort(d.prefixes.begin(), d.prefixes.end(),
                     [](auto& a, auto& b) { return a.text < b.text; });
    for (size_t i = 0; i < d.countries.size(); ++i) d.countryIndex.emplace(d.countries[i].first, i);
    for (size_t i = 0; i < d.ids.size(); ++i) {
      d.idIndex.emplace(d.ids[i].lowerId, i);
      d.idIndex.emplace(d.ids[i].lowerLast, i);
    }
    return d;
  }();
  return data;
}

const std::string* countryZone(std::string_view key) {
  const ZoneData& d = zoneData();
  auto it = d.countryIndex.find(std::string(key));
  return it == d.countryIndex.end() ? nullptr : &d.countries[it->second].second;
}

// "gmt+5", "utc-3:30", "utc+0530": a fixed offset of less than 15 hours.
bool offsetPlace(std::string_view text, Place& out) {
  // At most 61 bytes follow the first three, so rest keeps its terminating zero.
  if (text.size() < 4 || text.size() > 64) return false;
  if (text.substr(0, 3) != "gmt" && text.substr(0, 3) != "utc") return false;
  char rest[64] = {0};
  std::memcpy(rest, text.data() + 3, text.size() - 3);
  char sign = 0;
  int hours = 0;
  char more[8] = {0};
  // "+0530" reads as +, 5 and "30", because %2d stops after two digits; "-3:30" reads as -, 3 and
  // ":30". A second sign, as in "+-5", gives negative hours, which the next line refuses.
  int got = std::sscanf(rest, " %c%2d%7s", &sign, &hours, more);
  if (got < 2 || (sign != '+' && sign != '-') || hours < 0 || hours >= 15) return false;
  int minutes = 0;
  const char* m = more[0] == ':' ? more + 1 : more;
  size_t digits = std::strlen(m);
  if (digits > 2) return false;
  for (size_t i = 0; i < digits; ++i) {
    if (m[i] < '0' || m[i] > '9') return false;
    minutes = minutes * 10 + (m[i] - '0');
  }
  if (minutes > 59) return false;
  out.zone.fixed = true;
  // Seconds east of UTC: "utc-3:30" gives -(10800 + 1800) = -12600.
  out.zone.fixedOffset = (sign == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
  char label[32];
  if (minutes != 0) {
    std::snprintf(label, sizeof label, "UTC%c%d:%02d", sign, hours, minutes);
  } else {
    std::snprintf(label, sizeof label, "UTC%c%d", sign, hours);
  }
  out.label = label;
  return true;
}

}  // namespace

int Zone::offsetAt(Instant t) const {
  // A fixed zone has no tzdata entry and needs no lookup; a Zone with neither counts as UTC.
  if (fixed) return fixedOffset;
  if (!tz) return 0;
  return static_cast<int>(tz->get_info(t).offset.count());
}

std::string Zone::abbrevAt(Instant t) const {
  if (!tz) return {};
  return tz->get_info(t).abbrev;
}

bool Zone::dstAt(Instant t) const {
  // save is the daylight-saving part of the offset, so summer time holds while it is not zero; a
  // zone without a tzdata entry has none.
  return tz && tz->get_info(t).save != std::chrono::minutes(0);
}

std::string Zone::id() const {
  return tz ? std::string(tz->name()) : std::string();
}

// Reads TZ on each call but resolves it again only when its text changes; an unset and an empty TZ
// count as the same. The fallbacks run from TZ to the system's zone, then UTC from tzdata, then a
// fixed offset.
Zone ksLocalZone() {
  static std::string lastName;
  static Zone last;
  static bool known = false;
  const char* env = std::getenv("TZ");
  std::string name = env ? env : "";
  if (!name.empty() && name[0] == ':') name.erase(0, 1);
  if (known && name == lastName) return last;
  Zone z;
  if (!name.empty()) {
    std::string id = name;
    size_t at = id.find("zoneinfo/");
    // A path such as "/usr/share/zoneinfo/Europe/Paris" is cut after "zoneinfo/", nine bytes, to
    // "Europe/Paris".
    if (id[0] == '/' && at != std::string::npos) id = id.substr(at + 9);
    z.tz = findZone(id);
    // Reached once per new value of TZ, since the result is cached even when the name fails.
    if (!z.valid()) ksNoteUnknownTZ(env);
  }
  if (!z.valid()) {
    try {
      z.tz = date::current_zone();
    } catch (...) {
      z.tz = nullptr;
    }
  }
  if (!z.valid()) z = zoneNamed("UTC");
  if (!z.valid()) z.fixed = true;  // no tzdata at all: UTC as a fixed offset
  lastName = name;
  last = z;
  known = true;
  return z;
}

Place localPlace() {
  Place p;
  p.zone = ksLocalZone();
  return p;
}

// raw has to be lower case, as the table keys are and the comparisons are exact. Text that matches
// nothing comes back as a Place without a zone, so the caller has to check for that.
Place resolvePlace(std::string_view raw, bool fuzzy) {
  Place p;
  while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t')) raw.remove_suffix(1);
  if (raw.empty()) return p;
  if (raw == "local" || raw == "here" || raw == "me") return localPlace();
  if (const char* z = lookup(kAbbreviations, std::size(kAbbreviations), raw)) {
    p.zone = zoneNamed(z);
    p.abbreviation = std::string(raw);
    return p;
  }
  // offsetPlace writes to p only on success, so after a refusal the later steps still start from
  // an untouched Place.
  if (offsetPlace(raw, p)) return p;
  const char* city = cityZone(raw);
  const std::string* country = countryZone(raw);
  if (city || country) {
    p.zone = zoneNamed(city ? city : *country);
    if (country) p.label = capitalise(raw);
    return p;
  }
  std::string key(raw);
  // Identifiers are written with underscores: "new york" becomes "new_york" and meets the last
  // part of America/New_York.
  std::replace(key.begin(), key.end(), ' ', '_');
  // An identifier's full name and its last part may both match; the first identifier in
  // the system's order wins either way.
  if (auto it = zoneData().idIndex.find(key); it != zoneData().idIndex.end()) {
    p.zone = zoneNamed(zoneData().ids[it->second].id);
    return p;
  }
  // From here the text matched nothing whole, so the result is marked as inexact, even when no
  // zone is found.
  p.exact = false;
  if (!fuzzy || raw.size() <= 2) return p;
  // Candidates beginning with the text are one run of the sorted list; in it the shortest
  // wins, and among equally short ones the first (the smallest text, then table order).
  const auto& all = zoneData().prefixes;
  // lower_bound needs the byte order that the sort used; it lands on the first text not below raw,
  // where the run of matches starts.
  auto it = std::lower_bound(all.begin(), all.end(), raw,
                             [](const auto& c, std::string_view t) { return c.text < t; });
  const ZoneData::Candidate* best = nullptr;
  for (; it != all.end() && it->text.compare(0, raw.size(), raw) == 0; ++it) {
    // "phil" meets "philadelphia" with 12 letters and then "philippines" with 11, so the country
    // wins.
    if (!best || it->text.size() < best->text.size()) best = &*it;
  }
  if (!best) return p;
  p.zone = zoneNamed(best->zone);
  if (best->country && !best->city) p.label = capitalise(best->text);
  return p;
}
