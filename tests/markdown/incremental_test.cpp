// Re-laying out a document that changed (an answer streaming in at its end, or an edit
// anywhere) gives exactly what laying out the new text from scratch gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "markdown/markdown.h"

namespace {

// Lays out a text with an earlier document to reuse and again from nothing, then compares the
// blocks, the total height and the scroll anchor of the two results. Random texts are glued
// together from the pieces below, then grown five bytes at a time or edited at random places. In
// those loops the result of one step is the base of the next, so a stale block carried along can
// still surface later. Fixed text pairs cover a line that changes how the line before it is read,
// and the last test checks that blocks really are reused.
const char* const kPieces[] = {
    "A paragraph with **bold** and `code`.\n",
    "second line of it\n",
    "\n",
    "- item one\n",
    "  - nested\n",
    "12. numbered\n",
    "| a | b |\n",
    "|---|---|\n",
    "| 1 | 2 |\n",
    "```sh\n",
    "ls -l\n",
    "```\n",
    "::: bubble\n",
    "::: copy\n",
    "::: dim\n",
    ":::\n",
    "# Heading\n",
    "> quoted\n",
    "---\n",
    "plain words\n",
    "~~~\n",
};

// The generator comes in by reference, so successive calls continue one seeded sequence. Nothing
// balances the pieces: a fence or a ::: block can stay open to the end, or be closed without a
// start.
std::string randomText(std::mt19937& rng, int pieces) {
  std::uniform_int_distribution<size_t> pick(0, std::size(kPieces) - 1);
  std::string s;
  for (int i = 0; i < pieces; ++i) s += kPieces[pick(rng)];
  return s;
}

// A failed ASSERT leaves only this helper, not the test, so the random loops ask HasFailure()
// after calling it. The size check must precede the loop, which indexes got by want's count.
void expectSame(const TextDoc& got, const TextDoc& want, const std::string& md) {
  ASSERT_EQ(got.blocks.size(), want.blocks.size()) << md;
  for (size_t i = 0; i < want.blocks.size(); ++i) {
    const TBlock& a = got.blocks[i];
    const TBlock& b = want.blocks[i];
    ASSERT_EQ(a.kind, b.kind) << i << "\n" << md;
    EXPECT_EQ(a.level, b.level) << i;
    EXPECT_EQ(a.src, b.src) << i;
    EXPECT_EQ(a.marker, b.marker) << i;
    EXPECT_EQ(a.line, b.line) << i << "\n" << md;
    EXPECT_EQ(a.str.chars(), b.str.chars()) << i;
    EXPECT_EQ(a.x, b.x) << i;
    EXPECT_EQ(a.w, b.w) << i;
    EXPECT_EQ(a.h, b.h) << i;
    EXPECT_EQ(a.gap, b.gap) << i;
  }
  EXPECT_EQ(got.height, want.height) << md;
  EXPECT_EQ(got.anchor, want.anchor) << md;
}

TEST(IncrementalLayout, StreamingAtTheEnd) {
  std::mt19937 rng(7);
  for (int round = 0; round < 6; ++round) {
    const std::string base = randomText(rng, 30);
    const std::string more = randomText(rng, 12);
    TextDoc moved = docWithMarkdown(base, 750);
    TextDoc copied = docWithMarkdown(base, 750);
    std::string md = base;
    for (size_t at = 0; at < more.size(); at += 5) {
      md += more.substr(at, 5);
      TextDoc fresh = docWithMarkdown(md, 750);
      // The pointer form only borrows the old document, while the rvalue form below consumes it;
      // both must agree with the fresh layout.
      TextDoc next = docWithMarkdown(md, 750, &copied);
      expectSame(next, fresh, md);
      copied = std::move(next);
      moved = docWithMarkdown(md, 750, std::move(moved));
      expectSame(moved, fresh, md);
      if (testing::Test::HasFailure()) return;
    }
  }
}

TEST(IncrementalLayout, EditsAnywhere) {
  std::mt19937 rng(11);
  std::string md = randomText(rng, 40);
  TextDoc moved = docWithMarkdown(md, 750);
  for (int step = 0; step < 150; ++step) {
    // The upper bound is inclusive: at md.size() an insert appends and an erase removes nothing.
    std::uniform_int_distribution<size_t> pos(0, md.size());
    size_t at = pos(rng);
    switch (step % 3) {
      case 0:
        md.insert(at, randomText(rng, 1));
        break;
      case 1:
        md.erase(at, std::min<size_t>(md.size() - at, rng() % 30));
        break;
      default:
        md.insert(at, std::string(1, "x\n|`:-# "[rng() % 8]));
        break;
    }
    TextDoc fresh = docWithMarkdown(md, 750);
    moved = docWithMarkdown(md, 750, std::move(moved));
    expectSame(moved, fresh, md);
    if (testing::Test::HasFailure()) return;
  }
}

TEST(IncrementalLayout, ChangeInTheLineAfterABlockStart) {
  // Whether "| a |" starts a table depends on the line after it.
  struct {
    const char* before;
    const char* after;
  } rows[] = {
      {"para\n| a |\n|-\n", "para\n| a |\n|-x\n"},
      {"para\n| a |\n|-x\n", "para\n| a |\n|--\n"},
      {"para\n| a |\n|-", "para\n| a |\n|-x"},
      {"x\n\n- item\ncont\n| t |\n", "x\n\n- item\ncont\n| t |\n|---|\n"},
  };
  // In the first pair the texts part only at byte 13, after "|-", yet the block to redo starts at
  // byte 5 with "| a |".
  for (auto& r : rows) {
    TextDoc moved = docWithMarkdown(r.after, 750, docWithMarkdown(r.before, 750));
    expectSame(moved, docWithMarkdown(r.after, 750), r.after);
    TextDoc before = docWithMarkdown(r.before, 750);
    expectSame(docWithMarkdown(r.after, 750, &before), docWithMarkdown(r.after, 750), r.after);
  }
}

TEST(IncrementalLayout, UnchangedBlocksKeepTheirLayout) {
  const std::string md = "# Title\n\nfirst paragraph\n\n::: bubble\nq\n:::\n\nanswer so far";
  TextDoc before = docWithMarkdown(md, 750);
  before.blocks[0].flash = 42;  // state a click left on a block
  TextDoc after = docWithMarkdown(md + " and more", 750, std::move(before));
  ASSERT_EQ(after.blocks.size(), 4u);
  EXPECT_EQ(after.blocks[0].flash, 42);
  // No blank line precedes the added words, so they extend the last paragraph instead of making a
  // fifth block.
  EXPECT_EQ(after.blocks[3].src, "answer so far and more");
  // Another width lays everything out again.
  TextDoc narrow = docWithMarkdown(md, 400, &after);
  // A zero flash shows that this block was built anew, not taken from the document passed in.
  EXPECT_EQ(narrow.blocks[0].flash, 0);
  EXPECT_EQ(narrow.width, 400);
}

}  // namespace
