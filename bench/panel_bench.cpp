// One full drawing pass of the launcher panel (background, field, list with icons, footer) for
// the idle list and for a typed query, at the backing scale 2.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <string>

#include "launcher/draw/panel.h"
#include "launcher/launcher.h"
#include "platform/platform.h"

namespace {

void setUp() {
  ksSetPlatform(ksMakeHeadlessPlatform());
  gR = std::make_unique<R>();
  auto icon = std::make_shared<Image>();
  icon->width = icon->height = 48;
  icon->pixels.assign(48 * 48, 0xff3366cc);
  const char* words[] = {"Editor", "Files", "Terminal", "Browser", "Music", "Video", "Settings"};
  for (int i = 0; i < 300; ++i) {
    auto a = std::make_shared<App>();
    a->name = std::string(words[i % 7]) + " " + std::to_string(i);
    a->path = "/nonexistent/" + std::to_string(i) + ".desktop";
    a->icon = icon;  // loaded from the icon cache earlier
    a->uses = 300 - i;
    ksSetLowerName(*a);
    gR->apps.push_back(std::move(a));
  }
  gR->lastScan = 1e12;  // keep the catalogue: no scan of the real desktop entries
}

void pass(benchmark::State& state, const std::string& query) {
  setUp();
  gR->field.setStringValue(query);
  gR->refresh();
  state.counters["rows"] = static_cast<double>(gR->rows.size());
  for (auto _ : state) {
    cairo_surface_t* s = ksPanelPass(*gR, 2, false);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
  }
  gR.reset();
}

void BM_PanelPassIdle(benchmark::State& state) {
  pass(state, "");
}
void BM_PanelPass40Rows(benchmark::State& state) {
  pass(state, "e");  // a full list of 40 rows
}
BENCHMARK(BM_PanelPassIdle)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PanelPass40Rows)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace
