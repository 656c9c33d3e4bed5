#include "core/config.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/files.h"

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
  if (const char* d = std::getenv("KS_CONFIG_DIR")) return d;
  return xdgDir("XDG_CONFIG_HOME", ".config") + "/kestrun";
}

std::string cfgPath() {
  return cfgDir() + "/config";
}

std::string ksDataDir() {
  std::string dir;
  if (const char* d = std::getenv("KS_DATA_DIR")) {
    dir = d;
  } else {
    dir = xdgDir("XDG_DATA_HOME", ".local/share") + "/kestrun";
  }
  ksMakeDirs(dir);
  return dir;
}

std::string ksCacheDir() {
  return xdgDir("XDG_CACHE_HOME", ".cache");
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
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

// The file grammar, the written form and reloading come with the configuration work; until
// then the program runs on the defaults.
void loadConfig() {}
void ksReloadConfigIfChanged() {}
void ksSaveConfig() {}
