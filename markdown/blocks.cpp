// Lines to blocks: the block tests of the markdown dialect, tried in a fixed order.
#include <glib.h>

#include <algorithm>
#include <cctype>

#include "core/config.h"
#include "core/files.h"
#include "markdown/markdown.h"

namespace {

// substr() clamps to the string's length, so a string shorter than the prefix simply fails to
// match.
bool startsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::string joinLines(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\n';
    out += parts[i];
  }
  return out;
}

bool isFence(const std::string& t) {
  return startsWith(t, "```") || startsWith(t, "~~~");
}

// Only these four names open a container. A bare ":::" or another name gives nothing, so such a
// line falls through to the later tests and ends up as ordinary text.
std::optional<std::string> containerName(const std::string& t) {
  if (!startsWith(t, ":::")) return std::nullopt;
  std::string name = trim(t.substr(3));
  if (name == "bubble" || name == "center" || name == "dim" || name == "copy") return name;
  return std::nullopt;
}

// The absolute path of an image line, when the line is one.
std::optional<std::string> imagePath(const std::string& t) {
  if (!startsWith(t, "![") || !endsWith(t, ")")) return std::nullopt;
  size_t open = t.find("](");
  // The target must begin no later than the closing parenthesis. For "![a](/x.png)", 12 characters
  // long, "](" is at 3, so the target starts at 5 and takes 12 - 1 - 5 = 6 characters: "/x.png".
  if (open == std::string::npos || open + 2 > t.size() - 1) return std::nullopt;
  std::string target = trim(t.substr(open + 2, t.size() - 1 - (open + 2)));
  if (startsWith(target, "file://")) {
    if (char* p = g_filename_from_uri(target.c_str(), nullptr, nullptr)) {
      target = p;
      g_free(p);
    } else {
      target = target.substr(7);
    }
  }
  target = ksExpandTilde(target);
  // Only local absolute paths count, so an image line with a web address is not an image block.
  if (!startsWith(target, "/")) return std::nullopt;
  size_t dot = target.rfind('.');
  size_t slash = target.rfind('/');
  // A dot before the last slash belongs to a directory: "/a.b/c" has no extension.
  if (dot == std::string::npos || dot < slash) return std::nullopt;
  std::string ext = target.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const char* exts[] = {"png", "jpg", "jpeg", "gif", "webp", "heic", "tiff", "bmp"};
  for (const char* e : exts)
    if (ext == e) return target;
  return std::nullopt;
}

// Heading level (1–6) of a trimmed line, 0 when it is not a heading.
int headingLevel(const std::string& t) {
  size_t n = 0;
  while (n < t.size() && t[n] == '#') ++n;
  // "## x" gives 2 and a bare "##" is an empty heading, while "#x" and seven hashes give 0.
  if (n < 1 || n > 6) return 0;
  if (n < t.size() && t[n] != ' ') return 0;
  return static_cast<int>(n);
}

// Needs three or more of one mark, with spaces allowed between: "* * *" is a rule, "--" and "-*-"
// are not.
bool isRule(const std::string& t) {
  if (t.empty() || (t[0] != '*' && t[0] != '-' && t[0] != '_')) return false;
  int count = 0;
  for (char c : t) {
    if (c == t[0])
      ++count;
    else if (c != ' ')
      return false;
  }
  return count >= 3;
}

bool isSeparatorRow(const std::string& t) {
  if (t.find('-') == std::string::npos || t.find('|') == std::string::npos) return false;
  return std::all_of(t.begin(), t.end(),
                     [](char c) { return c == '-' || c == ':' || c == '|' || c == ' '; });
}

// A table needs a pipe in its first line and a separator row right below, so a paragraph that
// merely contains a pipe is left alone. The bounds test must precede the access to the next line.
bool tableStart(const std::vector<std::string>& lines, size_t i) {
  return trim(lines[i]).find('|') != std::string::npos && i + 1 < lines.size() &&
         isSeparatorRow(trim(lines[i + 1]));
}

struct ListStart {
  int level = 0;
  std::string marker;
  std::string text;
};

// The list item an untrimmed line starts, when it starts one.
std::optional<ListStart> listStart(const std::string& line) {
  size_t indent = 0;
  while (indent < line.size() && line[indent] == ' ') ++indent;
  size_t p = indent;
  if (p >= line.size()) return std::nullopt;
  ListStart out;
  // Two spaces make one level, rounded down and capped at 4: five spaces give level 2, twelve give
  // 4.
  out.level = static_cast<int>(std::min<size_t>(indent / 2, 4));
  char c = line[p];
  size_t after;
  if (c == '*' || c == '+' || c == '-') {
    out.marker = "•";
    after = p + 1;
  } else {
    // The scan stops at ten digits, enough to tell that a number is over the limit of nine. The
    // marker is always written with a dot, so "3) x" gets "3.".
    size_t d = p;
    while (d < line.size() && d - p < 10 && std::isdigit(static_cast<unsigned char>(line[d]))) ++d;
    size_t digits = d - p;
    if (digits < 1 || digits > 9 || d >= line.size() || (line[d] != '.' && line[d] != ')'))
      return std::nullopt;
    out.marker = line.substr(p, digits) + ".";
    after = d + 1;
  }
  // A marker must be followed by a space or the end of the line: "-x" is no item, while "-" alone
  // is an empty one.
  if (after < line.size() && line[after] != ' ') return std::nullopt;
  out.text = trim(line.substr(std::min(after, line.size())));
  return out;
}

}  // namespace

// Drops the CR of each CRLF pair and turns a tab into four spaces whatever its column, so later
// code measures indentation in spaces alone. The result has at least one line, and "a\n" gives "a"
// and "".
std::vector<std::string> mdLines(const std::string& text) {
  std::string s;
  s.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\t')
      s += "    ";
    else
      s += text[i];
  }
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(s.substr(start));
      break;
    }
    lines.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// Tells mdBlocks where a paragraph or list item must stop. It has to cover the same tests as
// mdBlocks: a block kind left out here would be swallowed by the paragraph above it. The list test
// takes the untrimmed line because its indentation sets the level.
bool blockStarts(const std::vector<std::string>& lines, size_t i) {
  std::string t = trim(lines[i]);
  return isFence(t) || containerName(t) || imagePath(t) || headingLevel(t) || isRule(t) ||
         startsWith(t, ">") || listStart(lines[i]) || tableStart(lines, i);
}

// Each pass skips a blank line or builds one block, and every branch must move i forward or the
// loop would not end. The order of tests decides ambiguous lines: "- - -" is a rule and not a list
// item because isRule comes first.
std::vector<TBlock> mdBlocks(const std::optional<std::string>& markdown) {
  std::vector<TBlock> out;
  std::vector<std::string> lines = mdLines(markdown.value_or(""));
  size_t i = 0;
  // Lines after `i` that continue a paragraph or list item, trimmed.
  auto continuation = [&](std::vector<std::string>& parts) {
    while (i < lines.size() && !trim(lines[i]).empty() && !blockStarts(lines, i))
      parts.push_back(trim(lines[i++]));
  };
  while (i < lines.size()) {
    const std::string& line = lines[i];
    std::string t = trim(line);
    if (t.empty()) {
      ++i;
      continue;
    }
    TBlock b;
    b.line = static_cast<int32_t>(i);
    if (isFence(t)) {
      std::string fence = t.substr(0, 3);
      size_t indent = line.find_first_not_of(' ');
      std::vector<std::string> content;
      // The block ends at a line starting with the same three characters, so "~~~" inside a
      // backtick fence is content. Without a closing fence it runs to the end of the text.
      for (++i; i < lines.size() && !startsWith(trim(lines[i]), fence); ++i) {
        const std::string& c = lines[i];
        // Removes at most the opening fence's own indentation: under a fence indented by two, a
        // line with four spaces keeps two and a line with one loses it.
        size_t strip = 0;
        while (strip < indent && strip < c.size() && c[strip] == ' ') ++strip;
        content.push_back(c.substr(strip));
      }
      if (i < lines.size()) ++i;  // the closing fence
      b.kind = kCodeBlock;
      b.src = joinLines(content);
    } else if (auto name = containerName(t)) {
      std::vector<std::string> content;
      // Only a line that is exactly ":::" closes the container; lacking one, it takes all
      // remaining lines.
      for (++i; i < lines.size() && trim(lines[i]) != ":::"; ++i) content.push_back(trim(lines[i]));
      if (i < lines.size()) ++i;
      b.kind = kContainer;
      b.marker = *name;
      b.src = joinLines(content);
    } else if (auto path = imagePath(t)) {
      b.kind = kImage;
      b.src = *path;
      ++i;
    } else if (int level = headingLevel(t)) {
      std::string rest = trim(t.substr(level));
      while (!rest.empty() && rest.back() == '#') {
        rest.pop_back();
        rest = trim(rest);
      }
      b.kind = kHeading;
      b.level = level;
      b.src = rest;
      ++i;
    } else if (isRule(t)) {
      b.kind = kRule;
      ++i;
    } else if (startsWith(t, ">")) {
      std::vector<std::string> parts;
      for (; i < lines.size(); ++i) {
        std::string q = trim(lines[i]);
        if (!startsWith(q, ">")) break;
        // One ">" is removed per line, so ">> a" leaves "> a" in the source.
        parts.push_back(trim(q.substr(1)));
      }
      b.kind = kQuote;
      b.src = joinLines(parts);
    } else if (tableStart(lines, i)) {
      std::vector<std::string> rows;
      // The header and separator rows are kept in the source with the others. The first line
      // always passes, since tableStart found a pipe in it.
      for (; i < lines.size(); ++i) {
        std::string r = trim(lines[i]);
        if (r.empty() || r.find('|') == std::string::npos) break;
        rows.push_back(r);
      }
      b.kind = kTable;
      b.src = joinLines(rows);
    } else if (auto item = listStart(line)) {
      std::vector<std::string> parts{item->text};
      ++i;
      continuation(parts);
      b.kind = kListItem;
      b.level = item->level;
      b.marker = item->marker;
      b.src = joinLines(parts);
    } else {
      std::vector<std::string> parts{t};
      ++i;
      continuation(parts);
      b.kind = kParagraph;
      b.src = joinLines(parts);
    }
    out.push_back(std::move(b));
  }
  return out;
}
