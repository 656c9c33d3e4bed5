// Inline runs: code spans, emphasis, links, bare web addresses and escapes.
#include <cctype>
#include <cstring>

#include "core/config.h"
#include "markdown/markdown.h"

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}
bool isAsciiAlnum(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0;
}
bool isNonAscii(char c) {
  return static_cast<unsigned char>(c) >= 0x80;
}
bool isAsciiPunct(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u < 0x80 && std::ispunct(u);
}

// Length in UTF-16 code units, the unit the dialect's length limits count in.
size_t u16Length(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    // Continuation bytes (10xxxxxx) add nothing, and the lead byte of a four-byte sequence adds
    // two for its surrogate pair. A letter, a euro sign and an emoji together give 1 + 1 + 2 = 4.
    if ((u & 0xC0) != 0x80) n += u >= 0xF0 ? 2 : 1;
  }
  return n;
}

size_t runLength(std::string_view s, size_t i) {
  size_t n = i;
  while (n < s.size() && s[n] == s[i]) ++n;
  return n - i;
}

// Colour, size and weight are fixed for one call. Only flags and link target change as `parse`
// recurses, so nested runs add to the style around them.
struct Scanner {
  StyledText& out;
  Colour colour;
  double size;
  int weight;

  // Takes the characters out of `text` and leaves it empty, so the caller can go on filling the
  // same buffer. An empty buffer adds no run.
  void emit(std::string& text, uint8_t flags, const std::string& link) {
    if (text.empty()) return;
    TRun r;
    r.text = std::move(text);
    r.flags = flags;
    r.ksLink = link;
    r.colour = colour;
    r.size = size;
    r.weight = weight;
    out.runs.push_back(std::move(r));
    text.clear();
  }

  // Position after the closing backtick run of a code span opened by n backticks whose
  // content starts at `from`, or npos.
  static size_t codeClose(std::string_view s, size_t from, size_t n) {
    std::string ticks(n, '`');
    size_t at = from;
    while (true) {
      size_t k = s.find(ticks, at);
      if (k == std::string_view::npos) return k;
      // One more backtick follows the match, so it is passed over together with that backtick.
      // With n = 1 in "a``b`" the match at 1 is skipped, the search resumes at 3 and the span
      // closes at 4.
      if (k + n < s.size() && s[k + n] == '`') {
        at = k + n + 1;
        if (s.size() < at || s.size() - at < n) return std::string_view::npos;
        continue;
      }
      return k;
    }
  }

