// The snippets file: its text rules, parser, cache, writer and the row preview.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "core/config.h"
#include "core/files.h"
#include "core/match.h"
#include "core/switches.h"
#include "core/text.h"
#include "modules/snippets/snippets.h"

// Turns the text of the snippets file into Snip records and appends new entries to that file. On
// the way in, loadSnippets lets its cache compare the file's key and, on a change, runs
// parseSnippets, which hands the bytes to parseSnippetText. On the way out, snippetEntry builds
// one escaped record and appendWithTemplate adds it under a file lock. The escaping in
// snippetEntry and unescapeBody must stay exact inverses, or saved text changes when it is read
// back. An append changes the file's size, so the next loadSnippets call parses again.
const char* const kSnippetsTemplate =
    "# Snippets for kestrun. A line \"--- Name | keywords\" starts a snippet; the lines under it "
    "are its text.\n"
    "# Type the name or a keyword in kestrun: \u21A9 pastes the snippet, \u2318\u21A9 copies it.\n"
    "# Placeholders: {date} {time} {datetime} {date format=\"d MMM\" offset=\"+1d\"} {clipboard} "
    "{uuid}, and\n"
    "# {argument name=\"who\"} asks for a value first. A text line that starts with \"--- \" is "
    "written \"\\--- \".\n"
    "# For example (remove the \"# \" to use it):\n"
    "# --- Email signature | sig\n"
    "# Best regards,\n"
    "# Your Name\n";

std::string snipUnifyLineEnds(std::string text) {
  if (text.find('\r') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Consumes the LF of a CR LF pair, so "a\r\nb" gives one line break and not an extra blank
      // line.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string snipNormalizeLines(std::string text) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return snipUnifyLineEnds(std::move(text));
}

void snipSplitName(std::string_view part, std::string& name, std::string& keys) {
  size_t bar = part.find(" | ");
  if (bar == std::string_view::npos) {
    name = ksTrimUnicode(part);
    keys.clear();
  } else {
    name = ksTrimUnicode(part.substr(0, bar));
    keys = ksTrimUnicode(part.substr(bar + 3));
  }
  // "Name |" lacks the space after the bar, so the search for " | " misses it and the bar would
  // stay in the name.
  if (name.size() >= 2 && name.compare(name.size() - 2, 2, " |") == 0) {
    name = ksTrimUnicode(std::string_view(name).substr(0, name.size() - 2));
  }
}

uint64_t snipMask(std::string_view s) {
  uint64_t m = 0;
  for (unsigned char c : s) {
    // Different bytes can share a bit: 'a' (97) and '!' (33) both set bit 33. That can only cause
    // a needless scan, never a missed match. Spaces set no bit, so a space in the query rules no
    // text out.
    if (c != ' ') m |= uint64_t{1} << (c & 63);
  }
  return m;
}

int32_t snipScore(const std::string& lname, uint64_t nmask, const std::string& lkeys,
                  uint64_t kmask, const std::string& lower, uint64_t qmask) {
  // The same rule as ksMatch; every byte of the query must occur in a text it matches.
  int32_t s = (qmask & ~nmask) ? 0 : matchScore(lname.c_str(), lower.c_str());
  // Keywords count only when the name scored 0 and the query has at least two bytes. They match as
  // a plain substring with a flat 200, wherever the hit lies.
  if (s == 0 && lower.size() >= 2 && !(qmask & ~kmask)) {
    s = lkeys.find(lower) != std::string::npos ? 200 : 0;
  }
  return s > 0 ? s : 0;
}

std::string snipAbbreviateHome(const std::string& path) {
  std::string home = ksHome();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // With "/" as home, nearly every absolute path would count as being inside it, so paths stay as
  // they are.
  if (home.empty() || home == "/") return path;
  if (path == home) return "~";
  // The slash check keeps siblings apart: with home "/home/al", "/home/alice/x" is returned
  // unchanged.
  if (path.size() > home.size() && path.compare(0, home.size(), home) == 0 &&
      path[home.size()] == '/') {
    return "~" + path.substr(home.size());
  }
  return path;
}

bool snipDryRun() {
  return ksSwitches().dryRun;
}

void snipDryRunLog(const std::string& line) {
  ksAppendFile(ksDataDir() + "/snippets-dryrun.log", line);
}

std::string snippetsPath() {
  return cfgDir() + "/snippets";
}

namespace {

// True when the line starts with zero or more backslashes followed by "---".
bool dashesAfterBackslashes(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] == '\\') ++i;
  return line.substr(i, 3) == "---";
}

