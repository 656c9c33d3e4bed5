// Searching the mapped index: byte-string scoring into a fixed array of matches, then at most
// 40 rows.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/config.h"
#include "core/match.h"
#include "core/ui.h"
#include "modules/emoji/emoji.h"
#include "platform/platform.h"

namespace {

constexpr int kMaxRows = 40;
constexpr size_t kMaxPadded = 511;
constexpr size_t kMaxQuery = 255;
constexpr int kMaxTokens = 128;

// The fields of one emoji line; false when it has fewer than four.
struct Line {
  std::string_view emoji, name, keywords, flags;
};

// The line starting at p and ending before the next line feed, or at `end`.
bool splitLine(const char* p, const char* end, Line& out) {
  const char* le = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
  if (!le) le = end;
  const char* f[3];
  const char* at = p;
  for (int i = 0; i < 3; ++i) {
    f[i] = static_cast<const char*>(std::memchr(at, '\t', static_cast<size_t>(le - at)));
    if (!f[i]) return false;
    at = f[i] + 1;
  }
  out.emoji = {p, static_cast<size_t>(f[0] - p)};
  out.name = {f[0] + 1, static_cast<size_t>(f[1] - f[0] - 1)};
  out.keywords = {f[1] + 1, static_cast<size_t>(f[2] - f[1] - 1)};
  out.flags = {f[2] + 1, static_cast<size_t>(le - f[2] - 1)};
  return true;
}

bool contains(const char* hay, size_t hayLen, const char* needle, size_t len) {
  return len <= hayLen && memmem(hay, hayLen, needle, len) != nullptr;
}

}  // namespace

int emojiScan(const char* data, size_t size, const std::string& lower, EmojiMatch* out, int cap) {
  if (!data || size == 0) return 0;
  const char* end = data + size;
  const char* p = static_cast<const char*>(std::memchr(data, '\n', size));
  if (!p) return 0;
  ++p;

  const bool empty = lower.empty();
  // " L " for whole keywords, and " " + L (cut to 255 bytes) whose space-led tokens must each
  // begin a word of the line.
  char spaced[kMaxPadded + 3];
  size_t spacedLen = 0;
  if (lower.size() <= kMaxPadded) {
    spaced[0] = ' ';
    std::memcpy(spaced + 1, lower.data(), lower.size());
    spaced[lower.size() + 1] = ' ';
    spacedLen = lower.size() + 2;
  }
  char lead[kMaxQuery + 1];
  size_t leadLen = std::min(lower.size(), kMaxQuery) + 1;
  lead[0] = ' ';
  std::memcpy(lead + 1, lower.data(), leadLen - 1);
  struct Tok {
    const char* p;
    size_t len;
  } toks[kMaxTokens];
  int ntok = 0;
  for (size_t i = 1; i < leadLen && ntok < kMaxTokens;) {
    if (lead[i] == ' ') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < leadLen && lead[j] != ' ') ++j;
    toks[ntok++] = {lead + i - 1, j - i + 1};  // the token with the space before it
    i = j;
  }

  char padded[kMaxPadded + 1];
  int n = 0;
  // Scores one line [start, le) and collects it when it matches.
  auto consider = [&](const char* start, const char* le) {
    Line ln;
    if (!splitLine(start, le, ln)) return;
    int32_t score = 0;
    if (empty) {
      score = 1;
    } else {
      // " N K " cut to 511 bytes; the keyword part starts at the space after the name.
      size_t len = 0;
      auto put = [&](const char* s, size_t k) {
        k = std::min(k, kMaxPadded - len);
        std::memcpy(padded + len, s, k);
        len += k;
      };
      put(" ", 1);
      put(ln.name.data(), ln.name.size());
      size_t kwAt = len;
      put(" ", 1);
      put(ln.keywords.data(), ln.keywords.size());
      put(" ", 1);
      if (ln.name == lower) {
        score = 5;
      } else if (spacedLen && kwAt < len &&
                 contains(padded + kwAt, len - kwAt, spaced, spacedLen)) {
        score = 4;
      } else if (ln.name.substr(0, lower.size()) == lower) {
        score = 3;
      } else {
        // A query of spaces alone has no tokens, and so none that fails to begin a word.
        bool all = true;
        for (int t = 0; t < ntok && all; ++t) all = contains(padded, len, toks[t].p, toks[t].len);
        if (all) {
          score = 2;
        } else if (lower.size() >= 3 && contains(padded, len, lower.data(), lower.size())) {
          score = 1;
        }
      }
    }
    if (score > 0) out[n++] = {start, score, static_cast<int32_t>(start - data)};
  };

  const char* body = p;
  if (empty || ntok == 0) {
    while (p < end && n < cap) {
      const char* le = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!le) le = end;
      consider(p, le);
      p = le + 1;
    }
  } else {
    // Every score needs the longest token somewhere in the line (a whole-name, keyword or
    // prefix match contains the whole query; a substring match does too). One pass of memmem
    // over the mapped bytes finds the few lines worth scoring.
    int best = 0;
    for (int t = 1; t < ntok; ++t) {
      if (toks[t].len > toks[best].len) best = t;
    }
    const char* tok = toks[best].p + 1;
    size_t tokLen = toks[best].len - 1;
    while (p < end && n < cap) {
      const char* hit =
          static_cast<const char*>(memmem(p, static_cast<size_t>(end - p), tok, tokLen));
      if (!hit) break;
      const char* start =
          static_cast<const char*>(memrchr(body, '\n', static_cast<size_t>(hit - body)));
      start = start ? start + 1 : body;
      if (start < p) start = p;
      const char* le =
          static_cast<const char*>(std::memchr(hit, '\n', static_cast<size_t>(end - hit)));
      if (!le) le = end;
      consider(start, le);
      p = le + 1;
    }
  }
  std::sort(out, out + n, [](const EmojiMatch& a, const EmojiMatch& b) {
    return a.score != b.score ? a.score > b.score : a.pos < b.pos;
  });
  return n;
}

