/*
 * Serves file searches as JSON lines on standard input and output, running recollq for the
 * results. ksSearchService reads requests and hands the newest search to ksAnswerSearch, which
 * splits the query into words and makes a keyword pass, a looser meaning pass, or both. Each pass
 * builds the arguments, runs the program, parses its output, filters the hits and marks the
 * matching words. The Bridge carries the folders and the last keyword hits from one request to the
 * next, so a meaning search that follows a keyword search for the same text needs only one run.
 */
#include "launcher/files/bridge.h"
#include "core/text.h"

#include <signal.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "core/files.h"
#include "core/match.h"
#include "launcher/files/locate.h"
#include "platform/process.h"

namespace {

// Limits one recollq run, not one request: a meaning search without kept keyword hits makes two
// runs.
constexpr double kRecollqTimeout = 30;

bool isMimeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '+' || c == '-' || c == '_';
}

// "mtype\t[url]\t..." (the first line of a record); false for anything else.
bool recordStart(const std::string& line, std::string& mtype, std::string& url) {
  size_t slash = std::string::npos, i = 0;
  for (; i < line.size() && line[i] != '\t'; ++i) {
    if (line[i] == '/' && slash == std::string::npos && i > 0) {
      slash = i;
    } else if (!isMimeChar(line[i])) {
      return false;
    }
  }
  if (slash == std::string::npos || slash + 1 >= i || line.compare(i, 2, "\t[") != 0) return false;
  // The bracket counts as the end only with a tab after it, so a lone "]" inside the URL does no
  // harm.
  size_t close = line.find("]\t", i + 2);
  if (close == std::string::npos) return false;
  mtype = line.substr(0, i);
  url = line.substr(i + 2, close - i - 2);
  return true;
}

// Recoll's message on standard error: the last plain line, else the text of the last line
// of an error-level entry (":N:file:line::text" with N ≤ 2).
std::string recollMessage(const std::string& err) {
  std::string plain, logged;
  size_t start = 0;
  while (start < err.size()) {
    size_t nl = err.find('\n', start);
    if (nl == std::string::npos) nl = err.size();
    std::string line = err.substr(start, nl - start);
    start = nl + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    if (line[0] != ':') {
      plain = line;
    } else if (line.size() > 3 && line[1] >= '0' && line[1] <= '2' && line[2] == ':') {
      // The search starts after the level's colon: ":2:a.cpp:7::no index" yields "no index". A
      // later entry overwrites an earlier one, but any plain line wins over both.
      size_t text = line.find("::", 3);
      if (text != std::string::npos) logged = line.substr(text + 2);
    }
  }
  return !plain.empty() ? plain : logged;
}

bool indexBeingUpdated(const std::string& confDir) {
  auto pid = ksReadFile(confDir + "/index.pid");
  if (!pid) return false;
  long p = std::strtol(pid->c_str(), nullptr, 10);
  // strtol gives 0 for text without a number, and kill treats 0 and negative values as process
  // groups, so only a positive id may go on.
  if (p <= 0) return false;
  // Signal 0 delivers nothing and only tests that the process exists. EPERM also means it exists,
  // but belongs to another user.
  return kill(static_cast<pid_t>(p), 0) == 0 || errno == EPERM;
}

bool underRoot(const std::string& path, const std::vector<std::string>& roots) {
  // No folders given means no restriction.
  if (roots.empty()) return true;
  for (std::string r : roots) {
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    // The character after the root must be a slash, so "/home/a" covers "/home/a/x" but not
    // "/home/ab". Trailing slashes were removed above to make this comparison work.
    if (r == "/" || path == r ||
        (path.size() > r.size() && path.compare(0, r.size(), r) == 0 && path[r.size()] == '/')) {
      return true;
    }
  }
  return false;
}

// When `error` is set, `hits` is empty: runPass returns its errors before collecting anything.
struct Pass {
  nlohmann::json hits = nlohmann::json::array();
  std::optional<std::string> error;
};

