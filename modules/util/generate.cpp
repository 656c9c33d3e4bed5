// Fresh values: UUIDs, lorem ipsum and passwords.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/random.h"
#include "modules/util/util.h"

namespace {

// Makes filler sentences and random passwords. The filler walks the word table in order and
// computes its sentence lengths, so the same count gives the same text each time. Passwords map
// random bytes onto an alphabet and discard those that would make some characters likelier. The
// evaluator limits the counts to 1 to 2000 words and 4 to 128 characters.
const char* const kLoremWords[46] = {"lorem",      "ipsum",        "dolor",
                                     "sit",        "amet",         "consectetur",
                                     "adipiscing", "elit",         "sed",
                                     "do",         "eiusmod",      "tempor",
                                     "incididunt", "ut",           "labore",
                                     "et",         "dolore",       "magna",
                                     "aliqua",     "enim",         "ad",
                                     "minim",      "veniam",       "quis",
                                     "nostrud",    "exercitation", "ullamco",
                                     "laboris",    "nisi",         "aliquip",
                                     "ex",         "ea",           "commodo",
                                     "consequat",  "duis",         "aute",
                                     "irure",      "in",           "reprehenderit",
                                     "voluptate",  "velit",        "esse",
                                     "cillum",     "fugiat",       "nulla",
                                     "pariatur"};

}  // namespace

std::string utilLorem(int n) {
  std::string out;
  int sentenceLen = 8;  // length of the sentence being written
  int inSentence = 0;   // words written in it so far
  for (int i = 0; i < n; ++i) {
    std::string w = kLoremWords[i % 46];
    // Relies on each table word beginning with a lower-case ASCII letter; w is a copy, so the
    // table stays unchanged.
    if (inSentence == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    out += w;
    ++inSentence;
    bool ends = inSentence == sentenceLen;
    // Tested first, so the last word gets a full stop without a trailing space, even in
    // mid-sentence.
    if (i == n - 1) {
      out += '.';
    } else if (ends) {
      out += ". ";
    } else {
      out += ' ';
    }
    if (ends) {
      // Gives 6 to 12 words. The first sentence ends at i = 7, so the second has (5 * 8 + 7) % 7 +
      // 6 = 11.
      sentenceLen = ((5 * sentenceLen + i) % 7) + 6;
      inSentence = 0;
    }
  }
  return out;
}

// The easily confused l, I, O, 0 and 1 are absent. A change of length must also change the
// static_assert below.
const char kPasswordAlphabet[] =
    "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!@#$%^&*-_=+?";

std::string utilPassword(int length) {
  constexpr unsigned kN = sizeof kPasswordAlphabet - 1;
  static_assert(kN == 70);
  // 256 % 70 is 46, so the limit is 210 and each character matches exactly three byte values.
  constexpr unsigned kLimit = 256 - 256 % kN;  // bytes at or above this would bias the draw
  std::string out;
  unsigned char buf[64];
  while (static_cast<int>(out.size()) < length) {
    ksRandomBytes(buf, sizeof buf);
    for (unsigned char c : buf) {
      if (c >= kLimit) continue;
      out += kPasswordAlphabet[c % kN];
      if (static_cast<int>(out.size()) == length) break;
    }
  }
  return out;
}
