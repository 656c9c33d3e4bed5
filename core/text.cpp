/*
 * Trims, validates, measures and converts UTF-8 text. Only ksTrimUnicode, ksValidUTF8 and the
 * UTF-16 conversions use ICU; the rest works on bytes.
 */
#include "core/text.h"

#include <cstring>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace {

// Line breaks are control characters, not space separators, so they are not trimmed; a no-break
// space is.
bool isSpaceCp(UChar32 c) {
  return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

}  // namespace

// The result points into the caller's bytes and must not outlive them.
std::string_view ksTrim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string trim(const std::string& s) {
  return std::string(ksTrim(s));
}

std::string ksTrimUnicode(std::string_view s) {
  const char* p = s.data();
  int32_t len = static_cast<int32_t>(s.size());
  int32_t b = 0;
  while (b < len) {
    int32_t at = b;
    UChar32 c;
    U8_NEXT(p, at, len, c);
    // ICU gives a negative code point for malformed bytes; trimming stops there and keeps them.
    if (c < 0 || !isSpaceCp(c)) break;
    b = at;
  }
  int32_t e = len;
  while (e > b) {
    int32_t at = e;
    UChar32 c;
    // Stepping back is bounded by b, so the two ends never cross and all-space text gives an empty
    // string.
    U8_PREV(p, b, at, c);
    if (c < 0 || !isSpaceCp(c)) break;
    e = at;
  }
  return std::string(s.substr(static_cast<size_t>(b), static_cast<size_t>(e - b)));
}

bool ksValidUTF8(std::string_view s) {
  const char* p = s.data();
  int32_t len = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < len;) {
    // Plain ASCII eight bytes at a time: agent streams and logs are mostly that.
    while (i + 8 <= len) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      // The mask tests the top bit of all eight bytes at once; a hit leaves the block to the
      // per-character code below.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= len) break;
    if (static_cast<unsigned char>(p[i]) < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (c < 0) return false;
  }
  return true;
}

size_t ksUtf16Length(std::string_view s) {
  size_t n = 0;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    // Counts lead bytes only: a two-byte letter adds 1, while a four-byte character, led by 0xF0
    // or above, adds 2 for its surrogate pair.
    if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

int ksHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ksPercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must exist: "%41" gives 4*16+1 = 65, "A", while "%4" or "%zz" is copied
    // unchanged.
    const int hi = s[i] == '%' && i + 2 < s.size() ? ksHexDigit(s[i + 1]) : -1;
    const int lo = hi >= 0 ? ksHexDigit(s[i + 2]) : -1;
    if (lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The lead byte carries the top bits and each later byte six more: U+20AC becomes E2 82 AC.
void ksAppendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u16string ksToU16(const std::string& s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  // The buffer belongs to u, so its code units are copied out before u is destroyed.
  return std::u16string(u.getBuffer(), u.getBuffer() + u.length());
}

std::string ksToU8(const std::u16string& s) {
  std::string out;
  icu::UnicodeString(s.data(), static_cast<int32_t>(s.size())).toUTF8String(out);
  return out;
}