// Runs recollq once and turns its output into at most `limit` JSON hits, in recollq's order. For a
// limit of 40 it asks for 50, and the surplus makes up for hits dropped below.
Pass runPass(const Bridge& b, const std::vector<std::string>& words, bool meaning, bool prefixLast,
             int limit) {
  Pass p;
  if (!ksFindProgram("recollq")) {
    p.error = "recollq isn't installed";
    return p;
  }
  // Archive members and mail messages share their file's path, and files go away: ask for
  // some extra.
  RunResult r = ksRun(ksRecollqArgs(b.confDir, words, meaning, prefixLast, limit + limit / 4), "",
                      kRecollqTimeout);
  if (r.timedOut) {
    p.error = "the search took too long";
    return p;
  }
  if (r.status != 0) {
    std::string msg = recollMessage(r.err);
    p.error = msg.empty() ? "recollq failed (status " + std::to_string(r.status) + ")" : msg;
    return p;
  }
  std::set<std::string> seen;
  for (const RecollHit& h : ksParseRecollq(r.out)) {
    if (static_cast<int>(p.hits.size()) >= limit) break;
    // The first hit for a path wins, so several matches inside one archive or mailbox give a
    // single row.
    if (!underRoot(h.path, b.roots) || seen.count(h.path)) continue;
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link stays a hit even when its target is
    // gone.
    if (lstat(h.path.c_str(), &st) != 0) continue;  // gone since it was indexed
    seen.insert(h.path);
    nlohmann::json hit = {{"path", h.path}};
    if (std::string kind = ksKindOfMime(h.mtype); !kind.empty()) hit["kind"] = kind;
    if (h.page > 0) {
      hit["segment"] = "page";
      hit["loc"] = h.page;
    }
    const std::string& text = !h.snippet.empty() ? h.snippet : h.abstract;
    // The prefix flag repeats the condition under which ksRecollqArgs adds its star, so words
    // found by prefix are marked too.
    std::string excerpt = ksMarkWords(text, words, prefixLast || meaning, meaning);
    if (!excerpt.empty()) hit["excerpt"] = excerpt;
    p.hits.push_back(std::move(hit));
  }
  return p;
}

}  // namespace

// Walks the output line by line with three flags: inside a snippet block, a usable record is open,
// and its first snippet is still wanted. haveRecord also guards hits.back(), which must not be
// called on an empty list.
std::vector<RecollHit> ksParseRecollq(const std::string& out) {
  std::vector<RecollHit> hits;
  bool inSnippets = false, haveRecord = false, firstSnippet = false;
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    const std::string line = out.substr(start, nl - start);
    start = nl + 1;
    std::string mtype, url;
    // Snippet blocks are handled before anything else, so document text in them can't be mistaken
    // for a new record or an abstract.
    if (inSnippets) {
      if (line == "/SNIPPETS") {
        inSnippets = false;
      } else if (firstSnippet && haveRecord) {
        size_t sep = line.find(" : ");
        if (sep != std::string::npos) {
          // "3 : some text" gives page 3 and "some text". Without a leading number the page is 0,
          // which runPass leaves out of the hit. A line without the separator is passed over and
          // the next one tried.
          hits.back().page = std::strtol(line.substr(0, sep).c_str(), nullptr, 10);
          hits.back().snippet = line.substr(sep + 3);
          firstSnippet = false;
        }
      }
      continue;
    }
    if (recordStart(line, mtype, url)) {
      // Cleared before the URL is checked; otherwise the abstract and snippets of a skipped record
      // would land on the previous hit.
      haveRecord = false;
      if (url.compare(0, 7, "file://") != 0) continue;
      // A path with a NUL byte names, to every file call, a different file: no hit.
      std::string path = ksPercentDecode(std::string_view(url).substr(7));
      if (path.find('\0') != std::string::npos) continue;
      haveRecord = true;
      hits.push_back({std::move(path), mtype, 0, "", ""});
      continue;
    }
    if (line == "SNIPPETS") {
      inSnippets = true;
      firstSnippet = true;
      continue;
    }
    if (haveRecord && line.compare(0, 11, "abstract = ") == 0) {
      hits.back().abstract = line.substr(11);
    }
  }
  return hits;
}

