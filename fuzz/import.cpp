// Raycast export files: any bytes import (or are refused) without failing. The files the
// import appends to are removed after each input.
#include <cstdio>

#include "core/config.h"
#include "fuzz.h"
#include "modules/snippets/snippets.h"

namespace {
std::string gExport;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gExport = ksFuzzSandbox() + "/export.json";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ksFuzzWrite(gExport, std::string_view(reinterpret_cast<const char*>(data), size));
  importSnippets(gExport);
  importQuicklinks(gExport);
  std::vector<std::string> problems;
  parseSnippets(snippetsPath(), &problems);
  ksFuzzRemove(snippetsPath());
  ksFuzzRemove(quicklinksPath());
  return 0;
}
