// Fresh values: UUIDs, lorem ipsum and passwords.
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "modules/util/util.h"

void utilRandomBytes(void* buf, size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  while (len > 0) {
    ssize_t n = getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The kernel's source has been there since Linux 3.17; without it there is no safe
      // fallback, and handing out predictable passwords would be worse than stopping.
      std::perror("kestrun: getrandom");
      std::abort();
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
}

std::string utilUUID() {
  unsigned char b[16];
  utilRandomBytes(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  char out[37];
  std::snprintf(out, sizeof out,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

namespace {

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
    if (inSentence == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    out += w;
    ++inSentence;
    bool ends = inSentence == sentenceLen;
    if (i == n - 1) {
      out += '.';
    } else if (ends) {
      out += ". ";
    } else {
      out += ' ';
    }
    if (ends) {
      sentenceLen = ((5 * sentenceLen + i) % 7) + 6;
      inSentence = 0;
    }
  }
  return out;
}

const char kPasswordAlphabet[] =
    "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!@#$%^&*-_=+?";

std::string utilPassword(int length) {
  constexpr unsigned kN = sizeof kPasswordAlphabet - 1;
  static_assert(kN == 70);
  constexpr unsigned kLimit = 256 - 256 % kN;  // bytes at or above this would bias the draw
  std::string out;
  unsigned char buf[64];
  while (static_cast<int>(out.size()) < length) {
    utilRandomBytes(buf, sizeof buf);
    for (unsigned char c : buf) {
      if (c >= kLimit) continue;
      out += kPasswordAlphabet[c % kN];
      if (static_cast<int>(out.size()) == length) break;
    }
  }
  return out;
}
