/*
 * Checks time queries against a pinned clock and a chosen local zone. The fixture sets both before
 * each of its tests, and tables then compare the texts, dates and offsets that come back. The
 * lower layers are tested on their own: ksLocalZone reads TZ, parseClock turns text into hour and
 * minute, and resolvePlace turns text into a zone. Zone and clock are process-wide state, so the
 * fixture has to put them back after each test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "calc/calc.h"
#include "calc/zones.h"
#include "calc_test_util.h"
#include "harness/sandbox.h"

namespace {

using namespace std::chrono;

// Local zone Los Angeles; the clock pinned to a winter noon there (Thu, Jan 15 2026, 20:00 UTC)
// or, for the summer cases, to Wed, Jul 15 2026, 19:00 UTC (noon PDT).
class TimeStage : public ::testing::Test {
 protected:
  void SetUp() override {
    ksSetEnv("TZ", "America/Los_Angeles");
    // The C library takes up a changed TZ when tzset runs, so the call follows the assignment.
    tzset();
    pin(2026, 1, 15, 20);
  }
  void TearDown() override {
    // Clearing the override brings back the real clock. TZ is set to UTC and not to whatever it
    // held before, so later tests in this process start from UTC.
    ksSetCalcClock(std::nullopt);
    ksSetEnv("TZ", "UTC");
    tzset();
  }
  static void pin(int y, unsigned m, unsigned d, int hourUtc) {
    // The date gives midnight UTC and the hour is added in UTC, so callers must convert: noon in
    // Los Angeles is hour 20 in winter and 19 in summer.
    ksSetCalcClock(Instant(date::sys_days(date::year(y) / m / d)) + hours(hourUtc));
  }
};

TEST_F(TimeStage, WinterTable) {
  // 20:00 UTC is 5:00 AM on Jan 16 in Tokyo. The offset is relative to the other zone and not to
  // UTC: 9 - (-8) = +17.
  const char* tokyoNow = "Tokyo (JST)  ·  Fri, Jan 16  ·  +17";
  // Columns are the query, the resulting time, the source time, the source place, the target with
  // its date and offset, and a last copy of the time. "Today" is the source zone's day: in
  // Kathmandu it is already Jan 16, so 9:00 AM there is 03:15 UTC on Jan 16, which is 7:15 PM on
  // Jan 15 in Los Angeles. A bare hour needs an exact place, so "15 london" answers and "15 lond"
  // does not, while "15:00 lond" is clear enough. A day word has no effect on "now".
  const AnswerCase cases[] = {
      {"time in tokyo", "5:00 AM", "Now", "Los Angeles · 12:00 PM", tokyoNow, "5:00 AM"},
      {"tokyo time", "5:00 AM", "Now", "Los Angeles · 12:00 PM", tokyoNow},
      {"what time is it in tokyo?", "5:00 AM", "Now", "Los Angeles · 12:00 PM", tokyoNow},
      {"What's the time in Tokyo?!", "5:00 AM", "Now", nullptr, tokyoNow},
      {"current time in tokyo", "5:00 AM"},
      {"now in tokyo", "5:00 AM"},
      {"time at tokyo", "5:00 AM"},
      {"time in tok", "5:00 AM", "Now", nullptr, tokyoNow},
      {"tok time", nullptr},
      {"3pm pst to cet", "12:00 AM", "3:00 PM", "PST", "CET  ·  Fri, Jan 16  ·  +9", "12:00 AM"},
      {"3pm pdt to cet", "12:00 AM", "3:00 PM", "PST", "CET  ·  Fri, Jan 16  ·  +9"},
      {"3pm est", "12:00 PM", "3:00 PM", "EST", "Los Angeles (PST)  ·  Thu, Jan 15  ·  -3"},
      {"london 3pm", "7:00 AM", "3:00 PM", "London", "Los Angeles (PST)  ·  Thu, Jan 15  ·  -8"},
      {"9am to tokyo", "2:00 AM", "9:00 AM", "Los Angeles", tokyoNow},
      {"9am", nullptr},
      {"12am to tokyo", "5:00 PM", "12:00 AM", "Los Angeles",
       "Tokyo (JST)  ·  Thu, Jan 15  ·  +17"},
      {"noon to tokyo", "5:00 AM", "12:00 PM"},
      {"midnight to tokyo", "5:00 PM", "12:00 AM"},
      {"13pm to tokyo", nullptr},
      {"9:5 to tokyo", nullptr},
      {"24:00 to tokyo", nullptr},
      {"15 london", "7:00 AM", "3:00 PM", "London", "Los Angeles (PST)  ·  Thu, Jan 15  ·  -8"},
      {"1530 london", "7:30 AM", "3:30 PM", "London"},
      {"15 lond", nullptr},
      {"15:00 lond", "7:00 AM", "3:00 PM", "London"},
      {"15 london to lond", nullptr},  // an inexact target forbids the bare-hour reading
      {"9:30 london", "1:30 AM", "9:30 AM", "London"},
      {"tomorrow 9am london", "1:00 AM", "9:00 AM", "London",
       "Los Angeles (PST)  ·  Fri, Jan 16  ·  -8"},
      {"9am london tomorrow", "1:00 AM", "9:00 AM", "London",
       "Los Angeles (PST)  ·  Fri, Jan 16  ·  -8"},
      {"yesterday 9am london", "1:00 AM", "9:00 AM", "London",
       "Los Angeles (PST)  ·  Wed, Jan 14  ·  -8"},
      {"tomorrow now london", "12:00 PM", "8:00 PM", "London",
       "Los Angeles (PST)  ·  Thu, Jan 15  ·  -8"},
      {"tomorrow 9am berlin to nyc", "3:00 AM", "9:00 AM", "Berlin",
       "New York (EST)  ·  Fri, Jan 16  ·  -6"},
      {"new york to london", "8:00 PM", "Now", "New York · 3:00 PM",
       "London (GMT)  ·  Thu, Jan 15  ·  +5"},
      {"time in utc+5:30", "1:30 AM", "Now", nullptr, "UTC+5:30  ·  Fri, Jan 16  ·  +13:30"},
      {"time in utc+0530", "1:30 AM", "Now", nullptr, "UTC+5:30  ·  Fri, Jan 16  ·  +13:30"},
      {"time in gmt-3", "5:00 PM", "Now", nullptr, "UTC-3  ·  Thu, Jan 15  ·  +5"},
      {"time in utc+15", nullptr},
      {"time in utc+5:60", nullptr},
      {"time in utc", "8:00 PM", "Now", nullptr, "UTC  ·  Thu, Jan 15  ·  +8"},
      {"time in mumbai", "1:30 AM", "Now", nullptr, "India (IST)  ·  Fri, Jan 16  ·  +13:30"},
      {"time in japan", "5:00 AM", "Now", nullptr, "Japan (JST)  ·  Fri, Jan 16  ·  +17"},
      {"time in united states", "3:00 PM", "Now", nullptr,
       "United States (EST)  ·  Thu, Jan 15  ·  +3"},
      {"time in kathmandu", "1:45 AM", "Now", nullptr, "Kathmandu  ·  Fri, Jan 16  ·  +13:45"},
      {"9am kathmandu to la", "7:15 PM", "9:00 AM", "Kathmandu",
       "Los Angeles (PST)  ·  Thu, Jan 15  ·  -13:45"},
      {"time in vancouver", "12:00 PM", "Now", nullptr,
       "Vancouver (PST)  ·  Thu, Jan 15  ·  same time"},
      {"time in here", "12:00 PM", "Now", "Los Angeles · 12:00 PM"},
      {"time in america/new_york", "3:00 PM"},
      {"time in gb", nullptr},  // backward-compatibility links are no places
  };
  for (const auto& c : cases) expectAnswer(c);
}

TEST_F(TimeStage, SummerAbbreviationsFollowDaylightSaving) {
  // Replaces the winter instant from SetUp. Abbreviations name a zone and not a fixed offset, so
  // "pst" now reads as PDT: 3 PM is 22:00 UTC, which is midnight CEST on the next day.
  pin(2026, 7, 15, 19);
  const AnswerCase cases[] = {
      {"3pm pst to cet", "12:00 AM", "3:00 PM", "PDT", "CEST  ·  Thu, Jul 16  ·  +9"},
      {"3pm pdt to cet", "12:00 AM", "3:00 PM", "PDT", "CEST  ·  Thu, Jul 16  ·  +9"},
      {"new york to london", "8:00 PM", "Now", "New York · 3:00 PM",
       "London (BST)  ·  Wed, Jul 15  ·  +5"},
      {"time in tokyo", "4:00 AM", "Now", "Los Angeles · 12:00 PM",
       "Tokyo (JST)  ·  Thu, Jul 16  ·  +16"},
  };
  for (const auto& c : cases) expectAnswer(c);
}

// Stage order: these reach the conversion stage.
TEST_F(TimeStage, LeavesConversionsAlone) {
  // Several of these resemble time queries: "10" and "5" could be bare hours, and "in" and "to"
  // also join places. The time stage must return nothing for them, or it would take queries meant
  // for units, currencies or sums.
  for (const char* q : {"10 km", "5 min", "100 usd to eur", "5 in in cm", "2+2", "1 mile",
                        "10 kg to lbs", "hello"}) {
    EXPECT_FALSE(timeStage(q).has_value()) << q;
  }
}

TEST_F(TimeStage, LocalZoneFromTz) {
  EXPECT_EQ(ksLocalZone().id(), "America/Los_Angeles");
  // The zone changes without a tzset call, so ksLocalZone must read TZ anew and not keep an
  // earlier result.
  ksSetEnv("TZ", ":Asia/Tokyo");
  EXPECT_EQ(ksLocalZone().id(), "Asia/Tokyo");
  // A path below the zoneinfo directory is reduced to the zone's name.
  ksSetEnv("TZ", "/usr/share/zoneinfo/Europe/Paris");
  EXPECT_EQ(ksLocalZone().id(), "Europe/Paris");
  ksSetEnv("TZ", "No/Such_Zone");
  // Just validity is checked, since the fallback zone depends on the machine running the test.
  EXPECT_TRUE(ksLocalZone().valid());  // falls back to /etc/localtime or UTC
}

TEST(ParseClock, Table) {
  struct Case {
    const char* text;
    // Lenient parsing also accepts digits without a colon or am/pm. One or two digits are an hour,
    // and with three or four the last two are minutes: 930 is 9:30 and 1530 is 15:30. Range checks
    // still apply, so 2400 and 1260 fail.
    bool lenient;
    // The -2 is a marker of this table, whereas -1 is what parseClock itself stores for "now".
    // With am/pm the hour must be 1 to 12: 12am becomes 0, 12pm stays 12, and 0am and 13pm fail.
    int hour;  // -2: fails
    int minute;
  } cases[] = {
      {"3pm", false, 15, 0},    {"3 pm", false, 15, 0},  {"3p", false, 15, 0},
      {"3 p.m.", false, 15, 0}, {"3a.m.", false, 3, 0},  {"12pm", false, 12, 0},
      {"12am", false, 0, 0},    {"9:30", false, 9, 30},  {"9.30am", false, 9, 30},
      {"09:05 h", false, 9, 5}, {"15", false, -2, 0},    {"15", true, 15, 0},
      {"15h", false, -2, 0},    {"15hrs", true, 15, 0},  {"1530", false, -2, 0},
      {"1530", true, 15, 30},   {"930", true, 9, 30},    {"2400", true, -2, 0},
      {"1260", true, -2, 0},    {"12345", true, -2, 0},  {"1530pm", true, -2, 0},
      {"9:5", false, -2, 0},    {"9:60", false, -2, 0},  {"13pm", false, -2, 0},
      {"0am", false, -2, 0},    {"24:00", false, -2, 0}, {"23:59", false, 23, 59},
      {"now", false, -1, 0},    {"noon", false, 12, 0},  {"midnight", false, 0, 0},
      {" 3pm ", false, 15, 0},  {"9 xm", true, -2, 0},   {"pm", true, -2, 0},
      {"", true, -2, 0},
  };
  for (const auto& c : cases) {
    // 99 is no valid hour or minute, so a successful parse that left one unset would fail the
    // comparison.
    int h = 99, m = 99;
    bool ok = parseClock(c.text, c.lenient, h, m);
    SCOPED_TRACE(std::string(c.text) + (c.lenient ? " lenient" : " strict"));
    if (c.hour == -2) {
      EXPECT_FALSE(ok);
    } else {
      ASSERT_TRUE(ok);
      EXPECT_EQ(h, c.hour);
      EXPECT_EQ(m, c.minute);
    }
  }
}

TEST(ResolvePlace, Lookups) {
  struct Case {
    const char* text;
    // Allows a prefix match when no full name fits; such a match comes back with exact set to
    // false.
    bool fuzzy;
    const char* zone;  // nullptr: nothing found
    // Filled for countries, where the zone's own city would mislead: "japan" gives Asia/Tokyo but
    // shows Japan. City names and abbreviations leave it empty.
    const char* label;
    bool exact;
  } cases[] = {
      {"pst", false, "America/Los_Angeles", "", true},
      {"new york", false, "America/New_York", "", true},
      {"america/new_york", false, "America/New_York", "", true},
      {"kolkata", false, "Asia/Kolkata", "", true},
      {"sf", false, "America/Los_Angeles", "", true},
      {"united states", false, "America/New_York", "United States", true},
      {"japan", false, "Asia/Tokyo", "Japan", true},
      {"jap", true, "Asia/Tokyo", "Japan", false},
      {"åland islands", false, "Europe/Mariehamn", "Åland Islands", true},  // not ASCII
      {"ålan", true, "Europe/Mariehamn", "Åland Islands", false},
      {"jap", false, nullptr, "", false},
      {"lond", true, "Europe/London", "", false},
      {"lo", true, nullptr, "", false},  // the prefix search needs three characters
      {"eur", true, "Europe/Paris", "", false},
      {"gb", true, nullptr, "", false},
      {"us/pacific", true, nullptr, "", false},
      {"", true, nullptr, "", true},
  };
  for (const auto& c : cases) {
    Place p = resolvePlace(c.text, c.fuzzy);
    SCOPED_TRACE(c.text);
    if (!c.zone) {
      EXPECT_FALSE(p.zone.valid()) << p.zone.id();
      // For a place that was not found, label and exact are not compared, so those columns carry
      // no meaning in the null rows.
      continue;
    }
    ASSERT_TRUE(p.zone.valid());
    EXPECT_EQ(p.zone.id(), c.zone);
    EXPECT_EQ(p.label, c.label);
    EXPECT_EQ(p.exact, c.exact);
  }
  // A single minute digit counts as minutes, not tens: 5:3 is 5 * 3600 + 180 = 18180 seconds, and
  // the label pads it to 5:03.
  Place off = resolvePlace("utc+5:3", false);
  ASSERT_TRUE(off.zone.fixed);
  EXPECT_EQ(off.zone.fixedOffset, 5 * 3600 + 180);
  EXPECT_EQ(off.label, "UTC+5:03");
  EXPECT_EQ(resolvePlace("gmt+0", false).label, "UTC+0");
  EXPECT_EQ(resolvePlace("gmt-3", false).zone.fixedOffset, -3 * 3600);
  // Three minute digits or a sign other than plus or minus must fail even with the fuzzy search
  // on.
  EXPECT_FALSE(resolvePlace("gmt+5:300", true).zone.valid());
  EXPECT_FALSE(resolvePlace("utc*5", true).zone.valid());
}

}  // namespace
