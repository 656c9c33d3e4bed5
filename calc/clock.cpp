// The time stage: "time in tokyo", "3pm pst to cet", "tomorrow 9am berlin to nyc".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "calc/calc.h"
#include "calc/zones.h"
#include "core/text.h"

namespace {

using namespace std::chrono;

// Indexed by the weekday's C encoding, in which Sunday is 0, so the order must stay.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct DstPair {
  const char* standard;
  const char* summer;
};

// Lower case, because placeLabel compares before it converts to upper case.
constexpr DstPair kDstPairs[] = {
    {"aest", "aedt"}, {"akst", "akdt"}, {"cet", "cest"},  {"cst", "cdt"}, {"eet", "eest"},
    {"est", "edt"},   {"mst", "mdt"},   {"nzst", "nzdt"}, {"pst", "pdt"}, {"wet", "west"},
};

// While set, this replaces the system clock for the whole stage.
std::optional<Instant> gPinnedNow;

Instant now() {
  return ksCalcNow();
}

// The wall-clock time of the instant in the zone, as a local time point.
date::local_seconds localOf(Instant t, const Zone& z) {
  // Adds the zone's offset to the UTC count: 12:00 UTC with an offset of 3600 reads 13:00. The
  // offset is looked up at the instant itself, so daylight saving is included.
  return date::local_seconds(t.time_since_epoch() + seconds(z.offsetAt(t)));
}

// hour:minute on today's date in the zone, moved by `dayOffset` days.
Instant instantAt(const Zone& z, int hour, int minute, int dayOffset) {
  // "Today" is the date in that zone, not the user's. At 20:00 UTC on March 5 it is already March
  // 6 in Tokyo, and dayOffset counts from there.
  date::local_days today = date::floor<date::days>(localOf(now(), z));
  date::local_seconds wall = today + date::days(dayOffset) + hours(hour) + minutes(minute);
  // When clocks go back, a wall time occurs twice and the first one is taken. Without the choose
  // argument, to_sys throws for such times and for those skipped in spring.
  if (z.tz) return z.tz->to_sys(wall, date::choose::earliest);
  return Instant(wall.time_since_epoch() - seconds(z.fixedOffset));
}

std::string upperAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return s;
}

// Numeric tzdata abbreviations ("+04", "-03") read like GMT offsets and are not shown.
bool offsetLike(const std::string& abbrev) {
  return abbrev.empty() || abbrev[0] == '+' || abbrev[0] == '-' || abbrev.starts_with("GMT+") ||
         abbrev.starts_with("GMT-");
}

// The pieces are views into `s`, which must outlive them. Two spaces in a row give an empty word,
// and an empty text gives one empty word, so the result is never empty.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t at = 0;;) {
    size_t sp = s.find(' ', at);
    out.push_back(s.substr(at, sp == std::string_view::npos ? sp : sp - at));
    if (sp == std::string_view::npos) break;
    at = sp + 1;
  }
  return out;
}

// Joins the words from `from` up to but not including `to`; equal bounds give an empty string.
std::string join(const std::vector<std::string_view>& w, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += ' ';
    out.append(w[i]);
  }
  return out;
}

// Could parseClock read this text at all? Keeps place lookups away from plain words.
bool clockLike(std::string_view t) {
  t = ksTrim(t);
  return !t.empty() &&
         ((t[0] >= '0' && t[0] <= '9') || t == "now" || t == "noon" || t == "midnight");
}

}  // namespace

Instant ksCalcNow() {
  return gPinnedNow ? *gPinnedNow : floor<seconds>(system_clock::now());
}

void ksSetCalcClock(std::optional<Instant> t) {
  gPinnedNow = t;
}

// The outputs count only when the result is true, since a rejected "2460" has already written
// them.
bool parseClock(std::string_view text, bool lenient, int& hour, int& minute) {
  std::string_view t = ksTrim(text);
  if (t == "now") {
    // An hour of -1 tells timeStage to use the current instant instead of building one from a
    // date.
    hour = -1;
    minute = 0;
    return true;
  }
  if (t == "noon" || t == "midnight") {
    hour = t == "noon" ? 12 : 0;
    minute = 0;
    return true;
  }
  if (t.empty() || t[0] < '0' || t[0] > '9') return false;
  size_t n = 0;
  int value = 0;
  while (n < t.size() && n < 4 && t[n] >= '0' && t[n] <= '9') value = value * 10 + (t[n++] - '0');
  // Three or four digits are hour and minute run together: "930" is 9:30 and "1530" is 15:30. They
  // must be the whole text, so "1530h" fails.
  if (n >= 3) {
    if (!lenient || n != t.size()) return false;
    hour = value / 100;
    minute = value % 100;
    return value < 2400 && minute < 60;
  }
  int h = value, m = 0;
  bool hasMinutes = false;
  std::string_view rest = t.substr(n);
  if (!rest.empty() && (rest[0] == ':' || rest[0] == '.')) {
    // The length test comes first so that the two digits can be read. "9:5" fails, as minutes need
    // both.
    if (rest.size() < 3 || rest[1] < '0' || rest[1] > '9' || rest[2] < '0' || rest[2] > '9') {
      return false;
    }
    m = (rest[1] - '0') * 10 + (rest[2] - '0');
    hasMinutes = true;
    rest.remove_prefix(3);
  }
  while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
  if (rest == "am" || rest == "a" || rest == "a.m.") {
    // The 12-hour clock runs from 1 to 12, so "0am" and "15pm" fail. 12am becomes 0, 12pm stays 12
    // and 3pm becomes 15.
    if (h < 1 || h > 12) return false;
    if (h == 12) h = 0;
  } else if (rest == "pm" || rest == "p" || rest == "p.m.") {
    if (h < 1 || h > 12) return false;
    if (h != 12) h += 12;
  } else if (rest == "h" || rest == "hrs" || rest.empty()) {
    // A bare hour or "15h" could be an ordinary number or a duration, so a strict reading asks for
    // minutes, as in "15:30".
    if (!lenient && !hasMinutes) return false;
    if (h >= 24) return false;
  } else {
    return false;
  }
  if (m > 59) return false;
  hour = h;
  minute = m;
  return true;
}

std::string clockText(Instant t, const Zone& zone) {
  // Seconds since local midnight. Flooring to the day, rather than truncating, keeps this from
  // going negative before 1970. 54300 gives hour 15, minute 5 and the text "3:05 PM".
  auto tod = localOf(t, zone) - date::floor<date::days>(localOf(t, zone));
  int secs = static_cast<int>(tod.count());
  int h = secs / 3600, m = secs / 60 % 60;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d:%02d %s", h % 12 == 0 ? 12 : h % 12, m, h < 12 ? "AM" : "PM");
  return buf;
}

std::string dateText(Instant t, const Zone& zone) {
  date::local_days d = date::floor<date::days>(localOf(t, zone));
  date::year_month_day ymd(d);
  date::weekday wd(d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s, %s %u", kWeekdays[wd.c_encoding()],
                kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<unsigned>(ymd.day()));
  return buf;
}

std::string localDateText(int64_t unixSeconds) {
  Instant t{seconds(unixSeconds)};
  date::year_month_day ymd(date::floor<date::days>(localOf(t, ksLocalZone())));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s %u", kMonths[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<unsigned>(ymd.day()));
  return buf;
}

std::string placeLabel(const Place& place, Instant t) {
  if (!place.abbreviation.empty()) {
    std::string a = place.abbreviation;
    // The label follows the season at the instant, not the typed word: "pst" on a July date is
    // shown as PDT.
    bool dst = place.zone.dstAt(t);
    for (const DstPair& p : kDstPairs) {
      if (dst && a == p.standard) {
        a = p.summer;
        break;
      }
      if (!dst && a == p.summer) {
        a = p.standard;
        break;
      }
    }
    return upperAscii(a);
  }
  if (!place.label.empty()) return place.label;
  std::string id = place.zone.id();
  // Keeps the part after the last slash, so "America/New_York" becomes "New York". Without a slash
  // rfind gives npos, which plus 1 wraps to 0 and keeps the whole id.
  std::string last = id.substr(id.rfind('/') + 1);
  for (char& c : last) {
    if (c == '_') c = ' ';
  }
  return last == "Kolkata" ? "India" : last;
}

Item timeAnswer(Instant t, bool isNow, const Place& from, const Place& to) {
  // Both offsets are taken at the same instant, so the difference is right when only one place is
  // on summer time.
  long diff = to.zone.offsetAt(t) - from.zone.offsetAt(t);
  char rel[32];
  if (diff >= -59 && diff <= 59) {
    std::snprintf(rel, sizeof rel, "same time");
  } else {
    // The sign is kept apart from the absolute minutes so that it appears once: 19800 seconds are
    // 330 minutes, "+5:30", and -12600 gives "-3:30".
    long m = std::labs(diff / 60);
    char sign = diff < -59 ? '-' : '+';
    if (m % 60 != 0) {
      std::snprintf(rel, sizeof rel, "%c%ld:%02ld", sign, m / 60, m % 60);
    } else {
      std::snprintf(rel, sizeof rel, "%c%ld", sign, m / 60);
    }
  }
  std::string lhs, lhsCap;
  if (isNow) {
    lhs = "Now";
    lhsCap = placeLabel(from, t) + " · " + clockText(t, from.zone);
  } else {
    lhs = clockText(t, from.zone);
    lhsCap = placeLabel(from, t);
  }
  std::string target = placeLabel(to, t);
  // A typed abbreviation is already the label, and a UTC label states its own offset, so neither
  // gets a second one in brackets.
  if (to.abbreviation.empty() && !to.label.starts_with("UTC")) {
    std::string abbrev = to.zone.abbrevAt(t);
    if (!offsetLike(abbrev)) target += " (" + abbrev + ")";
  }
  std::string clock = clockText(t, to.zone);
  return mkAnswerItem(lhs, lhsCap, clock, target + "  ·  " + dateText(t, to.zone) + "  ·  " + rel,
                      clock);
}

