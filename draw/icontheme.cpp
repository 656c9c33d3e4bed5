// Icon lookup in freedesktop icon themes: the desktop's theme and the themes it inherits,
// hicolor, then the pixmaps folder; the file closest to 48 pixels wins.
#include "draw/icontheme.h"

#include <dirent.h>
#include <glib.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/config.h"
#include "core/files.h"
#include "platform/platform.h"

namespace {

constexpr int kSize = 48;
// The order is a preference: within one folder a PNG is taken before an SVG, and an XPM last.
const char* const kExts[] = {".png", ".svg", ".xpm"};

enum class DirType { fixed, scalable, threshold };

struct ThemeDir {
  std::string name;
  // The defaults for threshold and scale stand when the theme's index leaves those keys out.
  int size = 0, minSize = 0, maxSize = 0, threshold = 2, scale = 1;
  DirType type = DirType::threshold;
};

struct Theme {
  // Stays false when no base folder has a loadable index.theme; that answer is kept in gThemes
  // too.
  bool found = false;
  std::vector<ThemeDir> dirs;
  std::vector<std::string> parents;
};

// A std::map keeps references to its entries valid while others are added. findHelper relies on
// this: it walks one theme's parents while the recursion loads more themes.
std::map<std::string, Theme> gThemes;
std::unordered_map<std::string, std::unordered_set<std::string>> gListings;
// Keyed by the name as asked for and the starting theme. A stored nullopt is a remembered miss,
// different from an absent key.
std::map<std::pair<std::string, std::string>, std::optional<std::string>> gFound;
// The theme tables are shared with the thread that draws icons in the background.
std::mutex gThemeLock;

std::vector<std::string> iconBases() {
  std::vector<std::string> bases{ksHome() + "/.icons", ksDataHome() + "/icons"};
  for (const std::string& d : ksDataDirs()) bases.push_back(d + "/icons");
  return bases;
}

// The names in a folder, read once.
const std::unordered_set<std::string>& listing(const std::string& dir) {
  auto it = gListings.find(dir);
  if (it != gListings.end()) return it->second;
  std::unordered_set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) names.insert(e->d_name);
    closedir(d);
  }
  // A folder that cannot be opened is stored as an empty set, so it is not tried again. Files
  // added later stay unseen until ksResetIconThemes.
  return gListings.emplace(dir, std::move(names)).first->second;
}

