// `kestrun --run files …`: Recoll's search service, and one-off Locate and Recoll searches
// for scripts.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/module.h"
#include "launcher/files/bridge.h"
#include "launcher/files/locate.h"
#include "launcher/files/recoll.h"

namespace {

int usage() {
  std::fputs(
      "usage: kestrun --run files search-service <folder>… --config <recoll folder> | locate "
      "<words>… | search [--meaning] <words>…\n",
      stderr);
  return 2;
}

// Rejoins the shell's separate arguments with single spaces, so that `locate my report` searches
// for "my report".
std::string joined(int from, int argc, char** argv) {
  std::string q;
  for (int i = from; i < argc; ++i) {
    if (!q.empty()) q += ' ';
    q += argv[i];
  }
  return q;
}

// Exit status: 0 with hits, 1 with none or after a search error, 2 for wrong usage; search-service
// passes on its loop's own status.
int filesCli(int argc, char** argv) {
  if (argc < 1) return usage();
  const std::string cmd = argv[0];
  if (cmd == "search-service") {
    return ksSearchService(std::vector<std::string>(argv + 1, argv + argc));
  }
  if (cmd == "locate") {
    const std::string q = joined(1, argc, argv);
    // With no words each name would match, so a blank query is refused before the search.
    if (ksFileWords(q).empty()) return usage();
    auto found = ksLocateNow(q, ksHome());
    // The date prints as whole Unix seconds, 0 when none was found.
    for (const FoundFile& f : found) std::printf("%s\t%.0f\n", f.path.c_str(), f.used);
    return found.empty() ? 1 : 0;
  }
  if (cmd == "search") {
    // The option counts only right after the command; further on it is searched for as text.
    bool meaning = argc > 1 && std::strcmp(argv[1], "--meaning") == 0;
    const std::string q = joined(meaning ? 2 : 1, argc, argv);
    if (ksQueryWords(q).empty()) return usage();
    RecollSetup s = ksRecollSetup();
    Bridge b{.confDir = s.confDir, .roots = s.roots};
    // The same kind of request that Files sends to the service, answered here by a direct call
    // with no child process between.
    nlohmann::json req = {{"op", "search"},        {"q", q},
                          {"limit", kRecollLimit}, {"meaning", meaning},
                          {"prefix_last", true},   {"id", 0}};
    nlohmann::json reply = ksAnswerSearch(b, req);
    if (reply.contains("error")) {
      std::fprintf(stderr, "kestrun: %s\n", reply["error"].get<std::string>().c_str());
      return 1;
    }
    for (const auto& h : reply["hits"]) std::printf("%s\n", h.dump().c_str());
    return reply["hits"].empty() ? 1 : 0;
  }
  return usage();
}

}  // namespace

extern const Module filesModule = {
    .name = "files",
    .cli = filesCli,
};
