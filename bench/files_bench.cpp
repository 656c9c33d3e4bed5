// File search: Locate from the last keystroke to rows over a home folder of 100,000 files
// (with a plocate database built by plocate-build, and with the home-folder walk), the walk
// itself, and the search service's keyword pass over a Recoll index of 2,000 documents.
// The fixtures are built once under $TMPDIR/kestrun-bench-files and kept for later runs.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/files.h"
#include "launcher/files/bridge.h"
#include "launcher/files/files.h"
#include "launcher/launcher.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

// File names are two words of a vocabulary of about 1,500 made-up words (a few with accents)
// and a number, so that a query word matches some hundred files, as in a real home folder.
const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    const char* const onsets[] = {"b", "br", "c", "d", "f",  "g", "k",  "l", "m", "n",
                                  "p", "pl", "r", "s", "st", "t", "tr", "v", "z", "sh"};
    const char* const vowels[] = {"a", "e", "i", "o", "u", "é", "ou", "ai"};
    const char* const codas[] = {"", "n", "r", "st", "ck", "m", "l", "x", "ng"};
    std::vector<std::string> out;
    for (const char* o : onsets) {
      for (const char* v : vowels) {
        for (const char* c : codas) out.push_back(std::string(o) + v + c);
      }
    }
    // The words the benchmark types.
    for (const char* w : {"report", "budget", "résumé", "invoice", "thesis"}) out.push_back(w);
    return out;
  }();
  return words;
}
const char* const kExts[] = {".pdf", ".txt", ".md", ".jpg", ".odt", ".png"};

std::string root() {
  const char* t = std::getenv("TMPDIR");
  return std::string(t && *t ? t : "/tmp") + "/kestrun-bench-files";
}

// home/dNN/sN/<word>-<word>-<n>.<ext>: 100 folders × 10 sub-folders × 100 files.
const std::string& homeTree() {
  static const std::string home = [] {
    const std::string h = root() + "/home";
    if (ksExists(root() + "/home.done")) return h;
    fs::remove_all(h);
    fs::create_directories(root());
    std::ofstream list(root() + "/paths.txt");
    unsigned seed = 7;
    int n = 0;
    for (int d = 0; d < 100; ++d) {
      for (int s = 0; s < 10; ++s) {
        std::string dir = h + "/d" + std::to_string(d) + "/s" + std::to_string(s);
        fs::create_directories(dir);
        list << dir << "\n";
        for (int f = 0; f < 100; ++f, ++n) {
          seed = seed * 1103515245u + 12345u;
          const auto& v = vocabulary();
          std::string name = v[(seed >> 8) % v.size()] + "-" + v[(seed >> 18) % v.size()] + "-" +
                             std::to_string(n) + kExts[(seed >> 4) % 6];
          std::ofstream(dir + "/" + name).put('x');
          list << dir << "/" << name << "\n";
        }
      }
    }
    list.close();
    ksWriteFileAtomic(root() + "/home.done", "");
    return h;
  }();
  return home;
}

// plocate's database of the tree (plocate-build reads a sorted plain list).
std::string plocateDb() {
  const std::string db = root() + "/plocate.db";
  if (ksExists(db)) return db;
  homeTree();
  ksRun({"sort", "-o", root() + "/paths.txt", root() + "/paths.txt"});
  std::string prog = ksFindProgram("plocate-build").value_or("/usr/sbin/plocate-build");
  RunResult r = ksRun({prog, "-l", "no", "-p", root() + "/paths.txt", db});
  if (r.status != 0) std::fprintf(stderr, "plocate-build failed: %s\n", r.err.c_str());
  return db;
}

// Keystroke to rows: the launcher in file mode, one query after another, each timed from its
// edit until its rows are shown (the 120 ms debounce included).
void keystrokeToRows(benchmark::State& state, const std::string& db) {
  ksSetPlatform(ksMakeHeadlessPlatform());
  setenv("HOME", homeTree().c_str(), 1);
  gSettings["files.locatedb"] = db;
  gFiles = "locate";
  gFileSearch() = ksMakeFileSearch();
  gR = std::make_unique<R>();
  gR->show();
  gR->enterFileMode();
  const char* const queries[] = {"report", "budget 4", "resume", "invoice pdf", "thesis"};
  size_t k = 0;
  size_t rows = 0;
  auto settle = [&] {
    while (gFileSearch()->searching()) g_main_context_iteration(nullptr, TRUE);
  };
  gR->field.setStringValue("warm up");
  gR->refresh();
  settle();  // the walk, when there is no database, is done before the first timed query
  for (auto _ : state) {
    gR->field.setStringValue(queries[k++ % 5]);
    gR->refresh();
    settle();
    rows += gR->rows.size();
  }
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
  gR.reset();
  gFileSearch() = std::make_unique<FileSearch>();
  gSettings.clear();
}

