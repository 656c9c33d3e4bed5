// The utility evaluator: every rule, in order, with its edge cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/match.h"
#include "harness/sandbox.h"
#include "modules/util/util.h"

namespace {

// Checks the utility evaluator by giving it a query both as typed and in lower case, then reading
// the text, id, subtitle, score and icon it returns. Queries with one fixed answer sit in a table;
// random answers are checked by shape, the current time by bounds and the colour icon by single
// pixels. Dates follow the TZ environment variable, which the whole process shares, so the tests
// that compare a date set it first and leave it at UTC.
UtilAnswer eval(const std::string& q) {
  return evaluateUtility(q, ksLower(q));
}

// Upper-case 8-4-4-4-12 hexadecimal, version 4, RFC 4122 variant.
bool isUUID4(const std::string& s) {
  // The length check comes first because the last line reads s[14] and s[19] directly; a shorter
  // string must not get that far.
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : std::string("0123456789ABCDEF").find(s[i]) == std::string::npos) {
      return false;
    }
  }
  // The groups of 8 and 4 with their dashes fill indices 0 to 13, so the version digit that opens
  // the third group is at 14 and the variant digit that opens the fourth at 19.
  return s[14] == '4' && std::string("89AB").find(s[19]) != std::string::npos;
}

// Counts the starts of runs of non-space characters, so leading or doubled spaces add nothing: " a
// b" gives 2. Only ' ' separates; a line break would count as part of a word.
int countWords(const std::string& s) {
  int n = 0;
  bool in = false;
  for (char c : s) {
    bool w = c != ' ';
    n += w && !in;
    in = w;
  }
  return n;
}

struct Exact {
  const char* query;
  const char* id;  // "" = no answer
  const char* answer;
  const char* sub;
};

