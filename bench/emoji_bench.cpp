// The emoji index: building it from the font, and searching all of it for one query.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/match.h"
#include "modules/emoji/emoji.h"

namespace {

// The index lives in a private data folder, built once.
bool useScratchIndex() {
  static bool ready = [] {
    std::string tmpl = "/tmp/kestrun-emoji-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) return false;
    setenv("KS_DATA_DIR", tmpl.c_str(), 1);
    return loadIndex();
  }();
  return ready;
}

void BM_EmojiBuildIndex(benchmark::State& state) {
  if (!useScratchIndex()) return state.SkipWithError("no emoji index");
  for (auto _ : state) benchmark::DoNotOptimize(buildIndex());
}
BENCHMARK(BM_EmojiBuildIndex)->Unit(benchmark::kMillisecond)->Iterations(5);

// The scan of every line with the five scores and the sort: the work of one keystroke before
// rows are made.
void BM_EmojiScan(benchmark::State& state, const char* query) {
  if (!useScratchIndex()) return state.SkipWithError("no emoji index");
  static EmojiMatch matches[kEmojiMaxMatches];
  std::string lower = ksLower(query);
  int n = 0;
  for (auto _ : state) {
    n = emojiScan(emojiIndexData(), emojiIndexSize(), lower, matches, kEmojiMaxMatches);
    benchmark::DoNotOptimize(n);
  }
  state.counters["matches"] = n;
  state.counters["bytes"] = static_cast<double>(emojiIndexSize());
}
BENCHMARK_CAPTURE(BM_EmojiScan, heart, "heart")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EmojiScan, two_letters, "th")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EmojiScan, two_words, "face smiling")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EmojiScan, no_match, "qqzz")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EmojiScan, empty, "")->Unit(benchmark::kMicrosecond);

// The whole search including the (at most 40) rows; icons come from the per-process cache
// after the first round.
void BM_SearchEmoji(benchmark::State& state, const char* query) {
  if (!useScratchIndex()) return state.SkipWithError("no emoji index");
  size_t rows = 0;
  for (auto _ : state) rows = searchEmoji(query).size();
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK_CAPTURE(BM_SearchEmoji, heart, "heart")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchEmoji, face, "face")->Unit(benchmark::kMicrosecond);

}  // namespace
