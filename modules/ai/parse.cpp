// What an agent writes, turned into the answer: one JSON event per line for the four agents,
// plain text for a custom command. Output arrives in chunks cut anywhere, so only complete
// lines are parsed and an incomplete character waits for the next chunk.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/config.h"
#include "core/text.h"
#include "modules/ai/ai.h"
#include "modules/ai/json.h"

namespace {

// Both text limits count UTF-16 units and are tested before a piece is added, so the last piece
// goes in whole and may pass them.
constexpr size_t kStrayMax = 3999;          // stray grows while it holds at most this many
constexpr size_t kCustomTextMax = 2097151;  // characters of a custom harness's answer
constexpr size_t kLineMax = 8388608;        // bytes of an unfinished line kept

// ---- members (only members of the named kind count; anything else is absent) ----

Text str(const JsonRef& o, const char* key) {
  // A missing object, a missing member and a member that is not a string all come out as nothing,
  // so the handlers can chain lookups without checks.
  return o[key].str();
}

// The string at a path of object members, e.g. {"error", "data", "message"}.
Text at(JsonRef o, std::initializer_list<const char*> path) {
  for (const char* key : path) o = o[key];
  return o.str();
}

bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix.data(), suffix.size()) == 0;
}

// ---- texts ----

void appendStray(AIRun& run, std::string_view piece) {
  if (run.strayUnits > kStrayMax) return;
  run.stray.append(piece);
  run.strayUnits += ksUtf16Length(piece);
}

// Appends to the answer of a custom harness while the limit allows.
void appendCustom(AIRun& run, std::string_view piece) {
  // The count belongs to the text of the size noted in textUnitsOf. When other code has changed
  // that size, the text is counted afresh; otherwise only the new piece is counted, which keeps
  // long answers cheap.
  if (run.textUnitsOf != run.text.size()) {
    run.textUnits = ksUtf16Length(run.text);
    run.textUnitsOf = run.text.size();
  }
  if (run.textUnits > kCustomTextMax) return;
  run.text.append(piece);
  run.textUnits += ksUtf16Length(piece);
  run.textUnitsOf = run.text.size();
}

// Reads each byte as the character of the same number and writes it as UTF-8: 0xE9 becomes C3 A9.
std::string latin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Holds back the start of a character cut by the chunk's end. At most three bytes of a four-byte
// character can be waiting, hence the limit on drop: for "a" and a lone C3, dropping one byte
// leaves "a", which is appended, and C3 waits. If no cut helps, the bytes are not UTF-8 and are
// taken as Latin-1. The result is false each time because plain text has no event that ends the
// answer.
bool feedCustom(AIRun& run, std::string_view bytes) {
  run.line.append(bytes);
  const size_t n = run.line.size();
  for (size_t drop = 0; drop <= 3 && drop <= n; ++drop) {
    if (ksValidUTF8(std::string_view(run.line).substr(0, n - drop))) {
      appendCustom(run, std::string_view(run.line).substr(0, n - drop));
      run.line.erase(0, n - drop);
      return false;
    }
  }
  appendCustom(run, latin1(run.line));
  run.line.clear();
  return false;
}

// ---- events ----

bool codexEvent(AIRun& run, const std::string& type, const JsonRef& e) {
  // Only turn.completed gives true. Errors are noted without ending the run, as the turn may still
  // complete.
  if (type == "thread.started") {
    if (auto id = str(e, "thread_id")) run.session = *id;
  } else if (type == "item.started") {
    Text kind = at(e, {"item", "type"});
    if (kind == "web_search") {
      // This is also the case for an item without a type, since an absent value differs from any
      // string.
      run.status = "Searching the web";
    } else if (kind != "agent_message") {
      run.status = "Working on it";
    }
  } else if (type == "item.completed") {
    Text text = at(e, {"item", "text"});
    if (at(e, {"item", "type"}) == "agent_message" && text && !text->empty()) {
      // What was written before becomes a note, so that the text ends up as the last message
      // alone.
      flushNotes(run);
      run.text += *text;
      run.status.reset();
    }
  } else if (type == "error") {
    run.err = str(e, "message").value_or("error");
  } else if (type == "turn.failed") {
    run.err = at(e, {"error", "message"}).value_or("the turn failed");
  } else if (type == "turn.completed") {
    // The turn got through, so an error reported on the way no longer counts.
    run.err.clear();
    return true;
  }
  return false;
}