std::vector<std::string> splitList(const char* v) {
  std::vector<std::string> out;
  std::string s = v ? v : "";
  size_t start = 0;
  // Empty items are dropped: "a, ,b" gives "a" and "b", and a null value gives an empty list.
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    std::string item =
        trim(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!item.empty()) out.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

const Theme& theme(const std::string& name) {
  auto it = gThemes.find(name);
  if (it != gThemes.end()) return it->second;
  Theme t;
  // The first base with a loadable index.theme defines the theme, and later ones are not read.
  // lookupIcon still searches the theme's folders under every base.
  for (const std::string& base : iconBases()) {
    std::string index = base + "/" + name + "/index.theme";
    GKeyFile* kf = g_key_file_new();
    if (!g_key_file_load_from_file(kf, index.c_str(), G_KEY_FILE_NONE, nullptr)) {
      g_key_file_free(kf);
      continue;
    }
    t.found = true;
    char* inherits = g_key_file_get_string(kf, "Icon Theme", "Inherits", nullptr);
    t.parents = splitList(inherits);
    g_free(inherits);
    char* dirs = g_key_file_get_string(kf, "Icon Theme", "Directories", nullptr);
    for (const std::string& d : splitList(dirs)) {
      const char* g = d.c_str();
      // A directory that is listed but has no group of its own has no size to compare, so it is
      // left out.
      if (!g_key_file_has_group(kf, g)) continue;
      ThemeDir td;
      td.name = d;
      td.size = g_key_file_get_integer(kf, g, "Size", nullptr);
      if (g_key_file_has_key(kf, g, "Scale", nullptr))
        td.scale = g_key_file_get_integer(kf, g, "Scale", nullptr);
      td.minSize = g_key_file_has_key(kf, g, "MinSize", nullptr)
                       ? g_key_file_get_integer(kf, g, "MinSize", nullptr)
                       : td.size;
      td.maxSize = g_key_file_has_key(kf, g, "MaxSize", nullptr)
                       ? g_key_file_get_integer(kf, g, "MaxSize", nullptr)
                       : td.size;
      if (g_key_file_has_key(kf, g, "Threshold", nullptr))
        td.threshold = g_key_file_get_integer(kf, g, "Threshold", nullptr);
      char* type = g_key_file_get_string(kf, g, "Type", nullptr);
      // A missing or unknown Type counts as Threshold.
      std::string ty = type ? type : "Threshold";
      g_free(type);
      td.type = ty == "Fixed"      ? DirType::fixed
                : ty == "Scalable" ? DirType::scalable
                                   : DirType::threshold;
      t.dirs.push_back(td);
    }
    g_free(dirs);
    g_key_file_free(kf);
    break;
  }
  return gThemes.emplace(name, std::move(t)).first->second;
}

// Whether a folder serves 48 pixels directly. A threshold folder of size 46 with threshold 2
// covers 44 to 48 and matches; a folder with a scale other than 1 never does.
bool matchesSize(const ThemeDir& d) {
  if (d.scale != 1) return false;
  switch (d.type) {
    case DirType::fixed:
      return d.size == kSize;
    case DirType::scalable:
      return d.minSize <= kSize && kSize <= d.maxSize;
    default:
      return d.size - d.threshold <= kSize && kSize <= d.size + d.threshold;
  }
}

// How far a folder is from the wanted size, in scaled pixels: a fixed 32 gives 16, a scalable
// range starting at 64 gives 16, and a range around 48 gives 0. A 48-pixel folder at scale 2 also
// gives 0, so it can win the second pass of lookupIcon although matchesSize refuses it.
int sizeDistance(const ThemeDir& d) {
  int s = kSize * d.scale;
  switch (d.type) {
    case DirType::fixed:
      return std::abs(d.size * d.scale - s);
    case DirType::scalable:
      if (s < d.minSize * d.scale) return d.minSize * d.scale - s;
      if (s > d.maxSize * d.scale) return s - d.maxSize * d.scale;
      return 0;
    default:
      if (s < (d.size - d.threshold) * d.scale) return (d.size - d.threshold) * d.scale - s;
      if (s > (d.size + d.threshold) * d.scale) return s - (d.size + d.threshold) * d.scale;
      return 0;
  }
}

// The icon in one theme (without its parents).
std::optional<std::string> lookupIcon(const std::string& icon, const std::string& name) {
  const Theme& t = theme(name);
  if (!t.found) return std::nullopt;
  std::vector<std::string> bases = iconBases();
  // First pass: a folder that fits the size ends the search at once. Theme order of folders comes
  // first, then base order, then extension order.
  for (const ThemeDir& d : t.dirs) {
    if (!matchesSize(d)) continue;
    for (const std::string& base : bases) {
      std::string dir = base + "/" + name + "/" + d.name;
      const auto& names = listing(dir);
      for (const char* ext : kExts)
        if (names.count(icon + ext)) return dir + "/" + icon + ext;
    }
  }
  // Second pass, reached when no fitting folder has the icon: every folder is measured and the
  // smallest distance is kept.
  std::optional<std::string> closest;
  int best = INT_MAX;
  for (const ThemeDir& d : t.dirs) {
    for (const std::string& base : bases) {
      std::string dir = base + "/" + name + "/" + d.name;
      const auto& names = listing(dir);
      for (const char* ext : kExts) {
        if (!names.count(icon + ext)) continue;
        int dist = sizeDistance(d);
        // The strict comparison keeps the earliest candidate on a tie, so the order of folders,
        // bases and extensions still decides.
        if (dist < best) {
          best = dist;
          closest = dir + "/" + icon + ext;
        }
      }
    }
  }
  return closest;
}

std::optional<std::string> findHelper(const std::string& icon, const std::string& name,
                                      std::set<std::string>& seen) {
  // Each theme is searched once per lookup. This ends cycles, where two themes inherit each other,
  // and skips a parent reached by two paths.
  if (!seen.insert(name).second) return std::nullopt;
  if (auto f = lookupIcon(icon, name)) return f;
  // Depth first: a parent's own ancestors are searched before the next parent in the list.
  for (const std::string& parent : theme(name).parents)
    if (auto f = findHelper(icon, parent, seen)) return f;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ksFindIconInTheme(const std::string& nameIn,
                                             const std::string& current) {
  if (nameIn.empty()) return std::nullopt;
  // An absolute path is checked on disk at each call; it bypasses the cache and keeps its
  // extension.
  if (nameIn[0] == '/') return ksExists(nameIn) ? std::optional<std::string>(nameIn) : std::nullopt;
  // Held for the whole lookup, because the helpers use the shared tables without locking. The
  // mutex is not recursive, so they must not call back into this function.
  std::lock_guard<std::mutex> lock(gThemeLock);
  auto key = std::make_pair(nameIn, current);
  auto cached = gFound.find(key);
  if (cached != gFound.end()) return cached->second;
  // Old desktop entries name the icon file with its extension.
  std::string name = nameIn;
  // The extensions are tried in turn on the shortened name, so "a.svg.png" ends as "a". A name
  // that is nothing but an extension is kept.
  for (const char* ext : kExts) {
    size_t n = strlen(ext);
    if (name.size() > n && name.compare(name.size() - n, n, ext) == 0) name.resize(name.size() - n);
  }
  std::optional<std::string> found;
  // A relative name that contains a slash is not looked up; it is stored as a miss.
  if (name.find('/') == std::string::npos) {
    std::set<std::string> seen;
    if (!current.empty()) found = findHelper(name, current, seen);
    // The same set of seen themes goes on, so hicolor is not searched again when the current theme
    // already inherits it.
    if (!found) found = findHelper(name, "hicolor", seen);
    if (!found) {
      // Last resort: files lying directly in the base folders, outside any theme, then the pixmaps
      // folder.
      std::vector<std::string> plain = iconBases();
      plain.push_back("/usr/share/pixmaps");
      for (const std::string& dir : plain) {
        const auto& names = listing(dir);
        for (const char* ext : kExts)
          if (!found && names.count(name + ext)) found = dir + "/" + name + ext;
        if (found) break;
      }
    }
  }
  // Misses are stored as well, so an unknown name costs one full search per starting theme.
  gFound[key] = found;
  return found;
}

std::optional<std::string> ksFindIcon(const std::string& name) {
  return ksFindIconInTheme(name, ksPlatform().appearance->iconTheme());
}

void ksResetIconThemes() {
  // The tables are cleared together because gFound is derived from the other two; leaving it would
  // keep old answers alive.
  std::lock_guard<std::mutex> lock(gThemeLock);
  gThemes.clear();
  gListings.clear();
  gFound.clear();
}
