// The snippets file: any bytes parse without failing; every snippet written back with the
// writer reads back with the same name and body; placeholders expand without failing.
#include "modules/snippets/snippets.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ksFuzzSandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> problems;
  auto snips = parseSnippetText(std::string(reinterpret_cast<const char*>(data), size), &problems);
  for (const Snip& s : snips) {
    ksFuzzCheck(!s.name.empty() && !s.body.empty(), "snippets have a name and a body");
    std::string header = s.keys.empty() ? s.name : s.name + " | " + s.keys;
    auto again = parseSnippetText(snippetEntry(header, s.body), nullptr);
    ksFuzzCheck(again.size() == 1, "a written snippet reads back as one");
    ksFuzzCheck(again[0].name == s.name && again[0].body == s.body,
                "a written snippet reads back unchanged");
    snippetArguments(s.body);
    // {clipboard} reads the pasteboard of the sandbox; everything else is computed.
    expandSnippet(s.body, {{"who", "x"}});
  }
  return 0;
}