void claudeBlockStart(AIRun& run, const JsonRef& block) {
  Text kind = str(block, "type");
  if (!kind) return;
  if (*kind == "text") {
    // Blocks of text that follow each other are kept apart by a blank line; the first gets none.
    if (!run.text.empty()) run.text += "\n\n";
  } else if (endsWith(*kind, "tool_use")) {
    // Text written before a tool is used is a remark on the way, not the answer, so it moves to
    // the notes.
    flushNotes(run);
    run.status = "Searching the web";
  }
}

bool claudeEvent(AIRun& run, const std::string& type, const JsonRef& e) {
  if (type == "stream_event") {
    // Once any stream event has come, whole messages are ignored below; otherwise their text would
    // be added a second time.
    run.partial = true;
    JsonRef ev = e["event"];
    Text kind = str(ev, "type");
    if (kind == "content_block_start") {
      JsonRef block = ev["content_block"];
      if (block.isObject()) claudeBlockStart(run, block);
    } else if (kind == "content_block_delta") {
      // Deltas of other kinds have no text member and add nothing.
      if (auto t = at(ev, {"delta", "text"})) run.text += *t;
    }
  } else if (type == "assistant") {
    // Without streamed deltas (older versions, or output saved without them) whole messages
    // carry the text. An error the agent reports as a message is also in its result.
    if (run.partial || e["is_api_error_message"].isTrue() || str(e, "error")) return false;
    JsonRef content = e["message"]["content"];
    if (!content.isArray()) return false;
    for (const JsonRef& block : content.items()) {
      if (!block.isObject()) continue;
      claudeBlockStart(run, block);
      if (str(block, "type") == "text") {
        if (auto t = str(block, "text")) run.text += *t;
      }
    }
  } else if (type == "result") {
    if (e["is_error"].isTrue()) {
      Text r = str(e, "result");
      // An empty explanation is no use to the reader, so the subtype stands in for it, and "error"
      // when that is absent as well.
      if (!r || r->empty()) r = str(e, "subtype");
      run.err = r.value_or("error");
    } else if (run.text.empty()) {
      if (auto r = str(e, "result")) run.text += *r;
    }
    return true;
  }
  return false;
}

bool geminiEvent(AIRun& run, const Text& type, const JsonRef& e) {
  if (!type) {
    // The whole answer as one object (the agent's single-document output).
    Text response = str(e, "response");
    // An object with neither a type nor a response is passed over and does not end the run.
    if (!response) return false;
    run.text += *response;
    // An error noted earlier is kept; this one fills in only when there is none.
    if (auto m = at(e, {"error", "message"}); m && run.err.empty()) run.err = *m;
    return true;
  }
  if (*type == "message") {
    // Messages of other roles are left out of the answer.
    if (str(e, "role") == "assistant") {
      if (auto c = str(e, "content")) run.text += *c;
    }
  } else if (*type == "tool_use") {
    flushNotes(run);
    run.status = "Looking things up";
  } else if (*type == "error") {
    Text m = str(e, "message");
    if (!m) m = at(e, {"error", "message"});
    run.err = m.value_or("error");
  } else if (*type == "result") {
    Text status = str(e, "status");
    // The closing status is the least exact account of a failure, so it does not replace an error
    // already noted, and its own message is preferred to the bare status word.
    if (status && *status != "success" && run.err.empty()) {
      run.err = at(e, {"error", "message"}).value_or(*status);
    }
    return true;
  }
  return false;
}