std::vector<std::string> ksQueryWords(const std::string& q) {
  std::string s = ksLower(q);
  for (char& c : s) {
    // These characters have meaning in Recoll's query language, and as spaces they leave plain
    // words: "ext:pdf" becomes "ext" and "pdf". The NUL test is needed because strchr also finds
    // the string's terminator.
    if (std::strchr("\"()*?[]{}:<>=\\~|^", c) != nullptr && c != '\0') c = ' ';
  }
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    size_t b = s.find_first_not_of(" \t\n\r\f\v", i);
    if (b == std::string::npos) break;
    size_t e = s.find_first_of(" \t\n\r\f\v", b);
    if (e == std::string::npos) e = s.size();
    std::string w = s.substr(b, e - b);
    // A leading minus would exclude the word, so it is cut: "-draft" becomes "draft", and "--"
    // alone disappears. Signs further in stay, as in "c++".
    size_t lead = w.find_first_not_of("-+");
    if (lead != std::string::npos) words.push_back(w.substr(lead));
    i = e;
  }
  return words;
}

std::vector<std::string> ksRecollqArgs(const std::string& confDir,
                                       const std::vector<std::string>& words, bool meaning,
                                       bool prefixLast, int limit) {
  std::string query;
  for (size_t i = 0; i < words.size(); ++i) {
    if (!query.empty()) query += ' ';
    query += words[i];
  }
  // A one-letter prefix would expand to most of the index's terms.
  const bool prefix = (prefixLast || meaning) && !words.empty() && words.back().size() >= 2;
  // For the words "red" and "ca", the keyword query becomes "red ca*". The meaning query becomes
  // "red ca ca*", which keeps the whole word as a term of its own beside the prefix.
  if (prefix) query += (meaning ? " " + words.back() : std::string()) + "*";
  // -a wants all words in a document, while -o is content with any of them, which is what makes
  // the meaning pass looser.
  std::vector<std::string> args = {"recollq", "-c", confDir, meaning ? "-o" : "-a"};
  if (!meaning) {
    args.push_back("-s");  // no stem expansion: the words as typed
    args.push_back("");
  }
  // The keyword pass shows each document's stored abstract; the meaning pass asks for the
  // snippet around the match and its page, which costs Recoll a look into every document.
  args.push_back("-m");
  if (meaning) {
    for (const char* a : {"-A", "-p", "1"}) args.push_back(a);
  }
  // URLs come percent-encoded, which ksParseRecollq undoes; a tab or line break in a file name
  // thus can't split a record.
  args.push_back("-e");
  args.push_back("-n");
  args.push_back(std::to_string(limit));
  // The query is a single argument, spaces included, and comes after the options.
  args.push_back(query);
  return args;
}

std::string ksKindOfMime(const std::string& mtype) {
  static const std::set<std::string> kCode = {"text/x-c",
                                              "text/x-c++",
                                              "text/x-csharp",
                                              "text/x-java",
                                              "text/x-python",
                                              "text/x-ruby",
                                              "text/x-lua",
                                              "text/x-tcl",
                                              "text/x-fortran",
                                              "text/x-perl",
                                              "text/x-php",
                                              "text/x-go",
                                              "text/x-rust",
                                              "text/x-shellscript",
                                              "text/x-makefile",
                                              "text/x-cmake",
                                              "text/css",
                                              "text/javascript",
                                              "application/javascript",
                                              "application/json",
                                              "application/x-shellscript",
                                              "application/x-perl",
                                              "application/x-awk",
                                              "application/sql",
                                              "application/x-ipynb+json",
                                              "application/x-php"};
  static const std::set<std::string> kArchive = {
      "application/zip",  "application/x-tar",  "application/x-gzip", "application/x-bzip2",
      "application/x-xz", "application/x-zstd", "application/x-lzma", "application/x-7z-compressed",
      "application/x-rar"};
  // Exact types are tested before the general prefixes, and the order matters: "text/x-python"
  // would otherwise end as "doc", DjVu as "image" and a zip file as "doc". An empty result makes
  // runPass omit the kind.
  const std::string m = ksLower(mtype);
  auto starts = [&](const char* p) { return m.compare(0, std::strlen(p), p) == 0; };
  if (m == "application/pdf") return "pdf";
  if (kCode.count(m)) return "code";
  if (m == "image/vnd.djvu") return "doc";
  if (starts("image/")) return "image";
  if (starts("audio/") || m == "application/ogg") return "audio";
  if (starts("video/")) return "video";
  if (kArchive.count(m)) return "";
  if (starts("text/") || starts("message/") || starts("application/")) return "doc";
  return "";
}

