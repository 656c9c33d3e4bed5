// `answer` on typical keystrokes: 200 mixed queries (arithmetic, units, places, and words
// that answer nothing), with the zone tables loaded once before timing.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "calc/answer.h"
#include "core/config.h"

namespace {

// Builds the mix in category blocks, and their order is relied on: BM_AnswerCategory picks its
// queries by index range.
std::vector<std::string> mixedQueries() {
  static const char* const numbers[] = {"2+2",   "1/3",      "sqrt 16",  "20% of 50", "(1+2)*3",
                                        "2^10",  "5!",       "pi*2",     "1e3",       "0x10",
                                        "3.5*4", "sin pi",   "50 + 10%", "1,000+1",   "2(3)",
                                        "7/0",   "log 1000", "cbrt 27",  "-2^2",      "round 2.5"};
  static const char* const units[] = {
      "10 km",  "5 ft in cm", "100 f",  "0 c",   "1 gb to mib", "2 m²",  "10 m/s",
      "3 cups", "1 ly",       "5 min",  "12 in", "1 mile",      "250 g", "2 lbs to kg",
      "1 kwh",  "30 mph",     "90 deg", "1 atm", "500 ml",      "1 acre"};
  static const char* const places[] = {
      "time in tokyo", "3pm pst to cet",     "london time",      "9am to tokyo",
      "15 london",     "new york to london", "time in utc+5:30", "tomorrow 9am berlin to nyc",
      "time in india", "9:30 paris",         "time in tok",      "noon sydney"};
  static const char* const nothing[] = {
      "hello",         "firefox", "term",        "sett",  "clipboard", "42",
      "open terminal", "emoji",   "lock screen", "git",   "calendar",  "window left half",
      "vs code",       "a",       "zz",          "qwerty"};
  std::vector<std::string> out;
  // 200 queries: 50 arithmetic, 60 units, 30 places, 60 words.
  for (int i = 0; i < 50; ++i) out.push_back(numbers[i % std::size(numbers)]);
  // The modulo repeats a list until its share is filled: 20 units give 60 queries, three of each.
  for (int i = 0; i < 60; ++i) out.push_back(units[i % std::size(units)]);
  // With 12 places, the first six come up three times and the others twice.
  for (int i = 0; i < 30; ++i) out.push_back(places[i % std::size(places)]);
  for (int i = 0; i < 60; ++i) out.push_back(nothing[i % std::size(nothing)]);
  return out;
}

// Fixes the local zone, so that queries without a zone of their own do not depend on the machine;
// tzset makes the C library take up the new TZ.
void prepare() {
  setenv("TZ", "America/Los_Angeles", 1);
  tzset();
  // Nothing here may reach the network: currency words are not part of the mix.
  gSettings["currency.url"] = "http://127.0.0.1:9/v6/latest/USD";
  // One untimed pass over the mix, so that work done only on a first use stays out of the figures.
  for (const auto& q : mixedQueries()) benchmark::DoNotOptimize(answer(q));
}

// Time per query over the whole mix, one query per iteration.
void BM_AnswerMixed(benchmark::State& state) {
  prepare();
  auto qs = mixedQueries();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(answer(qs[i]));
    // Wraps from 199 to 0, since the library chooses the iteration count.
    i = (i + 1) % qs.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnswerMixed);

// The median of the 200 queries' own costs (each the best of several runs).
void BM_AnswerMedian(benchmark::State& state) {
  prepare();
  auto qs = mixedQueries();
  // Starts above any real time, so the first pass always replaces it.
  std::vector<double> perQuery(qs.size(), 1e300);
  for (auto _ : state) {
    for (size_t i = 0; i < qs.size(); ++i) {
      auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(answer(qs[i]));
      double us =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      // Keeping the minimum drops passes slowed by other work on the machine. The two clock reads
      // add a little to each sample.
      perQuery[i] = std::min(perQuery[i], us);
    }
  }
  std::vector<double> sorted = perQuery;
  std::sort(sorted.begin(), sorted.end());
  // With 200 sorted costs this is index 100, the upper of the two middle ones; the p90 below is
  // index 180.
  state.counters["median_us"] = sorted[sorted.size() / 2];
  state.counters["p90_us"] = sorted[sorted.size() * 9 / 10];
  state.counters["max_us"] = sorted.back();
}
// An iteration here is a pass over all 200 queries, so each minimum is taken from 20 samples.
BENCHMARK(BM_AnswerMedian)->Iterations(20);

// Cycles through the indices from `from` up to, but not including, `to`; the range must be
// non-empty and lie within the mix.
void BM_AnswerCategory(benchmark::State& state, int from, int to) {
  prepare();
  auto qs = mixedQueries();
  int i = from;
  for (auto _ : state) {
    benchmark::DoNotOptimize(answer(qs[i]));
    if (++i == to) i = from;
  }
}
// The bounds are running sums of the block sizes in mixedQueries: 50, 50 + 60 = 110, 110 + 30 =
// 140, 140 + 60 = 200. Changing a size there means changing them here.
BENCHMARK_CAPTURE(BM_AnswerCategory, arithmetic, 0, 50);
BENCHMARK_CAPTURE(BM_AnswerCategory, units, 50, 110);
BENCHMARK_CAPTURE(BM_AnswerCategory, places, 110, 140);
BENCHMARK_CAPTURE(BM_AnswerCategory, nothing, 140, 200);

}  // namespace
