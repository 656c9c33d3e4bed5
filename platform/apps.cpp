#include "platform/apps.h"

#include <dirent.h>
#include <gio/gdesktopappinfo.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_set>

#include "core/config.h"
#include "core/files.h"
#include "core/switches.h"
#include "platform/platform.h"

namespace {

// Folder entries sorted by name, so that scans are the same on every file system.
std::vector<std::string> sortedEntries(const std::string& dir) {
  std::vector<std::string> out;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return out;
  while (dirent* e = readdir(d.get())) {
    if (e->d_name[0] == '.') continue;
    out.emplace_back(e->d_name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool endsWith(const std::string& s, const char* suffix) {
  size_t n = std::char_traits<char>::length(suffix);
  return s.size() > n && s.compare(s.size() - n, n, suffix) == 0;
}

// What one entry file said, as remembered between scans.
struct Remembered {
  int64_t mtimeNs = 0;
  int64_t size = 0;
  uint64_t inode = 0;
  bool app = false;      // a shown application of the current desktop
  bool tryExec = false;  // its TryExec program decides: read again at every scan
  std::string name;
  bool operator==(const Remembered&) const = default;
};

using RememberedList = std::vector<std::pair<std::string, Remembered>>;

// The environment that decides what an entry says: its localised name and whether it is
// shown on this desktop.
std::string cacheKey() {
  std::string key = "kestrun-apps 2";
  for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "XDG_CURRENT_DESKTOP"}) {
    const char* v = std::getenv(var);
    key += '\t';
    key += v ? v : "";
  }
  // The key is the file's first line.
  std::replace(key.begin(), key.end(), '\n', ' ');
  return key;
}

// The cache file's entries, in the order the scan that wrote it walked them.
RememberedList readCache(const std::string& path, const std::string& key) {
  RememberedList out;
  if (path.empty()) return out;
  auto text = ksReadFile(path);
  if (!text) return out;
  const std::string_view all(*text);
  size_t start = 0;
  bool first = true;
  while (start < all.size()) {
    size_t nl = all.find('\n', start);
    if (nl == std::string_view::npos) break;  // a cut-off last line is ignored
    const std::string_view line = all.substr(start, nl - start);
    start = nl + 1;
    if (first) {
      if (line != key) return out;  // another locale or desktop: nothing applies
      first = false;
      continue;
    }
    // path, mtime ns, size, inode, A/- (T after it: TryExec), name
    std::string_view f[6];
    size_t at = 0;
    int n = 0;
    for (; n < 5; ++n) {
      size_t tab = line.find('\t', at);
      if (tab == std::string_view::npos) break;
      f[n] = line.substr(at, tab - at);
      at = tab + 1;
    }
    if (n != 5) continue;
    f[5] = line.substr(at);
    Remembered r;
    auto number = [](std::string_view v, auto& into) {
      std::from_chars(v.data(), v.data() + v.size(), into);
    };
    number(f[1], r.mtimeNs);
    number(f[2], r.size);
    number(f[3], r.inode);
    r.app = !f[4].empty() && f[4][0] == 'A';
    r.tryExec = f[4].size() == 2 && f[4][1] == 'T';
    r.name = f[5];
    if (f[0].empty() || (r.app && r.name.empty())) continue;
    out.emplace_back(std::string(f[0]), std::move(r));
  }
  return out;
}

// Walks folders of desktop entries: each folder once, the first entry of each id.
struct Walk {
  std::set<std::pair<dev_t, ino_t>> seenDirs;  // a symbolic link loop is walked once
  std::set<std::string> ids;
  std::vector<std::string>* folders = nullptr;
  const std::function<bool(const std::string&, const std::string&, const struct stat&)>* fn;
  bool stopped = false;

  void folder(const std::string& dir, const std::string& prefix) {
    struct stat self;
    if (stopped || stat(dir.c_str(), &self) != 0 ||
        !seenDirs.insert({self.st_dev, self.st_ino}).second) {
      return;
    }
    if (folders) folders->push_back(dir);
    for (const std::string& name : sortedEntries(dir)) {
      if (stopped) return;
      std::string path = dir + "/" + name;
      struct stat st;
      if (stat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        folder(path, prefix + name + "-");
      } else if (endsWith(name, ".desktop")) {
        // An id seen in an earlier folder shadows this one, even when the earlier entry was
        // hidden: that is how a user's Hidden= copy removes a system application.
        if (!ids.insert(prefix + name).second) continue;
        if (!(*fn)(prefix + name, path, st)) stopped = true;
      }
    }
  }
};

// The catalog: the shown applications in walk order, each name once.
struct Catalog {
  std::unordered_set<std::string_view> names;  // views of the names of `apps`
  std::vector<AppP> apps;

  void add(const std::string& path, const Remembered& r) {
    if (!r.app || names.count(r.name)) return;
    auto app = std::make_shared<App>();
    app->name = r.name;
    app->path = path;
    ksSetLowerName(*app);
    names.insert(app->name);
    apps.push_back(std::move(app));
  }
};

// The catalog's scan.
struct Scan : Catalog {
  std::map<std::string, Remembered> cache;  // what the last scan remembered
  RememberedList seen;                      // what this scan remembers, in walk order
  bool changed = false;                     // the cache file needs writing

  // Reads an entry file: whether it is a shown application, and its name.
  static Remembered read(const std::string& path) {
    Remembered r;
    GKeyFile* kf = g_key_file_new();
    std::unique_ptr<GKeyFile, void (*)(GKeyFile*)> holdKf(kf, g_key_file_free);
    if (!g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_NONE, nullptr)) return r;
    r.tryExec = g_key_file_has_key(kf, G_KEY_FILE_DESKTOP_GROUP, "TryExec", nullptr);
    // Not an application, or TryExec not found: no info.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_keyfile(kf);
    if (!info) return r;
    std::unique_ptr<GDesktopAppInfo, void (*)(gpointer)> hold(info, g_object_unref);
    if (g_desktop_app_info_get_is_hidden(info) || g_desktop_app_info_get_nodisplay(info) ||
        !g_desktop_app_info_get_show_in(info, nullptr)) {
      return r;
    }
    const char* name = g_app_info_get_name(G_APP_INFO(info));
    if (!name || !*name || !g_utf8_validate(name, -1, nullptr)) return r;
    // Names are single lines; a line break would not survive the cache either.
    if (std::strpbrk(name, "\t\n\r")) return r;
    r.app = true;
    r.name = name;
    return r;
  }

  void entry(const std::string& path, const struct stat& st) {
    const int64_t mtimeNs =
        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    Remembered r;
    auto it = cache.find(path);
    // Whether TryExec finds its program depends on PATH and on other files: read again.
    if (it != cache.end() && it->second.mtimeNs == mtimeNs && it->second.size == st.st_size &&
        it->second.inode == st.st_ino && !it->second.tryExec) {
      r = it->second;
    } else {
      r = read(path);
      r.mtimeNs = mtimeNs;
      r.size = st.st_size;
      r.inode = st.st_ino;
      if (it == cache.end() || it->second != r) changed = true;
    }
    seen.emplace_back(path, r);
    add(path, r);
  }

  std::string cacheText(const std::string& key) const {
    std::string out = key + "\n";
    for (const auto& [path, r] : seen) {
      if (path.find_first_of("\t\n") != std::string::npos) continue;
      out += path + "\t" + std::to_string(r.mtimeNs) + "\t" + std::to_string(r.size) + "\t" +
             std::to_string(r.inode) + "\t" + (r.app ? "A" : "-") + (r.tryExec ? "T" : "") + "\t" +
             r.name + "\n";
    }
    return out;
  }
};

}  // namespace

std::vector<std::string> ksApplicationDirs() {
  std::vector<std::string> dirs{ksDataHome() + "/applications"};
  for (const std::string& d : ksDataDirs()) dirs.push_back(d + "/applications");
  return dirs;
}

std::vector<AppP> ksScanDesktopEntries(const std::vector<std::string>& dirs,
                                       const std::string& cachePath,
                                       std::vector<std::string>* folders, bool* changed) {
  Scan scan;
  const std::string key = cacheKey();
  const RememberedList before = readCache(cachePath, key);
  for (const auto& [path, r] : before) scan.cache.emplace(path, r);
  ksWalkDesktopEntries(
      dirs,
      [&](const std::string&, const std::string& path, const struct stat& st) {
        scan.entry(path, st);
        return true;
      },
      folders);
  // Entries that went away leave the cache too, and the file keeps the walk's order.
  if (scan.seen.size() != before.size() ||
      !std::equal(scan.seen.begin(), scan.seen.end(), before.begin(),
                  [](const auto& a, const auto& b) { return a.first == b.first; })) {
    scan.changed = true;
  }
  if (changed) *changed = scan.changed;
  if (!cachePath.empty() && scan.changed) {
    ksWriteFileAtomic(cachePath, scan.cacheText(key), false, 0600);
  }
  return std::move(scan.apps);
}

std::optional<std::vector<AppP>> ksCachedDesktopEntries(const std::string& cachePath) {
  RememberedList list = readCache(cachePath, cacheKey());
  if (list.empty()) return std::nullopt;
  Catalog catalog;
  for (const auto& [path, r] : list) catalog.add(path, r);
  return std::move(catalog.apps);
}

std::string ksAppScanCachePath() {
  if (ksSwitches().dataDir) return ksDataDir() + "/apps.tsv";
  std::string dir = ksCacheDir();
  ksMakeDirs(dir);
  return dir + "/kestrun-apps.tsv";
}

void ksWalkDesktopEntries(const std::vector<std::string>& dirs,
                          const std::function<bool(const std::string& id, const std::string& path,
                                                   const struct stat&)>& fn,
                          std::vector<std::string>* folders) {
  Walk walk;
  walk.folders = folders;
  walk.fn = &fn;
  for (const std::string& d : dirs) walk.folder(d, "");
}

std::optional<RunningApp> ksDesktopApp(const std::string& id) {
  if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
  GDesktopAppInfo* info = g_desktop_app_info_new((id + ".desktop").c_str());
  if (!info) return std::nullopt;
  RunningApp app;
  app.id = id;
  if (const char* name = g_app_info_get_display_name(G_APP_INFO(info))) app.name = name;
  if (const char* file = g_desktop_app_info_get_filename(info)) app.path = file;
  g_object_unref(info);
  return app;
}
