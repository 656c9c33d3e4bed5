// A script file's head as the scan reads it (the comment lines with their keys, the argument
// descriptions, the mode and refresh fields) and a script cache file. The first byte says
// whether the head was cut from a longer file. Whatever the bytes: keys and values are UTF-8,
// every argument description is an object, and a cache written back reads back the same.
#include "modules/scripts/scripts.h"
#include "core/text.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ksFuzzSandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool cut = data[0] & 1;
  auto [head, cacheBytes] = ksFuzzSplit(data + 1, size - 1);

  ScriptMeta meta = parseScriptMeta(head, cut);
  for (const auto& [k, v] : meta) {
    ksFuzzCheck(ksValidUTF8(k) && ksValidUTF8(v), "metadata is UTF-8");
    ksFuzzCheck(k.find('\n') == std::string::npos && v.find('\n') == std::string::npos,
                "metadata fields are single lines");
  }
  Script s;
  s.path = ksFuzzRoot() + "/scripts/x.sh";
  s.rel = "x.sh";
  s.meta = std::make_shared<const ScriptMeta>(meta);
  scriptTitle(s);
  scriptMode(s);
  scriptGlyph(s);
  scriptNeedsConfirmation(s);
  refreshInterval(s);
  const auto& args = scriptArgs(s);
  ksFuzzCheck(args.size() <= 3, "at most three arguments");
  for (size_t i = 0; i < args.size(); ++i) {
    ksFuzzCheck(args[i].is_object(), "argument descriptions are objects");
    ScriptArg a = scriptArg(args[i], i);
    ksFuzzCheck(!a.placeholder.empty(), "every argument has a placeholder");
  }

  ScriptCache cache = parseScriptCache(cacheBytes);
  ScriptCache again = parseScriptCache(scriptCacheXml(cache));
  ksFuzzCheck(again.size() == cache.size(), "a written cache keeps its entries");
  for (const auto& [path, e] : cache) {
    auto it = again.find(path);
    ksFuzzCheck(it != again.end() && it->second.m == e.m && *it->second.meta == *e.meta,
                "a written cache reads back the same");
  }
  return 0;
}
