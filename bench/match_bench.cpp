// ksMatch over a catalogue of realistic application and command titles.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/match.h"

namespace {

// The generator starts from a fixed seed, so every call returns the same 1,000 titles and results
// from different runs can be compared. Titles may repeat.
std::vector<std::string> titles() {
  static const char* words[] = {
      "Visual",    "Studio",   "Code",   "Firefox",   "Web",      "Browser", "Terminal",
      "Files",     "Settings", "System", "Monitor",   "Text",     "Editor",  "Calendar",
      "Clock",     "Weather",  "Music",  "Player",    "Video",    "Photo",   "Viewer",
      "Document",  "Scanner",  "Disk",   "Usage",     "Analyzer", "Network", "Manager",
      "Screen",    "Lock",     "Volume", "Clipboard", "History",  "Snippet", "Quicklink",
      "Search",    "Google",   "GitHub", "Issues",    "Window",   "Left",    "Half",
      "Maximize",  "Center",   "Emoji",  "UUID",      "Base64",   "Encode",  "Décoder",
      "Übersicht", "Kalender", "Rechner"};
  // Taken from the array itself, so the index below stays in range when words are added or
  // removed.
  constexpr int n = sizeof words / sizeof *words;
  std::vector<std::string> out;
  unsigned seed = 12345;
  for (int i = 0; i < 1000; ++i) {
    std::string t;
    // Uses the state left by the previous title. For the first title 12345 % 3 is 0, so it gets
    // one word; three is the most.
    int count = 1 + static_cast<int>(seed % 3);
    for (int w = 0; w < count; ++w) {
      // The state is unsigned, so overflow wraps by definition instead of being undefined.
      seed = seed * 1103515245u + 12345u;
      if (!t.empty()) t += ' ';
      // The low bits of such a generator repeat after a few steps, so the lowest eight are dropped
      // before the index is taken.
      t += words[(seed >> 8) % n];
    }
    out.push_back(t);
  }
  return out;
}

void BM_KsMatch(benchmark::State& state, const char* query) {
  // Built before the loop, so the cost of making the titles is not timed.
  auto ts = titles();
  for (auto _ : state) {
    int32_t sum = 0;
    for (auto& t : ts) sum += ksMatch(t, nullptr, query);
    // Without a use of the sum the compiler could drop the calls being measured.
    benchmark::DoNotOptimize(sum);
  }
  // The rate is titles per second and the inversion turns it into seconds per title: 1,000 titles
  // in 50 µs give 5e-8, which is 50 ns.
  state.counters["ns_per_title"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(ts.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_KsMatch, prefix, "vis");
BENCHMARK_CAPTURE(BM_KsMatch, word, "code");
BENCHMARK_CAPTURE(BM_KsMatch, subsequence, "vsc");
BENCHMARK_CAPTURE(BM_KsMatch, none, "zzq");
BENCHMARK_CAPTURE(BM_KsMatch, single, "e");

}  // namespace

namespace {

// The score alone, on titles lower-cased in advance (as the catalogue keeps them).
void BM_MatchScore(benchmark::State& state, const char* query) {
  std::vector<std::string> ts;
  // Lower-casing happens ahead of the timed loop, so the difference from BM_KsMatch shows what
  // that function does beyond scoring.
  for (auto& t : titles()) ts.push_back(ksLower(t));
  for (auto _ : state) {
    int32_t sum = 0;
    for (auto& t : ts) sum += matchScore(t.c_str(), query);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_title"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(ts.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_MatchScore, word, "code");
BENCHMARK_CAPTURE(BM_MatchScore, subsequence, "vsc");

}  // namespace
