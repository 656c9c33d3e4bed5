// The AI chat's hot paths: parsing a large agent stream, and what every streamed chunk costs the
// launcher: rebuilding the transcript of a 60-turn conversation, laying it out again and drawing
// the panel at scale 2.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/ui.h"
#include "launcher/draw/panel.h"
#include "launcher/launcher.h"
#include "markdown/markdown.h"
#include "modules/ai/ai.h"
#include "platform/platform.h"

namespace {

using nlohmann::json;

// About ten megabytes of claude output: text deltas with the occasional whole message.
std::string claudeStream() {
  std::string out;
  const char* words[] = {"The ",      "answer ", "depends ",      "on ",       "`git` ",
                         "history, ", "and ",    "**rebasing** ", "rewrites ", "it.\n\n"};
  int i = 0;
  while (out.size() < 10 * 1024 * 1024) {
    json e = {{"type", "stream_event"},
              {"event",
               {{"type", "content_block_delta"},
                {"index", 0},
                {"delta", {{"type", "text_delta"}, {"text", words[i++ % 10]}}}}},
              {"session_id", "1d1e46f9-35c7-4834-b529-846d5bb82288"},
              {"parent_tool_use_id", nullptr}};
    out += e.dump() + "\n";
  }
  return out;
}

// About ten megabytes of codex output: long answers in few events.
std::string codexStream() {
  std::string out = "{\"type\":\"thread.started\",\"thread_id\":\"019a2d7a\"}\n";
  std::string para;
  while (para.size() < 4000) para += "Rename the branch with `git branch -m`, then push it. ";
  while (out.size() < 10 * 1024 * 1024) {
    out += json{{"type", "item.completed"},
                {"item", {{"id", "item_1"}, {"type", "agent_message"}, {"text", para}}}}
               .dump() +
           "\n";
  }
  return out;
}

void feedAll(benchmark::State& state, int32_t kind, const std::string& stream) {
  for (auto _ : state) {
    AIRun run;
    run.kind = kind;
    for (size_t off = 0; off < stream.size(); off += 16384) {
      feedOutput(run, std::string_view(stream).substr(off, 16384));
      if (run.text.size() > 65536) run.text.clear();  // the view would show it; keep it short
    }
    benchmark::DoNotOptimize(run.text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

void BM_ParseClaude10MB(benchmark::State& state) {
  feedAll(state, kClaude, claudeStream());
}
BENCHMARK(BM_ParseClaude10MB)->Unit(benchmark::kMillisecond);

void BM_ParseCodex10MB(benchmark::State& state) {
  feedAll(state, kCodex, codexStream());
}
BENCHMARK(BM_ParseCodex10MB)->Unit(benchmark::kMillisecond);

// ---- one streamed chunk in a 60-turn conversation ----

std::string answer(int i) {
  std::string a =
      "You can rename it with `git branch -m`, then push the new name. See "
      "[the manual](https://git-scm.com/docs/git-branch) for turn " +
      std::to_string(i) + ".";
  if (i % 3 == 0) a += "\n\n```sh\ngit branch -m old new\ngit push origin -u new\n```";
  if (i % 4 == 1) a += "\n\n- first step\n- second *step*\n  - nested detail";
  if (i % 10 == 2) a += "\n\n| command | effect |\n|---|---|\n| `-m` | rename |\n| `-d` | delete |";
  return a;
}

struct ChatBench {
  ChatBench() {
    ksSetPlatform(ksMakeHeadlessPlatform());
    gR = std::make_unique<R>();
    gR->lastScan = 1e12;
    chatReset();
    gChat.loaded = true;
    gChat.id = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
    for (int i = 0; i < 59; ++i) {
      gChat.turns.push_back(Turn{"How do I rename branch " + std::to_string(i) + "?", answer(i),
                                 i % 5 == 0 ? std::vector<std::string>{"Checking the docs."}
                                            : std::vector<std::string>{}});
    }
    gChat.run = std::make_shared<AIRun>();
    gChat.run->kind = kClaude;
    gChat.run->question = "And how do I delete one?";
    ksInstallLauncherUI();
    gUI.refresh = [] { gR->refreshKeeping(); };  // the panel counts as shown
    openChat("");
    gR->textAnchor();
  }
  ~ChatBench() {
    gChat.run.reset();
    chatReset();
    gR.reset();
    gUI = UI();
  }

  // One chunk of an answer that grows by paragraphs of about 400 bytes (a fresh answer after
  // 4 KB, as a new question would start).
  void chunk(int n) {
    AIRun& run = *gChat.run;
    if (run.text.size() > 4096) run.text.clear();
    std::string piece = n % 10 == 9 ? "done.\n\n" : "the branch keeps its history ";
    std::string line =
        json{{"type", "stream_event"},
             {"event", {{"type", "content_block_delta"}, {"delta", {{"text", piece}}}}}}
            .dump() +
        "\n";
    feedOutput(run, line);
    gChat.valid = false;  // what every chunk does (the view's fields stay as they are)
    gR->refreshKeeping();
  }
};

void BM_ChunkRelayout60Turns(benchmark::State& state) {
  ChatBench b;
  int n = 0;
  for (auto _ : state) b.chunk(n++);
  state.counters["blocks"] =
      static_cast<double>(gR->doc && gR->doc->textDoc() ? gR->doc->textDoc()->blocks.size() : 0);
}
BENCHMARK(BM_ChunkRelayout60Turns)->Unit(benchmark::kMicrosecond);

// The transcript's own part: the chunk, the layout and drawing the visible document at scale 2.
void BM_ChunkRelayoutAndDrawTranscriptScale2(benchmark::State& state) {
  ChatBench b;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1500, 754);
  int n = 0;
  for (auto _ : state) {
    b.chunk(n++);
    cairo_t* cr = cairo_create(s);
    cairo_scale(cr, 2, 2);
    gR->doc->textDoc()->drawAt(cr, gR->off, kListHeight, false, 0);
    cairo_destroy(cr);
    cairo_surface_flush(s);
  }
  cairo_surface_destroy(s);
}
BENCHMARK(BM_ChunkRelayoutAndDrawTranscriptScale2)->Unit(benchmark::kMicrosecond);

// The whole panel: the chunk, the layout and a full drawing pass (field, list, footer).
void BM_ChunkRelayoutAndDraw60TurnsScale2(benchmark::State& state) {
  ChatBench b;
  int n = 0;
  for (auto _ : state) {
    b.chunk(n++);
    cairo_surface_t* s = ksPanelPass(*gR, 2, false);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
  }
}
BENCHMARK(BM_ChunkRelayoutAndDraw60TurnsScale2)->Unit(benchmark::kMicrosecond);

void BM_PanelPassChat60TurnsScale2(benchmark::State& state) {
  ChatBench b;
  b.chunk(0);
  for (auto _ : state) {
    cairo_surface_t* s = ksPanelPass(*gR, 2, false);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
  }
}
BENCHMARK(BM_PanelPassChat60TurnsScale2)->Unit(benchmark::kMicrosecond);

}  // namespace
