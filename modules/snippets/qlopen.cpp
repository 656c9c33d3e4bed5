// Opening quicklinks: the application named after " @ " among the desktop entries, and the
// hand-over to the workspace (or the dry-run log).
#include <dirent.h>
#include <sys/stat.h>

#include <gio/gdesktopappinfo.h>
#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "core/config.h"
#include "core/files.h"
#include "core/match.h"
#include "modules/snippets/snippets.h"
#include "platform/platform.h"

namespace {

bool endsWith(const std::string& s, const char* tail) {
  size_t n = std::char_traits<char>::length(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The applications folders in search order: the user's, then those of XDG_DATA_DIRS.
std::vector<std::string> applicationDirs() {
  std::vector<std::string> out;
  const char* home = std::getenv("XDG_DATA_HOME");
  out.push_back((home && *home == '/' ? std::string(home) : ksHome() + "/.local/share") +
                "/applications");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t colon = list.find(':', pos);
    std::string d = list.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    if (!d.empty() && d[0] == '/') out.push_back(d + "/applications");
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  return out;
}

// Desktop entries below a folder as (desktop-file id, path), sorted by relative path.
void listEntries(const std::string& dir, const std::string& prefix,
                 std::vector<std::pair<std::string, std::string>>& out, int depth = 0) {
  if (depth > 8) return;
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::string path = dir + "/" + n;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      listEntries(path, prefix + n + "-", out, depth + 1);
    } else if (endsWith(n, ".desktop")) {
      out.emplace_back(prefix + n.substr(0, n.size() - 8), path);
    }
  }
}

struct KeyFile {
  GKeyFile* kf = g_key_file_new();
  ~KeyFile() { g_key_file_free(kf); }
  std::string get(const char* key, bool localized) {
    GError* err = nullptr;
    char* v = localized ? g_key_file_get_locale_string(kf, "Desktop Entry", key, nullptr, &err)
                        : g_key_file_get_string(kf, "Desktop Entry", key, &err);
    if (err) g_error_free(err);
    std::string out = v ? v : "";
    g_free(v);
    return out;
  }
};

}  // namespace

std::optional<std::string> snipFindApp(const std::string& wanted) {
  std::string name = wanted;
  if (endsWith(name, ".app")) name.resize(name.size() - 4);
  if (endsWith(name, ".desktop")) name.resize(name.size() - 8);
  if (name.empty()) return std::nullopt;
  const std::string low = ksLower(name);
  std::set<std::string> seen;
  for (const std::string& dir : applicationDirs()) {
    std::vector<std::pair<std::string, std::string>> entries;
    listEntries(dir, "", entries);
    for (auto& [id, path] : entries) {
      // The first entry of an id hides later ones, also when it is itself hidden.
      if (!seen.insert(id).second) continue;
      KeyFile k;
      if (!g_key_file_load_from_file(k.kf, path.c_str(), G_KEY_FILE_NONE, nullptr)) continue;
      if (k.get("Type", false) != "Application" || k.get("Hidden", false) == "true") continue;
      if (std::string tryExec = k.get("TryExec", false); !tryExec.empty()) {
        char* found = g_find_program_in_path(tryExec.c_str());
        bool installed = found != nullptr;
        g_free(found);
        if (!installed) continue;
      }
      if (ksLower(id) == low || ksLower(k.get("Name", false)) == low ||
          ksLower(k.get("Name", true)) == low) {
        return path;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> snipAppForId(const std::string& id) {
  std::string desktopId = endsWith(id, ".desktop") ? id : id + ".desktop";
  GDesktopAppInfo* info = g_desktop_app_info_new(desktopId.c_str());
  if (!info) return std::nullopt;
  std::optional<std::string> out;
  if (const char* f = g_desktop_app_info_get_filename(info)) out = f;
  g_object_unref(info);
  return out;
}

std::optional<std::string> quicklinkApp(const Link& link) {
  if (!link.app || link.app->empty()) return std::nullopt;
  const std::string& value = *link.app;
  if (value.find('/') != std::string::npos) {
    std::string path = ksExpandTilde(value);
    if (ksExists(path)) return path;
    if (!endsWith(path, ".desktop") && ksExists(path + ".desktop")) return path + ".desktop";
    return std::nullopt;
  }
  return snipFindApp(value);
}

void openQuicklink(const Link& link, const std::string& words) {
  auto url = quicklinkURL(link, words);
  auto app = quicklinkApp(link);
  gSnipUI.hide();
  if (!url) return;
  if (snipDryRun()) {
    std::string appField = link.app ? app.value_or("?") : "";
    snipDryRunLog("link\t" + url->url + "\t" + appField + "\n");
    return;
  }
  WorkspaceService& ws = *ksPlatform().workspace;
  if (app && ws.openWith(url->url, *app)) return;
  ws.openURL(url->url);
}
