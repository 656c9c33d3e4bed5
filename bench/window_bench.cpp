// Window layout geometry and the window module's query entry (run on every keystroke).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/module.h"
#include "modules/window/layout.h"

// Declared outside the unnamed namespace, because inside it the name would refer to a different
// object, local to this file.
extern const Module windowModule;

namespace {

void BM_LayoutFrameEveryCommand(benchmark::State& state) {
  // The second screen starts at the right edge of the first, and the third lies to its left with
  // negative x. The window starts on the first.
  std::vector<WinRect> screens{{0, 0, 1440, 900}, {1440, 0, 1920, 1080}, {-1280, 0, 1280, 1024}};
  WinRect win{100, 100, 800, 600};
  for (auto _ : state) {
    for (const auto& row : winLayouts()) {
      benchmark::DoNotOptimize(layoutFrame(row, win, screens, 10));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(winLayouts().size()));
}
BENCHMARK(BM_LayoutFrameEveryCommand);

void BM_WindowQuery(benchmark::State& state) {
  const std::string queries[] = {"l", "left", "max", "move window", "zzz"};
  std::vector<CmdP> out;
  for (auto _ : state) {
    for (const auto& q : queries) {
      out.clear();
      windowModule.query(q, q, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  // The 5 is the number of queries above and must change together with that list.
  state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(BM_WindowQuery);

}  // namespace