void opencodeEvent(AIRun& run, const Text& type, const JsonRef& e) {
  // The id is taken from any event that has one, even one without a type; the latest wins.
  if (auto id = str(e, "sessionID")) run.session = *id;
  if (!type) return;
  if (*type == "text") {
    if (auto t = at(e, {"part", "text"})) {
      if (!run.text.empty()) run.text += "\n\n";
      run.text += *t;
    }
  } else if (*type == "tool_use") {
    flushNotes(run);
    run.status = "Looking things up";
  } else if (*type == "error") {
    Text m = at(e, {"error", "data", "message"});
    // The places are tried from the most telling to the least, and the plain word "error" makes
    // sure that run.err is not left empty for want of a message.
    if (!m) m = at(e, {"error", "message"});
    if (!m) m = at(e, {"error", "name"});
    run.err = m.value_or("error");
  }
}

// Gives true when the event ends the answer. Two of the handlers need a type; the other two take
// its absence themselves, one because its single-document output has none, the other for the
// session id.
bool handleEvent(AIRun& run, const JsonRef& e) {
  Text type = str(e, "type");
  switch (run.kind) {
    case kCodex:
      return type && codexEvent(run, *type, e);
    case kClaude:
      return type && claudeEvent(run, *type, e);
    case kGemini:
      return geminiEvent(run, type, e);
    case kOpencode:
      opencodeEvent(run, type, e);
      return false;
    default:
      return false;
  }
}

// One reader for every line: its buffers are kept from line to line.
Json& reader() {
  // Each parse replaces the nodes of the one before, so values from this reader must be used up
  // before the next line is parsed.
  static thread_local Json j;
  return j;
}

std::string_view trimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// A line that is not an event. Agents that write their whole output as one JSON document
// spread over several lines (an array of events, or one object) are read when the document
// closes; its lines then leave the stray output again.
bool otherLine(AIRun& run, std::string_view l) {
  std::string_view t = trimView(l);
  // A document starts at a bracket; one at the start of a line starts a new one (the lines of
  // a document that is still open are indented).
  const bool opens = !t.empty() && (t[0] == '[' || t[0] == '{');
  // Trimming moved the start only if the line was indented, so equal pointers mean that the
  // bracket is the line's first character. An indented "{" inside an open array thus stays part of
  // that array.
  if (opens && (!run.inDoc || t.data() == l.data())) {
    run.inDoc = true;
    run.doc.clear();
    // The stray output is measured before the document's first line is added to it, so that it can
    // be cut back to this point if the document turns out to be readable.
    run.docStray = run.stray.size();
    run.docStrayUnits = run.strayUnits;
  }
  if (run.inDoc) {
    run.doc.append(l);
    run.doc += '\n';
    // A document that grows too long is given up; what its lines left in the stray output stays
    // there.
    if (run.doc.size() > kLineMax) {
      run.inDoc = false;
      run.doc.clear();
    }
  }
  if (!t.empty()) {
    // The same test as in appendStray, made here first to spare copying the line once the limit is
    // passed.
    if (run.strayUnits <= kStrayMax) {
      std::string piece(l);
      piece += '\n';
      appendStray(run, piece);
    }
  }
  if (!run.inDoc) return false;
  std::string_view r = l;
  while (!r.empty() && (r.back() == ' ' || r.back() == '\r' || r.back() == '\t'))
    r.remove_suffix(1);
  // Only trailing space was removed, so an indented "}" does not count and the document is not
  // parsed again at each inner bracket. The last case is an array written on one line.
  const bool closes = r == "]" || r == "}" || (r.size() > 1 && r.front() == '[' && r.back() == ']');
  if (!closes) return false;
  Json& j = reader();
  // On failure the document stays open and goes on collecting lines, in case a later bracket
  // completes it.
  if (!j.parse(run.doc)) return false;
  JsonRef d = j.root();
  std::vector<JsonRef> events;
  if (d.isObject()) {
    events.push_back(d);
  } else if (d.isArray()) {
    for (const JsonRef& e : d.items()) {
      if (e.isObject()) events.push_back(e);
    }
  }
  // Without an event, as in "[]", the lines were not an agent's output and remain stray.
  if (events.empty()) return false;
  // The document's text goes away with it: handle the events first.
  bool final = false;
  // The call stands before the || so that events after the final one are handled too.
  for (const JsonRef& e : events) final = handleEvent(run, e) || final;
  run.inDoc = false;
  run.doc.clear();
  run.stray.resize(run.docStray);
  run.strayUnits = run.docStrayUnits;
  return final;
}

bool handleLine(AIRun& run, std::string_view l) {
  // A line that is not valid UTF-8 is dropped whole and does not even reach the stray output.
  if (!ksValidUTF8(l)) return false;
  if (!l.empty() && l[0] == '{') {
    Json& j = reader();
    if (j.parse(l) && j.root().isObject()) {
      // A complete event on one line shows that the document collected so far was none, so it is
      // given up.
      run.inDoc = false;
      run.doc.clear();
      return handleEvent(run, j.root());
    }
  }
  return otherLine(run, l);
}

// Only the spaces beyond ASCII; callers test the ASCII ones themselves.
bool isUnicodeSpace(uint32_t c) {
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at s[i] and its byte length (1 for a broken sequence).
uint32_t decodeAt(std::string_view s, size_t i, size_t* len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The first byte tells the length, and the mask below keeps its payload bits: for E2 80 A6, n is
  // 3, the mask is 0x0F, and the result is 0x2026. A sequence running past the end, or a
  // continuation byte on its own, counts as one byte. The index must lie inside the text.
  size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (i + n > s.size()) n = 1;
  uint32_t cp = n == 1 ? c : c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  *len = n;
  return cp;
}

}  // namespace

std::string aiTrimAll(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e) {
    size_t len;
    uint32_t c = decodeAt(s, b, &len);
    if (!(c == ' ' || (c >= 0x09 && c <= 0x0D) || isUnicodeSpace(c))) break;
    b += len;
  }
  while (e > b) {
    // Going backwards, the last character is found by stepping over continuation bytes (10xxxxxx)
    // to its first byte.
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t len;
    uint32_t c = decodeAt(s, start, &len);
    // If the decoded length does not end exactly at e, the tail is a broken sequence and is kept.
    if (start + len != e || !(c == ' ' || (c >= 0x09 && c <= 0x0D) || isUnicodeSpace(c))) break;
    e = start;
  }
  return std::string(s.substr(b, e - b));
}

void flushNotes(AIRun& run) {
  std::string t = aiTrimAll(run.text);
  // Text of nothing but white space leaves no note, but is cleared all the same.
  if (!t.empty()) run.notes.push_back(std::move(t));
  run.text.clear();
}

// Returns true when any line finished by this chunk ended the answer. The lines are handed on as
// views into run.line, so the handlers must not change it, and the used part is erased only after
// the loop. With {"a waiting and ":1}, a line feed and { arriving, the search starts at byte 3,
// finds the line feed at 7, and leaves { for the next call.
bool feedOutput(AIRun& run, std::string_view bytes) {
  if (run.kind == kCustom) return feedCustom(run, bytes);
  // Only the bytes after `scanned` can hold the next line feed.
  size_t scanned = run.line.size();
  run.line.append(bytes);
  bool final = false;
  size_t pos = 0;
  for (;;) {
    size_t nl = run.line.find('\n', std::max(pos, scanned));
    if (nl == std::string::npos) break;
    final = handleLine(run, std::string_view(run.line).substr(pos, nl - pos)) || final;
    pos = nl + 1;
    scanned = pos;
  }
  run.line.erase(0, pos);
  // Keeps memory bounded when no line feed comes.
  if (run.line.size() > kLineMax) run.line.clear();
  return final;
}

std::string cleanText(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Removes terminal control sequences: ESC, a bracket and everything up to the next letter, so
    // ESC[31mred becomes "red".
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text.size() && !std::isalpha(static_cast<unsigned char>(text[j]))) ++j;
      i = j;  // the letter ends the sequence (or the text ended)
      continue;
    }
    s += text[i];
  }
  s = aiTrimAll(s);
  size_t units = 0, i = 0;
  while (i < s.size()) {
    size_t len;
    uint32_t c = decodeAt(s, i, &len);
    size_t u = c >= 0x10000 ? 2 : 1;
    // The limit is 600 UTF-16 units, where a character from U+10000 up counts as two. At 599 units
    // such a character would make 601, so the cut comes before it and no character is split. The
    // ellipsis comes on top of the limit.
    if (units + u > 600) return s.substr(0, i) + "…";
    units += u;
    i += len;
  }
  return s;
}

std::vector<std::string> generatedImages(const AIRun& run,
                                         const std::vector<std::string>& earlier) {
  // The session id becomes a folder name in the path below, so one with a slash or a leading dot,
  // such as "..", would name another place and gives no pictures.
  if (run.kind != kCodex || run.stopped || !run.session || run.session->empty() ||
      run.session->find('/') != std::string::npos || (*run.session)[0] == '.') {
    return {};
  }
  const char* home = std::getenv("CODEX_HOME");
  // An empty variable counts as unset.
  std::string base = home && *home ? std::string(home) : ksHome() + "/.codex";
  std::string folder = base + "/generated_images/" + *run.session;
  std::error_code ec;
  std::vector<std::string> names;
  // With the error code given, a folder that does not exist yields an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no fixed order. Sorting by name first and then stably by time keeps
  // files of the same second in name order.
  std::sort(names.begin(), names.end());
  struct Pic {
    std::string path;
    long long second;
  };
  std::vector<Pic> kept;
  for (const std::string& name : names) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != "png" && ext != "jpg" && ext != "jpeg" && ext != "webp") continue;
    std::string path = folder + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    double mtime = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
    // Files last changed before this run began belong to something else; here the fraction of the
    // second counts, unlike in the sort.
    if (mtime < run.started) continue;
    if (std::find(earlier.begin(), earlier.end(), path) != earlier.end()) continue;
    kept.push_back({path, static_cast<long long>(st.st_mtim.tv_sec)});
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Pic& a, const Pic& b) { return a.second < b.second; });
  std::vector<std::string> out;
  // Keeps the newest four, still oldest first: of six, the loop starts at index 2. The test comes
  // before the subtraction because sizes are unsigned and would wrap round.
  for (size_t i = kept.size() > 4 ? kept.size() - 4 : 0; i < kept.size(); ++i) {
    out.push_back(kept[i].path);
  }
  return out;
}

// Feeds standard input through the same path as live output and prints what came of it. Wrong
// usage gives 2; an error reported by the agent is only printed, and the result is still 0.
int aiParseCli(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[0]) != "parse") {
    std::fputs("usage: kestrun --run ai parse <codex|claude|gemini|opencode|custom> < output\n",
               stderr);
    return 2;
  }
  auto kind = harnessNamed(argv[1]);
  if (!kind) {
    std::fprintf(stderr, "kestrun: no harness '%s'\n", argv[1]);
    return 2;
  }
  AIRun run;
  run.kind = *kind;
  bool done = false;
  // Chunks of seven bytes cut lines and characters everywhere, as a pipe may.
  char buf[65536];
  for (;;) {
    ssize_t got = read(0, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t off = 0; off < got; off += 7) {
      size_t n = static_cast<size_t>(std::min<ssize_t>(7, got - off));
      // The chunk is fed before done is looked at, so output after the final event is still read.
      done = feedOutput(run, std::string_view(buf + off, n)) || done;
    }
  }
  if (run.kind == kCustom && !run.line.empty()) feedOutput(run, "");
  for (const std::string& note : run.notes) std::printf("note: %s\n", note.c_str());
  const std::string err = cleanText(run.err), stray = cleanText(run.stray);
  std::printf("session: %s\ndone: %s\nstatus: %s\nerror: %s\nstray: %s\ntext: ",
              run.session ? run.session->c_str() : "-", done ? "yes" : "no",
              run.status ? run.status->c_str() : "-", err.empty() ? "-" : err.c_str(),
              stray.empty() ? "-" : stray.c_str());
  // Written by length, because the answer may hold a zero byte, at which %s would stop.
  std::fwrite(run.text.data(), 1, run.text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return 0;
}
