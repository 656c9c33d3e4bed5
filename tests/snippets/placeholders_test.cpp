// Placeholder syntax, argument collection and expansion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "harness/sandbox.h"
#include "modules/snippets/snippets.h"
#include "platform/platform.h"

namespace {

// Fixes the clock and the zone for a test.
struct Clock {
  // The zone is set along with the time because both decide what a date prints. Only KS_NOW is
  // cleared afterwards and TZ keeps its last value, so a test that depends on the zone needs a
  // Clock of its own.
  Clock(const char* now, const char* tz = "UTC") {
    ksSetEnv("KS_NOW", now);
    ksSetEnv("TZ", tz);
  }
  ~Clock() { ksSetEnv("KS_NOW", nullptr); }
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Arguments come in the order of their first mention, once per name. The first default given for a
// name stays: b keeps "1" although "2" follows, while x, first seen without one, takes "y" later.
// Within one placeholder the last name counts.
TEST(SnippetArguments, OrderDefaultsAndLaterDefaults) {
  EXPECT_EQ(snippetArguments("no args {date}"), Pairs{});
  EXPECT_EQ(snippetArguments("{argument}"), (Pairs{{"argument", ""}}));
  EXPECT_EQ(snippetArguments("{argument name=\"x\"} and {argument name=\"x\" default=\"y\"}"),
            (Pairs{{"x", "y"}}));
  EXPECT_EQ(snippetArguments("{argument name=\"b\" default=\"1\"} {argument name=\"a\"} "
                             "{argument name=\"b\" default=\"2\"} {argument   name = \"c\"  }"),
            (Pairs{{"b", "1"}, {"a", ""}, {"c", ""}}));
  EXPECT_EQ(snippetArguments("{argument name=\"a\" name=\"z\"}"), (Pairs{{"z", ""}}));
}

struct ExpandCase {
  const char* text;
  const char* want;
};

// A sign applies to the whole offset, so "-1h30m" goes back 90 minutes from midnight to 23:30. An
// unknown unit leaves the date unchanged, and a placeholder that does not match the syntax exactly
// stays in the text.
TEST(ExpandSnippet, DatesAtEpochInUTC) {
  Clock c("0");
  const ExpandCase cases[] = {
      {"{date}", "1970-01-01"},
      {"{time}", "00:00"},
      {"{datetime}", "1970-01-01 00:00"},
      {"{date offset=\"+1d\"}", "1970-01-02"},
      {"{date format=\"\"}", ""},
      {"{time offset=\"-1h30m\"}", "23:30"},
      {"{time offset=\"- 2 h\"}", "22:00"},
      {"{date offset=\"-2w\"}", "1969-12-18"},
      {"{date offset=\"1y2M\" format=\"EEEE d MMMM yyyy\"}", "Monday 1 March 1971"},
      {"{date offset=\"+1x\"}", "1970-01-01"},
      {"{date format=\"yyyy\" format=\"MM\"}", "01"},
      {"{Date} {date format=d} { date} {date format='d'} {date FORMAT=\"d\"} {datex}",
       "{Date} {date format=d} { date} {date format='d'} {date FORMAT=\"d\"} {datex}"},
      {"a{cursor}b{cursor }", "ab"},
      {"plain text", "plain text"},
      {"{argument name=\"who\" default=\"you\"}!", "you!"},
      {"{argument name=\"x\"} and {argument name=\"x\" default=\"y\"}", "y and y"},
      {"[{argument}]", "[]"},
  };
  for (const ExpandCase& e : cases) EXPECT_EQ(expandSnippet(e.text), e.want) << e.text;
}

TEST(ExpandSnippet, MonthEndsAndZones) {
  {
    // 31 January plus one month is cut back to the last day of February.
    Clock c("1706659200");  // 2024-01-31 00:00 UTC
    EXPECT_EQ(expandSnippet("{date format=\"d MMM\" offset=\"+1M\"}"), "29 Feb");
  }
  {
    // 23:30 UTC on 31 January is already 1 February in Tokyo; offsets count in that zone.
    Clock c("1706743800", "Asia/Tokyo");
    EXPECT_EQ(expandSnippet("{datetime}"), "2024-02-01 08:30");
    EXPECT_EQ(expandSnippet("{date offset=\"+1M\"}"), "2024-03-01");
  }
  {
    // A time that is no number counts as 0, and the colon in front of the zone name is accepted.
    // Paris was one hour ahead of UTC at the epoch.
    Clock c(":not a number", ":Europe/Paris");
    EXPECT_EQ(expandSnippet("{datetime}"), "1970-01-01 01:00");
  }
}

// The longest decimal start of the text counts: "75abc" is 75 seconds, and "0x10" stops after the
// 0. Overflow, infinity and text without a number give 0, while -1 is the last second of the day
// before.
TEST(ExpandSnippet, ClockReadsOnlyADecimalNumber) {
  const ExpandCase cases[] = {
      {"  90.5", "00:01:30"}, {"+61", "00:01:01"},  {"-1", "23:59:59"},    {"1e2", "00:01:40"},
      {"75abc", "00:01:15"},  {"0x10", "00:00:00"}, {"inf", "00:00:00"},   {"nan", "00:00:00"},
      {"+-5", "00:00:00"},    {"", "00:00:00"},     {"1e999", "00:00:00"},
  };
  for (const ExpandCase& e : cases) {
    // A new Clock for each case replaces the previous value before the text is expanded.
    Clock c(e.text);
    EXPECT_EQ(expandSnippet("{time format=\"HH:mm:ss\"}"), e.want) << e.text;
  }
}

TEST(ExpandSnippet, GivenValuesWin) {
  std::map<std::string, std::string> v{{"who", "Ann"}, {"unused", "z"}};
  EXPECT_EQ(expandSnippet("{argument name=\"who\" default=\"you\"}", v), "Ann");
  EXPECT_EQ(expandSnippet("{argument name=\"who\"}", {{"who", ""}}), "");
}

// 8-4-4-4-12 upper-case hexadecimal digits, version 4, RFC 4122 variant.
bool isUuidV4(const std::string& u) {
  if (u.size() != 36) return false;
  for (size_t i = 0; i < u.size(); ++i) {
    // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    char c = u[i];
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  // Position 14 opens the third group and holds the version. Position 19 opens the fourth, where
  // the variant's leading bits 10 allow only 8, 9, A and B.
  return u[14] == '4' && std::string("89AB").find(u[19]) != std::string::npos;
}

TEST(ExpandSnippet, UuidsAreFreshUpperCaseV4) {
  std::string out = expandSnippet("{uuid} {uuid}");
  // Two UUIDs of 36 characters and a space make 73. The test stops here otherwise, since
  // substr(37) throws on a text that is too short.
  ASSERT_EQ(out.size(), 73u) << out;
  std::string a = out.substr(0, 36), b = out.substr(37);
  EXPECT_TRUE(isUuidV4(a)) << a;
  EXPECT_TRUE(isUuidV4(b)) << b;
  EXPECT_EQ(out[36], ' ');
  EXPECT_NE(a, b);
  // This one is wrong only in its lower-case letters, which shows that the helper checks case.
  EXPECT_FALSE(isUuidV4("9b139954-e639-440d-9bb6-9e6c4f547a44"));
}

// Counts reads of the pasteboard.
class CountingPasteboard : public Pasteboard {
 public:
  int reads = 0;
  std::string text = "clip";
  int64_t changeCount() override { return 1; }
  std::vector<PbItem> items() override {
    ++reads;
    PbItem it;
    it.set(kPbText, text);
    return {it};
  }
  int64_t write(const std::vector<PbItem>&) override { return 2; }
};

TEST(ExpandSnippet, ClipboardReadOnceAndOnlyWhenUsed) {
  auto pb = std::make_shared<CountingPasteboard>();
  auto platform = ksMakeHeadlessPlatform();
  // The lambda shares ownership of the object, so the test can still read its counter after the
  // platform has been handed over.
  platform->generalPasteboard = [pb] { return pb; };
  ksSetPlatform(std::move(platform));
  ksSetEnv("KS_PASTEBOARD", nullptr);
  // The text is fetched for the first placeholder and reused for the others.
  EXPECT_EQ(expandSnippet("{clipboard}-{clipboard}-{clipboard }"), "clip-clip-clip");
  EXPECT_EQ(pb->reads, 1);
  EXPECT_EQ(expandSnippet("{date format=\"'x'\"}"), "x");
  EXPECT_EQ(pb->reads, 1);
  // The platform is global to the process, so later tests would otherwise get the counting
  // pasteboard.
  ksSetPlatform(ksMakeHeadlessPlatform());
}

}  // namespace
