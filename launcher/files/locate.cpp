/*
 * Finds files under the home folder by the words in their names and turns them into launcher rows.
 * Candidates come from plocate's database or from an in-memory walk of the home folder, and both
 * kinds pass through ksRankFiles, which has the final say on what matches and in which order.
 * Names and query words are compared after ksFold, so both sides must go through it. ksLocateNow
 * runs the whole path in one blocking call.
 */
#include "launcher/files/locate.h"

#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "core/config.h"
#include "core/files.h"
#include "core/match.h"
#include "launcher/files/child.h"
#include "platform/process.h"

namespace {

// Letters whose diacritic is not a combining mark after decomposition.
UChar32 baseLetter(UChar32 c) {
  switch (c) {
    case 0x00F8:  // ø
      return 'o';
    case 0x0111:  // đ
    case 0x00F0:  // ð
      return 'd';
    case 0x0142:  // ł
      return 'l';
    case 0x0127:  // ħ
      return 'h';
    case 0x0131:  // ı
      return 'i';
    case 0x0167:  // ŧ
      return 't';
    default:
      return c;
  }
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string trimmedHome(const std::string& home) {
  std::string h = home;
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  return h;
}

// The longest run of code points that folding leaves unchanged.
std::string stableRun(const std::string& lowered) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(lowered);
  std::string best, cur;
  for (int32_t i = 0; i < u.length();) {
    int32_t next = u.moveIndex32(i, 1);
    std::string one;
    u.tempSubStringBetween(i, next).toUTF8String(one);
    // A code point that folding changes or removes ends the run: "résumé" leaves r, sum and
    // nothing, so the result is "sum". plocate does not ignore accents, and this piece occurs in
    // both "resume" and "résumé".
    if (ksFold(one) == one) {
      cur += one;
    } else {
      if (cur.size() > best.size()) best = cur;
      cur.clear();
    }
    i = next;
  }
  if (cur.size() > best.size()) best = cur;
  return best;
}

}  // namespace

// "Łódź" becomes "lodz": case folding comes first, then decomposition splits off the accents of ó
// and ź, while the stroke of ł needs baseLetter. Pure ASCII takes a short path with the same
// result.
std::string ksFold(const std::string& text) {
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) {
    std::string out = text;
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(err);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  u.foldCase();
  if (U_SUCCESS(err)) {
    icu::UnicodeString d = nfd->normalize(u, err);
    if (U_SUCCESS(err)) u = d;
  }
  icu::UnicodeString kept;
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    UChar32 c = u.char32At(i);
    if (u_charType(c) == U_NON_SPACING_MARK) continue;
    kept.append(baseLetter(c));
  }
  std::string out;
  kept.toUTF8String(out);
  return out;
}

std::vector<std::string> ksFileWords(const std::string& query) {
  std::vector<std::string> words;
  std::string folded = ksFold(query);
  size_t i = 0;
  while (i < folded.size()) {
    size_t b = folded.find_first_not_of(" \t\n\r\f\v", i);
    if (b == std::string::npos) break;
    size_t e = folded.find_first_of(" \t\n\r\f\v", b);
    if (e == std::string::npos) e = folded.size();
    words.push_back(folded.substr(b, e - b));
    i = e;
  }
  return words;
}

// Words may overlap and come in any order. With no words each name matches, so ksLocateNow returns
// early for an empty list.
bool ksNameHasWords(const std::string& foldedName, const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    if (foldedName.find(w) == std::string::npos) return false;
  }
  return true;
}

bool ksKeepPath(const std::string& path, const std::string& home) {
  const std::string h = trimmedHome(home);
  const std::string prefix = h == "/" ? "/" : h + "/";
  // The slash in the prefix keeps /home/ann2 out when home is /home/ann, and the size test drops
  // the home folder itself.
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string rest = path.substr(prefix.size() - 1);  // begins with "/"
  if (rest.compare(0, 9, "/Library/") == 0) return false;
  // Patterns that end in a slash drop what lies inside such a folder, not the folder itself; "/."
  // drops hidden names at any depth. The final test adds the bundles themselves, which ".app/"
  // misses.
  for (const char* part :
       {"/.", "/node_modules/", "/vendor/", "/site-packages/", "/Pods/", ".app/"}) {
    if (rest.find(part) != std::string::npos) return false;
  }
  return !(rest.size() >= 4 && rest.compare(rest.size() - 4, 4, ".app") == 0);
}

