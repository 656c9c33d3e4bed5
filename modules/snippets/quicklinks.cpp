// The quicklinks file: parser, cache, URL templating and the module's rows.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "core/config.h"
#include "core/files.h"
#include "core/match.h"
#include "core/text.h"
#include "core/ui.h"
#include "modules/snippets/snippets.h"

// Each line starts with '#', so the parser skips them all and a file holding just this text gives
// no links and no problems.
const char* const kQuicklinksTemplate =
    "# Quicklinks for kestrun, one per line:  Name | keywords = target  (add \" @ App\" to open "
    "it in that app)\n"
    "# The target is a URL or a file or folder (~/Projects). {query} is replaced by the words "
    "typed after the name,\n"
    "# {query|default} when none are typed. Type the name in kestrun, \u21A9 opens it.\n"
    "# For example (remove the \"# \" to use them):\n"
    "# GitHub Search | gh = https://github.com/search?q={query}\n"
    "# Projects = ~/Projects\n";

std::string quicklinksPath() {
  return cfgDir() + "/quicklinks";
}

namespace {

// These checks cover ASCII only and do not depend on the locale, unlike the ones in <cctype>.
bool isAlpha(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHex(char c) {
  return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// "^[A-Za-z][A-Za-z0-9+.-]*:"
bool hasScheme(std::string_view t) {
  if (t.empty() || !isAlpha(t[0])) return false;
  for (size_t i = 1; i < t.size(); ++i) {
    char c = t[i];
    if (c == ':') return true;
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '.' && c != '-') return false;
  }
  return false;
}

// The unreserved set, built once.
struct ByteSet {
  // One flag per byte value. The casts to unsigned char matter where char is signed: a UTF-8 byte
  // such as 0xC3 would otherwise be a negative index.
  bool in[256] = {false};
  explicit ByteSet(const char* chars) {
    for (const char* p = chars; *p; ++p) in[static_cast<unsigned char>(*p)] = true;
    // In ASCII a lower-case letter lies 32 above its capital, so one loop covers both.
    for (int c = 'A'; c <= 'Z'; ++c) in[c] = in[c + 32] = true;
    for (int c = '0'; c <= '9'; ++c) in[c] = true;
  }
  bool has(char c) const { return in[static_cast<unsigned char>(c)]; }
};

const ByteSet& unreserved() {
  static const ByteSet s("-._~");
  return s;
}

// What a URL fragment may hold, plus '#' and '%': the fallback keeps existing escapes.
const ByteSet& fragmentPlus() {
  static const ByteSet s("-._~!$&'()*+,;=:@/?#%");
  return s;
}

// A path inside a file URL.
const ByteSet& pathAllowed() {
  static const ByteSet s("-._~!$&'()*+,;=:@/");
  return s;
}

// Works byte by byte, so a character of several bytes becomes several escapes: "é" is C3 A9 in
// UTF-8 and gives "%C3%A9".
std::string encodeExcept(std::string_view s, const ByteSet& keep) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    if (keep.has(c)) {
      out += c;
    } else {
      unsigned char b = static_cast<unsigned char>(c);
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

// An absolute URL in the strict RFC 3986 form: a scheme, only characters URLs may hold,
// well-formed escapes, at most one '#', and brackets only around a host.
bool urlParses(std::string_view u) {
  if (!hasScheme(u)) return false;
  static const ByteSet ok("-._~!$&'()*+,;=:@/?#%");
  size_t authEnd = 0;
  size_t colon = u.find(':');
  // The host part runs from behind "//" to the next '/', '?' or '#', or to the end. Without "//"
  // authEnd stays 0, and a bracket anywhere makes the URL fail, as the set below does not hold
  // brackets.
  if (u.substr(colon + 1, 2) == "//") {
    authEnd = u.find_first_of("/?#", colon + 3);
    if (authEnd == std::string_view::npos) authEnd = u.size();
  }
  bool fragment = false;
  for (size_t i = 0; i < u.size(); ++i) {
    char c = u[i];
    if ((c == '[' || c == ']') && i < authEnd) continue;
    if (!ok.has(c)) return false;
    if (c == '%') {
      // Two hex digits have to follow a '%', so a URL ending in "%4" fails here before anything
      // past its end is read.
      if (i + 2 >= u.size() || !isHex(u[i + 1]) || !isHex(u[i + 2])) return false;
    }
    if (c == '#') {
      if (fragment) return false;
      fragment = true;
    }
  }
  return true;
}

std::string fileURL(const std::string& path) {
  std::string p = path;
  struct stat st;
  // An existing folder gets a closing slash in its URL; a path that does not exist is taken as it
  // stands.
  if ((p.empty() || p.back() != '/') && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    p += '/';
  }
  // The set lacks '?', '#' and '%', which would change meaning in a URL: a file "a#1" becomes
  // "a%231" and not a fragment.
  return "file://" + encodeExcept(p, pathAllowed());
}

// Fills every "{query}" and "{query|default}" of the target.
std::string fillTarget(const std::string& target, const std::string& words, bool encode) {
  // The scan moves along target only, so a "{query}" among the typed words is copied and not
  // filled again. In "x={query|cats}" at is 2, after 8 and close 13; the default is the 4
  // characters from 9, and the scan resumes at 14.
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t at = target.find("{query", pos);
    if (at == std::string::npos) break;
    size_t after = at + 6;
    size_t end = std::string::npos;
    std::string_view def;
    bool hasDef = false;
    if (after < target.size() && target[after] == '}') {
      end = after;
    } else if (after < target.size() && target[after] == '|') {
      size_t close = target.find('}', after + 1);
      if (close != std::string::npos) {
        end = close;
        hasDef = true;
        def = std::string_view(target).substr(after + 1, close - after - 1);
      }
    }
    // Neither '}' nor a closed default follows, as in "{queryset}". The text through "{query" is
    // kept literally and the scan goes on behind it.
    if (end == std::string::npos) {
      out.append(target, pos, after - pos);
      pos = after;
      continue;
    }
    out.append(target, pos, at - pos);
    std::string_view value = !words.empty() ? std::string_view(words) : hasDef ? def : "";
    // Typed words and defaults are both encoded for a URL. Paths are filled raw because fileURL
    // encodes them later; doing it twice would turn a space into "%2520".
    if (encode) {
      out += snipPercentEncode(value);
    } else {
      out.append(value);
    }
    pos = end + 1;
  }
  out.append(target, pos, std::string::npos);
  return out;
}

std::string stripTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

// Keeps only letters, digits and "-._~", so typed words cannot add URL syntax: "a&b" becomes
// "a%26b".
std::string snipPercentEncode(std::string_view s) {
  return encodeExcept(s, unreserved());
}

// Bad lines are reported and skipped while the rest still loads; problems may be null when the
// caller does not want the messages. Line numbers count blank and comment lines too, so they agree
// with an editor.
std::vector<Link> parseQuicklinks(const std::string& input, std::vector<std::string>* problems) {
  std::vector<Link> out;
  auto problem = [&](int32_t line, const std::string& text) {
    if (problems) problems->push_back("line " + std::to_string(line) + ": " + text);
  };
  std::string text = snipNormalizeLines(input);
  std::set<std::string> used;
  int32_t lineNo = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    ++lineNo;
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = ksTrimUnicode(std::string_view(text).substr(pos, end - pos));
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (line.empty() || line[0] == '#') continue;
    // The added spaces let " = " match at either end of the line. "Docs =" is then reported as
    // lacking a target and "= /tmp" as lacking a name, rather than both as having no separator.
    std::string padded = " " + line + " ";
    // The first " = " splits the line, so a target may hold another one, while a name cannot.
    size_t eq = padded.find(" = ");
    if (eq == std::string::npos) {
      problem(lineNo, "needs \"Name = URL or path\", skipped");
      continue;
    }
    Link l;
    l.line = lineNo;
    snipSplitName(std::string_view(padded).substr(0, eq), l.name, l.keys);
    std::string targetPart = ksTrimUnicode(std::string_view(padded).substr(eq + 3));
    // The last " @ " counts, so earlier ones stay in the target. An '@' without spaces around it,
    // as in a mail address, is left alone.
    size_t at = targetPart.rfind(" @ ");
    if (at != std::string::npos) {
      l.app = ksTrimUnicode(std::string_view(targetPart).substr(at + 3));
      l.target = ksTrimUnicode(std::string_view(targetPart).substr(0, at));
    } else if (targetPart.size() >= 2 && targetPart.compare(targetPart.size() - 2, 2, " @") == 0) {
      problem(lineNo, "\"" + l.name + "\": no app after \"@\", skipped");
      continue;
    } else {
      l.target = targetPart;
    }
    l.isURL = hasScheme(l.target);
    std::string low = ksLower(l.name);
    if (l.name.empty()) {
      problem(lineNo, "a quicklink needs a name before \" = \", skipped");
    } else if (l.target.empty()) {
      // This has to come before the next test, which reads the first character of the target.
      problem(lineNo, "\"" + l.name + "\" has no URL or path, skipped");
    } else if (!l.isURL && l.target[0] != '/' && l.target[0] != '~') {
      problem(lineNo, "\"" + l.name + "\": \"" + l.target +
                          "\" is not a URL (https://\u2026) or a path (~/\u2026 or /\u2026), "
                          "skipped");
    } else if (used.count(low)) {
      // Names are compared in lower case and the first one wins. Only accepted lines enter the
      // set, so a line skipped for another fault does not block its name.
      problem(lineNo, "\"" + l.name + "\" is already used above, skipped");
    } else {
      used.insert(low);
      // The lower-case forms and masks are worked out once here, since quicklinksQuery hands them
      // to the scoring for each link on each query.
      l.lname = std::move(low);
      l.lkeys = ksLower(l.keys);
      l.nmask = snipMask(l.lname);
      l.kmask = snipMask(l.lkeys);
      out.push_back(std::move(l));
    }
  }
  return out;
}

std::vector<Link> parseQuicklinksFile(const std::string& path, std::vector<std::string>* problems) {
  auto bytes = ksReadFile(path, kReadLimitText);
  // A file that cannot be read gives no links and no message; only text that is not UTF-8 is
  // reported.
  if (!bytes) return {};
  if (!ksValidUTF8(*bytes)) {
    if (problems) problems->push_back("the file is not UTF-8 text, nothing loaded");
    return {};
  }
  return parseQuicklinks(*bytes, problems);
}

const LinkFile& loadQuicklinks() {
  static LinkFile cache;
  return cache.load(quicklinksPath(), "quicklinks", parseQuicklinksFile);
}

LinkP findQuicklink(const std::string& name) {
  return loadQuicklinks().find(name);
}

// Looks for the plain form only. "{query|cats}" can open without typed words because its default
// steps in, so it does not lead to the search form.
bool needsQuery(const Link& link) {
  return link.target.find("{query}") != std::string::npos;
}

std::optional<LinkURL> quicklinkURL(const Link& link, const std::string& words) {
  std::string filled = fillTarget(link.target, words, link.isURL);
  if (link.isURL) {
    if (urlParses(filled)) return LinkURL{filled, ""};
    // A second try for targets written with characters URLs may not hold: "a b" becomes "a%20b",
    // while an existing "%20" stays as it is. A stray '%' also stays, so it fails the second check
    // and the link gives no URL.
    std::string again = encodeExcept(filled, fragmentPlus());
    if (urlParses(again)) return LinkURL{again, ""};
    return std::nullopt;
  }
  std::string path = ksExpandTilde(filled);
  // Filling and tilde expansion have to end in an absolute path; anything else cannot become a
  // file URL.
  if (path.empty() || path[0] != '/') return std::nullopt;
  return LinkURL{fileURL(path), path};
}

namespace {

// The subtitle of a link's row for the typed words.
std::string linkSub(const Link& l, const std::string& words) {
  std::string sub;
  // Without words a plain {query} would be filled with nothing, so the row shows the target with
  // its placeholder instead.
  if (words.empty() && needsQuery(l)) {
    sub = l.target;
  } else if (auto u = quicklinkURL(l, words)) {
    sub = l.isURL ? u->url : snipAbbreviateHome(stripTrailingSlash(u->path));
  }
  if (l.app) {
    std::string app = *l.app;
    while (app.size() > 1 && app.back() == '/') app.pop_back();
    // An application given as a path is shown by its file name: "/apps/Editor.desktop" becomes
    // "Editor.desktop" and then "Editor".
    if (auto slash = app.rfind('/'); slash != std::string::npos) app = app.substr(slash + 1);
    if (auto dot = app.rfind('.'); dot != std::string::npos && dot > 0) app = app.substr(0, dot);
    sub += " in " + app;
  }
  return sub;
}

// The first of the link's name and keywords that the query starts with, followed by a space
// and more text.
const char* queryWord(const std::string& lowName, const std::string& lowKeys,
                      const std::string& lower, size_t& len) {
  auto fits = [&](const char* w, size_t n) {
    // The size test asks for at least one character behind the space: with the word "gh", "gh x"
    // has 4 > 3 and fits, while "gh " has only 3.
    return n > 0 && lower.size() > n + 1 && lower.compare(0, n, w, n) == 0 && lower[n] == ' ';
  };
  if (fits(lowName.data(), lowName.size())) {
    len = lowName.size();
    return lowName.data();
  }
  const char* p = lowKeys.data();
  const char* end = p + lowKeys.size();
  while (p < end) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n')) ++p;
    const char* s = p;
    while (p < end && !(*p == ' ' || *p == '\t' || *p == '\n')) ++p;
    if (p > s && fits(s, static_cast<size_t>(p - s))) {
      len = static_cast<size_t>(p - s);
      // The pointer leads into lowKeys, where the next keyword may follow without a terminator, so
      // callers have to use len and keep the string alive.
      return s;
    }
  }
  return nullptr;
}

// The typed text after the first `chars` characters (as the word had them), trimmed.
std::string wordsAfter(const std::string& query, const std::string& word) {
  size_t cps = 0;
  // Counts characters by leaving out UTF-8 continuation bytes (10xxxxxx). The word is lower case
  // and the query is as typed, and the two may differ in bytes: for "gh" and "GH Cats" two
  // characters are skipped and "Cats" keeps its capital.
  for (unsigned char c : word) cps += (c & 0xC0) != 0x80;
  size_t i = 0;
  while (i < query.size() && cps > 0) {
    ++i;
    while (i < query.size() && (static_cast<unsigned char>(query[i]) & 0xC0) == 0x80) ++i;
    --cps;
  }
  return ksTrimUnicode(std::string_view(query).substr(i));
}

}  // namespace

