// The clipboard history's replay: a log of 10,000 entries of 2 KB each (20 MB), as the history
// view opens it and as `list` reads it, from memory and from the file.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/files.h"
#include "core/switches.h"
#include "modules/clipboard/clipboard.h"

namespace {

// 10,000 distinct texts of 2,000 bytes, copied once each, a tenth of them copied again and a
// few pinned: 11,000 entry records and 50 pins.
const std::string& bigLog() {
  static const std::string log = [] {
    std::string out;
    std::string text(2000, ' ');
    for (int i = 0; i < 11000; ++i) {
      const int n = i < 10000 ? i : (i - 10000) * 10;
      std::string head = "copy " + std::to_string(n) + ": ";
      text.replace(0, head.size(), head);
      for (size_t k = head.size(); k < text.size(); ++k) {
        text[k] = static_cast<char>('a' + (k * 7 + static_cast<size_t>(n)) % 26);
        if (k % 80 == 79) text[k] = '\n';
      }
      out += clipRecord('E', 1700000000 + i, 't', text, "org.example.Editor", "Editor");
      if (i % 220 == 0) out += clipRecord('P', 1700000000 + i, 't', text, "", "");
    }
    return out;
  }();
  return log;
}

void BM_ReplayLog(benchmark::State& state) {
  const std::string& log = bigLog();
  const size_t max = state.range(0) == 0 ? kClipNoLimit : static_cast<size_t>(state.range(0));
  size_t entries = 0;
  for (auto _ : state) {
    ClipReplay r = clipReplay(log, max);
    entries = r.entries.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["MB"] = static_cast<double>(log.size()) / 1e6;
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_ReplayLog)->Arg(500)->Arg(0)->Unit(benchmark::kMillisecond);

// From the file, as readHistory does it (the file is in the page cache after the first round).
void BM_ReadHistoryFile(benchmark::State& state) {
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("kestrun-bench-clip-" + std::to_string(getpid())))
          .string();
  setenv("KS_DATA_DIR", dir.c_str(), 1);
  ksReadSwitches();
  ksMakeDirs(dir + "/clipboard", 0700);
  ksWriteFileAtomic(dir + "/clipboard/history", bigLog());
  for (auto _ : state) {
    size_t records = 0;
    auto entries = readHistory(500, &records);
    benchmark::DoNotOptimize(entries);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_ReadHistoryFile)->Unit(benchmark::kMillisecond);

}  // namespace