// Expects trimmed, lower-case text, as answer() passes it; the words and forms below are compared
// exactly.
std::optional<Item> timeStage(const std::string& query) {
  std::string_view q = query;
  while (!q.empty() && (q.back() == '?' || q.back() == '!' || q.back() == '.')) {
    q.remove_suffix(1);
    q = ksTrim(q);
  }
  int dayOffset = 0;
  static const std::pair<const char*, int> kDays[] = {
      {"tomorrow", 1}, {"today", 0}, {"yesterday", -1}};
  for (auto& [word, offset] : kDays) {
    // The space in both forms means a day word counts only beside other text. "tomorrow 9am
    // berlin" becomes "9am berlin" with offset 1, while "today" alone is left as it is.
    std::string tail = std::string(" ") + word, head = std::string(word) + " ";
    if (q.ends_with(tail)) {
      q.remove_suffix(tail.size());
    } else if (q.starts_with(head)) {
      q.remove_prefix(head.size());
    } else {
      continue;
    }
    dayOffset = offset;
  }
  if (q.empty()) return std::nullopt;

  static const char* const kQuestions[] = {
      "time in ",           "now in ", "time at ", "current time in ", "what time is it in ",
      "what's the time in "};
  for (const char* form : kQuestions) {
    if (!q.starts_with(form)) continue;
    Place to = resolvePlace(q.substr(std::strlen(form)), true);
    // A question form with an unknown place ends the stage, whereas the looser " time" ending
    // below falls through to the other readings.
    if (!to.zone.valid()) return std::nullopt;
    return timeAnswer(now(), true, localPlace(), to);
  }
  if (q.ends_with(" time")) {
    Place to = resolvePlace(q.substr(0, q.size() - 5), false);
    if (to.zone.valid()) return timeAnswer(now(), true, localPlace(), to);
  }

  static const char* const kConnectors[] = {" to ", " in ", " into ", " -> ", " → ", " = "};
  std::string_view left = q;
  Place target = localPlace();
  bool typedTarget = false;
  for (const char* c : kConnectors) {
    // Connectors are tried in list order and split at their last occurrence: "9am berlin to nyc"
    // gives "9am berlin" and "nyc".
    size_t at = q.rfind(c);
    if (at == std::string_view::npos) continue;
    left = q.substr(0, at);
    target = resolvePlace(q.substr(at + std::strlen(c)), true);
    typedTarget = true;
    break;
  }
  if (!target.zone.valid()) return std::nullopt;

  auto w = words(ksTrim(left));
  size_t n = w.size();
  // The first pass looks for the time at the front, the second at the end, each with one word and
  // then two. "berlin 3 pm" is found in the second pass as "3 pm" and "berlin".
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t k = 1; k <= 2 && k <= n; ++k) {
      std::string timeText, placeText;
      if (pass == 0) {
        timeText = join(w, 0, k);
        placeText = join(w, k, n);
      } else {
        if (n == k) continue;
        timeText = join(w, n - k, n);
        placeText = join(w, 0, n - k);
      }
      // A time with neither a place nor a target would only convert local time to itself.
      if (placeText.empty() && !typedTarget) continue;
      if (!clockLike(timeText)) continue;
      int hour = 0, minute = 0;
      bool strict = parseClock(timeText, false, hour, minute);
      // A lenient reading needs an exact place and an exact (or no) target, so the prefix
      // search is only worth running for a strict time.
      if (!strict && (placeText.empty() || (typedTarget && !target.exact) ||
                      !parseClock(timeText, true, hour, minute))) {
        continue;
      }
      Place source = placeText.empty() ? localPlace() : resolvePlace(placeText, strict);
      if (!source.zone.valid() || (!strict && !source.exact)) continue;
      // With "now" the day word has no effect, because no date is built.
      if (hour < 0) return timeAnswer(now(), false, source, target);
      return timeAnswer(instantAt(source.zone, hour, minute, dayOffset), false, source, target);
    }
  }
  // Two places without a time compare their current clocks. The target must be exact, so that
  // other phrases with a connector are left to the later stages.
  if (typedTarget && target.exact) {
    Place source = resolvePlace(left, false);
    if (source.zone.valid()) return timeAnswer(now(), true, source, target);
  }
  return std::nullopt;
}
