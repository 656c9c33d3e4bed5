// Scoring and ordering of the index scan, on a small hand-made index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/emoji/emoji.h"

namespace {

const std::string kIndex =
    "v1 test\n"
    "❤️\tred heart\theart love red\t\n"
    "💘\theart with arrow\t\t\n"
    "😍\tsmiling face with heart-shaped eyes\tlove eyes crush\t\n"
    "👍\tthumbs up\t+1 like yes ok approve thumbsup\tm\n"
    "🇹🇭\tflag thailand\tth country\t\n"
    "a line with\tonly two tabs\t\n"
    "🌍\tearth globe europe-africa\t\t";  // the last line may lack its line feed

std::vector<std::pair<std::string, int>> scan(const std::string& lower,
                                              const std::string& index = kIndex,
                                              int cap = kEmojiMaxMatches) {
  static EmojiMatch out[kEmojiMaxMatches];
  int n = emojiScan(index.data(), index.size(), lower, out, cap);
  std::vector<std::pair<std::string, int>> got;
  for (int i = 0; i < n; ++i) {
    std::string line(out[i].line);
    got.emplace_back(line.substr(0, line.find('\t')), out[i].score);
  }
  return got;
}

using Got = std::vector<std::pair<std::string, int>>;

TEST(EmojiScan, FiveScoresAndTheirOrder) {
  struct {
    const char* query;
    Got want;
  } cases[] = {
      // a whole keyword (4) beats a name prefix (3), which beats a word prefix (2)
      {"heart", {{"❤️", 4}, {"💘", 3}, {"😍", 2}}},
      {"red heart", {{"❤️", 5}}},
      {"love eyes", {{"😍", 4}}},  // a run of whole keywords
      {"+1", {{"👍", 4}}},
      // two letters: exact name, whole keyword, name prefix or word prefix, never inside a word
      {"th", {{"🇹🇭", 4}, {"👍", 3}}},
      {"up", {{"👍", 2}}},
      {"ar", {{"💘", 2}}},  // "arrow"
      {"ea", {{"🌍", 3}}},  // "earth", not "heart"
      // three or more letters also match inside words (1), after every better match
      {"ear", {{"🌍", 3}, {"❤️", 1}, {"💘", 1}, {"😍", 1}}},
      {"africa", {{"🌍", 1}}},
      {"fl th", {{"🇹🇭", 2}}},  // every token begins some word
      {"fl xx", {}},
      {"eyes smil", {{"😍", 2}}},
      {"zzz", {}},
      // spaces alone: no token, so none missing; every line scores 2
      {"  ", {{"❤️", 2}, {"💘", 2}, {"😍", 2}, {"👍", 2}, {"🇹🇭", 2}, {"🌍", 2}}},
  };
  for (auto& c : cases) EXPECT_EQ(scan(c.query), c.want) << c.query;
}

TEST(EmojiScan, EmptyQueryMatchesEveryWholeLineInFileOrder) {
  Got want = {{"❤️", 1}, {"💘", 1}, {"😍", 1}, {"👍", 1}, {"🇹🇭", 1}, {"🌍", 1}};
  EXPECT_EQ(scan(""), want);
  EXPECT_TRUE(scan("", "v1 only a header\n").empty());
  EXPECT_TRUE(scan("", "no line feed at all").empty());
  EXPECT_EQ(emojiScan(nullptr, 0, "", nullptr, 10), 0);
}

TEST(EmojiScan, StopsAtTheMatchArray) {
  std::string big = "v1 test\n";
  for (int i = 0; i < 5000; ++i) big += "x\tname " + std::to_string(i) + "\t\t\n";
  EXPECT_EQ(scan("", big).size(), 4096u);
  auto got = scan("name", big);  // all score 3; collection stops at 4096 in file order
  ASSERT_EQ(got.size(), 4096u);
  EXPECT_EQ(scan("name", big, 2).size(), 2u);
}

TEST(EmojiScan, LongTextIsCutNotOverrun) {
  std::string longName(700, 'a');
  std::string index = "v1 test\n🅰\t" + longName + "\t" + std::string(300, 'k') + "\t\n";
  EXPECT_EQ(scan(longName, index), (Got{{"🅰", 5}}));
  EXPECT_EQ(scan("aaa", index), (Got{{"🅰", 3}}));
  // The padded text keeps 511 bytes: keywords past that are not seen.
  EXPECT_TRUE(scan("kkk", index).empty());
  std::string longQuery(600, 'b');
  EXPECT_TRUE(scan(longQuery, index).empty());
}

TEST(EmojiText, SkinTonesAndTitles) {
  EXPECT_EQ(emojiTitle("flag côte d’ivoire"), "Flag Côte D’ivoire");
  EXPECT_EQ(emojiTitle("smiling face with heart-shaped eyes"),
            "Smiling Face With Heart-shaped Eyes");
  EXPECT_EQ(emojiTitle(""), "");
}

TEST(EmojiNames, FromTheUnicodeNames) {
  struct {
    uint32_t cp;
    const char* name;
  } cases[] = {
      {0x1F600, "grinning face"},
      {0x1F44D, "thumbs up"},      // "thumbs up sign" loses its last word
      {0x2795, "heavy plus"},      // likewise
      {0x00A9, "copyright sign"},  // two words: kept
      {0x2764, "red heart"},       // named by hand
      {0x1F3FB, "emoji modifier fitzpatrick type-1-2"},
      {0x0378, "<unassigned-0378>"},  // ICU's stand-in; the font draws no such character
  };
  for (auto& c : cases) {
    EXPECT_EQ(emojiName(c.cp), c.name) << std::hex << c.cp;
  }
  EXPECT_STREQ(emojiKeywords(0x1F44D), "+1 like yes ok approve thumbsup");
  EXPECT_STREQ(emojiKeywords(0x1F480), "skull dead");
  EXPECT_STREQ(emojiKeywords(0x2764), "heart love red");
  EXPECT_STREQ(emojiKeywords(0x1F601), "");
}

TEST(EmojiNames, CountriesHaveEnglishNames) {
  auto countries = emojiCountries();
  EXPECT_GT(countries.size(), 200u);
  bool us = false, ci = false;
  for (auto& c : countries) {
    EXPECT_EQ(c.code.size(), 2u);
    EXPECT_NE(c.name, c.code);
    us = us || (c.code == "US" && c.name == "United States");
    ci = ci || (c.code == "CI" && c.name == "Côte d’Ivoire");
  }
  EXPECT_TRUE(us);
  EXPECT_TRUE(ci);
}

}  // namespace
