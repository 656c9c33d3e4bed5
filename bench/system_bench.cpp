// The system module's query entry (run on every keystroke), reading the process list, and the
// Kill Process view's rows for a keystroke.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/module.h"
#include "modules/system/system.h"

extern const Module systemModule;

namespace {

void BM_SystemQuery(benchmark::State& state) {
  // Queries that answer without background work: table rows, volume, uptime, disk.
  const std::string queries[] = {"s", "sle", "vol 40", "restart", "zzz", "uptime", "disk"};
  std::vector<CmdP> out;
  for (auto _ : state) {
    for (const auto& q : queries) {
      out.clear();
      systemModule.query(q, q, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(queries)));
}
BENCHMARK(BM_SystemQuery);

void BM_ReadProcesses(benchmark::State& state) {
  size_t n = 0;
  for (auto _ : state) {
    auto list = readProcesses("/proc");
    n = list.size();
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["processes"] = static_cast<double>(n);
}
BENCHMARK(BM_ReadProcesses)->Unit(benchmark::kMillisecond);

void BM_KillViewKeystroke(benchmark::State& state) {
  ViewP v = killView();
  const std::string queries[] = {"", "s", "sh", "1", "12"};
  for (auto _ : state) {
    for (const auto& q : queries) benchmark::DoNotOptimize(v->rows(q).size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(queries)));
  v->closed();
}
BENCHMARK(BM_KillViewKeystroke)->Unit(benchmark::kMicrosecond);

}  // namespace
