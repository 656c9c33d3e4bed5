// The emoji index file (in the data folder, so anyone who can write there shapes it): any
// bytes scan for any query without failing, and every match points at a line of the file.
#include "modules/emoji/emoji.h"
#include "fuzz.h"

namespace {
EmojiMatch gOut[kEmojiMaxMatches];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [query, index] = ksFuzzSplit(data, size);
  for (const std::string& q : {std::string(query), std::string(), std::string("smile")}) {
    int n = emojiScan(index.data(), index.size(), q, gOut, kEmojiMaxMatches);
    ksFuzzCheck(n >= 0 && n <= kEmojiMaxMatches, "the match count fits");
    for (int i = 0; i < n; ++i) {
      ksFuzzCheck(gOut[i].line >= index.data() && gOut[i].line < index.data() + index.size(),
                  "a match is a line of the index");
    }
  }
  return 0;
}