std::string unescapeBody(const std::string& body) {
  // Every escaped line contains "\---", since its last backslash sits directly before the dashes,
  // so a body without that sequence needs no line scan.
  if (body.find("\\---") == std::string::npos) return body;
  std::string out;
  out.reserve(body.size());
  size_t pos = 0;
  for (;;) {
    size_t nl = body.find('\n', pos);
    std::string_view line(body.data() + pos, (nl == std::string::npos ? body.size() : nl) - pos);
    // Exactly one backslash goes, and only where the rest is still backslashes and "---": "\---"
    // becomes "---" and "\\---" becomes "\---". Other leading backslashes are the user's own text.
    if (!line.empty() && line[0] == '\\' && dashesAfterBackslashes(line.substr(1))) {
      line.remove_prefix(1);
    }
    out.append(line);
    if (nl == std::string::npos) break;
    out += '\n';
    pos = nl + 1;
  }
  return out;
}

// The body without its trailing blank lines and final line feed.
std::string cutBody(std::string_view stretch) {
  // Offset just past the last non-blank line. For "a\n\nb\n\n" it ends at 4, giving "a\n\nb":
  // blank lines inside or at the start survive, and a stretch of blank lines gives an empty body.
  size_t keep = 0;
  size_t pos = 0;
  while (pos < stretch.size()) {
    size_t nl = stretch.find('\n', pos);
    size_t end = nl == std::string_view::npos ? stretch.size() : nl;
    if (!ksTrimUnicode(stretch.substr(pos, end - pos)).empty()) keep = end;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return std::string(stretch.substr(0, keep));
}

}  // namespace

// Walks the text line by line with at most one open snippet in `cur`. Its body is not collected on
// the way but cut out of `text` by offsets once the next header or the end of the text is reached.
std::vector<Snip> parseSnippetText(std::string bytes, std::vector<std::string>* problems) {
  std::vector<Snip> out;
  auto problem = [&](std::string text) {
    if (problems) problems->push_back(std::move(text));
  };
  if (!ksValidUTF8(bytes)) {
    problem("the file is not UTF-8 text, nothing loaded");
    return out;
  }
  const std::string text = snipNormalizeLines(std::move(bytes));
  std::optional<Snip> cur;
  size_t bodyStart = 0;
  std::set<std::string> used;
  bool stray = false, skipping = false;
  auto finish = [&](size_t end) {
    Snip s = std::move(*cur);
    // Moving out of an optional leaves it engaged, so without the reset the snippet would still
    // count as open.
    cur.reset();
    s.body = unescapeBody(cutBody(std::string_view(text).substr(bodyStart, end - bodyStart)));
    if (s.body.empty()) {
      problem("line " + std::to_string(s.line) + ": \"" + s.name + "\" has no text, skipped");
      // Nothing was loaded under the name: a later snippet may still have it.
      used.erase(ksLower(s.name));
      return;
    }
    // The derived fields are computed here once per parse, so queries need not lower-case or
    // shorten anything again.
    s.preview = snippetPreview(s.body);
    s.lname = ksLower(s.name);
    s.lkeys = ksLower(s.keys);
    s.nmask = snipMask(s.lname);
    s.kmask = snipMask(s.lkeys);
    out.push_back(std::move(s));
  };
  int32_t lineNo = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    ++lineNo;
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string_view line(text.data() + pos, end - pos);
    // The trailing space is part of the marker: a bare "---" line is ordinary body text.
    if (line.size() >= 4 && line.substr(0, 4) == "--- ") {
      // Must come before the duplicate check. Closing an empty snippet frees its name, so a header
      // right below it may use the same one. A header that is then rejected still ends the snippet
      // above.
      if (cur) finish(pos);
      std::string name, keys;
      snipSplitName(line.substr(4), name, keys);
      std::string low = ksLower(name);
      if (name.empty()) {
        problem("line " + std::to_string(lineNo) +
                ": a snippet needs a name after \"--- \", skipped");
        // The lines under a rejected header belong to no snippet; this flag drops them without
        // reporting them as stray text.
        skipping = true;
      } else if (used.count(low)) {
        problem("line " + std::to_string(lineNo) + ": \"" + name +
                "\" is already used above, skipped");
        skipping = true;
      } else {
        used.insert(low);
        cur = Snip{name, keys, "", lineNo, "", "", ""};
        bodyStart = nl == std::string::npos ? text.size() : nl + 1;
        skipping = false;
      }
    } else if (!cur && !skipping && !stray) {
      std::string t = ksTrimUnicode(line);
      if (!t.empty() && t[0] != '#') {
        problem("line " + std::to_string(lineNo) +
                ": text before the first \"--- name\" line, ignored");
        // One report is enough, however many stray lines precede the first header.
        stray = true;
      }
    }
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  // The last snippet has no header after it to close it.
  if (cur) finish(text.size());
  return out;
}

