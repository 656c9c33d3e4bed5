// Finding scripts: the scripts folders, the one-level scan, the metadata comment lines, the
// `scripts.plist` cache of what each file said, and the values derived from the metadata.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <unordered_map>

#include "core/config.h"
#include "core/files.h"
#include "core/match.h"
#include "core/switches.h"
#include "core/text.h"
#include "modules/scripts/scripts.h"

namespace {

// Walks the configured folders for executable files and turns them into shared Script objects
// whose title, mode, arguments and icon come from their leading comment lines. scanScripts drives
// the walk and hands files to addScript, which rereads one only when its stamp differs from the
// cached stamp. Cache, table and path index sit in one unlocked static state, so callers must stay
// on one thread. scriptsTable and findScript do no scanning, so scanScripts has to run first.
constexpr size_t kHeadBytes = 8192;
constexpr uint64_t kScanEveryNs = 1'000'000'000;

struct ScanState {
  bool cacheLoaded = false;
  ScriptCache cache;
  bool scanned = false;
  uint64_t lastScan = 0;
  std::vector<ScriptP> table;
  std::unordered_map<std::string, ScriptP> byPath;
};

ScanState& state() {
  static ScanState s;
  return s;
}

std::string cachePath() {
  return ksDataDir() + "/scripts.plist";
}

void loadCache(ScanState& s) {
  s.cacheLoaded = true;
  if (auto bytes = ksReadFile(cachePath())) s.cache = parseScriptCache(*bytes);
}

void saveCache(const ScanState& s) {
  ksWriteFileAtomic(cachePath(), scriptCacheXml(s.cache));  // a failed write is retried after
}  // the next change

// "%ld.%09ld.%lld": seconds, nanoseconds padded to nine digits, size (without printf: this runs
// for every script on every scan).
std::string stampOf(const struct stat& st) {
  char buf[64];
  char* p = std::to_chars(buf, buf + 20, static_cast<long>(st.st_mtim.tv_sec)).ptr;
  *p++ = '.';
  char ns[16];
  char* e = std::to_chars(ns, ns + sizeof ns, static_cast<long>(st.st_mtim.tv_nsec)).ptr;
  // 5000000 ns has seven digits, so two zeros go in front and the part reads 005000000.
  for (long pad = 9 - (e - ns); pad > 0; --pad) *p++ = '0';
  p = std::copy(ns, e, p);
  *p++ = '.';
  p = std::to_chars(p, buf + sizeof buf, static_cast<long long>(st.st_size)).ptr;
  return std::string(buf, p);
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

void addScript(ScanState& s, std::vector<ScriptP>& table,
               std::unordered_map<std::string, ScriptP>& byPath, bool& changed,
               const std::string& full, const std::string& rel, const struct stat& st) {
  std::string m = stampOf(st);
  auto c = s.cache.find(full);
  if (c == s.cache.end() || c->second.m != m) {
    ScriptCacheEntry e{m, std::make_shared<ScriptMeta>(readScriptMeta(full))};
    c = s.cache.insert_or_assign(full, std::move(e)).first;
    changed = true;
  }
  ScriptP script;
  // Metadata is compared by pointer: an unchanged file keeps its Script and the arguments already
  // parsed, while a reread gives new metadata and so a new Script, even for the same text. rel can
  // differ for an unchanged path when another folder of the list now reaches the file first.
  if (auto old = s.byPath.find(full);
      old != s.byPath.end() && old->second->meta == c->second.meta && old->second->rel == rel) {
    script = old->second;
  } else {
    script = std::make_shared<Script>();
    script->path = full;
    script->rel = rel;
    script->meta = c->second.meta;
  }
  table.push_back(script);
  byPath.emplace(full, std::move(script));
}

}  // namespace

std::vector<std::string> scriptsDirs() {
  std::string list = ksSetting("scripts.dir", cfgDir() + "/scripts").value_or("");
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t colon = list.find(':', start);
    if (colon == std::string::npos) colon = list.size();
    std::string entry = trim(list.substr(start, colon - start));
    if (!entry.empty()) {
      entry = ksExpandTilde(entry);
      while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
      out.push_back(entry);
    }
    start = colon + 1;
  }
  return out;
}

std::string scriptsFolder() {
  auto dirs = scriptsDirs();
  return dirs.empty() ? cfgDir() + "/scripts" : dirs.front();
}

ScriptMeta parseScriptMeta(std::string_view head, bool cut) {
  std::string text = scriptsDecode(head, cut);
  ScriptMeta meta;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string_view line(text.data() + start, nl - start);
    start = nl + 1;
    // A file with CRLF line ends: the carriage return belongs to the line break.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trimBlanks(line);
    if (!(line.starts_with("#") || line.starts_with("//") || line.starts_with("--"))) continue;
    size_t at = line.find("@raycast.");
    if (at == std::string_view::npos) at = line.find("@kestrun.");
    // At most four UTF-16 units may precede the marker: "# @raycast.title" has two and passes, a
    // marker in the middle of a sentence does not. The line is trimmed first, so indentation isn't
    // counted.
    if (at == std::string_view::npos || ksUtf16Length(line.substr(0, at)) > 4) continue;
    std::string_view rest = line.substr(at + 9);  // both markers are nine bytes long
    size_t blank = rest.find_first_of(" \t");
    std::string_view key = rest.substr(0, blank);
    if (key.empty()) continue;
    // "# @raycast.title  Say hi" gives key "title" and value "Say hi". A key with nothing after it
    // is stored with an empty value and still blocks a later line with that key.
    std::string_view value = blank == std::string_view::npos ? "" : trimBlanks(rest.substr(blank));
    meta.emplace(std::string(key), std::string(value));  // the first line with a key wins
  }
  return meta;
}

ScriptMeta readScriptMeta(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[kHeadBytes];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got == 0) return {};
  // A full buffer counts as cut, since a character may be split at its end; a file of exactly 8192
  // bytes is treated that way too.
  return parseScriptMeta(std::string_view(buf, got), got == sizeof buf);
}

void scanScripts() {
  ScanState& s = state();
  uint64_t now = gScriptsUI.now();
  if (s.scanned && now - s.lastScan < kScanEveryNs) return;
  s.lastScan = now;
  if (!s.cacheLoaded) loadCache(s);
  bool changed = false;
  std::vector<ScriptP> table;
  std::unordered_map<std::string, ScriptP> byPath;
  table.reserve(s.table.size());
  byPath.reserve(s.table.size());
  for (const std::string& folder : scriptsDirs()) {
    // The root already ends in a slash; a second one would give paths like "//x", and paths are
    // compared as text.
    const std::string prefix = folder == "/" ? "/" : folder + "/";
    std::vector<std::string> queue{""};
    // Entry "" is the folder itself, so its own files come before those of its subfolders. The
    // loop uses an index because push_back may move the elements, and sub is a copy for the same
    // reason.
    for (size_t qi = 0; qi < queue.size(); ++qi) {
      const std::string sub = queue[qi];
      DIR* d = opendir(sub.empty() ? folder.c_str() : (prefix + sub).c_str());
      if (!d) continue;  // an unreadable folder is skipped
      while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string rel = sub.empty() ? std::string(e->d_name) : sub + "/" + e->d_name;
        if (e->d_type == DT_DIR) {  // a real folder (links are looked at below)
          if (sub.empty()) queue.push_back(std::move(rel));
          continue;
        }
        std::string full = prefix + rel;
        // With /a and then /a/b in the list, /a/b/x is found first as "b/x" and keeps that rel. A
        // link under another name has another path and counts as its own script.
        if (byPath.count(full)) continue;  // one file reached through two folders of the list
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, 0) != 0) continue;  // links are followed
        if (S_ISREG(st.st_mode) && (st.st_mode & 0111)) {
          addScript(s, table, byPath, changed, full, rel, st);
        } else if (S_ISDIR(st.st_mode) && sub.empty()) {
          queue.push_back(rel);  // one folder down, no further
        }
      }
      closedir(d);
    }
  }
  // Entries the scan did not reach are dropped, including those below a folder that could not be
  // opened; such files are read afresh when they return.
  for (auto it = s.cache.begin(); it != s.cache.end();) {
    if (byPath.count(it->first)) {
      ++it;
    } else {
      it = s.cache.erase(it);
      changed = true;
    }
  }
  // The swap waits until here because addScript looks up the previous scan's scripts in s.byPath.
  s.table = std::move(table);
  s.byPath = std::move(byPath);
  s.scanned = true;
  if (changed) saveCache(s);
}

void scriptsAllowScan() {
  state().lastScan = 0;
  state().scanned = false;
}

// The reference outlives a scan, but a scan replaces the vector's contents, so iterators and
// element references must not be held across scanScripts. A copied ScriptP stays valid.
const std::vector<ScriptP>& scriptsTable() {
  return state().table;
}

ScriptP findScript(const std::string& rel) {
  for (const ScriptP& s : state().table) {
    if (s->rel == rel) return s;
  }
  return nullptr;
}

void scriptsResetScan() {
  // Only memory is cleared: the next scan loads the cache file again.
  state() = ScanState{};
}

const std::string& metaValue(const Script& s, const std::string& key) {
  static const std::string none;
  if (!s.meta) return none;
  auto it = s.meta->find(key);
  return it == s.meta->end() ? none : it->second;
}

std::string scriptTitle(const Script& s) {
  const std::string& t = metaValue(s, "title");
  if (!t.empty()) return t;
  std::string name = s.path.substr(s.path.rfind('/') + 1);
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string scriptMode(const Script& s) {
  std::string m = ksLower(metaValue(s, "mode"));
  if (m == "silent" || m == "compact" || m == "fulloutput" || m == "inline") return m;
  return "compact";
}

std::string scriptGlyph(const Script& s) {
  const std::string& icon = metaValue(s, "icon");
  return !icon.empty() && singleCharacter(icon) ? icon : "$";
}

const std::vector<nlohmann::json>& scriptArgs(Script& s) {
  // Parsed arguments can be kept because a reread file gets a new Script in addScript.
  if (s.args) return *s.args;
  std::vector<nlohmann::json> args;
  for (int n = 1; n <= 3; ++n) {
    const std::string& text = metaValue(s, "argument" + std::to_string(n));
    // The first gap ends the list: with argument1 and argument3 but no argument2, only argument1
    // counts.
    if (text.empty()) break;
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    // Text that isn't a JSON object becomes an empty object, so later arguments keep their
    // positions. With exceptions off, parse returns a discarded value for bad text instead of
    // throwing.
    args.push_back(j.is_object() ? std::move(j) : nlohmann::json::object());
  }
  s.args = std::move(args);
  return *s.args;
}

bool scriptNeedsConfirmation(const Script& s) {
  std::string v = ksLower(metaValue(s, "needsConfirmation"));
  return v == "true" || v == "yes";
}

double refreshInterval(const Script& s) {
  std::string v = ksLower(std::string(trimBlanks(metaValue(s, "refreshTime"))));
  if (v.empty()) return 0;
  double unit = 1;
  switch (v.back()) {
    case 'd':
      unit = 86400;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'm':
      unit = 60;
      break;
    default:
      break;
  }
  // "5m" gives 5 * 60 = 300 seconds and "2h" gives 7200; "3s" matches no unit, counts as 3 seconds
  // and is raised to 10.
  double secs = ksLeadingDecimal(v.c_str()) * unit;
  return secs < 10 ? 10 : secs;
}

std::optional<std::string> scriptIconPath(const Script& s) {
  const std::string& icon = metaValue(s, "icon");
  // An emoji can take several UTF-16 units and still be one character, so the length test alone
  // would take it for a file name.
  if (ksUtf16Length(icon) < 2 || singleCharacter(icon) || icon.find("://") != std::string::npos) {
    return std::nullopt;
  }
  if (icon[0] == '/' || icon[0] == '~') return ksExpandTilde(icon);
  return s.path.substr(0, s.path.rfind('/') + 1) + icon;
}

void scriptsLog(const char* fmt, ...) {
  const auto& file = ksSwitches().scriptsLog;
  if (!file) return;
  va_list ap;
  va_start(ap, fmt);
  // Formatting uses up a va_list, so the sizing pass runs on a copy and ap is left for the writing
  // pass.
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string line(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(line.data(), line.size() + 1, fmt, ap);
  va_end(ap);
  ksAppendFile(*file, line + "\n");
}
