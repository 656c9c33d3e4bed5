// The markdown dialect: lines to blocks, inline runs, and the plain dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "markdown/markdown.h"

namespace {

// In the expected strings ⏎ is a line break kept inside a block, while a real newline ends each
// block.
std::string dump(const std::string& md) {
  return plain(docWithMarkdown(md, 750));
}

struct DumpCase {
  const char* md;
  const char* want;
};

// An ATX heading loses its trailing hashes but keeps inner ones, so "## a # b #  #" gives "a # b".
// An ordered marker takes at most nine digits, which makes the ten of "1234567890. x" a paragraph.
TEST(MarkdownDump, BlocksAndTheirDumps) {
  // Spaces in these rows matter. Two before a list marker give li1, four give li2 and twelve give
  // li4. A fence indented by two takes up to two off each code line, so indents of four, two and
  // one become two, none and none. A fence closes on its own character, so backticks inside ~~~
  // are code.
  const DumpCase cases[] = {
      // headings
      {"# Title ##", "[h1] Title\n"},
      {"####### x", "[p] ####### x\n"},
      {"#", "[h1] \n"},
      {"###### six", "[h6] six\n"},
      {"#hash", "[p] #hash\n"},
      {"## a # b #  #", "[h2] a # b\n"},
      // rules and list markers
      {"* * *", "[hr]\n"},
      {"---", "[hr]\n"},
      {"__ _", "[hr]\n"},
      {"--", "[p] --\n"},
      {"-- -x", "[p] -- -x\n"},
      {"- item", "[li] • item\n"},
      {"-5 degrees", "[p] -5 degrees\n"},
      {"-", "[li] • \n"},
      {"+ plus\n* star", "[li] • plus\n[li] • star\n"},
      {"    - nested", "[li2] • nested\n"},
      {"  - one\n            - deep", "[li1] • one\n[li4] • deep\n"},
      {"12) twelve", "[li] 12. twelve\n"},
      {"3. three", "[li] 3. three\n"},
      {"1234567890. x", "[p] 1234567890. x\n"},
      {"123456789. x", "[li] 123456789. x\n"},
      {"1.x", "[p] 1.x\n"},
      {"- a\ncontinued\n- b", "[li] • a⏎continued\n[li] • b\n"},
      // code fences
      {"```\ncode\n```", "[code] code\n"},
      {"```python\nx = 1\n```", "[code] x = 1\n"},
      {"  ```\n    four\n  two\n three\n```", "[code]   four⏎two⏎three\n"},
      {"```\nnever closed\n\nstill code", "[code] never closed⏎⏎still code\n"},
      {"~~~\na\n```\nb\n~~~", "[code] a⏎```⏎b\n"},
      {"```\n**not bold**\n```", "[code] **not bold**\n"},
      {"```\n```", "[code] \n"},
      // containers
      {"::: bubble\nhello *there*\n:::", "[bubble] hello there\n"},
      {":::   center  \n  indented\n:::\nafter", "[center] indented\n[p] after\n"},
      {"::: note\ntext", "[p] ::: note⏎text\n"},
      {"::: copy\nraw **text**\n:::", "[copy] raw **text**\n"},
      {"::: dim\nopen to the end", "[dim] open to the end\n"},
      {"para\n:::\nmore", "[p] para⏎:::⏎more\n"},
      // quotes
      {"> one\n>two\nthree", "[quote] one⏎two\n[p] three\n"},
      // tables
      {"a | b\n|---|---|\n| 1 | 2 |", "[table] a | b⏎1 | 2\n"},
      {"| a | b |\n|:--|--:|\n| x |  |\nnot a row", "[table] a | b⏎x | \n[p] not a row\n"},
      {"a | b\nno separator", "[p] a | b⏎no separator\n"},
      {"| a \\| b | c |\n|---|---|", "[table] a | b | c\n"},
      {"text\na | b\n|---|\n", "[p] text\n[table] a | b\n"},
      // images that are not absolute paths with a known extension stay text
      {"![x](p.png)", "[p] !x <p.png>\n"},
      {"![x](/tmp/file.txt)", "[p] !x </tmp/file.txt>\n"},
      {"![x](/nowhere/kestrun-missing.PNG)", "[image] kestrun-missing.PNG (missing)\n"},
      {"![x](file:///nowhere/a%20b.jpg)", "[image] a b.jpg (missing)\n"},
      // paragraphs
      {"one\ntwo", "[p] one⏎two\n"},
      {"one\n\n\ntwo", "[p] one\n[p] two\n"},
      {"a\r\nb", "[p] a⏎b\n"},
      {"\tindented by a tab", "[p] indented by a tab\n"},
      {"para\n# head", "[p] para\n[h1] head\n"},
      {"", ""},
      {"   \n\n  ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.md), c.want) << "markdown: " << c.md;
}

// A link flattens to its label followed by the target in angle brackets. The target is added per
// run, so "[**a** b](t)", a bold run and a plain one, prints <t> twice. A label equal to its
// target is printed once. In "[a[b](c)" the link starts at the inner bracket.
TEST(MarkdownDump, InlineFlattening) {
  const DumpCase cases[] = {
      {"[docs](target)", "[p] docs <target>\n"},
      {"see https://example.com/a).", "[p] see https://example.com/a).\n"},
      {"[label](target title)", "[p] label <target>\n"},
      {"[a[b](c)", "[p] [ab <c>\n"},
      {"[](x) and [x\ny](z)", "[p] [](x) and [x⏎y](z)\n"},
      {"[https://a.example](https://a.example)", "[p] https://a.example\n"},
      {"[**a** b](t)", "[p] a <t> b <t>\n"},
      {"\\*not\\*", "[p] *not*\n"},
      {"\\a \\\\", "[p] \\a \\\n"},
      {"- [x](y)", "[li] • x <y>\n"},
      // An empty target is still a target; inside it, an address is plain label text.
      {"[docs]() end", "[p] docs <> end\n"},
      {"[see https://x.example/a]()", "[p] see https://x.example/a <>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.md), c.want) << "markdown: " << c.md;
}

// Seven source lines give five blocks because the container takes three: its opening, its content
// and its closing line.
TEST(MarkdownBlocks, SourceFields) {
  auto blocks = mdBlocks(std::string("# Title ##\n- item\n::: bubble\n  q\n:::\n12) x\n---"));
  // Stops the test on a wrong count, since the indexing below would read past the vector's end.
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[0].kind, kHeading);
  EXPECT_EQ(blocks[0].level, 1);
  EXPECT_EQ(blocks[0].src, "Title");
  EXPECT_EQ(blocks[1].kind, kListItem);
  EXPECT_EQ(blocks[1].marker, "•");
  EXPECT_EQ(blocks[2].kind, kContainer);
  EXPECT_EQ(blocks[2].marker, "bubble");
  EXPECT_EQ(blocks[2].src, "q");
  EXPECT_EQ(blocks[3].marker, "12.");
  EXPECT_EQ(blocks[4].kind, kRule);
  EXPECT_TRUE(blocks[4].src.empty());
  EXPECT_TRUE(mdBlocks(std::nullopt).empty());

  auto table = mdBlocks(std::string("| a |\n|---|\n| b |"));
  ASSERT_EQ(table.size(), 1u);
  // A table keeps its raw rows, separator included, unlike the heading and container above, whose
  // markers are removed.
  EXPECT_EQ(table[0].src, "| a |\n|---|\n| b |");
}

// The kind follows from the path's form, as the test creates neither file. The leading ~ becomes
// the home folder, spaces inside the parentheses are dropped, and the extension matches in mixed
// case while src keeps its spelling.
TEST(MarkdownBlocks, ImageWithTildeBecomesAbsolute) {
  std::string home = ksHome();
  auto blocks = mdBlocks(std::string("![x](~/p.png)\n![y]( /abs/Q.JpEg )"));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].kind, kImage);
  EXPECT_EQ(blocks[0].src, home + "/p.png");
  EXPECT_EQ(blocks[1].kind, kImage);
  EXPECT_EQ(blocks[1].src, "/abs/Q.JpEg");
}

// Asks whether a line opens a block other than a paragraph. A bare ":::" does not, as it names no
// container.
TEST(MarkdownBlocks, BlockStarts) {
  struct Case {
    // Several lines, because a table cannot be told from its first alone: "a | b" counts only when
    // a separator row such as "|-|" follows.
    std::vector<std::string> lines;
    bool want;
  };
  const Case cases[] = {
      {{"```js"}, true},        {{"~~~"}, true},
      {{"::: dim"}, true},      {{":::"}, false},
      {{"::: other"}, false},   {{"![a](/x.gif)"}, true},
      {{"![a](x.gif)"}, false}, {{"## h"}, true},
      {{"***"}, true},          {{"> q"}, true},
      {{"  * item"}, true},     {{"7) x"}, true},
      {{"a | b", "|-|"}, true}, {{"a | b", "| x |"}, false},
      {{"plain"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(blockStarts(c.lines, 0), c.want) << c.lines[0];
}

// Runs of an inline text as "text/flags/link" triples.
std::string runs(const std::string& text) {
  StyledText t;
  // No flags or link are passed in, so those in the output come from the text itself.
  parseInline(t, text, Colour{}, 0, "", 14, kRegular);
  std::string out;
  for (const TRun& r : t.runs) {
    std::string f;
    if (r.flags & kBold) f += 'b';
    if (r.flags & kItalic) f += 'i';
    if (r.flags & kCode) f += 'c';
    if (r.flags & kLink) f += 'l';
    if (r.flags & kStrike) f += 's';
    out += "[" + r.text + "/" + f + (r.ksLink.empty() ? "" : "/" + r.ksLink) + "]";
  }
  return out;
}

// Delimiters without a valid partner stay as text. A single star after a letter does not open
// emphasis, but a double one does: "é*x*" is unchanged while "é**x**" has a bold x. A code span
// closes on a backtick run as long as its opening, which leaves the three in "``x```y``" as
// content.
TEST(MarkdownInline, Runs) {
  const DumpCase cases[] = {
      {"**bold** and *it* and ~~gone~~", "[bold/b][ and /][it/i][ and /][gone/s]"},
      {"a `word` b", "[a /][word/c][ b/]"},
      {"a * b * c", "[a * b * c/]"},
      {"2*3*4", "[2*3*4/]"},
      {"snake_case_name", "[snake_case_name/]"},
      {"_it_", "[it/i]"},
      {"_it_x", "[_it_x/]"},
      {"***both***", "[both/bi]"},
      {"**a***", "[a*/b]"},
      {"~one~", "[~one~/]"},
      {"~~~x~~", "[~x/s]"},
      {"*unclosed", "[*unclosed/]"},
      {"* x*", "[* x*/]"},
      {"*x *", "[*x */]"},
      {"**a *b* c**", "[a /b][b/bi][ c/b]"},
      {"é*x*", "[é*x*/]"},
      {"é**x**", "[é/][x/b]"},
      {"`` a`b ``", "[a`b/c]"},
      {"``x```y``", "[x```y/c]"},
      {"```", "[```/]"},
      {"`open", "[`open/]"},
      {"`  `", "[  /c]"},
      {"``", "[``/]"},
      {"x https://example.com/a). y",
       "[x /][https://example.com/a/l/https://example.com/a][). y/]"},
      {"xhttps://example.com", "[xhttps://example.com/]"},
      {"(https://example.com/path)",
       "[(/][https://example.com/path/l/https://example.com/path][)/]"},
      {"https://a.b", "[https://a.b/l/https://a.b]"},
      {"http://a", "[http://a/]"},
      // Lengths count UTF-16 units: 8 is too short; trailing dots stay when 9 would remain.
      {"http://é", "[http://é/]"},
      {"http://éé.", "[http://éé./l/http://éé.]"},
      {"http://😀.", "[http://😀./l/http://😀.]"},
      {"http://éé.x.", "[http://éé.x/l/http://éé.x][./]"},
      {"https://a.co/x\"y", "[https://a.co/x/l/https://a.co/x][\"y/]"},
      {"[see **this**](u) x", "[see /l/u][this/bl/u][ x/]"},
      {"[a https://b.example](u)", "[a https://b.example/l/u]"},
      {"\\`x\\`", "[`x`/]"},
  };
  for (const auto& c : cases) EXPECT_EQ(runs(c.md), c.want) << "text: " << c.md;
}

TEST(MarkdownInline, StyleArgumentsReachEveryRun) {
  StyledText t;
  parseInline(t, "a **b** [c](d)", Colour{Role::secondary, 0.5}, kItalic, "", 13, kMedium);
  // The four runs are "a ", the bold "b", the single space and the link "c".
  ASSERT_EQ(t.runs.size(), 4u);
  for (const TRun& r : t.runs) {
    EXPECT_TRUE(r.flags & kItalic) << r.text;
    EXPECT_EQ(r.colour, (Colour{Role::secondary, 0.5}));
    EXPECT_EQ(r.size, 13);
    EXPECT_EQ(r.weight, kMedium);
  }
  // A link passed in is inherited, and links do not nest inside it.
  StyledText inLink;
  // With "outer" already set, neither the target z nor the bare address may replace it.
  parseInline(inLink, "x [y](z) https://e.example", Colour{}, kLink, "outer", 14, kRegular);
  for (const TRun& r : inLink.runs) EXPECT_EQ(r.ksLink, "outer") << r.text;
}

}  // namespace
