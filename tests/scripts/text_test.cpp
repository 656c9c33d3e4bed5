// How script output becomes lines, the last line of a compact result, decoding and the hash.
#include <gtest/gtest.h>

#include "core/text.h"
#include "modules/scripts/scripts.h"

namespace {

using Lines = std::vector<std::string>;

// Sequences that never end show the order of the rules. In "a\x1B]0;t" no BEL or ESC backslash
// closes the OSC, so the two-character rule takes ESC and "]" and leaves "a0;t". "[" is outside
// that rule's ranges, so the unfinished CSI "\x1B[12" stays whole.
TEST(OutputLines, Table) {
  struct {
    const char* name;
    std::string text;
    Lines lines;
  } cases[] = {
      {"plain", "a\nb\n", {"a", "b"}},
      {"nothing", "", {}},
      {"blank lines at the end dropped", "a\n\n  \n\t\n", {"a"}},
      {"blank lines inside kept", "a\n\nb", {"a", "", "b"}},
      {"tab as four spaces", "a\tb", {"a    b"}},
      {"CRLF", "one\r\ntwo\r\n", {"one", "two"}},
      {"progress line keeps what follows the last CR", "10%\r50%\r100%\n", {"100%"}},
      {"CRs at both ends removed first", "\r\rdone\r\r", {"done"}},
      {"SGR colours", "\x1B[1;31mred\x1B[0m plain", {"red plain"}},
      {"CSI with intermediates", "a\x1B[2 qb", {"ab"}},
      {"OSC ended by BEL", "\x1B]0;title\x07text", {"text"}},
      {"OSC ended by ESC backslash", "\x1B]8;;http://x\x1B\\link\x1B]8;;\x1B\\", {"link"}},
      {"two-character escapes: @ to Z and \\ to _ only",
       "a\x1BMb\x1B"
       "7c\x1B"
       "cd",
       {"ab\x1B"
        "7c\x1B"
        "cd"}},
      {"an unfinished CSI is kept", "a\x1B[12", {"a\x1B[12"}},
      {"an unfinished OSC loses its first two characters", "a\x1B]0;t", {"a0;t"}},
      {"ESC ^", "x\x1B^y", {"xy"}},
      {"UTF-8 untouched", "caf\xC3\xA9 \xE2\x9C\x93", {"café ✓"}},
  };
  for (auto& c : cases) EXPECT_EQ(outputLines(c.text), c.lines) << c.name;
}

// The result is trimmed, and a lone CR, U+2028 and U+2029 end a line just as a line feed does.
// "a\rb\r" therefore gives "b", and text with nothing but blanks gives an empty string.
TEST(LastNonEmptyLine, Table) {
  struct {
    std::string text;
    std::string line;
  } cases[] = {
      {"first\nlast\n\n  \n", "last"},
      {"  padded  \n", "padded"},
      {"a\rb\r", "b"},
      {"one\xE2\x80\xA8two\xE2\x80\xA9\n", "two"},
      {"\x1B[32mgreen\x1B[0m\n", "\x1B[32mgreen\x1B[0m"},  // escapes stay in compact results
      {"\xC2\xA0\n", ""},                                  // a no-break space is blank
      {"", ""},
      {"only\n", "only"},
  };
  for (auto& c : cases) EXPECT_EQ(lastNonEmptyLine(c.text), c.line) << c.text;
}

TEST(Decode, Utf8OrLatin1) {
  EXPECT_EQ(scriptsDecode("caf\xC3\xA9"), "café");
  EXPECT_EQ(scriptsDecode("caf\xE9"), "café");
  EXPECT_EQ(scriptsDecode("\xED\xA0\x80"), "\xC3\xAD\xC2\xA0\xC2\x80");  // a surrogate: Latin 1
  EXPECT_EQ(scriptsDecode("\xC0\xAF"), "\xC3\x80\xC2\xAF");              // overlong: Latin 1
  // An incomplete last character: Latin 1 for a whole text, dropped for a head that was cut.
  EXPECT_EQ(scriptsDecode("ok \xE2\x98", false), "ok \xC3\xA2\xC2\x98");
  // E2 98 are the first two bytes of a three-byte character, which a cut can leave behind.
  EXPECT_EQ(scriptsDecode("ok \xE2\x98", true), "ok ");
  // The cut tail is dropped only if the rest is valid UTF-8. FF never is, so the whole text turns
  // to Latin 1 and E2 98 become two characters.
  EXPECT_EQ(scriptsDecode("bad \xFF then \xE2\x98", true), "bad \xC3\xBF then \xC3\xA2\xC2\x98");
}

TEST(Fnv1a, KnownValues) {
  // No bytes means no rounds, so the start value itself comes back.
  EXPECT_EQ(scriptsFnv1a(""), 0x14650fb0739d0383ull);
  // Worked by hand: (0x14650fb0739d0383 ^ 0x61) * 0x100000001b3 mod 2^64.
  uint64_t a = (0x14650fb0739d0383ull ^ 0x61) * 0x100000001b3ull;
  EXPECT_EQ(scriptsFnv1a("a"), a);
  // Each byte is XORed in before the multiplication, and the second round starts from the first
  // one's result.
  EXPECT_EQ(scriptsFnv1a("ab"), (a ^ 0x62) * 0x100000001b3ull);
  EXPECT_NE(scriptsFnv1a("ab"), scriptsFnv1a("ba"));
}

TEST(Characters, CountsAndClusters) {
  EXPECT_EQ(ksUtf16Length("abc"), 3u);
  EXPECT_EQ(ksUtf16Length("é"), 1u);
  // This character lies above U+FFFF and takes a surrogate pair.
  EXPECT_EQ(ksUtf16Length("🤖"), 2u);
  EXPECT_TRUE(singleCharacter("e\xCC\x81"));  // e and a combining acute
  EXPECT_FALSE(singleCharacter("ab"));
  EXPECT_FALSE(singleCharacter(""));
  // The variation selector belongs to the arrow, but a CR never joins a cluster, so this counts as
  // two.
  EXPECT_FALSE(singleCharacter("⬆️\r"));
}

}  // namespace
