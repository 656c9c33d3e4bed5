// Opening quicklinks: the application named after " @ " among the desktop entries, and the
// hand-over to the workspace (or the dry-run log).
#include <sys/stat.h>

#include <gio/gdesktopappinfo.h>
#include <glib.h>

#include <algorithm>
#include <cstdlib>

#include "core/config.h"
#include "core/files.h"
#include "core/match.h"
#include "core/ui.h"
#include "modules/snippets/snippets.h"
#include "platform/apps.h"
#include "platform/platform.h"

namespace {

bool endsWith(const std::string& s, const char* tail) {
  size_t n = std::char_traits<char>::length(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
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
  std::optional<std::string> found;
  ksWalkDesktopEntries(ksApplicationDirs(), [&](const std::string& fileId, const std::string& path,
                                                const struct stat&) {
    KeyFile k;
    if (!g_key_file_load_from_file(k.kf, path.c_str(), G_KEY_FILE_NONE, nullptr)) return true;
    if (k.get("Type", false) != "Application" || k.get("Hidden", false) == "true") return true;
    if (std::string tryExec = k.get("TryExec", false); !tryExec.empty()) {
      char* program = g_find_program_in_path(tryExec.c_str());
      bool installed = program != nullptr;
      g_free(program);
      if (!installed) return true;
    }
    const std::string id = fileId.substr(0, fileId.size() - 8);  // without ".desktop"
    if (ksLower(id) == low || ksLower(k.get("Name", false)) == low ||
        ksLower(k.get("Name", true)) == low) {
      found = path;
      return false;
    }
    return true;
  });
  return found;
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
  uiHide();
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