std::string ksMarkWords(const std::string& text, const std::vector<std::string>& words,
                        bool lastPrefix, bool loose) {
  // The query's words as Recoll splits them: runs of letters and digits.
  std::vector<std::string> pieces;
  for (const std::string& w : words) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(w);
    std::string cur;
    // moveIndex32 steps by whole code points, so surrogate pairs stay together. "foo-bar" gives
    // the pieces "foo" and "bar"; a combining mark joins a piece only once one has begun.
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
      UChar32 c = u.char32At(i);
      if (u_isalnum(c) || (!cur.empty() && u_charType(c) == U_NON_SPACING_MARK)) {
        icu::UnicodeString(c).toUTF8String(cur);
      } else if (!cur.empty()) {
        pieces.push_back(ksFold(cur));
        cur.clear();
      }
    }
    if (!cur.empty()) pieces.push_back(ksFold(cur));
  }
  auto matches = [&](const std::string& token) {
    for (size_t i = 0; i < pieces.size(); ++i) {
      const std::string& p = pieces[i];
      if (token == p) return true;
      const bool last = i + 1 == pieces.size();
      // Only the very last piece may match as a prefix, as only the last query word gets the star.
      if (lastPrefix && last && token.compare(0, p.size(), p) == 0) return true;
      if (loose && p.size() >= 4) {
        // A rough stem drops up to two bytes but keeps at least three: "houses" is cut to "hous"
        // and so marks "housing", while "cats" is cut to "cat" and marks "category" as well.
        size_t stem = std::max<size_t>(3, p.size() - 2);
        if (token.compare(0, stem, p, 0, stem) == 0) return true;
      }
    }
    return false;
  };
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  std::string out, token;
  auto flush = [&] {
    if (token.empty()) return;
    // Folding serves the comparison only; the excerpt keeps the original spelling. With the prefix
    // "ca", "A Cat." becomes "A «Cat».".
    if (matches(ksFold(token))) {
      out += "«" + token + "»";
    } else {
      out += token;
    }
    token.clear();
  };
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    UChar32 c = u.char32At(i);
    std::string one;
    icu::UnicodeString(c).toUTF8String(one);
    if (u_isalnum(c) || (!token.empty() && u_charType(c) == U_NON_SPACING_MARK)) {
      token += one;
    } else {
      flush();
      out += one;
    }
  }
  // A word that ends the text has no separator after it to flush it.
  flush();
  return out;
}

nlohmann::json ksAnswerSearch(Bridge& b, const nlohmann::json& request) {
  // The id is echoed, or null if absent, so that the caller can match replies to requests, errors
  // included.
  nlohmann::json reply = {{"id", request.contains("id") ? request["id"] : nlohmann::json()}};
  auto q = request.find("q");
  if (q == request.end() || !q->is_string()) {
    reply["error"] = "the request has no query";
    return reply;
  }
  int limit = 40;
  if (auto l = request.find("limit"); l != request.end() && l->is_number_integer()) {
    // Out-of-range limits are pulled in rather than refused: 0 becomes 1 and 500 becomes 200.
    limit = std::clamp(l->get<int>(), 1, 200);
  }
  const bool meaning = request.value("meaning", false) == true;
  const bool prefixLast = request.value("prefix_last", false) == true;
  const std::vector<std::string> words = ksQueryWords(q->get<std::string>());
  // A query of operators or spaces alone is answered with no hits, without starting recollq or
  // touching the kept hits.
  if (words.empty()) {
    reply["hits"] = nlohmann::json::array();
    return reply;
  }
  nlohmann::json hits = nlohmann::json::array();
  if (!meaning) {
    Pass p = runPass(b, words, false, prefixLast, limit);
    if (p.error) {
      reply["error"] = *p.error;
      return reply;
    }
    b.lastQuery = q->get<std::string>();
    // Copied before the move below empties p.hits; a meaning request for the same text starts from
    // this copy.
    b.lastHits = p.hits;
    hits = std::move(p.hits);
  } else {
    // The keyword hits come first, so the looser pass never finds less.
    if (b.lastQuery != q->get<std::string>() || b.lastHits.is_null()) {
      // No keyword hits are kept for this text, so the keyword pass runs now. If it fails, the
      // kept hits stay as they were.
      Pass k = runPass(b, words, false, true, limit);
      if (k.error) {
        reply["error"] = *k.error;
        return reply;
      }
      b.lastQuery = q->get<std::string>();
      b.lastHits = k.hits;
    }
    Pass p = runPass(b, words, true, true, limit);
    if (p.error) {
      reply["error"] = *p.error;
      return reply;
    }
    // The keyword hits first (with the meaning pass's snippet and page where it has them),
    // then the looser ones.
    std::map<std::string, nlohmann::json> looser;
    // These are copies, because the second loop below still needs p.hits in its own order. Paths
    // are unique within a pass, so no entry overwrites another.
    for (auto& h : p.hits) looser[h["path"].get<std::string>()] = h;
    std::set<std::string> seen;
    for (const auto& h : b.lastHits) {
      if (static_cast<int>(hits.size()) >= limit) break;
      const std::string path = h["path"].get<std::string>();
      seen.insert(path);
      auto it = looser.find(path);
      hits.push_back(it != looser.end() ? it->second : h);
    }
    for (auto& h : p.hits) {
      if (static_cast<int>(hits.size()) >= limit) break;
      // insert reports false for a path already listed. Keyword hits A, B and meaning hits C, A
      // give A, B, C, with A in the meaning pass's version.
      if (seen.insert(h["path"].get<std::string>()).second) hits.push_back(std::move(h));
    }
  }
  reply["hits"] = std::move(hits);
  // The warning travels with the hits and doesn't replace them.
  if (indexBeingUpdated(b.confDir)) reply["warning"] = "the index is being updated";
  return reply;
}

