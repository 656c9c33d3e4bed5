// Base64, URL percent-encoding and digests.
#include <glib.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstring>
#include <memory>

#include "core/text.h"
#include "modules/util/util.h"

// Converts between raw bytes and their text forms: Base64, percent escapes and hexadecimal
// digests. The two decoders return nothing on malformed input, which the evaluator turns into an
// absent answer. URL decoding checks its result for UTF-8 itself, while Base64 decoding may yield
// any bytes and leaves that check to its caller. Strings allocated by GLib are copied before their
// unique_ptr frees them.
std::string utilBase64Encode(const std::string& bytes) {
  std::unique_ptr<gchar, decltype(&g_free)> enc(
      g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), g_free);
  return enc ? std::string(enc.get()) : std::string();
}

namespace {

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

}  // namespace

std::optional<std::string> utilBase64Decode(const std::string& text) {
  std::string s;
  for (char c : text) {
    if (isBase64Char(c)) s += c;
  }
  // GLib decodes whatever it is given; the shape is checked here so that garbage is refused
  // rather than turned into arbitrary bytes: whole quads, padding only at the very end.
  if (s.size() % 4 != 0) return std::nullopt;
  size_t pad = s.find('=');
  if (pad != std::string::npos) {
    // At most two signs, with nothing after them: QQ== passes, Q=== fails because 4 - 1 is 3, and
    // QQ=A fails on the A.
    if (s.size() - pad > 2 || s.find_first_not_of('=', pad) != std::string::npos) {
      return std::nullopt;
    }
  }
  // Text with no Base64 characters at all ends here as an empty result, not as a failure.
  if (s.empty()) return std::string();
  gsize len = 0;
  std::unique_ptr<guchar, decltype(&g_free)> dec(g_base64_decode(s.c_str(), &len), g_free);
  if (!dec) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(dec.get()), len);
}

std::string utilURLEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  int32_t n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // U8_NEXT has moved i past the character and makes c negative for an ill-formed sequence,
    // whose bytes are then escaped. So é stays as typed and a space becomes %20.
    bool keep = c >= 0 && ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0 ||
                           c == '-' || c == '.' || c == '_' || c == '~');
    if (keep) {
      out.append(text, static_cast<size_t>(start), static_cast<size_t>(i - start));
      continue;
    }
    for (int32_t k = start; k < i; ++k) {
      out += '%';
      out += kHex[p[k] >> 4];
      out += kHex[p[k] & 15];
    }
  }
  return out;
}

std::optional<std::string> utilURLDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must exist: in "a%4" i is 1, and 1 + 2 reaches the size 3, so it is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = ksHexDigit(text[i + 1]), lo = ksHexDigit(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  // Checked on the whole result because one character may span several escapes: %C3%A9 is é, but
  // %C3 alone is refused.
  if (!ksValidUTF8(out)) return std::nullopt;
  return out;
}

std::string utilDigest(const std::string& algo, const std::string& bytes) {
  // Any name other than the first two selects MD5, so a further digest needs its own case here.
  GChecksumType t = algo == "sha256" ? G_CHECKSUM_SHA256
                    : algo == "sha1" ? G_CHECKSUM_SHA1
                                     : G_CHECKSUM_MD5;
  std::unique_ptr<gchar, decltype(&g_free)> hex(
      g_compute_checksum_for_data(t, reinterpret_cast<const guchar*>(bytes.data()), bytes.size()),
      g_free);
  return hex ? std::string(hex.get()) : std::string();
}
