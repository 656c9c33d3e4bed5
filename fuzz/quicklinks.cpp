// The quicklinks file and URL templating: any bytes parse; every link fills its target with
// typed words (taken from the input after a NUL) without failing, and a filled URL is one.
#include "fuzz.h"
#include "modules/snippets/snippets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ksFuzzSandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [text, words] = ksFuzzSplit(data, size);
  std::vector<std::string> problems;
  auto links = parseQuicklinks(std::string(text), &problems);
  for (const Link& l : links) {
    ksFuzzCheck(!l.name.empty() && !l.target.empty(), "links have a name and a target");
    needsQuery(l);
    for (const std::string& w : {std::string(words), std::string()}) {
      if (auto u = quicklinkURL(l, w)) {
        ksFuzzCheck(!u->url.empty(), "a filled URL is not empty");
        if (l.isURL) ksFuzzCheck(u->url.find(' ') == std::string::npos, "a URL has no space");
      }
    }
  }
  return 0;
}