  // Unstyled characters gather in `plainText`, which has to be emitted before any styled run is
  // added, or the runs would come out in the wrong order.
  void parse(std::string_view s, uint8_t flags, const std::string& link) {
    std::string plainText;
    size_t i = 0;
    while (i < s.size()) {
      char c = s[i];
      // Tested before every other construct, so an escaped marker is added as text and opens
      // nothing. A backslash before anything but ASCII punctuation stays visible.
      if (c == '\\') {
        if (i + 1 < s.size() && isAsciiPunct(s[i + 1])) {
          plainText += s[i + 1];
          i += 2;
        } else {
          plainText += c;
          ++i;
        }
        continue;
      }
      if (c == '`') {
        size_t n = runLength(s, i);
        size_t close = codeClose(s, i + n, n);
        // Without a closing run the whole opening run becomes text, so its later backticks are not
        // tried as shorter openers.
        if (close == std::string_view::npos) {
          plainText.append(n, '`');
          i += n;
          continue;
        }
        std::string content(s.substr(i + n, close - (i + n)));
        // One space goes from each side, which lets a span begin or end with a backtick. Contents
        // of one or two characters stay whole, so a span of a single space survives.
        if (content.size() > 2 && content.front() == ' ' && content.back() == ' ')
          content = content.substr(1, content.size() - 2);
        emit(plainText, flags, link);
        emit(content, flags | kCode, link);
        i = close + n;
        continue;
      }
      if (c == '*' || c == '_' || c == '~') {
        size_t L = runLength(s, i);
        // `v` is how many markers each side gives up. A lone "~" fails `L >= v` and stays text,
        // and runs longer than three asterisks or underscores use three.
        size_t v = c == '~' ? 2 : std::min<size_t>(L, 3);
        size_t end = i + L;
        bool opens = L >= v && end < s.size() && !isSpace(s[end]);
        // A single asterisk or any underscore run does not open right after a word character,
        // which keeps "2*3*4" and "snake_case_name" literal. Double asterisks may open inside a
        // word.
        if (opens && ((c == '*' && v == 1) || c == '_') && i > 0 &&
            (isAsciiAlnum(s[i - 1]) || isNonAscii(s[i - 1])))
          opens = false;
        size_t closeStart = std::string_view::npos, closeEnd = 0;
        if (opens) {
          size_t j = end;
          while (j < s.size()) {
            if (s[j] != c) {
              ++j;
              continue;
            }
            size_t n = runLength(s, j);
            // A single marker closes only at a run of exactly one, so in "*a **b** c*" the inner
            // pairs are passed over and left for the recursive call.
            bool ok = n >= v && !isSpace(s[j - 1]) && (v > 1 || n == 1);
            if (ok && c == '_' && j + n < s.size() &&
                (isNonAscii(s[j + n]) || isAsciiAlnum(s[j + n])))
              ok = false;
            if (ok) {
              closeStart = j;
              closeEnd = j + n;
              break;
            }
            j += n;
          }
        }
        if (closeStart == std::string_view::npos) {
          plainText.append(L, c);
          i = end;
          continue;
        }
        uint8_t add = c == '~' ? kStrike : L == 1 ? kItalic : L == 2 ? kBold : (kBold | kItalic);
        emit(plainText, flags, link);
        // Surplus closing markers stay inside as text: "**a***" has v = 2 and closeEnd = 6, so the
        // inner text is bytes 2 to 3, "a*".
        size_t innerStart = i + v, innerEnd = closeEnd - v;
        if (innerEnd > innerStart)
          parse(s.substr(innerStart, innerEnd - innerStart), flags | add, link);
        i = closeEnd;
        continue;
      }
      // Inside a link (the flag set, whatever its target) links and addresses are plain text.
      const bool inLink = flags & kLink;
      if (c == '[' && !inLink) {
        size_t mid = s.find("](", i + 1);
        size_t close = mid == std::string_view::npos ? mid : s.find(')', mid + 2);
        if (close != std::string_view::npos) {
          std::string_view label = s.substr(i + 1, mid - i - 1);
          // A label holding another "[" is refused, so in "[a [b](c)" the first bracket becomes
          // text and the scan reaches "[b](c)" by itself.
          if (!label.empty() && label.find('\n') == std::string_view::npos &&
              label.find('[') == std::string_view::npos) {
            std::string target = trim(std::string(s.substr(mid + 2, close - mid - 2)));
            size_t sp = target.find(' ');
            // Whatever follows the first space, such as a quoted title, is dropped from the
            // target.
            if (sp != std::string::npos) target.resize(sp);
            emit(plainText, flags, link);
            parse(label, flags | kLink, target);
            i = close + 1;
            continue;
          }
        }
        plainText += c;
        ++i;
        continue;
      }
      if (c == 'h' && !inLink) {
        std::string_view rest = s.substr(i);
        bool scheme = rest.substr(0, 7) == "http://" || rest.substr(0, 8) == "https://";
        bool boundary = i == 0 || (!isNonAscii(s[i - 1]) && !isAsciiAlnum(s[i - 1]));
        if (scheme && u16Length(rest) > 8 && boundary) {
          size_t n = 0;
          while (n < rest.size() && rest[n] && !std::strchr(" \t\n<>\"`", rest[n])) ++n;
          // Trailing punctuation goes while the address keeps more than 9 characters.
          size_t len = u16Length(rest.substr(0, n));
          while (len - 1 > 9 && rest[n - 1] && std::strchr(".,;:!?)]*_'", rest[n - 1])) {
            --n;
            --len;
          }
          std::string url(rest.substr(0, n));
          emit(plainText, flags, link);
          // `emit` empties the text it is given, so the target needs a string of its own.
          std::string text = url;
          emit(text, flags | kLink, url);
          i += n;
          continue;
        }
      }
      plainText += c;
      ++i;
    }
    emit(plainText, flags, link);
  }
};

}  // namespace

void parseInline(StyledText& out, std::string_view text, Colour colour, uint8_t flags,
                 const std::string& link, double fontSize, int weight) {
  Scanner sc{out, colour, fontSize, weight};
  sc.parse(text, flags, link);
}