std::vector<Snip> parseSnippets(const std::string& path, std::vector<std::string>* problems) {
  auto bytes = ksReadFile(path, kReadLimitText);
  if (!bytes) return {};
  return parseSnippetText(std::move(*bytes), problems);
}

SnipFileKey::State SnipFileKey::check(const std::string& file, const char* label) {
  struct stat st;
  // The recorded size of -1 equals no real file size, so a file that reappears is reported as
  // changed.
  if (stat(file.c_str(), &st) != 0) {
    *this = SnipFileKey{file, -1, 0, 0, true};
    return kMissing;
  }
  // The key is taken before the caller reads the file, so a write that lands in between shows as a
  // difference at the next check instead of being missed.
  SnipFileKey now{file, static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                  static_cast<int64_t>(st.st_mtim.tv_nsec), true};
  if (seen && path == now.path && size == now.size && sec == now.sec && nsec == now.nsec) {
    return kSame;
  }
  *this = now;
  if (ksSwitches().headless) std::fprintf(stderr, "%s: read %s\n", label, file.c_str());
  return kChanged;
}

// Returns the same static object on every call, and a later call may replace its list. Code that
// needs a record for longer should hold the SnipP, which keeps it alive.
const SnipFile& loadSnippets() {
  static SnipFile cache;
  return cache.load(snippetsPath(), "snippets", parseSnippets);
}

SnipP findSnippet(const std::string& name) {
  return loadSnippets().find(name);
}

// The leading line feed puts a blank line before the header, which cutBody strips from the
// preceding snippet on reading. `header` is written as it is, so it must be a single line.
std::string snippetEntry(const std::string& header, const std::string& body) {
  std::string text = snipUnifyLineEnds(body);
  std::string escaped;
  escaped.reserve(text.size() + 8);
  size_t pos = 0;
  for (;;) {
    size_t nl = text.find('\n', pos);
    std::string_view line(text.data() + pos, (nl == std::string::npos ? text.size() : nl) - pos);
    // Lines that already start with backslashes get one more, so that unescapeBody, which removes
    // one, restores them. "---" is escaped even without a following space.
    if (dashesAfterBackslashes(line)) escaped += '\\';
    escaped.append(line);
    if (nl == std::string::npos) break;
    escaped += '\n';
    pos = nl + 1;
  }
  return "\n--- " + header + "\n" + escaped + "\n";
}

