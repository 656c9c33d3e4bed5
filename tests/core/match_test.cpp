#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/match.h"

namespace {

struct Case {
  const char* title;
  const char* keywords;  // null: none
  const char* query;
  int32_t want;
};

TEST(Match, ScoresOfTheDescribedExamples) {
  const Case cases[] = {
      {"Safari", nullptr, "saf", 994},                       // prefix: 1000 − 6
      {"Activity Terminal", nullptr, "term", 783},           // after a space: 800 − 17
      {"xterminal", nullptr, "term", 591},                   // inside a word: 600 − 9
      {"visual studio code", nullptr, "vsc", 319},           // +20 −3 +20 on 300 − 18
      {"git", nullptr, "gt", 314},                           // +20 −3 on 300 − 3
      {"git", nullptr, "g t", 314},                          // spaces in the query are skipped
      {"zoom", nullptr, "zz", 0},                            // second z not found
      {"Lock Screen", "lock sleep screensaver", "sl", 200},  // keywords after a 0 title
      {"Lock Screen", "lock sleep screensaver", "s", 789},   // one byte: the title's own score
      {"Lock Screen", "lock sleep screensaver", "q", 0},     // one byte: keywords not consulted
      {"Safari", nullptr, "", 0},                            // empty query
      {"my-app", nullptr, "app", 794},                       // after '-': 800 − 6
      {"my.app", nullptr, "app", 794},                       // after '.': 800 − 6
      {"a-b", nullptr, "ab", 300 - 3 + 20 + 20},             // b follows '-': +20
      {"abc", nullptr, "ac", 300 - 3 + 20 - 3},              // c skips one byte: −3
      {"ab", nullptr, "ab", 998},                            // equal is a prefix
      {"xaby", nullptr, "xy", 300 - 4 + 20 - 3},
      {"abcd", nullptr, "abd", 300 - 4 + 20 + 8 - 3},  // b directly follows a: +8
      {"ÉCOLE Normale", nullptr, "éc", 1000 - 14},     // Unicode lower-casing, UTF-8 bytes
      {"Straße", nullptr, "straße", 1000 - 7},
  };
  for (const Case& c : cases) {
    std::string kw = c.keywords ? c.keywords : "";
    EXPECT_EQ(ksMatch(c.title, c.keywords ? &kw : nullptr, c.query), c.want)
        << c.title << " / " << c.query;
  }
}

TEST(Match, LongTitleScoringNegativeGivesZeroWithoutKeywords) {
  std::string title = "a" + std::string(400, 'x') + "b";
  EXPECT_LT(matchScore(title.c_str(), "ab"), 0);
  std::string kw = "ab";
  EXPECT_EQ(ksMatch(title, &kw, "ab"), 0);  // negative, not exactly 0: keywords unused
}

TEST(Match, FirstOccurrenceDecidesTheBreakBonus) {
  // "term" first occurs inside "xterm", so the later word-start occurrence does not count.
  EXPECT_EQ(matchScore("xterm term", "term"), 600 - 10);
}

TEST(Match, LongNonAsciiTitlesMatchLikeShortOnes) {
  std::string title(300, 'a');
  title += "é";
  EXPECT_EQ(ksMatch(title, nullptr, "aé"), 600 - 301 - 1);
}

TEST(Lower, FullUnicodeCaseMapping) {
  EXPECT_EQ(ksLower("HeLLo"), "hello");
  EXPECT_EQ(ksLower("ÀÉÎ ΣΑΣ"), "àéî σας");
  EXPECT_EQ(ksLower("İ"), "i̇");
}

}  // namespace

namespace {

// The fast lower-casing paths agree with full Unicode lower-casing.
TEST(Match, FastPathsAgreeWithFullLowerCasing) {
  const std::string titles[] = {
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ@[`{ abcdefgh",  // bytes around 'A'-'Z' and 'a'-'z'
      "Visual Studio Code - Insiders",
      "GNOME Über-Einstellungen ÄÖÜ",
      "ΣΟΦΙΑ Ελληνικά",  // capital sigma takes the full path
      "İstanbul Haritası",
      "KELVIN \u212A SIGN",
      std::string(250, 'Q'),
  };
  const char* queries[] = {"a", "über", "σοφια", "istanbul", "k", "qq", "z@[", "insiders"};
  for (const std::string& t : titles) {
    std::string low = ksLower(t);
    for (const char* q : queries) {
      int32_t want = std::max(matchScore(low.c_str(), q), 0);
      EXPECT_EQ(ksMatch(t, nullptr, q), want) << t << " / " << q;
    }
  }
}

}  // namespace
