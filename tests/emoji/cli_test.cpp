// `kestrun --run emoji` through the binary.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "harness/sandbox.h"

namespace {

// Runs the emoji command of the binary and checks exit status, both output streams and the index
// file it leaves in the sandbox. Each test has its own sandbox, so no index carries over; the
// search tests run without a successful build before them.
const std::string kUsage = "usage: kestrun --run emoji build | search [query]\n";

TEST(EmojiCli, UsageErrors) {
  Sandbox sb;
  // No subcommand, an unknown one, and one in the wrong case: names are case-sensitive.
  for (auto args : {std::vector<std::string>{}, {"bogus"}, {"Build"}}) {
    std::vector<std::string> argv{"--run", "emoji"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = sb.run(argv);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage);
  }
}

TEST(EmojiCli, BuildPrintsCountSizeAndTime) {
  Sandbox sb;
  auto r = sb.run({"--run", "emoji", "build"});
  ASSERT_EQ(r.status, 0) << r.err;
  long count = -1;
  unsigned long bytes = 0;
  double ms = -1;
  int used = 0;
  // %n stores how many characters were read but is not counted in the result, hence 3. Comparing
  // it with the output size rules out trailing text.
  ASSERT_EQ(
      std::sscanf(r.out.c_str(), "%ld emoji, %lu bytes, %lf ms\n%n", &count, &bytes, &ms, &used), 3)
      << r.out;
  EXPECT_EQ(static_cast<size_t>(used), r.out.size()) << r.out;
  EXPECT_GE(ms, 0);
  // One decimal place for the time.
  size_t dot = r.out.rfind('.');
  // Skips the dot and one digit: "12.3 ms" must leave just " ms" and the newline.
  EXPECT_EQ(r.out.substr(dot + 2), " ms\n") << r.out;
  std::string text = sb.read("data/emoji.idx");
  EXPECT_EQ(bytes, text.size());
  // One line is the "v1 " header, not an emoji.
  EXPECT_EQ(count, std::count(text.begin(), text.end(), '\n') - 1);
  EXPECT_EQ(text.rfind("v1 ", 0), 0u);
}

TEST(EmojiCli, SearchPrintsGlyphIdAndTitle) {
  Sandbox sb;
  auto r = sb.run({"--run", "emoji", "search", "heart"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "❤️\temoji.❤️\tRed Heart\n");
  EXPECT_LE(std::count(r.out.begin(), r.out.end(), '\n'), 40);
  r = sb.run({"--run", "emoji", "search"});
  EXPECT_EQ(r.status, 0);
  // An empty query fills the list to its limit of 40 rows.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 40);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "😀\temoji.😀\tGrinning Face\n");
  // Finding nothing is still a success, with no output.
  r = sb.run({"--run", "emoji", "search", "qqqqzzzz"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

// Without the colour emoji font there is nothing to build from.
TEST(EmojiCli, NoEmojiFont) {
  Sandbox sb;
  // A configuration without font directories, so fontconfig finds no fonts.
  sb.write("fonts.conf", "<?xml version=\"1.0\"?><fontconfig></fontconfig>\n");
  sb.env["FONTCONFIG_FILE"] = sb.path("fonts.conf");
  auto r = sb.run({"--run", "emoji", "build"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("kestrun: ", 0), 0u) << r.err;
  EXPECT_FALSE(sb.exists("data/emoji.idx"));
  r = sb.run({"--run", "emoji", "search", "heart"});
  EXPECT_EQ(r.status, 0);
  // Search reports the failed build as a row with an empty id, and still exits with 0.
  EXPECT_EQ(r.out, "!\t\tCouldn't build the emoji list\n");
}

}  // namespace