void BM_LocatePlocateKeystrokeToRows(benchmark::State& state) {
  if (!ksFindProgram("plocate") || !ksExists("/usr/sbin/plocate-build")) {
    state.SkipWithError("plocate is not installed");
    return;
  }
  keystrokeToRows(state, plocateDb());
}
BENCHMARK(BM_LocatePlocateKeystrokeToRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LocateWalkKeystrokeToRows(benchmark::State& state) {
  keystrokeToRows(state, root() + "/no-database");
}
BENCHMARK(BM_LocateWalkKeystrokeToRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The part after the debounce, on the walk's index: matching, filtering, dating and ranking.
void BM_LocateSearchWalkIndex(benchmark::State& state) {
  const std::string& home = homeTree();
  WalkIndexP index = ksWalkHome(home);
  const char* const queries[] = {"report", "budget 4", "resume", "invoice pdf", "thesis"};
  size_t k = 0;
  for (auto _ : state) {
    auto words = ksFileWords(queries[k++ % 5]);
    benchmark::DoNotOptimize(ksRankFiles(ksSearchWalk(*index, words), words, home, {}));
  }
}
BENCHMARK(BM_LocateSearchWalkIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WalkHome(benchmark::State& state) {
  const std::string& home = homeTree();
  size_t entries = 0;
  for (auto _ : state) entries = ksWalkHome(home)->entries.size();
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_WalkHome)->Unit(benchmark::kMillisecond)->UseRealTime();

// 2,000 text documents of 200 words each, indexed once by recollindex.
std::string recollConf() {
  const std::string conf = root() + "/recoll";
  if (ksExists(root() + "/recoll.done")) return conf;
  fs::remove_all(conf);
  fs::remove_all(root() + "/docs");
  fs::create_directories(conf);
  const char* const vocab[] = {"river",  "mountain", "zeppelin", "harbour", "lantern", "copper",
                               "meadow", "glacier",  "orchard",  "violin",  "compass", "saffron",
                               "quartz", "falcon",   "timber",   "velvet",  "basil",   "ember"};
  unsigned seed = 11;
  for (int i = 0; i < 2000; ++i) {
    std::string dir = root() + "/docs/f" + std::to_string(i / 100);
    fs::create_directories(dir);
    std::string text;
    for (int w = 0; w < 200; ++w) {
      seed = seed * 1103515245u + 12345u;
      text += vocab[(seed >> 8) % 18];
      text += (w % 12 == 11) ? ".\n" : " ";
    }
    text += "document number " + std::to_string(i) + "\n";
    ksWriteFileAtomic(dir + "/doc" + std::to_string(i) + ".txt", text);
  }
  ksWriteFileAtomic(conf + "/recoll.conf", "topdirs = " + root() + "/docs\n");
  RunResult r = ksRun({"recollindex", "-c", conf}, "", 1200);
  if (r.status == 0) ksWriteFileAtomic(root() + "/recoll.done", "");
  return conf;
}

void BM_BridgeKeywordPass(benchmark::State& state) {
  if (!ksFindProgram("recollindex")) {
    state.SkipWithError("Recoll is not installed");
    return;
  }
  Bridge b{.confDir = recollConf(), .roots = {root() + "/docs"}};
  const char* const queries[] = {"zeppelin harb", "copper lantern", "glacier", "violin sa"};
  size_t k = 0, hits = 0;
  for (auto _ : state) {
    nlohmann::json req = {{"op", "search"},   {"q", queries[k++ % 4]}, {"limit", 40},
                          {"meaning", false}, {"prefix_last", true},   {"id", 2}};
    hits += ksAnswerSearch(b, req)["hits"].size();
  }
  state.counters["hits"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BridgeKeywordPass)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// What every keystroke of the main list asks of Recoll (is it installed, has it folders).
void BM_RecollSetupLookup(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ksRecollSetup().hasFolders());
}
BENCHMARK(BM_RecollSetupLookup)->Unit(benchmark::kMicrosecond);

}  // namespace
