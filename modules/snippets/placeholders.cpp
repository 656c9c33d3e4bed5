// Placeholders in snippet texts: {date …}, {time …}, {datetime …}, {clipboard}, {uuid},
// {cursor} and {argument …}, and the expansion that replaces them.

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/config.h"
#include "core/random.h"
#include "core/switches.h"
#include "modules/snippets/snippets.h"
#include "platform/platform.h"

namespace {

// Patterns are compiled on first use and kept for the life of the process.
const icu::RegexPattern& compiled(const char* pattern) {
  UErrorCode err = U_ZERO_ERROR;
  icu::RegexPattern* p = icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, err);
  if (U_FAILURE(err) || !p) std::abort();  // the patterns are constants of this file
  return *p;
}

// The alternation finds "datetime" by backtracking: on "{datetime}" it first tries "date", fails
// on the "t" that follows, and goes on to the longer kind. Group 1 is the kind and group 2 the raw
// run of attributes, empty when there are none. Text in braces that does not fit, such as an
// unknown kind or an unquoted value, is no match and stays in the snippet as typed.
const icu::RegexPattern& placeholderPattern() {
  static const icu::RegexPattern& p = compiled(
      "\\{(date|time|datetime|clipboard|uuid|cursor|argument)"
      "((?:\\s+[a-z]+\\s*=\\s*\"[^\"]*\")*)\\s*\\}");
  return p;
}

// A value runs to the next double quote, so it may be empty or hold braces, but it cannot hold a
// quote.
const icu::RegexPattern& attributePattern() {
  static const icu::RegexPattern& p = compiled("([a-z]+)\\s*=\\s*\"([^\"]*)\"");
  return p;
}

// Case matters in the unit: "m" is minutes and "M" months. A sign belongs only to the number right
// after it, so "-1d 2h" goes back one day and forward two hours.
const icu::RegexPattern& offsetPattern() {
  static const icu::RegexPattern& p = compiled("([+-]?)\\s*(\\d+)\\s*([mhdwMy])");
  return p;
}

std::string utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// One placeholder found in a text.
struct Found {
  // The end is exclusive. The offsets fit the UnicodeString that was searched, not the UTF-8 text,
  // where a character may take another number of units.
  int32_t start, end;  // UTF-16 range in the text
  std::string kind;
  std::string attrs;
};

std::vector<Found> findPlaceholders(const icu::UnicodeString& u) {
  std::vector<Found> out;
  UErrorCode err = U_ZERO_ERROR;
  // The matcher keeps a reference to u, so u has to outlive it; the results are copied out and no
  // longer depend on either.
  std::unique_ptr<icu::RegexMatcher> m(placeholderPattern().matcher(u, err));
  if (U_FAILURE(err)) return out;
  while (m->find(err) && U_SUCCESS(err)) {
    Found f;
    f.start = m->start(err);
    f.end = m->end(err);
    f.kind = utf8(m->group(1, err));
    f.attrs = utf8(m->group(2, err));
    out.push_back(std::move(f));
  }
  return out;
}

// The user's zone: TZ when it names a zone ICU knows (with or without a leading ':', or as a
// path into a zoneinfo folder), else the system's.
std::unique_ptr<icu::TimeZone> userZone() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    // ":/usr/share/zoneinfo/Europe/Berlin" loses its colon and then everything through "zoneinfo/"
    // (9 characters), which leaves "Europe/Berlin".
    std::string name = tz[0] == ':' ? tz + 1 : tz;
    if (auto at = name.find("zoneinfo/"); at != std::string::npos) name = name.substr(at + 9);
    std::unique_ptr<icu::TimeZone> z(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
    icu::UnicodeString id;
    // createTimeZone does not return null for a name it does not know but a GMT zone with the
    // unknown id, so the id has to be compared.
    if (z && z->getID(id) != icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID)) return z;
    ksNoteUnknownTZ(tz);
  }
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
}

// ICU dates count milliseconds since 1970. The switch gives seconds, hence the factor: "1000"
// becomes 1000000.
UDate momentNow() {
  if (const auto& now = ksSwitches().now) return ksLeadingDecimal(now->c_str()) * 1000.0;
  using namespace std::chrono;
  return static_cast<UDate>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Adds in 64 bits and stops at half the int32_t range, so a huge offset ends at 1073741823 or
// -1073741824 instead of wrapping.
int32_t clampAdd(int64_t a, int64_t b) {
  int64_t s = a + b;
  if (s > INT_MAX / 2) return INT_MAX / 2;
  if (s < INT_MIN / 2) return INT_MIN / 2;
  return static_cast<int32_t>(s);
}

}  // namespace

// When an attribute is given twice, the last value wins.
std::map<std::string, std::string> placeholderAttributes(const std::string& attrs) {
  std::map<std::string, std::string> out;
  if (attrs.empty()) return out;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(attrs);
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(attributePattern().matcher(u, err));
  if (U_FAILURE(err)) return out;
  while (m->find(err) && U_SUCCESS(err)) {
    out[utf8(m->group(1, err))] = utf8(m->group(2, err));
  }
  return out;
}

// Lists each argument once, in order of first appearance, which is also the order the forms ask
// in. All arguments without a name share the name "argument" and so one value.
std::vector<std::pair<std::string, std::string>> snippetArguments(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  if (text.find("{argument") == std::string::npos) return out;
  for (const Found& f : findPlaceholders(icu::UnicodeString::fromUTF8(text))) {
    if (f.kind != "argument") continue;
    auto attrs = placeholderAttributes(f.attrs);
    auto nameIt = attrs.find("name");
    std::string name = nameIt != attrs.end() ? nameIt->second : "argument";
    auto def = attrs.find("default");
    bool seen = false;
    for (auto& [n, d] : out) {
      if (n != name) continue;
      seen = true;
      // A later mention can supply a default that is still empty but does not replace one:
      // name="x" followed by name="x" default="a" gives the single pair ("x", "a").
      if (def != attrs.end() && d.empty()) d = def->second;
    }
    if (!seen) out.emplace_back(name, def != attrs.end() ? def->second : "");
  }
  return out;
}