bool appendWithTemplate(const std::string& path, const std::string& tmpl, const std::string& text,
                        std::string* error) {
  auto fail = [&](int err) {
    if (error) *error = std::strerror(err);
    return false;
  };
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) ksMakeDirs(path.substr(0, slash));
  bool created = false;
  // Non-blocking, so that a FIFO at this path cannot hang the open; anything but a regular file is
  // turned down below.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT) {
    // O_EXCL lets just one process count as the creator. One that loses the race gets EEXIST and
    // opens the existing file instead.
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_CREAT | O_EXCL, 0644);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  if (fd < 0) return fail(errno);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  // Other writers (a second import, the launcher's Create command) wait for this append;
  // the whole record goes out in one write and a failed one is taken back.
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return fail(errno);
  }
  // The size is read again because another writer may have appended while this one waited for the
  // lock.
  if (fstat(fd, &st) != 0) return fail(errno);
  const off_t before = st.st_size;
  std::string out;
  // The creator can still be second to get the lock; `before` is then above 0 and the template is
  // left out.
  if (created && before == 0) {
    out = tmpl + text;
  } else if (before > 0) {
    char last = '\n';
    // `fd` is write-only, so the last byte needs a second descriptor. Closing that one does not
    // drop the lock, because flock belongs to the open file behind `fd`.
    int rd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (rd >= 0) {
      if (pread(rd, &last, 1, before - 1) != 1) last = '\n';
      close(rd);
    }
    out = last == '\n' ? text : "\n" + text;
  } else {
    // An existing but empty file gets the text alone, without the template.
    out = text;
  }
  size_t done = 0;
  int err = 0;
  while (done < out.size()) {
    ssize_t n = write(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    // A write that makes no progress would otherwise repeat forever.
    if (n == 0) {
      err = ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // EINVAL means that the file does not support syncing, which does not count as a failed append.
  if (err == 0 && fsync(fd) != 0 && errno != EINVAL) err = errno;
  if (err != 0) {
    // Half an entry would load as a truncated snippet, and a second import would skip it as
    // already there: the file goes back to what it was.
    if (created && before == 0) {
      unlink(path.c_str());
    } else {
      // The lock is still held, so cooperating writers have added nothing after `before` that this
      // could cut off.
      int r = ftruncate(fd, before);  // the error to report is the write's
      (void)r;
    }
    return fail(err);
  }
  return true;
}

std::string snippetPreview(const std::string& body) {
  std::string first = ksTrimUnicode(std::string_view(body).substr(0, body.find('\n')));
  if (first.empty()) {
    size_t pos = 0;
    while (pos < body.size()) {
      size_t nl = body.find('\n', pos);
      size_t end = nl == std::string::npos ? body.size() : nl;
      first = ksTrimUnicode(std::string_view(body).substr(pos, end - pos));
      if (!first.empty() || nl == std::string::npos) break;
      pos = nl + 1;
    }
  }
  // Fewer than 73 bytes are fewer than 73 UTF-16 units.
  if (first.size() <= 72) return first;
  // Bytes overstate the length: 40 times "é" is 80 bytes but 40 units, and is returned whole
  // below.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(first);
  if (u.length() <= 72) return first;
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), err));
  // The cut comes before the character sequence that holds unit 71: the last boundary at or
  // before 71. (preceding(71) alone would move one sequence too far back when 71 is the second
  // half of a surrogate pair, as it first steps back to the pair's start.)
  int32_t cut = 71;
  if (U_SUCCESS(err) && it) {
    it->setText(u);
    // If a surrogate pair fills units 70 and 71, 71 is no boundary and the cut moves to 70. At
    // most 71 units remain, leaving room for the ellipsis within 72.
    if (!it->isBoundary(71)) cut = it->preceding(72);
    // preceding() gives -1 when it finds no boundary; the preview is then the ellipsis alone.
    if (cut < 0 || cut > 71) cut = 0;
  }
  std::string out;
  u.tempSubString(0, cut).toUTF8String(out);
  return out + "\u2026";
}
