// `kestrun --run scripts …`: the scanned scripts, the rows of a query, and the pasteboard
// commands scripts and tests use.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/match.h"
#include "modules/scripts/scripts.h"
#include "platform/platform.h"

namespace {

// Returns 2, which sets a wrong command line apart from the 1 that pb-set returns without a
// pasteboard.
int usage() {
  std::fputs(
      "usage: kestrun --run scripts list [--args] | query <text> | pb-get | pb-set <text> | "
      "pb-types\n",
      stderr);
  return 2;
}

double msSince(uint64_t t0) {
  return static_cast<double>(ksMonotonicNs() - t0) / 1e6;
}

int list(bool withArgs) {
  const uint64_t t0 = ksMonotonicNs();
  scanScripts();
  // Read before sorting and printing, so the figure covers the scan alone.
  const double ms = msSince(t0);
  // A separate vector of pointers, so sorting for steady output leaves the script table's own
  // order alone.
  std::vector<ScriptP> all = scriptsTable();
  std::sort(all.begin(), all.end(),
            [](const ScriptP& a, const ScriptP& b) { return a->path < b->path; });
  for (const ScriptP& s : all) {
    std::printf("scripts.%s\t%s\t%s\t%s", s->rel.c_str(), scriptTitle(*s).c_str(),
                metaValue(*s, "packageName").c_str(), scriptMode(*s).c_str());
    // The argument count is a fifth tab-separated column, present only with --args.
    if (withArgs) std::printf("\t%zu", scriptArgs(*s).size());
    std::fputc('\n', stdout);
  }
  // Flushing first puts the rows ahead of the timing line when both streams go to the same place.
  // The timing goes to stderr so that stdout holds rows only.
  std::fflush(stdout);
  std::fprintf(stderr, "scan %.2f ms\n", ms);
  return 0;
}

int query(const std::string& typed) {
  const std::string text = trim(typed);  // as the launcher hands it over
  const uint64_t t0 = ksMonotonicNs();
  std::vector<CmdP> rows;
  scriptsQuery(text, ksLower(text), rows);
  const double ms = msSince(t0);
  int icons = 0;
  for (const CmdP& c : rows) {
    if (c->icon) ++icons;
    // A row without an id still prints its tab, so the title stays in the second column.
    std::printf("%s\t%s%s\n", c->cid.value_or("").c_str(), c->title.c_str(),
                c->icon ? "\ticon" : "");
  }
  std::fflush(stdout);
  std::fprintf(stderr, "query %.2f ms, %lu rows, %d icons\n", ms,
               static_cast<unsigned long>(rows.size()), icons);
  return 0;
}

}  // namespace

int scriptsCli(int argc, char** argv) {
  // Loaded before a command is chosen, so each one runs with the settings in place.
  ksLoadSettings();
  // argv[0] is the subcommand here, not the program name; with no arguments the empty string falls
  // through to usage().
  const std::string cmd = argc >= 1 ? argv[0] : "";
  if (cmd == "list" && argc == 1) return list(false);
  if (cmd == "list" && argc == 2 && std::strcmp(argv[1], "--args") == 0) return list(true);
  if (cmd == "query" && argc >= 2) return query(argv[1]);
  if (cmd == "pb-get" && argc == 1) {
    PasteboardP pb = ksPasteboard();
    std::string text = pb ? pb->string().value_or("") : "";
    // Written by length and without a newline added, so the output is exactly the pasteboard text,
    // zero bytes included.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  if (cmd == "pb-set" && argc == 2) {
    PasteboardP pb = ksPasteboard();
    if (!pb) return 1;
    pb->setString(argv[1]);
    return 0;
  }
  if (cmd == "pb-types" && argc == 1) {
    PasteboardP pb = ksPasteboard();
    // Without a pasteboard this prints nothing and still succeeds, as pb-get does.
    if (pb) {
      for (const std::string& t : pb->types()) std::printf("%s\n", t.c_str());
    }
    return 0;
  }
  return usage();
}
