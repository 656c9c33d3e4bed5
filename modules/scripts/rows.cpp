// The rows scripts offer for a query (with the one-step row for a title followed by its
// argument), their image icons and pixel cache, the two built-in commands and the run entry.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include "core/config.h"
#include "core/files.h"
#include "core/match.h"
#include "core/switches.h"
#include "core/ui.h"
#include "draw/image.h"
#include "modules/scripts/scripts.h"
#include "platform/platform.h"

namespace {

// A first icon lookup can stat, read and decode a file while the query waits, so scriptsQuery does
// it for at most this many script rows.
constexpr size_t kIconRows = 16;
// Comes to 9216 bytes. A cached file of any other length is treated as missing and made again.
constexpr size_t kPixelBytes = 48 * 48 * 4;
// The count is compared with > before a write, so the folder can hold 513 files before the next
// write empties it.
constexpr size_t kPixelCacheMax = 512;

// The cid serves both as the row's id and as the key scriptsRun compares. It shares the "scripts."
// prefix with script rows, and scriptsRun tries the built-ins first.
struct BuiltIn {
  const char* cid;
  const char* title;
  const char* sub;
  const char* glyph;
  const char* verb;
  void (*run)();
};

const BuiltIn kBuiltIns[] = {
    {"scripts.@create", "Create Script Command", "A commented template in the scripts folder", "+",
     "Create Script", createScript},
    {"scripts.@reveal", "Reveal Scripts Folder", "Open it in the file manager", "$",
     "Reveal Folder", revealScripts},
};

// Images by path for the life of the process; null marks a path that gave none.
std::unordered_map<std::string, ImageP>& images() {
  static std::unordered_map<std::string, ImageP> m;
  return m;
}

// Unset, empty and "0" mean off; any other text, even "false", means on.
bool dryRunOn() {
  const auto& v = ksSwitches().dryRunValue;
  return v && !v->empty() && *v != "0";
}

double msSince(uint64_t t0) {
  return static_cast<double>(ksMonotonicNs() - t0) / 1e6;
}

// The row for "Title value" when the script takes exactly one text argument.
CmdP shortcutRow(const ScriptP& s, const std::string& title, const std::string& query) {
  // The length test comes first and keeps query[title.size()] in range. For the title "Greet" (5
  // bytes), "Greet " is 6 bytes and gives no row, while "greet Bob" passes and yields the value
  // "Bob".
  if (title.empty() || query.size() <= title.size() + 1 || query[title.size()] != ' ') {
    return nullptr;
  }
  const auto& args = scriptArgs(*s);
  if (args.size() != 1) return nullptr;
  std::string type = ksLower(argText(args[0], "type"));
  // An empty type counts as text.
  if (!type.empty() && type != "text") return nullptr;
  std::string lowTitle = ksLower(title);
  if (ksLower(query.substr(0, title.size())) != lowTitle) return nullptr;
  std::string value = trim(query.substr(title.size() + 1));
  // The id is the same as that of the script's ordinary row, so running it by id through
  // scriptsRun starts with no arguments. Only this row's own action carries the typed value, which
  // it captures by copy.
  CmdP c = mkCmd("scripts." + s->rel, title, value, scriptGlyph(*s),
                 [s, value](bool) { confirmScript(s, {value}); });
  c->type = "Script";
  c->verb = "Run Script";
  // The title is matched against its own lower-case form, so the row scores as a fully typed title
  // however long the value after it is.
  c->score = ksMatch(title, nullptr, lowTitle.c_str());
  return c;
}

// A folder that can't be opened counts as empty, which is the normal case before the first icon is
// cached.
size_t entriesIn(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  size_t n = 0;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
  }
  closedir(d);
  return n;
}

// The default app for plain text is preferred, and opening the file by its own type is the
// fallback. The dry-run test comes first, so the line is printed even when noOpen is set.
void openInEditor(const std::string& path) {
  if (dryRunOn()) {
    std::fprintf(stderr, "dry-run: open -t %s\n", path.c_str());
    return;
  }
  if (ksSwitches().noOpen) return;
  auto& ws = *ksPlatform().workspace;
  if (auto editor = ws.defaultAppFor("text/plain")) {
    ws.openWith(path, *editor);
  } else {
    ws.openFile(path);
  }
}

}  // namespace

