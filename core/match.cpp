#include "core/match.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstring>

namespace {

// First occurrence of q (qlen ≥ 1 bytes) in t (len bytes), or null. Titles are short, so a
// scan for the first byte beats a general substring search.
const char* findSub(const char* t, size_t len, const char* q, size_t qlen) {
  if (qlen > len) return nullptr;
  const char* end = t + len - qlen + 1;
  for (const char* p = t; p < end;) {
    p = static_cast<const char*>(std::memchr(p, q[0], static_cast<size_t>(end - p)));
    if (!p) return nullptr;
    if (std::memcmp(p + 1, q + 1, qlen - 1) == 0) return p;
    ++p;
  }
  return nullptr;
}

int32_t scoreN(const char* t, size_t len, const char* q, size_t qlen) {
  if (qlen == 0) return 0;
  const int32_t L = static_cast<int32_t>(len);
  if (const char* hit = findSub(t, len, q, qlen)) {
    if (hit == t) return 1000 - L;
    char before = hit[-1];
    if (before == ' ' || before == '-' || before == '.') return 800 - L;
    return 600 - L;
  }
  int32_t s = 300 - L;
  const char* cur = t;
  const char* end = t + len;
  bool matched = false;
  for (size_t i = 0; i < qlen; ++i) {
    char c = q[i];
    if (c == ' ') continue;
    const char* m = static_cast<const char*>(std::memchr(cur, c, static_cast<size_t>(end - cur)));
    if (!m) return 0;
    if (m == t || m[-1] == ' ' || m[-1] == '-') {
      s += 20;
    } else if (m == cur && matched) {
      s += 8;
    } else {
      s -= 3;
    }
    cur = m + 1;
    matched = true;
  }
  return s;
}

}  // namespace

int32_t matchScore(const char* t, const char* q) {
  if (!q || !*q) return 0;
  return scoreN(t, std::strlen(t), q, std::strlen(q));
}

std::string ksLower(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

namespace {

// Lower-cases text into buf when it fits and every character has a context-free, one-to-one
// lower-case mapping (everything but U+0130 and capital sigma, whose lower forms depend on
// more than the character); false when the full Unicode path is needed.
bool lowerSimpleInto(std::string_view text, char* buf, size_t cap, size_t& len) {
  if (text.size() + 1 >= cap) return false;
  size_t o = 0;
  size_t i = 0;
  // Eight ASCII bytes at a time: set bit 5 of every byte from 'A' to 'Z'.
  constexpr uint64_t kHigh = 0x8080808080808080ull, kOnes = 0x0101010101010101ull;
  while (i + 8 <= text.size()) {
    uint64_t x;
    std::memcpy(&x, text.data() + i, 8);
    bool zeroByte = ((x - kOnes) & ~x & kHigh) != 0;
    if ((x & kHigh) || zeroByte) break;
    uint64_t geA = x + kOnes * (0x80 - 'A');
    uint64_t gtZ = x + kOnes * (0x7f - 'Z');
    x |= ((geA & ~gtZ) & kHigh) >> 2;
    std::memcpy(buf + o, &x, 8);
    o += 8;
    i += 8;
  }
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == 0) return false;
      buf[o++] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++i;
      continue;
    }
    UChar32 cp;
    int32_t at = static_cast<int32_t>(i);
    U8_NEXT(text.data(), at, static_cast<int32_t>(text.size()), cp);
    if (cp < 0 || cp == 0x130 || cp == 0x3A3) return false;
    UChar32 low = u_tolower(cp);
    if (o + U8_LENGTH(low) + 1 > cap) return false;
    int32_t w = static_cast<int32_t>(o);
    UBool err = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), w, static_cast<int32_t>(cap), low, err);
    if (err) return false;
    o = static_cast<size_t>(w);
    i = static_cast<size_t>(at);
  }
  buf[o] = '\0';
  len = o;
  return true;
}

}  // namespace

int32_t ksMatch(std::string_view title, const std::string* keywords, const char* q) {
  char buf[256];
  size_t len = 0;
  int32_t s;
  if (lowerSimpleInto(title, buf, sizeof buf, len)) {
    s = scoreN(buf, len, q, std::strlen(q));
  } else {
    // Titles are cut at an embedded NUL, as C strings are.
    std::string low = ksLower(title);
    s = matchScore(low.c_str(), q);
  }
  if (keywords && s == 0 && std::strlen(q) >= 2) {
    std::string low = ksLower(*keywords);
    s = low.find(q) != std::string::npos ? 200 : 0;
  }
  return s > 0 ? s : 0;
}

std::string ksCapitalizeWords(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  bool wordStart = true;
  for (int32_t i = 0; i < n;) {
    const int32_t from = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (wordStart && c > 0) {
      char buf[U8_MAX_LENGTH];
      int32_t k = 0;
      U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), k, u_toupper(c));
      out.append(buf, static_cast<size_t>(k));
    } else {
      out.append(text.substr(static_cast<size_t>(from), static_cast<size_t>(i - from)));
    }
    wordStart = c == ' ';
  }
  return out;
}
