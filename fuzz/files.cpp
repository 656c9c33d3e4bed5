// What file search reads from other programs and files: recollq output, a recoll.conf text,
// a recently-used.xbel file and locate output. Inputs are split at the first NUL byte into
// a query and the bytes. Whatever the bytes: hit paths hold no NUL byte, marked text keeps the text
// it marked, query words are never empty, and nothing throws.
#include <string>

#include "core/text.h"
#include "fuzz.h"
#include "launcher/files/bridge.h"
#include "launcher/files/locate.h"
#include "launcher/files/recoll.h"

namespace {
std::string gXbel;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gXbel = ksFuzzSandbox() + "/recently-used.xbel";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [q, rest] = ksFuzzSplit(data, size);
  const std::string query(q), bytes(rest);

  std::vector<std::string> words = ksQueryWords(query);
  for (const std::string& w : words) ksFuzzCheck(!w.empty(), "query words are not empty");
  for (const RecollHit& h : ksParseRecollq(bytes)) {
    ksFuzzCheck(h.path.find('\0') == std::string::npos, "hit paths have no NUL byte");
    ksMarkWords(h.snippet, words, true, false);
    ksCleanExcerpt(h.abstract);
    ksKindOfMime(h.mtype);
  }
  if (ksValidUTF8(bytes)) {
    auto unmarked = [](std::string t) {
      for (const char* m : {"«", "»"}) {
        for (size_t at; (at = t.find(m)) != std::string::npos;) t.erase(at, 2);
      }
      return t;
    };
    ksFuzzCheck(unmarked(ksMarkWords(bytes, words, true, true)) == unmarked(bytes),
                "marking only adds marks");
  }

  if (auto v = ksRecollConfValue(bytes, query)) {
    ksRecollList(*v);
    ksColonList(*v);
  }

  ksFuzzWrite(gXbel, bytes);
  for (const auto& [path, at] : ksRecentlyUsed(gXbel)) {
    ksFuzzCheck(!path.empty(), "recent files have paths");
  }
  ksSplitLocateOutput(bytes, true);
  ksFileWords(query);
  return 0;
}
