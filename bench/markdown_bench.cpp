// Markdown documents: parsing, laying out a long chat transcript, re-laying it out after one
// more paragraph (reuse), and drawing the visible part at scale 2.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <string>

#include "markdown/markdown.h"

namespace {

// A chat transcript of `turns` question/answer pairs with the usual mix of blocks.
std::string chat(int turns) {
  std::string md;
  for (int i = 0; i < turns; ++i) {
    md += "::: bubble\nHow do I rename the branch number " + std::to_string(i) +
          " and keep **its** history?\n:::\n\n";
    md +=
        "You can rename it with `git branch -m`, then push the new name. See "
        "[the manual](https://git-scm.com/docs/git-branch) or https://example.com/help.\n\n";
    // The remainders spread the blocks: of 200 turns, 67 get a code block, 50 a list and 20 a
    // table. Turn 9 has code and a list, turn 12 code and a table; a list needs an odd turn and a
    // table an even one, so those two never meet.
    if (i % 3 == 0) md += "```sh\ngit branch -m old new\ngit push origin -u new\n```\n\n";
    if (i % 4 == 1) md += "- first step\n- second *step*\n  - nested detail\n\n";
    if (i % 10 == 2)
      md += "| command | effect |\n|---|---|\n| `-m` | rename |\n| `-d` | delete |\n\n";
    md += "::: copy\nanswer " + std::to_string(i) + "\n:::\n\n";
  }
  return md;
}

void BM_ParseBlocks(benchmark::State& state) {
  std::string md = chat(200);
  for (auto _ : state) benchmark::DoNotOptimize(mdBlocks(md));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * md.size()));
}
BENCHMARK(BM_ParseBlocks)->Unit(benchmark::kMillisecond);

void BM_LayoutChat200(benchmark::State& state) {
  std::string md = chat(200);
  for (auto _ : state) {
    TextDoc d = docWithMarkdown(md, 750);
    benchmark::DoNotOptimize(d.height);
  }
  state.counters["blocks"] = static_cast<double>(mdBlocks(md).size());
}
BENCHMARK(BM_LayoutChat200)->Unit(benchmark::kMillisecond);

void BM_RelayoutChat200AfterAppend(benchmark::State& state) {
  std::string md = chat(200);
  TextDoc before = docWithMarkdown(md, 750);
  // The chat ends in a blank line, so the added text is a paragraph of its own.
  std::string more = md + "One more streamed paragraph of the answer.";
  for (auto _ : state) {
    // Each round reuses the same earlier layout, made outside the timing, so it measures one
    // append and not a growing document.
    TextDoc d = docWithMarkdown(more, 750, &before);
    benchmark::DoNotOptimize(d.height);
  }
}
BENCHMARK(BM_RelayoutChat200AfterAppend)->Unit(benchmark::kMillisecond);

void BM_DrawVisibleScale2(benchmark::State& state) {
  TextDoc d = docWithMarkdown(chat(200), 750);
  // 1500 by 754 pixels at scale 2 are 750 by 377 units: the layout width and the height given to
  // drawAt.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1500, 754);
  double off = d.anchor;
  for (auto _ : state) {
    // A new context each round, because cairo_scale multiplies the current matrix and would
    // compound to 4, then 8.
    cairo_t* cr = cairo_create(s);
    cairo_scale(cr, 2, 2);
    d.drawAt(cr, off, 377, false, 0);
    cairo_destroy(cr);
  }
  cairo_surface_destroy(s);
}
BENCHMARK(BM_DrawVisibleScale2)->Unit(benchmark::kMillisecond);

}  // namespace