// Lower is better. Each word adds 0 at the start of the name, 1 after a separator and 2 elsewhere,
// judged by its first occurrence. For the words "report" and "pdf", "report.pdf" scores 0 + 1 = 1
// and "my-report.pdf" 1 + 1 = 2.
int ksFilePenalty(const std::string& foldedName, const std::vector<std::string>& words) {
  int sum = 0;
  for (const std::string& w : words) {
    size_t at = foldedName.find(w);
    if (at == 0) continue;
    if (at != std::string::npos && std::strchr(" -._", foldedName[at - 1]) != nullptr) {
      sum += 1;
    } else {
      sum += 2;
    }
  }
  return sum;
}

std::vector<FoundFile> ksRankFiles(const std::vector<std::string>& paths,
                                   const std::vector<std::string>& words, const std::string& home,
                                   const std::map<std::string, double>& recent) {
  struct Ranked {
    FoundFile f;
    int penalty;
  };
  std::vector<Ranked> kept;
  for (const std::string& p : paths) {
    if (p.empty()) continue;
    std::string folded = ksFold(baseName(p));
    // plocate's results need this test too: it matches whole paths, so a word may have hit a
    // folder, and accented words were shortened for it.
    if (!ksNameHasWords(folded, words) || !ksKeepPath(p, home)) continue;
    kept.push_back({{p, 0}, ksFilePenalty(folded, words)});
  }
  // The same path twice (a repeated line) is listed once.
  std::sort(kept.begin(), kept.end(), [](const Ranked& a, const Ranked& b) {
    return a.penalty != b.penalty ? a.penalty < b.penalty : a.f.path < b.f.path;
  });
  // std::unique removes only neighbours. Equal paths have equal penalties, so the sort has put
  // them side by side.
  kept.erase(std::unique(kept.begin(), kept.end(),
                         [](const Ranked& a, const Ranked& b) { return a.f.path == b.f.path; }),
             kept.end());
  // Only the penalties that can still reach the first rows need dates.
  if (kept.size() > kLocateRows) {
    // Rows that tie with the last place stay, because the date decides among them later. Those
    // with a higher penalty cannot move up whatever their date, so they are spared the stat call.
    const int last = kept[kLocateRows - 1].penalty;
    kept.erase(std::find_if(kept.begin(), kept.end(),
                            [last](const Ranked& r) { return r.penalty > last; }),
               kept.end());
  }
  // The desktop's list of recent files wins over the access time, which file systems often update
  // late or not at all. A date that stays 0 sorts last within its penalty.
  for (Ranked& r : kept) {
    if (auto it = recent.find(r.f.path); it != recent.end()) {
      r.f.used = it->second;
    } else if (struct stat st; stat(r.f.path.c_str(), &st) == 0) {
      r.f.used = static_cast<double>(st.st_atim.tv_sec) + st.st_atim.tv_nsec / 1e9;
    }
  }
  std::sort(kept.begin(), kept.end(), [](const Ranked& a, const Ranked& b) {
    if (a.penalty != b.penalty) return a.penalty < b.penalty;
    if (a.f.used != b.f.used) return a.f.used > b.f.used;
    if (a.f.path.size() != b.f.path.size()) return a.f.path.size() < b.f.path.size();
    return a.f.path < b.f.path;
  });
  std::vector<FoundFile> out;
  for (size_t i = 0; i < kept.size() && i < kLocateRows; ++i) out.push_back(std::move(kept[i].f));
  return out;
}

// A list that is missing or unreadable gives an empty map, and ranking then relies on access
// times.
std::map<std::string, double> ksRecentlyUsed(const std::string& xbelPath) {
  std::map<std::string, double> out;
  GBookmarkFile* bf = g_bookmark_file_new();
  if (g_bookmark_file_load_from_file(bf, xbelPath.c_str(), nullptr)) {
    gsize n = 0;
    gchar** uris = g_bookmark_file_get_uris(bf, &n);
    for (gsize i = 0; i < n; ++i) {
      gchar* path = g_filename_from_uri(uris[i], nullptr, nullptr);
      if (!path) continue;
      double t = 0;
      // The later of the two dates counts. The GDateTime values belong to the bookmark file, so
      // they are not released here.
      for (GDateTime* dt : {g_bookmark_file_get_modified_date_time(bf, uris[i], nullptr),
                            g_bookmark_file_get_visited_date_time(bf, uris[i], nullptr)}) {
        if (dt) t = std::max(t, static_cast<double>(g_date_time_to_unix(dt)));
      }
      if (t > 0) out[path] = t;
      g_free(path);
    }
    g_strfreev(uris);
  }
  g_bookmark_file_free(bf);
  return out;
}

std::string ksRecentlyUsedPath() {
  const char* d = std::getenv("XDG_DATA_HOME");
  // The XDG rules call for absolute paths, so a relative value counts as unset.
  std::string dir = d && *d == '/' ? std::string(d) : ksHome() + "/.local/share";
  return dir + "/recently-used.xbel";
}

std::string ksAbbreviateHome(const std::string& path, const std::string& home) {
  const std::string h = trimmedHome(home);
  if (h.empty() || h == "/") return path;
  if (path == h) return "~";
  // The character after home must be a slash; otherwise /home/ann2/x would turn into ~2/x.
  if (path.size() > h.size() && path.compare(0, h.size(), h) == 0 && path[h.size()] == '/') {
    return "~" + path.substr(h.size());
  }
  return path;
}

Item ksFileRow(const std::string& path, const std::string& home) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string folder = slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
  Item it = mkItem(kFile, name, ksAbbreviateHome(folder, home), std::nullopt, std::nullopt);
  auto app = std::make_shared<App>();
  app->file = true;
  app->path = path;
  app->name = name;
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder; a path that has vanished does
  // not.
  app->dir = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  ksSetLowerName(*app);
  it.app = std::move(app);
  return it;
}

std::string ksLocateDatabase() {
  return ksExpandTilde(ksSetting("files.locatedb").value_or("/var/lib/plocate/plocate.db"));
}

// An empty result sends the callers to the home-folder walk, so a database that exists but cannot
// be read must not pass here.
std::optional<std::string> ksLocateProgram(const std::string& db) {
  auto prog = ksFindProgram("plocate");
  if (!prog) return std::nullopt;
  struct stat dbSt, progSt;
  if (stat(db.c_str(), &dbSt) != 0 || !S_ISREG(dbSt.st_mode)) return std::nullopt;
  if (access(db.c_str(), R_OK) == 0) return prog;
  // The packaged plocate reads its group-readable database through its set-group-id bit.
  if (stat(prog->c_str(), &progSt) == 0 && (progSt.st_mode & S_ISGID) &&
      progSt.st_gid == dbSt.st_gid && (dbSt.st_mode & S_IRGRP)) {
    return prog;
  }
  return std::nullopt;
}

std::vector<std::string> ksLocateArgs(const std::string& program, const std::string& db,
                                      const std::string& home, const std::string& query) {
  const std::string h = trimmedHome(home);
  // plocate lists paths that match all patterns, so giving the home folder as the first one leaves
  // more of the limit for wanted files. "--" keeps a word such as "-old" from being read as an
  // option, and NUL separators allow newlines in names.
  std::vector<std::string> args = {program,
                                   "--database",
                                   db,
                                   "--ignore-case",
                                   "--null",
                                   "--limit",
                                   std::to_string(kLocateLimit),
                                   "--",
                                   h == "/" ? "/" : h + "/"};
  // Lower-cased but not folded, so that stableRun still sees the accents: "Müller" is passed as
  // "ller". A word with no stable part adds no pattern and is checked by ksRankFiles alone.
  std::string lowered = ksLower(query);
  size_t i = 0;
  while (i < lowered.size()) {
    size_t b = lowered.find_first_not_of(" \t\n\r\f\v", i);
    if (b == std::string::npos) break;
    size_t e = lowered.find_first_of(" \t\n\r\f\v", b);
    if (e == std::string::npos) e = lowered.size();
    std::string run = stableRun(lowered.substr(b, e - b));
    if (!run.empty()) args.push_back(run);
    i = e;
  }
  return args;
}

