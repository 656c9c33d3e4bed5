// Scanning the public script-command collection (about 860 scripts): a new process without
// the metadata cache (cold), a new process with it (warm), a rescan in a running process, and
// one keystroke of the query entry. Two layouts: the collection as published, with every
// folder of it listed in `scripts.dir` (about 150 folders), and the same scripts in one
// scripts folder, one subfolder per published folder. Without the collection the benchmarks
// are skipped.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/config.h"
#include "core/switches.h"
#include "modules/scripts/scripts.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// The collection copied into a private folder, listed as scripts folders so that every script
// of it is found: the copy itself, each folder in it and each folder one level further down.
struct Collection {
  std::string root;
  std::string manyFolders, oneFolder;  // the two values of scripts.dir
  bool ok = false;
  Collection() {
    fs::path src = fs::path(KS_CORPUS) / "script-commands" / "commands";
    if (!fs::is_directory(src)) return;
    root = (fs::temp_directory_path() / ("kestrun-bench-scripts-" + std::to_string(getpid())))
               .string();
    fs::create_directories(root + "/data");
    fs::copy(src, root + "/scripts", fs::copy_options::recursive);
    std::string dirs = root + "/scripts";
    for (const auto& a : fs::directory_iterator(root + "/scripts")) {
      if (!a.is_directory()) continue;
      dirs += ":" + a.path().string();
      for (const auto& b : fs::directory_iterator(a.path())) {
        if (b.is_directory()) dirs += ":" + b.path().string();
      }
    }
    manyFolders = dirs;
    // One folder: "apps/spotify/x.sh" becomes "apps-spotify/x.sh".
    oneFolder = root + "/flat";
    for (const auto& e : fs::recursive_directory_iterator(root + "/scripts")) {
      if (!e.is_regular_file()) continue;
      fs::path rel = fs::relative(e.path().parent_path(), root + "/scripts");
      std::string sub = rel.string();
      std::replace(sub.begin(), sub.end(), '/', '-');
      fs::path dest = fs::path(oneFolder) / (sub == "." ? "top" : sub) / e.path().filename();
      fs::create_directories(dest.parent_path());
      fs::copy_file(e.path(), dest);
    }
    setenv("KS_DATA_DIR", (root + "/data").c_str(), 1);
    setenv("KS_CONFIG_DIR", root.c_str(), 1);
    unsetenv("KS_SCRIPTS_LOG");
    ksReadSwitches();
    gCommandLineProcess = true;  // no login shell is started for the queries
    ok = true;
  }
  ~Collection() {
    if (!root.empty()) fs::remove_all(root);
  }
  std::string cache() const { return root + "/data/scripts.plist"; }
};

Collection& collection() {
  static Collection c;
  return c;
}

// Points the module at one layout; false (and the benchmark skipped) without the collection.
bool layout(benchmark::State& state) {
  auto& c = collection();
  if (!c.ok) {
    state.SkipWithError("the script-commands collection is not present");
    return false;
  }
  gSettings["scripts.dir"] = state.range(0) == 0 ? c.manyFolders : c.oneFolder;
  state.SetLabel(state.range(0) == 0 ? "published, many folders" : "one folder");
  std::filesystem::remove(c.cache());
  scriptsReset();
  return true;
}

void BM_ScanCold(benchmark::State& state) {
  if (!layout(state)) return;
  auto& c = collection();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(c.cache());
    scriptsReset();
    state.ResumeTiming();
    scanScripts();
  }
  state.counters["scripts"] = static_cast<double>(scriptsTable().size());
}
BENCHMARK(BM_ScanCold)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ScanWarm(benchmark::State& state) {
  if (!layout(state)) return;
  auto& c = collection();
  scanScripts();  // writes the cache
  for (auto _ : state) {
    state.PauseTiming();
    scriptsReset();
    state.ResumeTiming();
    scanScripts();
  }
  state.counters["scripts"] = static_cast<double>(scriptsTable().size());
  state.counters["cache_kb"] = static_cast<double>(fs::file_size(c.cache())) / 1024;
}
BENCHMARK(BM_ScanWarm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Rescan(benchmark::State& state) {
  if (!layout(state)) return;
  scanScripts();
  for (auto _ : state) {
    scriptsAllowScan();
    scanScripts();
  }
}
BENCHMARK(BM_Rescan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_QueryKeystroke(benchmark::State& state) {
  if (!layout(state)) return;
  scanScripts();
  std::vector<CmdP> rows;
  for (auto _ : state) {
    rows.clear();
    scriptsQuery("spot", "spot", rows);  // the scan is throttled between keystrokes
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_QueryKeystroke)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
