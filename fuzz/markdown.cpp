// The markdown of text views: any text splits into blocks, and every block's text parses
// into styled runs, without failing.
#include "markdown/markdown.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (const TBlock& b : mdBlocks(text)) {
    StyledText st;
    parseInline(st, b.src, Colour{}, 0, "", 13, 400);
    flatten(st);
    tableCells(b.src);
  }
  return 0;
}
