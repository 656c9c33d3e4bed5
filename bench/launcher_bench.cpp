// The launcher's refresh, once per keystroke, over a catalogue of 1,000 applications and a
// module offering 500 snippet-like rows ranked with ksMatch; the start-up's catalog of 2,650
// desktop entries, from the scan cache file and from the scan that checks it.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/match.h"
#include "core/module.h"
#include "launcher/launcher.h"
#include "platform/apps.h"
#include "platform/platform.h"

namespace {

const char* kWords[] = {"Visual",   "Studio",    "Code",     "Firefox",  "Web",       "Browser",
                        "Terminal", "Files",     "Settings", "System",   "Monitor",   "Text",
                        "Editor",   "Calendar",  "Clock",    "Weather",  "Music",     "Player",
                        "Video",    "Photo",     "Viewer",   "Document", "Scanner",   "Disk",
                        "Usage",    "Analyzer",  "Network",  "Manager",  "Screen",    "Lock",
                        "Volume",   "Clipboard", "History",  "Snippet",  "Search",    "Google",
                        "GitHub",   "Issues",    "Window",   "Emoji",    "Übersicht", "Rechner"};

// Names of one to three words from a linear congruential generator: the same seed gives the same
// list on every run. The word count comes from the state the previous name left behind; with seed
// 7 the first name gets 1 + 7 % 3 = 2 words. The index at the end keeps names distinct when the
// same words come up twice.
std::vector<std::string> names(int n, unsigned seed) {
  constexpr int kCount = sizeof kWords / sizeof *kWords;
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    std::string t;
    int words = 1 + static_cast<int>(seed % 3);
    for (int w = 0; w < words; ++w) {
      seed = seed * 1103515245u + 12345u;
      if (!t.empty()) t += ' ';
      // The low bits of such a generator repeat in short cycles, so the pick drops the lowest
      // eight. The seed is unsigned: overflow wraps and the index can't go negative.
      t += kWords[(seed >> 8) % kCount];
    }
    out.push_back(t + " " + std::to_string(i));
  }
  return out;
}

struct Snip {
  std::string title, keyword;
};
std::vector<Snip> gSnips;

// Like the snippets module: every row scored with ksMatch against title and keyword.
void snippetQuery(const std::string&, const std::string& lower, std::vector<CmdP>& out) {
  for (const Snip& s : gSnips) {
    int32_t score = ksMatch(s.title, &s.keyword, lower.c_str());
    // A score of zero or less drops the row before mkCmd, so a row without a match costs only its
    // scoring.
    if (score <= 0) continue;
    auto c = mkCmd(std::nullopt, s.title, std::string("snippet"), std::string("✂"), nullptr);
    c->score = score;
    out.push_back(std::move(c));
  }
}

const Module kSnippetLike = {.name = "bench", .query = snippetQuery};

void BM_RefreshPerKeystroke(benchmark::State& state) {
  ksSetPlatform(ksMakeHeadlessPlatform());
  static ModuleRegistry reg;
  // The benchmark library calls this function several times, for the iteration count and the
  // repetitions. The registry outlives those calls, so the module is added only while it is empty.
  if (reg.count == 0) reg.add(&kSnippetLike);
  // snippetQuery reads this global, which also outlives a call; without the clear each call would
  // add 500 more rows.
  gSnips.clear();
  for (const std::string& n : names(500, 777)) gSnips.push_back({n, "kw " + n});
  gR = std::make_unique<R>();
  gR->mods = &reg;
  for (const std::string& n : names(1000, 12345)) {
    auto a = std::make_shared<App>();
    a->name = n;
    a->path = "/usr/share/applications/" + n + ".desktop";
    ksSetLowerName(*a);
    gR->apps.push_back(std::move(a));
  }
  const std::string typed = "visual studio code";
  std::vector<std::string> prefixes;
  // Typing letter by letter gives 18 prefixes, from "v" to the full text, including "visual " with
  // its trailing space.
  for (size_t i = 1; i <= typed.size(); ++i) prefixes.push_back(typed.substr(0, i));
  size_t k = 0;
  for (auto _ : state) {
    gR->field.setStringValue(prefixes[k]);
    gR->refresh();
    benchmark::DoNotOptimize(gR->rows.data());
    // After the 18th prefix comes "v" again, so the average mixes short and long queries.
    k = (k + 1) % prefixes.size();
  }
  gR.reset();
}
BENCHMARK(BM_RefreshPerKeystroke)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace

namespace {

// A folder of 2,650 desktop entries and the scan cache file of a scan over it.
struct EntryFolder {
  std::string dir, cache;
  EntryFolder() {
    char tmpl[] = "/tmp/ks-bench-apps-XXXXXX";
    dir = mkdtemp(tmpl);
    // The cache file lies inside the entry folder, so the destructor's remove_all takes it along.
    cache = dir + "/apps.tsv";
    std::vector<std::string> n = names(2650, 7);
    for (size_t i = 0; i < n.size(); ++i) {
      ksWriteFileAtomic(dir + "/app" + std::to_string(i) + ".desktop",
                        "[Desktop Entry]\nType=Application\nName=" + n[i] +
                            "\nExec=/bin/true %U\nIcon=text-editor\n",
                        false, 0644);
    }
    // Runs once here, outside the timed loops, so that both benchmarks start with a cache file.
    ksScanDesktopEntries({dir}, cache);
  }
  ~EntryFolder() { std::filesystem::remove_all(dir); }
};

// A start-up's catalog: from the cache file alone, and the scan that checks it.
void BM_CatalogFromCacheFile(benchmark::State& state) {
  // Static, so the 2,650 files are written once, before the first timed round, and shared by all
  // repetitions.
  static EntryFolder folder;
  for (auto _ : state) benchmark::DoNotOptimize(ksCachedDesktopEntries(folder.cache));
}
void BM_CatalogScanWithCacheFile(benchmark::State& state) {
  static EntryFolder folder;
  for (auto _ : state) benchmark::DoNotOptimize(ksScanDesktopEntries({folder.dir}, folder.cache));
}

BENCHMARK(BM_CatalogFromCacheFile)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CatalogScanWithCacheFile)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace
