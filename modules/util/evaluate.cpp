// The utility evaluator: the rules tried in order on one query.
#include <ctime>

#include "core/config.h"
#include "core/random.h"
#include "core/text.h"
#include "modules/util/util.h"

namespace {

// The text after "W " when the query begins with W (ignoring ASCII case) followed by a space
// and at least one more character; the remainder is not trimmed.
std::optional<std::string> remainderOf(const std::string& query, const std::string& w) {
  if (query.size() <= w.size() + 1 || query[w.size()] != ' ') return std::nullopt;
  for (size_t i = 0; i < w.size(); ++i) {
    char c = query[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != w[i]) return std::nullopt;
  }
  return query.substr(w.size() + 1);
}

// A count typed after a word ("lorem 30"): exactly the word gives the default; else a space,
// then a decimal integer (leading blanks and a sign allowed, nothing after) within the range.
std::optional<int> countedWord(const std::string& lower, const std::string& word, int def, int lo,
                               int hi) {
  if (lower.compare(0, word.size(), word) != 0) return std::nullopt;
  if (lower.size() == word.size()) return def;
  if (lower[word.size()] != ' ') return std::nullopt;
  size_t i = word.size() + 1;
  while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
  bool neg = false;
  if (i < lower.size() && (lower[i] == '+' || lower[i] == '-')) neg = lower[i++] == '-';
  if (i == lower.size()) return std::nullopt;
  long long v = 0;
  for (; i < lower.size(); ++i) {
    char c = lower[i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > 1000000000LL) v = 1000000000LL;  // far beyond every range; avoids overflow
  }
  if (neg) v = -v;
  if (v < lo || v > hi) return std::nullopt;
  return static_cast<int>(v);
}

UtilAnswer answer(std::string text, const char* id, std::string sub) {
  UtilAnswer a;
  a.text = std::move(text);
  a.id = id;
  a.sub = std::move(sub);
  return a;
}

}  // namespace

std::string utilDateText(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  tzset();
  struct tm local {
  }, utc{};
  localtime_r(&t, &local);
  gmtime_r(&t, &utc);
  char a[128], b[64];
  strftime(a, sizeof a, "%a %e %b %Y, %H:%M:%S %Z", &local);
  strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(a) + "  ·  " + b;
}

UtilAnswer evaluateUtility(const std::string& query, const std::string& lower) {
  // 1. UUID
  if (lower == "uuid" || lower == "guid") return answer(ksUUID(), "uuid", "New UUID");

  // 2. lorem ipsum
  if (auto n = countedWord(lower, "lorem", 50, 1, 2000)) {
    return answer(utilLorem(*n), "lorem", "Lorem ipsum, " + std::to_string(*n) + " words");
  }

  // 3. password
  if (auto n = countedWord(lower, "password", 20, 4, 128)) {
    UtilAnswer a = answer(utilPassword(*n), "password",
                          "Random password, " + std::to_string(*n) + " characters");
    a.score = lower == "password" ? 1 : 5000;
    return a;
  }

  // 4. Base64 decoding
  for (const char* w : {"unbase64", "base64d", "base64 decode"}) {
    if (auto rest = remainderOf(query, w)) {
      auto bytes = utilBase64Decode(trim(*rest));
      if (!bytes || !ksValidUTF8(*bytes)) return {};
      return answer(*bytes, "unbase64", "Decoded from Base64");
    }
  }

  // 5. Base64 encoding
  if (auto rest = remainderOf(query, "base64")) {
    return answer(utilBase64Encode(*rest), "base64", "Base64");
  }

  // 6. URL encoding
  for (const char* w : {"url encode", "urlencode"}) {
    if (auto rest = remainderOf(query, w)) {
      return answer(utilURLEncode(*rest), "url-encode", "URL-encoded");
    }
  }

  // 7. URL decoding
  for (const char* w : {"url decode", "urldecode"}) {
    if (auto rest = remainderOf(query, w)) {
      auto text = utilURLDecode(*rest);
      if (!text) return {};
      return answer(*text, "url-decode", "URL-decoded");
    }
  }

  // 8. digests
  static const struct {
    const char* id;
    const char* sub;
  } kDigests[] = {{"sha256", "SHA-256"}, {"sha1", "SHA-1"}, {"md5", "MD5"}};
  for (auto& d : kDigests) {
    if (auto rest = remainderOf(query, d.id)) return answer(utilDigest(d.id, *rest), d.id, d.sub);
  }

  // 9. Unix time now
  if (lower == "epoch" || lower == "unix time" || lower == "timestamp") {
    return answer(std::to_string(static_cast<long long>(time(nullptr))), "epoch", "Unix time now");
  }

  // 10. Unix time as a date (9 or 10 digits: seconds; 12 or 13: milliseconds)
  {
    std::string digits = lower.rfind("epoch ", 0) == 0 ? lower.substr(6) : lower;
    size_t n = digits.size();
    if ((n == 9 || n == 10 || n == 12 || n == 13) &&
        digits.find_first_not_of("0123456789") == std::string::npos) {
      long long v = std::stoll(digits);
      if (n > 10) v /= 1000;
      return answer(utilDateText(v), "epoch",
                    n > 10 ? "Unix time in milliseconds, as a date" : "Unix time, as a date");
    }
  }

  // 11. colour
  {
    std::optional<std::string> text = remainderOf(query, "color");
    if (!text) text = remainderOf(query, "colour");
    if (!text && !query.empty() && query[0] == '#') text = query;
    int r, g, b;
    if (text && utilParseColour(trim(*text), r, g, b)) {
      UtilAnswer a = answer(utilColourText(r, g, b), "color", "Colour");
      a.icon = utilSwatch(r, g, b);
      return a;
    }
  }

  // 12. word count
  for (const char* w : {"wc", "count"}) {
    if (auto rest = remainderOf(query, w)) return answer(utilWordCount(*rest), "wc", "Word count");
  }

  return {};
}