std::string emojiWithSkin(const std::string& emoji, bool acceptsSkin) {
  std::string setting = ksSetting("emoji.skin", std::string("0")).value_or("0");
  long k = std::strtol(setting.c_str(), nullptr, 10);
  if (!acceptsSkin || k < 1 || k > 5) return emoji;
  std::string out;
  for (size_t i = 0; i < emoji.size();) {
    if (emoji.compare(i, 3, "\xEF\xB8\x8F") == 0) {
      i += 3;
    } else {
      out += emoji[i++];
    }
  }
  out += "\xF0\x9F\x8F";
  out += static_cast<char>(0xBA + k);  // U+1F3FA + k: U+1F3FB (light) … U+1F3FF (dark)
  return out;
}

std::string emojiTitle(const std::string& name) {
  return ksCapitalizeWords(name);
}

namespace {

CmdP emojiRow(const Line& ln) {
  std::string e(ln.emoji);
  std::string shown = emojiWithSkin(e, ln.flags == "m");
  CmdP c = mkCmd("emoji." + e, emojiTitle(std::string(ln.name)), std::nullopt, shown,
                 [e, shown](bool alternate) {
                   ksPasteboard()->setString(shown);
                   noteRecentEmoji(e);
                   if (alternate) {
                     uiHide();
                   } else {
                     uiHideAndPaste();
                   }
                 });
  c->icon = emojiIcon(shown);
  c->type = "Emoji";
  c->verb = "Paste Emoji";
  c->altVerb = "Copy Emoji";
  return c;
}

EmojiMatch gMatches[kEmojiMaxMatches];

}  // namespace

std::vector<CmdP> searchEmoji(const std::string& text) {
  std::vector<CmdP> rows;
  if (!loadIndex()) {
    rows.push_back(mkCmd(std::nullopt, "Couldn't build the emoji list", emojiIndexPath(),
                         std::string("!"), [](bool) {}));
    return rows;
  }
  int n = emojiScan(emojiIndexData(), emojiIndexSize(), ksLower(text), gMatches, kEmojiMaxMatches);
  Line ln;
  const char* end = emojiIndexData() + emojiIndexSize();
  if (!text.empty()) {
    for (int i = 0; i < n && static_cast<int>(rows.size()) < kMaxRows; ++i) {
      if (splitLine(gMatches[i].line, end, ln)) rows.push_back(emojiRow(ln));
    }
    return rows;
  }
  // Nothing typed: recently used emoji first, then the index in file order.
  std::vector<std::string> shown;
  for (const std::string& r : emojiRecent()) {
    if (static_cast<int>(rows.size()) >= kMaxRows) break;
    if (std::find(shown.begin(), shown.end(), r) != shown.end()) continue;
    for (int i = 0; i < n; ++i) {
      if (splitLine(gMatches[i].line, end, ln) && ln.emoji == r) {
        rows.push_back(emojiRow(ln));
        shown.push_back(r);
        break;
      }
    }
  }
  for (int i = 0; i < n && static_cast<int>(rows.size()) < kMaxRows; ++i) {
    if (!splitLine(gMatches[i].line, end, ln)) continue;
    if (std::find(shown.begin(), shown.end(), ln.emoji) != shown.end()) continue;
    rows.push_back(emojiRow(ln));
  }
  return rows;
}
