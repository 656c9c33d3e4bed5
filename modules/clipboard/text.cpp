// Small text helpers of the clipboard history: UTF-8 checks, UTF-16 lengths, file URLs.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "modules/clipboard/clipboard.h"

namespace {

// Decodes one UTF-8 sequence at s[i]; false for an invalid one (overlong forms, surrogates and
// values past U+10FFFF included).
bool decodeAt(std::string_view s, size_t& i, uint32_t& cp) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    ++i;
    return true;
  }
  size_t n;
  uint32_t min;
  if ((c & 0xE0) == 0xC0) {
    n = 1, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 2, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 3, cp = c & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (s.size() - i <= n) return false;  // cut short
  for (size_t k = 1; k <= n; ++k) {
    unsigned char d = b(i + k);
    if ((d & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += n + 1;
  return true;
}

}  // namespace

bool clipValidUtf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    // Plain ASCII eight bytes at a time: most copied text is.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    uint32_t cp;
    if (!decodeAt(s, i, cp)) return false;
  }
  return true;
}

size_t clipUtf16Length(std::string_view s) {
  size_t units = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++units;  // a lead byte or ASCII: one code point
    if ((c & 0xF8) == 0xF0) ++units;  // four-byte sequences are surrogate pairs
  }
  return units;
}

std::string clipCutUtf16(std::string_view s, size_t max, bool* cut) {
  size_t units = 0, i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    size_t w = len == 4 ? 2 : 1;
    if (units + w > max) break;
    units += w;
    i += std::min(len, s.size() - i);
  }
  if (cut) *cut = i < s.size();
  return std::string(s.substr(0, i));
}

std::string clipReplaceControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    uint32_t cp;
    if (!decodeAt(s, i, cp)) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no valid sequence
      i = start + 1;
      continue;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      out += ' ';
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

std::optional<std::string> clipPathOfFileURL(const std::string& url) {
  if (url.compare(0, 7, "file://") != 0) return std::nullopt;
  std::string rest = url.substr(7);
  // "file://localhost/path" and "file:///path" name local files; another host does not.
  if (rest.compare(0, 9, "localhost") == 0) rest.erase(0, 9);
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '?' || rest[i] == '#') break;
    if (rest[i] == '%' && i + 2 < rest.size() &&
        std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
      path += static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      path += rest[i];
    }
  }
  return path;
}

std::string clipFileURL(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("/-._~!$&'()*+,;=:@", c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}