ViewP searchForm(const LinkP& link) {
  auto v = std::make_shared<View>();
  v->title = link->name;
  v->placeholder = "Search for\u2026";
  v->hint = link->target;
  // The form holds the link itself, not a weak reference, so it keeps working when the file is
  // read again while it is open.
  v->rows = [link](const std::string& typed) {
    std::string sub = link->target;
    if (!typed.empty()) {
      if (auto u = quicklinkURL(*link, typed)) sub = u->url;
    }
    std::string title =
        typed.empty() ? "Type what to open \u201C" + link->name + "\u201D with" : typed;
    auto row = mkCmd(std::nullopt, title, sub, "\u2197", [link, typed](bool) {
      // The row is also there before anything is typed, as a prompt; running it then does nothing.
      if (!typed.empty()) openQuicklink(*link, typed);
    });
    row->verb = "Open Quicklink";
    row->type = "Quicklink";
    return std::vector<CmdP>{row};
  };
  return v;
}

namespace {

// A link's row. It refers to its link weakly (a link keeps its plain row), and finds the link
// again by name when the file was read anew since.
CmdP linkRow(const LinkP& lp, const std::string& words) {
  std::weak_ptr<const Link> weak = lp;
  auto row = mkCmd("quicklinks." + lp->name, lp->name, linkSub(*lp, words), "\u2197",
                   [weak, name = lp->name, words](bool) {
                     LinkP l = weak.lock();
                     if (!l) l = findQuicklink(name);
                     if (!l) return;
                     // Tested when the row is run, because the link found again by name may have
                     // another target than the one the row was built from.
                     if (words.empty() && needsQuery(*l)) {
                       uiPush(searchForm(l));
                     } else {
                       openQuicklink(*l, words);
                     }
                   });
  row->type = "Quicklink";
  row->verb = "Open Quicklink";
  return row;
}

}  // namespace