// Answers that are fully determined by the query.
TEST(Evaluate, ExactAnswers) {
  // The date rows expect local time to be UTC, so the zone has to be set before the loop evaluates
  // them.
  ksSetEnv("TZ", "UTC");
  // Among the bare numbers, 10 digits are read as seconds and 12 or 13 as milliseconds, with the
  // remainder dropped: 1700000000999 gives the same date as 1700000000. For #3a7, doubled to 33 aa
  // 77, the channels are 51, 170 and 119: lightness is (170 + 51) / 510 = 43%, saturation 119 /
  // 221 = 54% and hue 120 + 60 · (119 - 51) / 119 = 154. In the word count, a letter with its
  // combining accent is one character, and so is an emoji with its skin tone.
  const Exact cases[] = {
      {"Lorem 3", "lorem", "Lorem ipsum dolor.", "Lorem ipsum, 3 words"},
      {"lorem 8", "lorem", "Lorem ipsum dolor sit amet consectetur adipiscing elit.",
       "Lorem ipsum, 8 words"},
      // 8 words, then ((5·8 + 7) mod 7) + 6 = 11, then ((5·11 + 18) mod 7) + 6 = 9.
      {"lorem 20", "lorem",
       "Lorem ipsum dolor sit amet consectetur adipiscing elit. Sed do eiusmod tempor incididunt "
       "ut labore et dolore magna aliqua. Enim.",
       "Lorem ipsum, 20 words"},
      {"lorem  +1", "lorem", "Lorem.", "Lorem ipsum, 1 words"},
      {"lorem 0", "", "", ""},
      {"lorem 2001", "", "", ""},
      {"lorem5", "", "", ""},
      {"lorem 5x", "", "", ""},
      {"lorem -5", "", "", ""},
      {"lorem 99999999999999999999", "", "", ""},
      {"password 3", "", "", ""},
      {"password 129", "", "", ""},
      {"passwords", "", "", ""},
      {"base64 abc", "base64", "YWJj", "Base64"},
      {"Base64 héllo", "base64", "aMOpbGxv", "Base64"},
      {"base64  a", "base64", "IGE=", "Base64"},  // the remainder is not trimmed
      {"base64", "", "", ""},
      {"base64 ", "", "", ""},
      {"unbase64 YWJj", "unbase64", "abc", "Decoded from Base64"},
      {"base64d aMOpbGxv", "unbase64", "héllo", "Decoded from Base64"},
      {"base64 decode YWJj", "unbase64", "abc", "Decoded from Base64"},
      {"unbase64 YW*Jj!", "unbase64", "abc", "Decoded from Base64"},  // foreign chars ignored
      {"unbase64 /w==", "", "", ""},                                  // byte FF is no UTF-8
      {"unbase64 YWJ", "", "", ""},                                   // not whole quads
      {"unbase64 Y=Jj", "", "", ""},                                  // padding in the middle
      {"url encode a b/c", "url-encode", "a%20b%2Fc", "URL-encoded"},
      {"urlencode é-._~!+&", "url-encode", "é-._~%21%2B%26", "URL-encoded"},
      {"url decode a+b%20c%2F", "url-decode", "a b c/", "URL-decoded"},
      {"urldecode %C3%A9", "url-decode", "é", "URL-decoded"},
      {"url decode 100%", "", "", ""},
      {"url decode %zz", "", "", ""},
      {"url decode %4", "", "", ""},
      {"url decode %FF", "", "", ""},
      {"sha256 abc", "sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "SHA-256"},
      {"SHA1 abc", "sha1", "a9993e364706816aba3e25717850c26c9cd0d89d", "SHA-1"},
      {"md5 abc", "md5", "900150983cd24fb0d6963f7d28e17f72", "MD5"},
      {"md5  abc", "md5", "12cfaf7fd98f33be8038b3d56c18f061", "MD5"},  // digest of " abc"
      {"sha256", "", "", ""},
      {"1700000000", "epoch", "Tue 14 Nov 2023, 22:13:20 UTC  ·  2023-11-14T22:13:20Z",
       "Unix time, as a date"},
      {"1700000000999", "epoch", "Tue 14 Nov 2023, 22:13:20 UTC  ·  2023-11-14T22:13:20Z",
       "Unix time in milliseconds, as a date"},
      {"epoch 100000000", "epoch", "Sat  3 Mar 1973, 09:46:40 UTC  ·  1973-03-03T09:46:40Z",
       "Unix time, as a date"},
      {"170000000000", "epoch", "Thu 22 May 1975, 14:13:20 UTC  ·  1975-05-22T14:13:20Z",
       "Unix time in milliseconds, as a date"},
      {"17000000000", "", "", ""},  // 11 digits
      {"17000000", "", "", ""},     // 8 digits
      {"17000000000000", "", "", ""},
      {"#fff", "color", "rgb(255, 255, 255)  ·  hsl(0, 0%, 100%)  ·  #ffffff", "Colour"},
      {"color #FF0000", "color", "rgb(255, 0, 0)  ·  hsl(0, 100%, 50%)  ·  #ff0000", "Colour"},
      {"colour 00ff00", "color", "rgb(0, 255, 0)  ·  hsl(120, 100%, 50%)  ·  #00ff00", "Colour"},
      {"color  #00f", "color", "rgb(0, 0, 255)  ·  hsl(240, 100%, 50%)  ·  #0000ff", "Colour"},
      {"#3a7", "color", "rgb(51, 170, 119)  ·  hsl(154, 54%, 43%)  ·  #33aa77", "Colour"},
      {"#ff00ff", "color", "rgb(255, 0, 255)  ·  hsl(300, 100%, 50%)  ·  #ff00ff", "Colour"},
      {"#000", "color", "rgb(0, 0, 0)  ·  hsl(0, 0%, 0%)  ·  #000000", "Colour"},
      {"color 12345", "", "", ""},
      {"#ggg", "", "", ""},
      {"##fff", "", "", ""},
      {"wc one two", "wc", "2 words, 7 characters", "Word count"},
      {"count one", "wc", "1 word, 3 characters", "Word count"},
      {"wc a\nb c", "wc", "3 words, 5 characters, 2 lines", "Word count"},
      {"wc e\u0301 \U0001F44D\U0001F3FD", "wc", "1 word, 3 characters", "Word count"},
      {"wc don't stop", "wc", "2 words, 10 characters", "Word count"},
      {"hello", "", "", ""},
      {"uuidx", "", "", ""},
      {"", "", "", ""},
  };
  for (const Exact& c : cases) {
    UtilAnswer a = eval(c.query);
    // A row without an id expects no answer, and both an absent text and an empty one count as
    // that.
    if (!*c.id) {
      EXPECT_TRUE(!a.text || a.text->empty()) << c.query << " gave " << a.text.value_or("");
      continue;
    }
    ASSERT_TRUE(a.text) << c.query;
    EXPECT_EQ(a.id, c.id) << c.query;
    EXPECT_EQ(*a.text, c.answer) << c.query;
    if (*c.sub) {
      EXPECT_EQ(a.sub, c.sub) << c.query;
    }
    EXPECT_EQ(a.score, 5000) << c.query;
    EXPECT_EQ(a.icon != nullptr, std::string(c.id) == "color") << c.query;
  }
}

TEST(Evaluate, UuidAndGuidAreFreshUpperCaseVersion4) {
  for (const char* q : {"uuid", "UUID", "guid"}) {
    // Two calls with the same query, so that a fixed or cached value would show up as equal texts.
    UtilAnswer a = eval(q), b = eval(q);
    ASSERT_TRUE(a.text && b.text) << q;
    EXPECT_TRUE(isUUID4(*a.text)) << *a.text;
    EXPECT_NE(*a.text, *b.text);
    EXPECT_EQ(a.id, "uuid");
    EXPECT_EQ(a.sub, "New UUID");
  }
}

TEST(Evaluate, LoremCountsAndCycles) {
  UtilAnswer a = eval("lorem");
  ASSERT_TRUE(a.text);
  EXPECT_EQ(countWords(*a.text), 50);
  EXPECT_EQ(a.sub, "Lorem ipsum, 50 words");
  EXPECT_EQ(a.text->back(), '.');
  // The 47th word starts the list again.
  std::string t = *eval("lorem 47").text;
  // The last word follows the last space. Both spellings pass, because the capital depends on
  // whether that word also opens a sentence.
  size_t last = t.rfind(' ');
  std::string w = t.substr(last + 1);
  EXPECT_TRUE(w == "lorem." || w == "Lorem.") << w;
  EXPECT_EQ(countWords(*eval("lorem 2000").text), 2000);
}

TEST(Evaluate, PasswordsUseTheAlphabetAndScoreOneWhenBare) {
  const std::string alphabet = kPasswordAlphabet;
  ASSERT_EQ(alphabet.size(), 70u);
  for (char c : std::string("lIO01")) EXPECT_EQ(alphabet.find(c), std::string::npos) << c;
  // Lengths 4 and 128 are the two ends of the accepted range, as 3 and 129 get no answer in the
  // table above. Only the bare word scores 1; a given length scores 5000.
  struct {
    const char* q;
    size_t len;
    int score;
  } cases[] = {{"password", 20, 1},
               {"Password", 20, 1},
               {"password 4", 4, 5000},
               {"password 128", 128, 5000},
               {"password  +16", 16, 5000}};
  for (auto& c : cases) {
    UtilAnswer a = eval(c.q);
    ASSERT_TRUE(a.text) << c.q;
    EXPECT_EQ(a.text->size(), c.len) << c.q;
    EXPECT_EQ(a.score, c.score) << c.q;
    EXPECT_EQ(a.id, "password");
    EXPECT_EQ(a.sub, "Random password, " + std::to_string(c.len) + " characters");
    EXPECT_EQ(a.text->find_first_not_of(alphabet), std::string::npos) << *a.text;
  }
  // Every character of the alphabet turns up: the draw covers the whole table.
  std::string seen;
  // 60 passwords of 128 make 7680 characters, about 110 for each of the 70 in an even draw, so one
  // missing by chance is next to impossible.
  for (int i = 0; i < 60; ++i) seen += *eval("password 128").text;
  for (char c : alphabet) EXPECT_NE(seen.find(c), std::string::npos) << c;
}

TEST(Evaluate, UnixTimeNowAndLocalZone) {
  for (const char* q : {"epoch", "Unix Time", "timestamp"}) {
    // Read before the call as the lower bound; the 5 seconds allowed above it leave room for a
    // slow run.
    long long before = time(nullptr);
    UtilAnswer a = eval(q);
    ASSERT_TRUE(a.text) << q;
    long long v = std::stoll(*a.text);
    EXPECT_GE(v, before);
    EXPECT_LE(v, before + 5);
    EXPECT_EQ(a.sub, "Unix time now");
  }
  // Tokyo is 9 hours ahead of UTC: 22:13:20 on the 14th becomes 07:13:20 on the 15th in the first
  // half, while the ISO half stays in UTC.
  ksSetEnv("TZ", "Asia/Tokyo");
  UtilAnswer a = eval("1700000000");
  // Put back before the check, so that later tests in this process do not run in Tokyo time.
  ksSetEnv("TZ", "UTC");
  EXPECT_EQ(*a.text, "Wed 15 Nov 2023, 07:13:20 JST  ·  2023-11-14T22:13:20Z");
}

TEST(Evaluate, ColourSwatchIsACircleOfTheColour) {
  UtilAnswer a = eval("#3a7");
  ASSERT_TRUE(a.icon);
  ASSERT_EQ(a.icon->width, 32);
  ASSERT_EQ(a.icon->height, 32);
  auto px = [&](int x, int y) { return a.icon->pixels[y * 32 + x]; };
  EXPECT_EQ(px(16, 16), 0xFF33AA77u);  // opaque, premultiplied ARGB
  // Seen from (16, 16), this filled pixel is 13 away, while the clear ones at (31, 16), (16, 0)
  // and (3, 3) are 15, 16 and about 18 away. The circle's edge therefore lies between 13 and 15,
  // inside the bitmap's border.
  EXPECT_EQ(px(16, 3), 0xFF33AA77u);
  EXPECT_EQ(px(0, 0), 0u);
  EXPECT_EQ(px(3, 3), 0u);  // inside the square, outside the circle
  EXPECT_EQ(px(16, 0), 0u);
  EXPECT_EQ(px(31, 16), 0u);
}

// The first rule that applies decides: "base64 decode" is a decoding, "epoch 1700000000" a
// date, and an invalid colour falls through to the word count.
TEST(Evaluate, RulesAreTriedInOrder) {
  EXPECT_EQ(eval("base64 decode YWJj").id, "unbase64");
  // Without a space after it, "decode" is part of the text, which is then encoded.
  EXPECT_EQ(eval("base64 decodeYWJj").id, "base64");
  EXPECT_EQ(eval("epoch 1700000000").id, "epoch");
  EXPECT_EQ(eval("password").id, "password");
  EXPECT_EQ(eval("color nothex").text, std::nullopt);
  EXPECT_EQ(eval("count #fff").id, "wc");
}

}  // namespace
