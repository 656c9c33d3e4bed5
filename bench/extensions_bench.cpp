// The extension catalog as the launcher reads it on keystrokes: a warm rescan of the ~100
// published manifests of the corpus (every package.json unchanged, so only listed and
// stamped), and the throttled read within a second.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "core/switches.h"
#include "modules/extensions/ext.h"

#ifndef KS_CORPUS
#define KS_CORPUS ""
#endif

namespace {

// A configuration folder whose extensions folder is the corpus of manifests.
bool useCorpus() {
  static bool ready = [] {
    const std::string corpus = std::string(KS_CORPUS) + "/raycast-manifests";
    if (!std::filesystem::exists(corpus)) return false;
    const auto dir =
        std::filesystem::temp_directory_path() / ("kestrun-ext-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::error_code ec;
    std::filesystem::create_symlink(corpus, dir / "extensions", ec);
    setenv("KS_CONFIG_DIR", dir.c_str(), 1);
    ksReadSwitches();
    return true;
  }();
  return ready;
}

void BM_CatalogWarmScan(benchmark::State& state) {
  if (!useCorpus()) {
    state.SkipWithError("corpus folder missing");
    return;
  }
  extCatalogReset();
  size_t rows = extCatalog().size();
  for (auto _ : state) {
    extCatalogExpire();
    rows = extCatalog().size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["commands"] = static_cast<double>(rows);
}
BENCHMARK(BM_CatalogWarmScan)->Unit(benchmark::kMicrosecond);

void BM_CatalogThrottled(benchmark::State& state) {
  if (!useCorpus()) {
    state.SkipWithError("corpus folder missing");
    return;
  }
  extCatalogReset();
  extCatalog();
  for (auto _ : state) benchmark::DoNotOptimize(extCatalog().size());
}
BENCHMARK(BM_CatalogThrottled);

}  // namespace