std::vector<std::string> ksSplitLocateOutput(const std::string& out, bool capped) {
  std::vector<std::string> paths;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\0', start);
    if (end == std::string::npos) {
      // After a cap the last piece may be a path cut in the middle, so it is dropped; otherwise it
      // is taken as complete.
      if (!capped) paths.push_back(out.substr(start));
      break;
    }
    if (end > start) paths.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

// Goes breadth first, so when maxEntries is reached the shallow folders are the ones already
// covered. The root has depth 0; with maxDepth 3, folders at depths 1 and 2 are opened, and one at
// depth 3 is listed but not read. Entries name their folder by its position in dirs, so dirs may
// only be appended to.
WalkIndexP ksWalkHome(const std::string& home, int maxDepth, size_t maxEntries) {
  auto index = std::make_shared<WalkIndex>();
  const std::string root = trimmedHome(home);
  std::deque<std::pair<uint32_t, int>> queue;  // folder index, depth
  index->dirs.push_back(root);
  queue.emplace_back(0, 0);
  while (!queue.empty()) {
    auto [dirIdx, depth] = queue.front();
    queue.pop_front();
    // A copy, since the push_back on dirs below can move its strings.
    const std::string dirPath = index->dirs[dirIdx];
    DIR* d = opendir(dirPath.c_str());
    if (!d) continue;
    std::vector<std::pair<std::string, bool>> names;  // name, descend
    while (dirent* e = readdir(d)) {
      const char* n = e->d_name;
      if (n[0] == '.') continue;  // ".", "..", and everything hidden
      unsigned char type = e->d_type;
      // Some file systems do not report the type. lstat keeps links as links, and these are not
      // descended into, so a link cannot lead the walk in a circle.
      if (type == DT_UNKNOWN) {
        struct stat st;
        std::string full = dirPath + "/" + n;
        if (lstat(full.c_str(), &st) == 0) {
          type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
      }
      names.emplace_back(n, type == DT_DIR);
    }
    closedir(d);
    // Folder order is the file system's; sort so that a bounded walk is the same every time.
    std::sort(names.begin(), names.end());
    for (auto& [name, isDir] : names) {
      if (index->entries.size() >= maxEntries) {
        index->truncated = true;
        return index;
      }
      std::string full = dirPath == "/" ? "/" + name : dirPath + "/" + name;
      if (!ksKeepPath(full, root)) continue;  // vendor folders and bundles: never listed
      // Folding once here leaves only substring tests for each search.
      index->entries.push_back({dirIdx, name, ksFold(name)});
      if (!isDir) continue;
      if (depth + 1 >= maxDepth) {
        index->truncated = true;
        continue;
      }
      index->dirs.push_back(full);
      queue.emplace_back(static_cast<uint32_t>(index->dirs.size() - 1), depth + 1);
    }
  }
  return index;
}

std::vector<std::string> ksSearchWalk(const WalkIndex& index,
                                      const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const WalkIndex::Entry& e : index.entries) {
    if (!ksNameHasWords(e.folded, words)) continue;
    const std::string& dir = index.dirs[e.dir];
    out.push_back(dir == "/" ? "/" + e.name : dir + "/" + e.name);
  }
  return out;
}

// Without a usable plocate this walks the home folder afresh on each call, where Files keeps its
// index between queries.
std::vector<FoundFile> ksLocateNow(const std::string& query, const std::string& home) {
  std::vector<std::string> words = ksFileWords(query);
  if (words.empty()) return {};
  std::vector<std::string> paths;
  const std::string db = ksLocateDatabase();
  if (auto prog = ksLocateProgram(db)) {
    ChildOptions o;
    o.argv = ksLocateArgs(*prog, db, home, query);
    if (ChildP c = ksStartChild(o)) {
      bool capped = false;
      std::string out = ksReadAll(*c, kLocateOutputCap, &capped);
      c->reap();
      paths = ksSplitLocateOutput(out, capped);
    }
  } else {
    paths = ksSearchWalk(*ksWalkHome(home), words);
  }
  return ksRankFiles(paths, words, home, ksRecentlyUsed(ksRecentlyUsedPath()));
}
