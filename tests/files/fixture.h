// File search driven in-process: the headless controller of the launcher tests with the real
// file search, a fixture home folder, and stand-ins for plocate, Recoll's search service and
// the set-up programs on PATH.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/files.h"
#include "launcher/files/files.h"
#include "launcher/fixture.h"

// Logs its arguments; prints the paths listed in $STANDIN_PATHS, NUL-separated. A pattern
// "slow" makes it wait (its pid in $STANDIN_LOG.pid), "endless" makes it print forever.
inline const char* const kStandinPlocate = R"sh(#!/bin/sh
printf '%s\n' "$*" >> "$STANDIN_LOG"
case " $* " in
  *" slow "*) echo $$ > "$STANDIN_LOG.pid"; exec sleep 60 ;;
  *" endless "*) yes "$HOME/docs/endless.txt" | tr '\n' '\0'; exit 0 ;;
esac
tr '\n' '\0' < "$STANDIN_PATHS"
)sh";

// Speaks the search service's JSON lines and answers by the query's first word: "crash" exits,
// "error" and "warn" report, "slow" answers late, "hold" answers only when the next request
// comes, "kwonly" has keyword hits but no meaning hits, "meanonly" the reverse. Every line it
// reads goes to $STANDIN_LOG; with $STANDIN_STUBBORN set it ignores quit and its closed input.
inline const char* const kStandinService = R"sh(#!/bin/sh
echo "start $*" >> "$STANDIN_LOG"
echo $$ > "$STANDIN_LOG.pid"
held=""
hits() {  # id, names…
  id=$1; shift; out=""
  for n in "$@"; do
    [ -n "$out" ] && out="$out,"
    out="$out{\"path\":\"$HOME/docs/$n\",\"kind\":\"pdf\",\"segment\":\"page\",\"loc\":3,\"excerpt\":\"about «$n»\\nhere\"}"
  done
  printf '{"id":%s,"hits":[%s]}\n' "$id" "$out"
}
while IFS= read -r line; do
  printf '%s\n' "$line" >> "$STANDIN_LOG"
  case $line in
    *'"op":"quit"'*) [ -n "$STANDIN_STUBBORN" ] && exec sleep 60; exit 0 ;;
    *'"op":"prewarm"'*) continue ;;
  esac
  id=$(printf '%s' "$line" | sed -n 's/.*"id":\([0-9-]*\).*/\1/p')
  q=$(printf '%s' "$line" | sed -n 's/.*"q":"\([^" ]*\).*/\1/p')
  meaning=0
  case $line in *'"meaning":true'*) meaning=1 ;; esac
  if [ -n "$held" ] && [ "$q" != hold ]; then printf '%s\n' "$held"; held=""; fi
  case $q in
    crash) exit 3 ;;
    error) printf '{"id":%s,"error":"index is locked"}\n' "$id" ;;
    warn) printf '{"id":%s,"hits":[{"path":"%s/docs/w.txt"}],"warning":"the index is being updated"}\n' "$id" "$HOME" ;;
    slow) sleep 0.3; hits "$id" slow.pdf ;;
    hold) held=$(hits "$id" stale.pdf) ;;
    kwonly) if [ $meaning = 1 ]; then hits "$id"; else hits "$id" kw.pdf; fi ;;
    meanonly) if [ $meaning = 1 ]; then hits "$id" mean.pdf; else hits "$id"; fi ;;
    *) if [ $meaning = 1 ]; then hits "$id" "$q-k.pdf" "$q-m.pdf"; else hits "$id" "$q-k.pdf"; fi ;;
  esac
done
[ -n "$STANDIN_STUBBORN" ] && exec sleep 60
exit 0
)sh";

struct FileMode : Ctl {
  std::string home, log, oldPath;
  Files* files = nullptr;

  void SetUp() override {
    Ctl::SetUp();
    home = sb.path("home");
    log = sb.path("standin.log");
    const char* p = std::getenv("PATH");
    oldPath = p ? p : "/usr/bin:/bin";
    ksSetEnv("HOME", home.c_str());
    ksSetEnv("PATH", (sb.path("bin") + ":" + oldPath).c_str());
    ksSetEnv("XDG_DATA_HOME", sb.path("xdg-data").c_str());
    ksSetEnv("XDG_CACHE_HOME", sb.path("xdg-cache").c_str());
    ksSetEnv("RECOLL_CONFDIR", sb.path("recoll").c_str());
    ksSetEnv("STANDIN_LOG", log.c_str());
    ksSetEnv("STANDIN_PATHS", sb.path("paths.txt").c_str());
    auto f = std::make_unique<Files>();
    files = f.get();
    gFileSearch() = std::move(f);
  }
  void TearDown() override {
    gFileSearch() = std::make_unique<FileSearch>();
    files = nullptr;
    for (const char* v :
         {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "RECOLL_CONFDIR", "STANDIN_LOG",
          "STANDIN_PATHS", "STANDIN_STUBBORN", "KS_DIGUP", "KS_DIGUP_roots"}) {
      ksSetEnv(v, nullptr);
    }
    ksSetEnv("PATH", oldPath.c_str());
    Ctl::TearDown();
  }

  void script(const std::string& rel, const std::string& text) {
    sb.write(rel, text);
    chmod(sb.path(rel).c_str(), 0755);
  }
  // plocate on PATH with a readable database holding these paths.
  void plocate(const std::vector<std::string>& paths) {
    script("bin/plocate", kStandinPlocate);
    std::string all;
    for (const auto& p : paths) all += p + "\n";
    sb.write("paths.txt", all);
    sb.write("plocate.db", "db");
    gSettings["files.locatedb"] = sb.path("plocate.db");
  }
  // Recoll set up with an index and the stand-in as its search service.
  void recoll() {
    script("bin/service", kStandinService);
    sb.write("recoll/recoll.conf", "topdirs = ~/docs\n");
    sb.write("recoll/xapiandb/iamglass", "");
    ksSetEnv("KS_DIGUP", sb.path("bin/service").c_str());
  }
  std::string logText() const { return ksReadFile(log).value_or(""); }
  std::vector<std::string> logLines() const { return lines(logText()); }
  /// Runs the main loop until the condition holds (false on timeout).
  bool loopUntil(const std::function<bool()>& cond, double seconds = 20) {
    return waitFor(
        [&] {
          ksDrainMainQueue();
          return cond();
        },
        seconds);
  }
  /// Types the text into the query field (one edit).
  void edit(const std::string& q) {
    gR->field.setStringValue(q);
    gR->refresh();
  }
  std::vector<std::string> dump() { return lines(gR->dumpText()); }
  bool idle() { return !files->searching(); }
};