int ksSearchService(const std::vector<std::string>& args) {
  Bridge b;
  for (size_t i = 0; i < args.size(); ++i) {
    // A --config without a value falls through to the next branch and is refused as an unknown
    // option.
    if (args[i] == "--config" && i + 1 < args.size()) {
      b.confDir = args[++i];
    } else if (args[i].compare(0, 2, "--") == 0) {
      std::fprintf(stderr, "kestrun: unknown option %s\n", args[i].c_str());
      return 2;
    } else {
      b.roots.push_back(args[i]);
    }
  }
  if (b.confDir.empty()) {
    std::fputs("usage: kestrun --run files search-service <folder>… --config <recoll folder>\n",
               stderr);
    return 2;
  }
  auto send = [](const nlohmann::json& j) {
    // Compact JSON contains no raw line breaks, so the newline marks the end of a reply. Paths may
    // hold bytes that aren't UTF-8; the replace handler substitutes them where dump would
    // otherwise throw.
    std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Standard output to a pipe is buffered in blocks, so without the flush the reader could wait
    // for a reply that is already written.
    std::fflush(stdout);
  };
  std::string buf;
  char chunk[65536];
  for (;;) {
    ssize_t n = read(0, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // End of input ends the service with status 0, as does a read error; an unfinished line is
    // dropped.
    if (n <= 0) return 0;
    buf.append(chunk, static_cast<size_t>(n));
    std::vector<nlohmann::json> msgs;
    size_t nl;
    // A read may stop in the middle of a line; the rest stays in `buf` until the next read
    // completes it.
    while ((nl = buf.find('\n')) != std::string::npos) {
      // With exceptions off, bad JSON gives a discarded value, which fails the is_object test and
      // is skipped without a reply.
      auto j = nlohmann::json::parse(buf.substr(0, nl), nullptr, false);
      buf.erase(0, nl + 1);
      if (j.is_object() && j.contains("op") && j["op"].is_string()) msgs.push_back(std::move(j));
    }
    // Requests that queued up while a search ran: only the newest search is still wanted.
    size_t lastSearch = msgs.size();
    // If "a", "ab" and "abc" arrived together, only "abc" is run and the other two get no reply.
    // Without a search the index stays at msgs.size(), which matches no message.
    for (size_t i = 0; i < msgs.size(); ++i) {
      if (msgs[i]["op"] == "search") lastSearch = i;
    }
    for (size_t i = 0; i < msgs.size(); ++i) {
      const std::string op = msgs[i]["op"].get<std::string>();
      // Messages are handled in order, so a newest search queued before "quit" is still answered
      // first.
      if (op == "quit") return 0;
      if (op == "prewarm") {
        // Opening the index once brings its files into memory for the first query.
        ksRun({"recollq", "-c", b.confDir, "-b", "-n", "1", "kestrunprewarm"}, "", kRecollqTimeout);
      } else if (op == "search" && i == lastSearch) {
        send(ksAnswerSearch(b, msgs[i]));
      }
    }
  }
}
