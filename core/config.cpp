#include "core/config.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The modification time of the file when the program last read or wrote it.
int64_t gConfigSeen = 0;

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
    parseCombo(value, gToggle.key, gToggle.mods);
  } else if (key == "mode") {
    // Accepted and ignored: no setting of that name has an effect.
  } else if (key == "files") {
    std::string v = ksLower(value);
    if (v == "spotlight") v = "locate";  // the name-search provider's former name
    if (v == "auto" || v == "locate" || v == "digup") gFiles = v;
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
      "# Search Files provider: auto (DigUp when it's installed, else Locate), locate, or digup.\n"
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
  ksMakeDirs(cfgDir());
  std::string path = cfgPath();
  if (ksWriteFileAtomic(path, ksConfigText(), true)) gConfigSeen = mtimeOf(path);
}

void ksReadConfig() {
  gBinds.clear();
  gToggle = Binding{};
  parseCombo("cmd+space", gToggle.key, gToggle.mods);
  gFiles = "auto";
  gSettings.clear();

  std::string path = cfgPath();
  std::optional<std::string> text = ksReadFile(path);
  // Only a missing file gets the defaults written: a file that exists but cannot be read
  // right now (permissions, I/O error) still holds the user's bindings.
  if (!text && !ksExists(path)) ksSaveConfig();
  std::string all = text ? std::move(*text) : std::string();
  size_t start = 0;
  while (start <= all.size()) {
    size_t nl = all.find('\n', start);
    if (nl == std::string::npos) nl = all.size();
    applyLine(all.substr(start, nl - start));
    start = nl + 1;
  }

  if (const auto& t = ksSwitches().toggle) parseCombo(*t, gToggle.key, gToggle.mods);
  gConfigSeen = mtimeOf(path);
}

bool ksConfigChanged() {
  return mtimeOf(cfgPath()) != gConfigSeen;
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