void quicklinksQuery(const std::string& query, const std::string& lower, std::vector<CmdP>& out) {
  if (lower.empty()) return;
  snipCommandRows("quicklinks.", lower, out);
  const LinkFile& file = loadQuicklinks();
  const uint64_t qmask = snipMask(lower);
  for (const LinkP& lp : file.list) {
    const Link& l = *lp;
    int32_t score = 0;
    std::string words;
    bool won = false;
    // The open form "{query" also takes in placeholders with a default, which can use typed words
    // just as well.
    if (l.target.find("{query") != std::string::npos) {
      size_t len = 0;
      if (const char* w = queryWord(l.lname, l.lkeys, lower, len)) {
        std::string word(w, len);
        score =
            std::max(snipScore(l.lname, l.nmask, l.lkeys, l.kmask, word, snipMask(word)), 200) + 1;
        words = wordsAfter(query, word);
        won = true;
      }
    }
    if (!won) {
      score = snipScore(l.lname, l.nmask, l.lkeys, l.kmask, lower, qmask);
      if (score <= 0) continue;
    }
    // Typing one letter can match every link: the row without typed words is built once per
    // file read and only its score changes.
    CmdP row;
    // The words can be empty even after a matched word, when only spaces follow it; the plain row
    // serves then as well. A row with words is not kept, as its subtitle and action belong to this
    // one query.
    if (words.empty()) {
      if (!l.row) l.row = linkRow(lp, "");
      row = l.row;
    } else {
      row = linkRow(lp, words);
    }
    row->score = score;
    out.push_back(std::move(row));
  }
  snipProblemsRow("Quicklinks", file.problems, quicklinksPath(), "Quicklink", lower, out);
}

bool quicklinksRun(const std::string& cid) {
  // Commands come first, so a link whose name gives the same id as a command cannot be run through
  // here.
  if (snipRunCommand(cid)) return true;
  if (cid.rfind("quicklinks.", 0) != 0) return false;
  // 11 is the length of "quicklinks.". False for an unknown name tells the caller that nothing was
  // run.
  LinkP l = findQuicklink(cid.substr(11));
  if (!l) return false;
  if (needsQuery(*l)) {
    uiShow();
    uiPush(searchForm(l));
  } else {
    openQuicklink(*l, "");
  }
  return true;
}