std::string snipFormatMoment(const std::string& format, const std::string& offset) {
  if (format.empty()) return "";
  UDate when = momentNow();
  std::unique_ptr<icu::TimeZone> zone = userZone();
  if (!offset.empty()) {
    int32_t minutes = 0, hours = 0, days = 0, months = 0, years = 0;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(offset);
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(offsetPattern().matcher(u, err));
    while (U_SUCCESS(err) && m->find(err) && U_SUCCESS(err)) {
      icu::UnicodeString digits = m->group(2, err);
      int64_t n = 0;
      // Stopping once n reaches INT_MAX keeps it below about 2.2e10 however many digits follow, so
      // n * 7 further down still fits 64 bits.
      for (int32_t i = 0; i < digits.length() && n < INT_MAX; ++i) {
        // In ICU \d matches decimal digits of any script, so the value comes from the character's
        // properties. A digit outside the BMP takes two UTF-16 units, and the extra step skips the
        // second.
        n = n * 10 + u_charDigitValue(digits.char32At(i));
        if (U16_IS_LEAD(digits.charAt(i))) ++i;
      }
      if (m->group(1, err) == icu::UnicodeString(u'-')) n = -n;
      switch (m->group(3, err).charAt(0)) {
        case u'm':
          minutes = clampAdd(minutes, n);
          break;
        case u'h':
          hours = clampAdd(hours, n);
          break;
        case u'd':
          days = clampAdd(days, n);
          break;
        case u'w':
          days = clampAdd(days, n * 7);
          break;
        case u'M':
          months = clampAdd(months, n);
          break;
        case u'y':
          years = clampAdd(years, n);
          break;
      }
    }
    UErrorCode cerr = U_ZERO_ERROR;
    // createInstance takes ownership of the zone it is given, so it gets a clone; the original is
    // still needed by the formatter below.
    std::unique_ptr<icu::Calendar> cal(
        icu::Calendar::createInstance(zone->clone(), icu::Locale::getDefault(), cerr));
    if (U_SUCCESS(cerr) && cal) {
      cal->setTime(when, cerr);
      // The summed units are applied from large to small, whatever their order in the text, and
      // the order changes the result: from 31 January 2023, "1M -1d" gives 28 February and then
      // the 27th, while taking the day off first would end on the 28th.
      if (years) cal->add(UCAL_YEAR, years, cerr);
      if (months) cal->add(UCAL_MONTH, months, cerr);
      if (days) cal->add(UCAL_DATE, days, cerr);
      if (hours) cal->add(UCAL_HOUR_OF_DAY, hours, cerr);
      if (minutes) cal->add(UCAL_MINUTE, minutes, cerr);
      UDate shifted = cal->getTime(cerr);
      if (U_SUCCESS(cerr)) when = shifted;
    }
  }
  UErrorCode err = U_ZERO_ERROR;
  // The fixed locale keeps month and day names independent of the user's language. A pattern ICU
  // rejects yields an empty string.
  icu::SimpleDateFormat fmt(icu::UnicodeString::fromUTF8(format), icu::Locale("en_US_POSIX"), err);
  if (U_FAILURE(err)) return "";
  fmt.setTimeZone(*zone);
  icu::UnicodeString out;
  fmt.format(when, out);
  return utf8(out);
}

std::string expandSnippet(const std::string& text,
                          const std::map<std::string, std::string>& values) {
  if (text.find('{') == std::string::npos) return text;
  std::map<std::string, std::string> table;
  // Defaults go in first and the collected values overwrite them, so an argument without a
  // collected value still expands to its default.
  for (auto& [name, def] : snippetArguments(text)) table[name] = def;
  for (auto& [name, value] : values) table[name] = value;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  std::string out;
  std::optional<std::string> clip;
  int32_t last = 0;
  // Matches come from the original text and replacements go straight to out, so placeholders
  // inside clipboard text or a typed value are not expanded in turn.
  for (const Found& f : findPlaceholders(u)) {
    u.tempSubString(last, f.start - last).toUTF8String(out);
    last = f.end;
    if (f.kind == "cursor") continue;
    if (f.kind == "uuid") {
      out += ksUUID();
      continue;
    }
    if (f.kind == "clipboard") {
      // The clipboard is read at the first use and reused for later ones in the same text; no
      // pasteboard or no text on it counts as empty.
      if (!clip) {
        PasteboardP pb = ksPasteboard();
        clip = pb ? pb->string().value_or("") : "";
      }
      out += *clip;
      continue;
    }
    auto attrs = placeholderAttributes(f.attrs);
    if (f.kind == "argument") {
      auto n = attrs.find("name");
      auto v = table.find(n != attrs.end() ? n->second : "argument");
      if (v != table.end()) out += v->second;
      continue;
    }
    const char* def = f.kind == "date"   ? "yyyy-MM-dd"
                      : f.kind == "time" ? "HH:mm"
                                         : "yyyy-MM-dd HH:mm";
    auto fmt = attrs.find("format");
    auto off = attrs.find("offset");
    out += snipFormatMoment(fmt != attrs.end() ? fmt->second : def,
                            off != attrs.end() ? off->second : "");
  }
  u.tempSubString(last).toUTF8String(out);
  return out;
}