// Appends rows to out with their scores and leaves the ordering to the caller. Matching uses
// lower, while shortcutRow needs the query as typed so that the argument keeps its case. A script
// gives at most one row: the shortcut row replaces the ordinary one.
void scriptsQuery(const std::string& query, const std::string& lower, std::vector<CmdP>& out) {
  if (lower.empty()) return;
  const uint64_t t0 = ksMonotonicNs();
  static const std::string kKeywords = "script commands";
  for (const BuiltIn& b : kBuiltIns) {
    int32_t score = ksMatch(b.title, &kKeywords, lower.c_str());
    if (score == 0) continue;
    CmdP c = mkCmd(b.cid, b.title, b.sub, b.glyph, [run = b.run](bool) { run(); });
    c->verb = b.verb;
    c->score = score;
    out.push_back(std::move(c));
  }

  scanScripts();
  // The first run should not wait for the login shell; a command line never runs scripts.
  if (!scriptsTable().empty() && !gCommandLineProcess) scriptsPrepareLoginPath();

  // Pairs each row with its script. The pointers are shared with out, so an icon set through this
  // list shows in the row already pushed there, and sorting it leaves out untouched.
  std::vector<std::pair<CmdP, ScriptP>> made;
  for (const ScriptP& s : scriptsTable()) {
    std::string title = scriptTitle(*s);
    if (CmdP row = shortcutRow(s, title, query)) {
      made.emplace_back(row, s);
      out.push_back(std::move(row));
      continue;
    }
    const std::string& pkg = metaValue(*s, "packageName");
    int32_t score = ksMatch(title, &pkg, lower.c_str());
    if (score == 0) continue;
    std::string sub;
    // An inline script without a positive refresh interval gets the same subtitle as the other
    // modes.
    if (scriptMode(*s) == "inline" && refreshInterval(*s) > 0) {
      sub = inlineSubtitle(s);
    } else {
      sub = pkg.empty() ? "Script Command" : pkg;
    }
    CmdP c = mkCmd("scripts." + s->rel, std::move(title), std::move(sub), scriptGlyph(*s),
                   [s](bool) { collectArgs(s, {}); });
    c->type = "Script";
    c->verb = scriptArgs(*s).empty() ? "Run Script" : "Continue";
    c->score = score;
    made.emplace_back(c, s);
    out.push_back(std::move(c));
  }

  const uint64_t ti = ksMonotonicNs();
  // Sorting matters only when some rows must go without an icon: with 40 matches the 16 best get
  // one. Equal scores keep the table's order.
  if (made.size() > kIconRows) {
    std::stable_sort(made.begin(), made.end(),
                     [](const auto& a, const auto& b) { return a.first->score > b.first->score; });
  }
  for (size_t i = 0; i < made.size() && i < kIconRows; ++i) {
    if (auto p = scriptIconPath(*made[i].second)) made[i].first->icon = scriptIconImage(*p);
  }
  scriptsLog("query %.2f ms (icons %.2f)", msSince(t0), msSince(ti));
}

