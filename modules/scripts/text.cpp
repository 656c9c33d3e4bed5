// Text helpers of the scripts module: decoding what files and scripts produce, character
// counts, and the two ways output becomes lines.
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

#include "modules/scripts/scripts.h"

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when none starts there; `partial`
// is set when the bytes are a valid start that the text cuts short.
size_t sequenceAt(std::string_view s, size_t i, bool& partial) {
  partial = false;
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      partial = true;
      return 0;
    }
    unsigned char d = b(i + k);
    unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (d < min || d > max) return 0;
  }
  return len;
}

bool isLineBreakAt(std::string_view s, size_t i, size_t& len) {
  if (s[i] == '\n' || s[i] == '\r') {
    len = 1;
    return true;
  }
  // U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR.
  if (i + 2 < s.size() && s[i] == '\xE2' && s[i + 1] == '\x80' &&
      (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
    len = 3;
    return true;
  }
  return false;
}

// White space at one end of a line: ASCII blanks and the Unicode space separators.
size_t spaceAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\n' || c == '\r') return 1;
  if (c < 0x80) return 0;
  bool partial = false;
  size_t n = sequenceAt(s, i, partial);
  if (n < 2) return 0;
  uint32_t cp = 0;
  if (n == 2) cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
  if (n == 3) cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
  bool space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
               cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return space ? n : 0;
}

std::string_view trimSpace(std::string_view s) {
  size_t a = 0;
  while (a < s.size()) {
    size_t n = spaceAt(s, a);
    if (!n) break;
    a += n;
  }
  size_t e = s.size();
  while (e > a) {
    // Step back to the start of the last character.
    size_t k = e - 1;
    while (k > a && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    size_t n = spaceAt(s, k);
    if (!n || k + n != e) break;
    e = k;
  }
  return s.substr(a, e - a);
}

// Terminal control sequences: CSI (ESC [ parameters intermediates final), OSC (ESC ] … ended
// by BEL or ESC \) and two-character escapes (ESC and one of @-Z \ ] ^ _). Returns the length
// of the sequence starting at s[i] (an ESC), or 0 when none does.
size_t escapeAt(std::string_view s, size_t i) {
  size_t n = s.size();
  if (i + 1 < n && s[i + 1] == '[') {
    size_t k = i + 2;
    while (k < n && s[k] >= 0x30 && s[k] <= 0x3F) ++k;
    while (k < n && s[k] >= 0x20 && s[k] <= 0x2F) ++k;
    if (k < n && s[k] >= 0x40 && s[k] <= 0x7E) return k + 1 - i;
  }
  if (i + 1 < n && s[i + 1] == ']') {
    size_t k = i + 2;
    while (k < n && s[k] != '\a' && s[k] != '\x1B') ++k;
    if (k < n && s[k] == '\a') return k + 1 - i;
    if (k + 1 < n && s[k] == '\x1B' && s[k + 1] == '\\') return k + 2 - i;
  }
  if (i + 1 < n) {
    char c = s[i + 1];
    if ((c >= '@' && c <= 'Z') || (c >= '\\' && c <= '_')) return 2;
  }
  return 0;
}

}  // namespace

std::string scriptsDecode(std::string_view bytes, bool cut) {
  size_t i = 0;
  while (i < bytes.size()) {
    bool partial = false;
    size_t n = sequenceAt(bytes, i, partial);
    if (n == 0) {
      if (partial && cut) return std::string(bytes.substr(0, i));
      break;
    }
    i += n;
  }
  if (i == bytes.size()) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool singleCharacter(const std::string& s) {
  if (s.empty()) return false;
  if (s.size() == 1) return true;
  static std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> b(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), err));
    return U_SUCCESS(err) ? std::move(b) : nullptr;
  }();
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  if (!it) return u.countChar32() == 1;
  it->setText(u);
  it->first();
  return it->next() == u.length();
}

std::vector<std::string> outputLines(const std::string& text) {
  std::string clean;
  clean.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\x1B') {
      if (size_t n = escapeAt(text, i)) {
        i += n - 1;
        continue;
      }
    }
    if (c == '\t') {
      clean += "    ";
    } else {
      clean.push_back(c);
    }
  }
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= clean.size()) {
    size_t nl = clean.find('\n', start);
    if (nl == std::string::npos) nl = clean.size();
    std::string_view line(clean.data() + start, nl - start);
    while (!line.empty() && line.front() == '\r') line.remove_prefix(1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t cr = line.rfind('\r');
    if (cr != std::string_view::npos) line.remove_prefix(cr + 1);  // a progress line redrawn
    lines.emplace_back(line);
    start = nl + 1;
  }
  while (!lines.empty() && trimSpace(lines.back()).empty()) lines.pop_back();
  return lines;
}

std::string lastNonEmptyLine(const std::string& text) {
  std::string_view s(text), last;
  size_t start = 0, i = 0, len = 0;
  while (i <= s.size()) {
    if (i == s.size() || isLineBreakAt(s, i, len)) {
      std::string_view t = trimSpace(s.substr(start, i - start));
      if (!t.empty()) last = t;
      if (i == s.size()) break;
      i += len;
      start = i;
    } else {
      ++i;
    }
  }
  return std::string(last);
}

uint64_t scriptsFnv1a(std::string_view bytes) {
  uint64_t h = 0x14650fb0739d0383ull;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}
