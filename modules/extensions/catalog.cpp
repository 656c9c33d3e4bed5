// The catalog of installed extension commands, the rows the module offers, the commands that
// start sessions, and the command-line entry (`--run extensions list | install`).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/files.h"
#include "core/match.h"
#include "core/ui.h"
#include "modules/extensions/ext.h"
#include "platform/mainloop.h"
#include "platform/platform.h"

namespace {

// Turns the package.json files under the packages folder into a list of commands and starts
// sessions for them. Queries, starting by id and the command-line listing all read one catalog
// held in a function-local static. A scan lists the folders, reuses the rows of packages whose
// file stamp is unchanged, parses the others, then filters the result by the enabled pairs.
// Starting a command shows the control of a menu session already registered for it, or else
// creates a session and hands it a start message. Installing uses no session: it replaces the
// process with a shell script.
struct Stamp {
  int64_t mtimeNs = 0;
  int64_t size = 0;
  uint64_t inode = 0;
  bool operator==(const Stamp&) const = default;
};

struct Package {
  Stamp stamp;
  std::vector<ExtRow> rows;
};

// The cache holds the parsed rows of a package, disabled ones included; the separate row list is
// the filtered result that callers see.
struct CatalogState {
  std::map<std::string, Package> cache;  // folder name → package.json stamp and rows
  std::vector<ExtRow> rows;
  uint64_t readAt = 0;
  bool read = false;
};

CatalogState& state() {
  static CatalogState s;
  return s;
}

// A missing list passes, but a present one must be an array naming "macOS" exactly, so an empty
// array fails. It is applied to the package and again to each command, and both must pass.
bool passesPlatform(const json& o) {
  auto p = o.find("platforms");
  if (p == o.end()) return true;
  if (!p->is_array()) return false;
  return std::any_of(p->begin(), p->end(), [](const json& v) {
    return v.is_string() && v.get<std::string>() == "macOS";
  });
}

std::string textOf(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool nonEmptyArray(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_array() && !it->empty();
}

// The `extensions.enable` pairs. The command-line process reads the configuration file itself
// (it loads no configuration, which would register hotkeys).
std::set<std::string> enabledPairs() {
  std::string value;
  if (gCommandLineProcess) {
    std::string text = ksReadFile(cfgPath()).value_or("");
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      std::string line =
          text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      start = end == std::string::npos ? text.size() : end + 1;
      size_t eq = line.find(" = ");
      if (eq != std::string::npos && trim(line.substr(0, eq)) == "extensions.enable") {
        // There is no break here, so the last matching line of the file wins.
        value = trim(line.substr(eq + 3));
      }
    }
  } else {
    value = ksSetting("extensions.enable", "").value_or("");
  }
  std::set<std::string> out;
  size_t start = 0;
  // Splits at commas, trimming entries and dropping empty ones: "a/x, b/y," gives "a/x" and "b/y".
  // The loop ends at the piece that has no comma after it.
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    std::string entry =
        trim(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!entry.empty()) out.insert(entry);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

// Refusing a leading dot also keeps "." and ".." out of the folder scan, and since "/" is not
// allowed, a valid folder name is a single path component.
bool extValidName(const std::string& s) {
  if (s.empty() || s[0] == '.') return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

std::vector<ExtRow> extPackageRows(const std::string& folder, const std::string& dir,
                                   const std::string& packageJson) {
  std::vector<ExtRow> rows;
  // With exceptions turned off, malformed text yields a discarded value. It is replaced by an
  // empty object, whose missing name then leads to an empty result.
  json pkg = json::parse(packageJson, nullptr, false);
  if (!pkg.is_object()) pkg = json::object();
  const std::string name = textOf(pkg, "name");
  if (!extValidName(name) || !passesPlatform(pkg)) return rows;
  std::string pkgTitle = textOf(pkg, "title");
  if (pkgTitle.empty()) pkgTitle = name;
  const bool pkgPrefs = nonEmptyArray(pkg, "preferences");
  auto cmds = pkg.find("commands");
  if (cmds == pkg.end() || !cmds->is_array()) return rows;
  for (const json& c : *cmds) {
    if (!c.is_object()) continue;
    const std::string cname = textOf(c, "name"), title = textOf(c, "title"),
                      mode = textOf(c, "mode");
    if (!extValidName(cname) || title.empty() || !passesPlatform(c)) continue;
    // A command with any other mode, or with none, is left out without affecting the rest of the
    // package.
    if (mode != "view" && mode != "no-view" && mode != "menu-bar") continue;
    ExtRow r;
    // Folder "notes" with command "search" gives "extensions.notes/search". The id uses the
    // folder, not the package's own name, and extRun compares against this exact text.
    r.cid = "extensions." + folder + "/" + cname;
    r.dir = dir;
    r.folder = folder;
    r.name = cname;
    r.title = title;
    r.package = pkgTitle;
    auto dis = c.find("disabledByDefault");
    r.disabled = dis != c.end() && dis->is_boolean() && dis->get<bool>();
    r.keywords = pkgTitle + " " + name;
    auto kws = c.find("keywords");
    if (kws != c.end() && kws->is_array()) {
      for (const json& k : *kws) {
        if (k.is_string()) r.keywords += " " + k.get<std::string>();
      }
    }
    r.icon = textOf(c, "icon");
    r.extensionIcon = textOf(pkg, "icon");
    // The conditional applies to the whole "or", so preferences declared by either the package or
    // the command give 1.
    r.preferences = pkgPrefs || nonEmptyArray(c, "preferences") ? 1 : 0;
    rows.push_back(std::move(r));
  }
  return rows;
}

// Returns a reference to the shared list, which a later rescan clears and refills; copy a row to
// keep it beyond that.
const std::vector<ExtRow>& extCatalog() {
  CatalogState& st = state();
  const uint64_t now = ksMonotonicNs();
  if (st.read && now - st.readAt < 1000000000ull) return st.rows;
  st.read = true;
  st.readAt = now;
  const std::string root = extPackagesDir();
  std::vector<std::string> folders;
  if (DIR* d = opendir(root.c_str())) {
    while (dirent* e = readdir(d)) {
      if (extValidName(e->d_name)) folders.emplace_back(e->d_name);
    }
    closedir(d);
  }
  // readdir promises no order, so sorting keeps the rows in the same order from one scan to the
  // next.
  std::sort(folders.begin(), folders.end());
  std::map<std::string, Package> fresh;
  for (const std::string& folder : folders) {
    const std::string dir = root + "/" + folder;
    struct stat sb;
    if (stat((dir + "/package.json").c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) continue;
    // Joins seconds and nanoseconds into one number: 5 s and 20 ns become 5000000020. The inode
    // also tells apart a file put in place by a rename, even when its size and time match the old
    // one.
    Stamp stamp{static_cast<int64_t>(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec,
                static_cast<int64_t>(sb.st_size), static_cast<uint64_t>(sb.st_ino)};
    auto old = st.cache.find(folder);
    if (old != st.cache.end() && old->second.stamp == stamp) {
      // Rows are moved out of the old cache, which is replaced below. Folders that have gone are
      // never carried over, so their rows disappear.
      fresh[folder] = std::move(old->second);
      continue;
    }
    auto text = ksReadFile(dir + "/package.json");
    fresh[folder] = Package{stamp, extPackageRows(folder, dir, text.value_or(""))};
  }
  st.cache = std::move(fresh);
  // Read on every rescan and kept out of the package cache, so a changed setting takes effect
  // although no package.json changed.
  const std::set<std::string> enabled = enabledPairs();
  st.rows.clear();
  for (const std::string& folder : folders) {
    auto it = st.cache.find(folder);
    if (it == st.cache.end()) continue;
    for (const ExtRow& r : it->second.rows) {
      // Only commands marked as disabled need a pair, written as folder/command; naming any other
      // command has no effect.
      if (r.disabled && !enabled.count(r.folder + "/" + r.name)) continue;
      st.rows.push_back(r);
    }
  }
  return st.rows;
}

// Clears only the time guard. The package cache stays, so the next read checks the stamps again
// but parses only what changed.
void extCatalogExpire() {
  state().read = false;
}

void extCatalogReset() {
  state() = CatalogState();
}

// ---- starting commands ----

void extStartCommand(const ExtRow& row, bool configure) {
  if (!configure) {
    auto it = gMenuSessions.find(row.cid);
    if (it != gMenuSessions.end()) {
      // Copies the shared pointer so that the session outlives the call even if its table entry is
      // removed meanwhile.
      ExtSessionP s = it->second;
      s->showMenuControl();
      return;
    }
  }
  auto s = std::make_shared<KSExtensionSession>();
  json msg = {{"op", "command"},      {"cid", row.cid},
              {"dir", row.dir},       {"support", extSupportDir(row.folder)},
              {"name", row.name},     {"configure", configure},
              {"dark", gExtUI.dark()}};
  s->start(msg, row.title);
}

void extStartStore() {
  auto s = std::make_shared<KSExtensionSession>();
  s->start({{"op", "store"}, {"root", extPackagesDir()}}, "Raycast Extension Store");
}

// ---- module entries ----

void extQuery(const std::string&, const std::string& lower, std::vector<CmdP>& out) {
  static const std::string storeKeywords =
      "discover plugins plugin store discover extensions browse extensions install plugins "
      "extensions";
  // A score of zero means no match, and the row is left out.
  if (int32_t score = ksMatch("Raycast Extension Store", &storeKeywords, lower.c_str())) {
    CmdP c = mkCmd(std::string("extensions.store"), "Raycast Extension Store",
                   std::string("Search and install extensions"), std::string("◇"),
                   [](bool) { extStartStore(); });
    c->score = score;
    c->visibleIcon = [] { return extSymbolImage("extension-store", "", gExtUI.dark()); };
    out.push_back(std::move(c));
  }
  for (const ExtRow& r : extCatalog()) {
    int32_t score = ksMatch(r.title, &r.keywords, lower.c_str());
    if (score == 0) continue;
    // The row is captured by value because the catalog's list may be refilled before the action
    // runs. The alternate action opens preferences only where there are some; otherwise it starts
    // the command normally.
    CmdP c = mkCmd(r.cid, r.title, r.package, std::string("◇"),
                   [r](bool alternate) { extStartCommand(r, alternate && r.preferences == 1); });
    c->type = "Extension";
    c->score = score;
    if (r.preferences == 1) c->altVerb = "Preferences";
    // Runs when the icon is asked for, so it follows the current appearance. The command's own
    // icon comes first, then the package's, then none.
    c->visibleIcon = [dir = r.dir, icon = r.icon, ext = r.extensionIcon]() -> ImageP {
      const bool dark = gExtUI.dark();
      if (!icon.empty()) return extFileImage(dir + "/assets/" + icon, dark);
      if (!ext.empty()) return extFileImage(dir + "/assets/" + ext, dark);
      return nullptr;
    };
    out.push_back(std::move(c));
  }
}

// Searches the filtered catalog, so a disabled command that has not been enabled gives false, like
// an unknown id.
bool extRun(const std::string& cid) {
  if (cid == "extensions.store") {
    extStartStore();
    return true;
  }
  for (const ExtRow& r : extCatalog()) {
    if (r.cid == cid) {
      extStartCommand(r, false);
      return true;
    }
  }
  return false;
}

// The first argument is the subcommand itself; a wrong word or count prints the usage and returns
// 2.
int extCli(int argc, char** argv) {
  if (argc == 1 && std::strcmp(argv[0], "list") == 0) {
    for (const ExtRow& r : extCatalog()) std::printf("%s\t%s\n", r.cid.c_str(), r.title.c_str());
    std::fflush(stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[0], "install") == 0) {
    setenv("PELLART_SHIM_QUIET", "1", 1);
    const std::string host = extHostDir();
    const std::string runtime = host + "/runtime.sh", script = host + "/host.cjs";
    const std::string rtDir = extRuntimeDir(), root = extPackagesDir();
    // exec discards whatever is still in the stdio buffers, so they are flushed first.
    std::fflush(stdout);
    // On success this never returns and the script's exit status becomes that of the process; the
    // lines after it run only when the shell could not be started.
    execl("/bin/sh", "sh", runtime.c_str(), rtDir.c_str(), script.c_str(), "install", argv[1],
          root.c_str(), static_cast<char*>(nullptr));
    std::perror("kestrun extension host");
    return 1;
  }
  std::fputs("usage: kestrun --run extensions list | install <owner/name or Store URL>\n", stderr);
  return 2;
}