// Looks in the process table first, then in the pixel files on disk, and decodes the image only
// when both fail.
ImageP scriptIconImage(const std::string& imagePath) {
  auto& table = images();
  if (auto it = table.find(imagePath); it != table.end()) return it->second;
  table[imagePath] = nullptr;  // until it succeeds, this path gives no image
  struct stat st;
  if (stat(imagePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  char stamp[64];
  // The stamp makes a changed image hash to a new name, so its old pixels are no longer found. For
  // "/a.png" of 2048 bytes with an mtime of 100 s and 5 ns, the hashed text is "/a.png 100.5
  // 2048".
  std::snprintf(stamp, sizeof stamp, " %ld.%ld %lld", static_cast<long>(st.st_mtim.tv_sec),
                static_cast<long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_size));
  char name[24];
  std::snprintf(name, sizeof name, "%016llx",
                static_cast<unsigned long long>(scriptsFnv1a(imagePath + stamp)));
  const std::string dir = ksDataDir() + "/script-icons";
  std::optional<std::string> pixels = ksReadFile(dir + "/" + name);
  if (!pixels || pixels->size() != kPixelBytes) {
    pixels = ksFileIconPixels(imagePath);
    if (!pixels) return nullptr;
    if (entriesIn(dir) > kPixelCacheMax) {
      // The error_code overload keeps a failed removal from throwing. The folder must be made
      // again afterwards, because the removal takes it away too.
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
    ksMakeDirs(dir);
    ksWriteFileAtomic(dir + "/" + name, *pixels);  // a failed write costs a decode next time
  }
  ImageP img = ksIconImage(*pixels);
  table[imagePath] = img;
  return img;
}

// The number keeps titles in step with the file names createScript picks: 1 gives "My Script", 2
// gives "My Script 2". The sample argument is optional, which is why the last line falls back to
// "world".
std::string scriptTemplate(int n) {
  std::string suffix = n == 1 ? "" : " " + std::to_string(n);
  return "#!/bin/bash\n"
         "\n"
         "# Required parameters:\n"
         "# @raycast.schemaVersion 1\n"
         "# @raycast.title My Script" +
         suffix +
         "\n"
         "# @raycast.mode compact\n"
         "\n"
         "# Optional parameters:\n"
         "# @raycast.packageName My Scripts\n"
         "# @raycast.icon 🤖\n"
         "# @raycast.argument1 { \"type\": \"text\", \"placeholder\": \"name\", \"optional\": true "
         "}\n"
         "# @raycast.needsConfirmation false\n"
         "\n"
         "# mode: silent (run and hide) | compact (last line of output) | fullOutput (all of it) | "
         "inline (with refreshTime 1m)\n"
         "# Arguments arrive as $1..$3. The script runs with your login shell's PATH, in its own "
         "folder, stdin closed.\n"
         "\n"
         "echo \"Hello, ${1:-world}!\"\n";
}

void createScript() {
  const std::string folder = scriptsFolder();
  ksMakeDirs(folder);
  for (int n = 1; n <= 999; ++n) {
    std::string path = folder + (n == 1 ? std::string("/my-script.sh")
                                        : "/my-script-" + std::to_string(n) + ".sh");
    // O_EXCL makes the test for a free name and the creation one step, so an existing script is
    // never overwritten. Mode 0755, less the umask, makes the new file executable.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    if (fd < 0) {
      // Only a taken name is worth another try, so any other error ends the search and reaches the
      // log line below.
      if (errno == EEXIST) continue;
      break;
    }
    const std::string text = scriptTemplate(n);
    size_t done = 0;
    // write may accept only part of the text, so the loop goes on from the bytes already done.
    while (done < text.size()) {
      ssize_t w = write(fd, text.data() + done, text.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    close(fd);
    if (done != text.size()) break;
    scriptsAllowScan();
    scriptsLog("create %s", path.c_str());
    openInEditor(path);
    gScriptsUI.hide();
    return;
  }
  scriptsLog("create failed in %s", folder.c_str());
}

// The folder is created first so that there is something to open on a first use.
void revealScripts() {
  const std::string folder = scriptsFolder();
  ksMakeDirs(folder);
  scriptsLog("reveal %s", folder.c_str());
  if (dryRunOn()) {
    std::fprintf(stderr, "dry-run: open %s\n", folder.c_str());
  } else if (!ksSwitches().noOpen) {
    ksPlatform().workspace->openFile(folder);  // a folder opens in the file manager
  }
  gScriptsUI.hide();
}

// Returns true once the id has been recognised and acted on; that says nothing about how the
// script itself ends.
bool scriptsRun(const std::string& cid) {
  if (!cid.starts_with("scripts.")) return false;
  for (const BuiltIn& b : kBuiltIns) {
    if (cid == b.cid) {
      b.run();
      return true;
    }
  }
  scriptsAllowScan();
  scanScripts();
  // 8 is the length of "scripts.", so "scripts.tools/a.sh" looks up "tools/a.sh", the rel that
  // scriptsQuery put in the id.
  ScriptP s = findScript(cid.substr(8));
  if (!s) return false;
  // A silent script that asks nothing runs without the panel appearing.
  if (!(scriptMode(*s) == "silent" && scriptArgs(*s).empty() && !scriptNeedsConfirmation(*s))) {
    gScriptsUI.show();
  }
  collectArgs(s, {});
  return true;
}

// Forgets the remembered failures as well, so those paths are tried again. Pixel files on disk
// stay.
void scriptsResetRows() {
  images().clear();
}
