// Opening quicklinks: the application named after " @ " among the desktop entries, and the
// hand-over to the workspace (or the dry-run log).
#include <sys/stat.h>

#include <gio/gdesktopappinfo.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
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

// Owns its GKeyFile and frees it at the end of the scope, so hand it on by reference: a copy would
// free the same pointer twice.
struct KeyFile {
  GKeyFile* kf = g_key_file_new();
  ~KeyFile() { g_key_file_free(kf); }
  // A missing key gives the same empty string as an empty value. GLib hands over both the value
  // and the error, so both are freed here.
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

// Every installed application entry in folder order, as (desktop-file id, path, its key file);
// the first entry of an id hides later ones, also when it is itself hidden. `fn` returns true
// to stop.
template <class Fn>
void forEachApp(Fn fn) {
  // The walk goes on while this callback returns true, the reverse of `fn`, hence the negation at
  // its end. Entries that do not load, are not applications, are hidden or lack their TryExec
  // program are passed over without reaching `fn`.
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
    return !fn(id, path, k);
  });
}

// Resolves symbolic links and relative parts; empty when the path cannot be resolved, for example
// because nothing is there.
std::string realPath(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  if (!r) return "";
  std::string out = r;
  free(r);
  return out;
}

// The lower-case scheme of a URL ("https"), empty when it has none.
std::string schemeOf(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return "";
  for (size_t i = 0; i < colon; ++i) {
    char c = url[i];
    // Digits, '+', '.' and '-' count only after the first character, so "a2:x" has the scheme "a2"
    // and "2a:x" has none.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-'));
    if (!ok) return "";
  }
  return ksLower(url.substr(0, colon));
}

}  // namespace

std::optional<std::string> snipFindApp(const std::string& wanted) {
  std::string name = wanted;
  if (endsWith(name, ".app")) name.resize(name.size() - 4);
  if (endsWith(name, ".desktop")) name.resize(name.size() - 8);
  // A bare ".app" or ".desktop" leaves nothing to look for. Going on would match an entry without
  // a Name, since a missing key reads as empty.
  if (name.empty()) return std::nullopt;
  const std::string low = ksLower(name);
  std::optional<std::string> found;
  forEachApp([&](const std::string& id, const std::string& path, KeyFile& k) {
    // The id, the untranslated name and the name in the user's language all count, ignoring case.
    // The first entry that fits ends the walk, so folder order decides between applications of the
    // same name.
    if (ksLower(id) == low || ksLower(k.get("Name", false)) == low ||
        ksLower(k.get("Name", true)) == low) {
      found = path;
      return true;
    }
    return false;
  });
  return found;
}

std::optional<std::string> snipInstalledApp(const std::string& path) {
  std::string want = realPath(path);
  // The path may be given without its suffix: "/apps/editor" is tried again as
  // "/apps/editor.desktop".
  if (want.empty() && !endsWith(path, ".desktop")) want = realPath(path + ".desktop");
  if (want.empty()) return std::nullopt;
  std::optional<std::string> found;
  forEachApp([&](const std::string&, const std::string& entry, KeyFile&) {
    // Both sides are resolved, so a link to an entry matches too. The result is the entry's own
    // path from the walk, not the path that was asked for.
    if (realPath(entry) != want) return false;
    found = entry;
    return true;
  });
  return found;
}

bool snipSchemeHandled(const std::string& scheme) {
  const std::string mime = "x-scheme-handler/" + ksLower(scheme);
  bool found = false;
  forEachApp([&](const std::string&, const std::string&, KeyFile& k) {
    std::string types = k.get("MimeType", false);
    size_t pos = 0;
    // MimeType is a list separated by ';', and whole items are compared: in
    // "text/html;x-scheme-handler/mailto" the first item ends at 9 and the second starts at 10.
    // Without a final ';' the last item ends at the end of the string.
    while (pos <= types.size() && !found) {
      size_t semi = types.find(';', pos);
      if (semi == std::string::npos) semi = types.size();
      found = ksLower(types.substr(pos, semi - pos)) == mime;
      pos = semi + 1;
    }
    return found;
  });
  return found;
}

// No value means the link may be opened; otherwise the text is the reason for the user. Web and
// mail links pass without a look at the installed applications, and file links depend on whether
// the user wrote them.
std::optional<std::string> snipLinkRefusal(const std::string& url, bool typedByUser) {
  std::string scheme = schemeOf(url);
  if (scheme == "http" || scheme == "https" || scheme == "mailto") return std::nullopt;
  if (scheme == "file") {
    if (typedByUser) return std::nullopt;
    return std::string("links to files are not imported; add them to the quicklinks file");
  }
  if (scheme.empty()) return std::string("not a link");
  if (snipSchemeHandled(scheme)) return std::nullopt;
  return "no installed application opens \"" + scheme + ":\" links";
}

std::optional<std::string> snipAppForId(const std::string& id) {
  std::string desktopId = endsWith(id, ".desktop") ? id : id + ".desktop";
  GDesktopAppInfo* info = g_desktop_app_info_new(desktopId.c_str());
  if (!info) return std::nullopt;
  std::optional<std::string> out;
  // The file name belongs to info, so it is copied before the unref.
  if (const char* f = g_desktop_app_info_get_filename(info)) out = f;
  g_object_unref(info);
  return out;
}

// No value means either that the link names no application or that the named one was not found;
// openQuicklink tells the two apart by link.app.
std::optional<std::string> quicklinkApp(const Link& link) {
  if (!link.app || link.app->empty()) return std::nullopt;
  const std::string& value = *link.app;
  // A path must name an installed application: any other file could be a desktop entry that
  // runs anything.
  if (value.find('/') != std::string::npos) return snipInstalledApp(ksExpandTilde(value));
  return snipFindApp(value);
}

void openQuicklink(const Link& link, const std::string& words) {
  auto url = quicklinkURL(link, words);
  auto app = quicklinkApp(link);
  uiHide();
  // The target gave no usable URL. The window is already hidden by then and nothing opens.
  if (!url) return;
  if (auto refused = snipLinkRefusal(url->url, true)) {
    std::fprintf(stderr, "kestrun: quicklink \"%s\" not opened: %s\n", link.name.c_str(),
                 refused->c_str());
    return;
  }
  if (snipDryRun()) {
    // The log field is empty when the link names no application and "?" when the named one was not
    // found. Refused links have returned above and are not logged.
    std::string appField = link.app ? app.value_or("?") : "";
    snipDryRunLog("link\t" + url->url + "\t" + appField + "\n");
    return;
  }
  WorkspaceService& ws = *ksPlatform().workspace;
  // When the application is not found or openWith reports failure, the URL goes to the workspace
  // without a chosen application.
  if (app && ws.openWith(url->url, *app)) return;
  ws.openURL(url->url);
}
