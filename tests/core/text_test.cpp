// The shared text helpers for escaped bytes.
#include <gtest/gtest.h>

#include "core/text.h"

TEST(PercentDecode, EscapesBecomeBytesAndAnythingElseStays) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/we%20ird%5D%C3%A9%09tab.txt", "/home/u/we ird]\xC3\xA9\ttab.txt"},
      {"%41%62%7e%7E", "Ab~~"},
      {"100%", "100%"},            // nothing after the mark
      {"50%2", "50%2"},            // one digit only
      {"%zz%4g%%41", "%zz%4g%A"},  // not hexadecimal; a mark before an escape
      {"a%00b", std::string("a\0b", 3)},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ksPercentDecode(in), out) << in;
  EXPECT_EQ(ksHexDigit('0'), 0);
  EXPECT_EQ(ksHexDigit('F'), 15);
  EXPECT_EQ(ksHexDigit('a'), 10);
  EXPECT_EQ(ksHexDigit('g'), -1);
  EXPECT_EQ(ksHexDigit('%'), -1);
}
