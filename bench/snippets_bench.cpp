// One keystroke in the launcher as the snippets and quicklinks modules see it: both query
// entries against a 1,000-snippet file and a 500-link file that did not change.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/match.h"
#include "modules/snippets/snippets.h"

namespace {

// Some words hold multi-byte UTF-8 letters, so the titles are not plain ASCII.
const char* kWords[] = {"Email",  "Signature", "Address", "Meeting",   "Notes",  "Reply",
                        "Thanks", "Invoice",   "Support", "Review",    "Deploy", "Release",
                        "Bug",    "Report",    "Github",  "Docs",      "Search", "Weather",
                        "Maps",   "Calendar",  "Standup", "Agenda",    "Phone",  "Intro",
                        "Follow", "Up",        "Café",    "Übersicht", "Todo",   "Query"};
constexpr int kWordCount = sizeof kWords / sizeof *kWords;

// The seed is passed by reference, so each call continues one sequence. Restarting it per call
// would give every title the same words.
std::string title(unsigned& seed, int i) {
  std::string t;
  int count = 1 + static_cast<int>(seed % 3);
  for (int w = 0; w < count; ++w) {
    seed = seed * 1103515245u + 12345u;
    if (!t.empty()) t += ' ';
    t += kWords[(seed >> 8) % kWordCount];
  }
  // The index keeps titles within one file distinct even when the same words are drawn.
  return t + " " + std::to_string(i);
}

// Writes both files once into a private configuration folder.
struct Files {
  std::string dir;
  Files() {
    // The process id keeps two benchmark runs at the same time from writing to, or removing, each
    // other's folder.
    dir = (std::filesystem::temp_directory_path() / ("kestrun-bench-" + std::to_string(getpid())))
              .string();
    std::filesystem::create_directories(dir);
    // Has to be set before the first query, which is why BM_Keystroke calls files() first.
    setenv("KS_CONFIG_DIR", dir.c_str(), 1);
    unsetenv("KS_HEADLESS");
    unsigned seed = 7;
    std::ofstream s(dir + "/snippets");
    s << "# snippets\n";
    for (int i = 0; i < 1000; ++i) {
      // Every third snippet gets a keyword part: number 3 ends its title line with " | kw3 greet",
      // number 4 has none. That makes 334 of the 1,000.
      s << "--- " << title(seed, i) << (i % 3 == 0 ? " | kw" + std::to_string(i) + " greet" : "")
        << "\nHello {argument name=\"who\"},\nthis is snippet number " << i
        << " with a line long enough to be cut in the preview of its row, surely.\n\n";
    }
    std::ofstream q(dir + "/quicklinks");
    for (int i = 0; i < 500; ++i) {
      // Every fourth link gets a keyword and every second one a {query} placeholder. A multiple of
      // four is even, so each link with a keyword also takes a query; odd links are plain folder
      // paths. Both streams are closed when the constructor returns, so the files are complete by
      // then.
      q << title(seed, i) << (i % 4 == 0 ? " | k" + std::to_string(i) : "") << " = "
        << (i % 2 == 0 ? "https://search.example/s?q={query}&n=" + std::to_string(i)
                       : "~/Projects/p" + std::to_string(i))
        << "\n";
    }
  }
  ~Files() { std::filesystem::remove_all(dir); }
};

// The static is built on the first call and shared by all cases and repetitions. Its destructor
// removes the folder at normal program exit.
Files& files() {
  static Files f;
  return f;
}

void BM_Keystroke(benchmark::State& state, const char* query) {
  files();
  // Lower-cased once here, so the timed loop measures the two query entries alone.
  std::string q = query, lower = ksLower(query);
  std::vector<CmdP> rows;
  snippetsQuery(q, lower, rows);  // the files are read once, before timing
  quicklinksQuery(q, lower, rows);
  size_t count = 0;
  for (auto _ : state) {
    // Clearing keeps the vector's capacity, so later passes do not pay for growing it again.
    rows.clear();
    snippetsQuery(q, lower, rows);
    quicklinksQuery(q, lower, rows);
    count = rows.size();
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["rows"] = static_cast<double>(count);
}

// A first letter matches most rows; longer words match few; "docs react" fills a link.
BENCHMARK_CAPTURE(BM_Keystroke, one_letter, "e")
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Keystroke, word, "meet")
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
// No word in the title list contains a z, so no generated title can match these letters.
BENCHMARK_CAPTURE(BM_Keystroke, no_match, "zqxj")
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
// Link 0 has the keyword "k0" and a {query} address, so "react hooks" is left as the text to fill
// in.
BENCHMARK_CAPTURE(BM_Keystroke, query_words, "k0 react hooks")
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace
