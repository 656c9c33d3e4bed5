#include "core/config.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "core/combo.h"
#include "core/files.h"
#include "core/match.h"
#include "core/switches.h"

std::string gFiles = "auto";
std::map<std::string, std::string> gSettings;

std::string ksHome() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

namespace {

// An XDG base folder: the variable when it holds an absolute path, else the home default.
std::string xdgDir(const char* var, const char* homeDefault) {
  if (const char* v = std::getenv(var); v && *v == '/') return v;
  return ksHome() + "/" + homeDefault;
}

}  // namespace

std::string cfgDir() {
  if (const auto& d = ksSwitches().configDir) return *d;
  return xdgDir("XDG_CONFIG_HOME", ".config") + "/kestrun";
}

std::string cfgPath() {
  return cfgDir() + "/config";
}

std::string ksDataDir() {
  std::string dir;
  if (const auto& d = ksSwitches().dataDir) {
    dir = *d;
  } else {
    dir = xdgDir("XDG_DATA_HOME", ".local/share") + "/kestrun";
  }
  ksMakeDirs(dir);
  return dir;
}

std::string ksCacheDir() {
  return xdgDir("XDG_CACHE_HOME", ".cache");
}

std::string ksDataHome() {
  return xdgDir("XDG_DATA_HOME", ".local/share");
}

std::vector<std::string> ksDataDirs() {
  std::vector<std::string> dirs;
  const char* v = std::getenv("XDG_DATA_DIRS");
  std::string list = v ? v : "";
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string d = list.substr(start, end - start);
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    if (!d.empty() && d[0] == '/') dirs.push_back(std::move(d));
    start = end + 1;
  }
  if (dirs.empty()) dirs = {"/usr/local/share", "/usr/share"};
  return dirs;
}

void ksNoteUnknownTZ(const std::string& value) {
  static std::set<std::string> said;
  if (!said.insert(value).second) return;
  std::fprintf(stderr,
               "kestrun: TZ=%s names no time zone kestrun knows (POSIX rules are not read); "
               "using the system's zone\n",
               value.c_str());
}

int64_t mtimeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtime);
}

std::optional<std::string> ksSetting(const std::string& key, std::optional<std::string> def) {
  auto it = gSettings.find(key);
  if (it != gSettings.end()) return it->second;
  return def;
}

namespace {

// The file as the program last read or wrote it: a change of inode, size or modification
// time (to the nanosecond) is an edit to load.
FileStamp gConfigSeen;

// True while the file holds exactly what a rewrite of the loaded state would write, so a
// rewrite loses nothing the user wrote (comments, unknown lines).
bool gConfigCanonical = false;

// The file whose previous version this process kept as "config~" (once per file).
std::string gConfigBackedUp;

// A toggle combo from the file or the environment; a value that does not parse keeps the
// toggle as it was, so the hotkey is never lost to a typo.
void setToggle(const std::string& value, const char* source) {
  uint32_t key = kNoKey, mods = 0;
  if (parseCombo(value, key, mods) && keyName(key)) {
    gToggle.key = key;
    gToggle.mods = mods;
    return;
  }
  std::fprintf(stderr, "kestrun: bad %s '%s', keeping %s\n", source, value.c_str(),
               comboString(gToggle.key, gToggle.mods, false).c_str());
}

// UTF-16 code units of UTF-8 text; a byte that does not start a valid sequence counts as one
// U+FFFD, so stray bytes in a hand-edited file still sort and count deterministically.
std::u16string utf16Of(const std::string& s) {
  static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t more = c < 0x80           ? 0
                  : (c >> 5) == 0x6  ? 1
                  : (c >> 4) == 0xE  ? 2
                  : (c >> 3) == 0x1E ? 3
                                     : 4;
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (more == 0) {
      cp = c;
    } else if (more < 4 && i + more < s.size()) {
      uint32_t v = c & (0x3Fu >> more);
      bool ok = true;
      for (size_t k = 1; k <= more; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        ok = ok && (cc & 0xC0) == 0x80;
        v = (v << 6) | (cc & 0x3F);
      }
      if (ok && v >= kMin[more] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
        cp = v;
        len = more + 1;
      }
    }
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

// A key that is neither a fixed key nor a combo is a module setting when it looks like one
// ("ai.harness"): it has a dot, no plus sign and more than two characters.
bool isSettingKey(const std::string& key) {
  return key.find('.') != std::string::npos && key.find('+') == std::string::npos &&
         utf16Of(key).size() > 2;
}

void applyLine(const std::string& raw) {
  std::string line = trim(raw);
  if (line.empty() || line[0] == '#') return;
  size_t eq = line.find(" = ");
  if (eq == std::string::npos) return;
  std::string key = trim(line.substr(0, eq));
  std::string value = trim(line.substr(eq + 3));
  uint32_t code = kNoKey, mods = 0;
  if (key == "toggle") {
    setToggle(value, "toggle");
  } else if (key == "mode") {
    // Accepted and ignored: no setting of that name has an effect.
  } else if (key == "files") {
    std::string v = ksLower(value);
    // Former names of the two providers.
    if (v == "spotlight") v = "locate";
    if (v == "digup") v = "recoll";
    if (v == "auto" || v == "locate" || v == "recoll") gFiles = v;
  } else if (parseCombo(key, code, mods)) {
    gBinds.push_back(Binding{.key = code, .mods = mods, .path = ksExpandTilde(value)});
  } else if (isSettingKey(key)) {
    gSettings[key] = value;
  } else {
    std::fprintf(stderr, "kestrun: bad hotkey '%s'\n", key.c_str());
  }
}

}  // namespace

std::string ksConfigText() {
  std::string out =
      "# kestrun config. Reloaded automatically when the launcher opens.\n"
      "# Modifiers: cmd opt ctrl shift hyper.  Keys: a-z 0-9 f1-f19 space return tab left right "
      "up down ...\n"
      "# Bind apps with:  ctrl+opt+f = /usr/share/applications/firefox.desktop   (or press ⌘K "
      "on an app in the launcher)\n"
      "\n";
  out += "toggle = " + comboString(gToggle.key, gToggle.mods, false) + "\n\n";
  out +=
      "# Search Files provider: auto (Recoll when it's installed, else Locate), locate, or "
      "recoll.\n"
      "# ⇥ in the file results switches between them and saves the choice here.\n";
  out += "files = " + gFiles + "\n\n";
  // Sorted as UTF-16 code units, so upper case comes before lower case and characters beyond
  // U+FFFF sort among the surrogates.
  std::vector<std::pair<std::u16string, const std::pair<const std::string, std::string>*>> keys;
  for (const auto& kv : gSettings) keys.emplace_back(utf16Of(kv.first), &kv);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [k, kv] : keys) out += kv->first + " = " + kv->second + "\n";
  if (!keys.empty()) out += "\n";
  for (const Binding& b : gBinds) {
    out += comboString(b.key, b.mods, false) + " = " + b.path + "\n";
  }
  return out;
}

void ksSaveConfig() {
  std::string path = cfgPath();
  std::string text = ksConfigText();
  errno = 0;
  std::optional<std::string> old = ksReadFile(path, kReadLimitSettings);
  if (!old && errno != ENOENT) {
    // Something is there that cannot be read: replacing it would lose the user's settings.
    std::fprintf(stderr, "kestrun: not saving %s: it can't be read (%s)\n", path.c_str(),
                 std::strerror(errno));
    return;
  }
  ksMakeDirs(cfgDir());
  if (old && !gConfigCanonical && gConfigBackedUp != path && *old != text) {
    // The rewrite drops what the user wrote beyond the settings; the first one keeps the
    // previous file beside it, with its permissions.
    struct stat st;
    int mode = stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : 0600;
    if (ksWriteFileAtomic(path + "~", *old, true, mode)) gConfigBackedUp = path;
  }
  if (!ksSaveUserFile(path, text)) {
    std::fprintf(stderr, "kestrun: can't save %s: %s\n", path.c_str(), std::strerror(errno));
    return;
  }
  gConfigSeen = ksFileStamp(path);
  gConfigCanonical = true;
}

void ksReadConfig() {
  gBinds.clear();
  gToggle = Binding{};
  parseCombo("cmd+space", gToggle.key, gToggle.mods);
  gFiles = "auto";
  gSettings.clear();

  std::string path = cfgPath();
  errno = 0;
  std::optional<std::string> text = ksReadFile(path, kReadLimitSettings);
  gConfigCanonical = false;
  if (!text) {
    // Only a missing file gets the defaults written: a file that exists but cannot be read
    // right now (permissions, a link loop, I/O error) still holds the user's bindings.
    if (errno == ENOENT) {
      ksSaveConfig();
    } else {
      std::fprintf(stderr, "kestrun: can't read %s (%s); using the defaults\n", path.c_str(),
                   std::strerror(errno));
    }
  }
  std::string all = text ? std::move(*text) : std::string();
  size_t start = 0;
  while (start <= all.size()) {
    size_t nl = all.find('\n', start);
    if (nl == std::string::npos) nl = all.size();
    size_t end = nl;
    // CR LF ends a line like LF; blanks before it go with it, as at any line's end.
    while (end > start && (all[end - 1] == '\r' || all[end - 1] == ' ' || all[end - 1] == '\t')) {
      --end;
    }
    applyLine(all.substr(start, end - start));
    start = nl + 1;
  }
  if (text) gConfigCanonical = all == ksConfigText();

  if (const auto& t = ksSwitches().toggle) setToggle(*t, "KS_TOGGLE");
  gConfigSeen = ksFileStamp(path);
}

bool ksConfigChanged() {
  return ksFileStamp(cfgPath()) != gConfigSeen;
}

FileStamp ksConfigStamp() {
  return ksFileStamp(cfgPath());
}

void ksLoadSettings() {
  gSettings.clear();
  std::string all = ksReadFile(cfgPath()).value_or("");
  size_t start = 0;
  while (start <= all.size()) {
    size_t nl = all.find('\n', start);
    if (nl == std::string::npos) nl = all.size();
    std::string line = trim(all.substr(start, nl - start));
    start = nl + 1;
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq));
    uint32_t code = kNoKey, mods = 0;
    if (key == "toggle" || key == "mode" || key == "files" || parseCombo(key, code, mods)) continue;
    if (isSettingKey(key)) gSettings[key] = trim(line.substr(eq + 3));
  }
}

double ksLeadingDecimal(const char* s) {
  while (*s == ' ' || *s == '\t' || *s == '\n') ++s;
  if (*s == '+' && s[1] != '-') ++s;  // from_chars takes a minus sign only
  double v = 0;
  std::from_chars_result r = std::from_chars(s, s + std::strlen(s), v, std::chars_format::general);
  return r.ec == std::errc() && std::isfinite(v) ? v : 0;
}
