/*
 * Finds out from the environment, recoll.conf and the disk whether and how content search can run,
 * and turns the search service's JSON hits into rows. ksRecollSetup collects the answers in a
 * RecollSetup, and ksServiceArgs makes a command line of that record. Results come back through
 * ksHitRow one at a time; a hit needs only a text path, and other parts that are missing or of the
 * wrong type are left out of its row. Nothing is remembered here between calls.
 */
#include "launcher/files/recoll.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/config.h"
#include "core/files.h"
#include "core/switches.h"
#include "launcher/files/locate.h"
#include "platform/process.h"

namespace {

bool isDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isExecutableFile(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

// readlink writes no terminating NUL, hence the spare byte. A failed read gives "", which leaves
// ksRecollSetup without a service.
std::string selfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = '\0';
  return buf;
}

std::string trimAll(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

// Pieces ending in a backslash gather in `logical` until a line without one completes them:
// "topdirs = ~/a \" followed by "~/b" gives "~/a ~/b". Joining comes before the comment test, so a
// comment ending in a backslash swallows the next line.
std::optional<std::string> ksRecollConfValue(const std::string& confText, const std::string& key) {
  std::optional<std::string> found;
  std::string logical;
  size_t start = 0;
  while (start <= confText.size()) {
    size_t nl = confText.find('\n', start);
    if (nl == std::string::npos) nl = confText.size();
    std::string line = confText.substr(start, nl - start);
    start = nl + 1;
    // The carriage return has to go first, or it would hide a backslash at the end of the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.back() == '\\') {
      line.pop_back();
      logical += line;
      continue;
    }
    logical += line;
    std::string l = trimAll(logical);
    logical.clear();
    if (l.empty() || l[0] == '#') continue;
    if (l[0] == '[') break;  // the rest applies to folders, not to the whole index
    size_t eq = l.find('=');
    if (eq == std::string::npos) continue;
    if (trimAll(l.substr(0, eq)) == key) found = trimAll(l.substr(eq + 1));  // the last one wins
  }
  return found;
}

// Quotes toggle grouping and are not copied: `~/Docs "/mnt/My Files"` gives two folders, the
// second with its space. An unclosed quote runs to the end of the value.
std::vector<std::string> ksRecollList(const std::string& value) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, any = false;
  for (char c : value) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any || !cur.empty()) out.push_back(ksExpandTilde(cur));
      cur.clear();
      any = false;
    } else {
      cur += c;
    }
  }
  if (any || !cur.empty()) out.push_back(ksExpandTilde(cur));
  std::erase_if(out, [](const std::string& s) { return s.empty(); });
  return out;
}

std::vector<std::string> ksColonList(const std::string& value) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= value.size()) {
    size_t c = value.find(':', start);
    if (c == std::string::npos) c = value.size();
    std::string part = value.substr(start, c - start);
    if (!part.empty()) out.push_back(ksExpandTilde(part));
    start = c + 1;
  }
  return out;
}

RecollSetup ksRecollSetup() {
  RecollSetup s;
  const char* env = std::getenv("RECOLL_CONFDIR");
  s.confDir = env && *env ? ksExpandTilde(env) : ksHome() + "/.recoll";
  if (const auto& svc = ksSwitches().digup) {
    // The stand-in service of tests replaces Recoll's programs entirely.
    s.programs = isExecutableFile(*svc);
    if (s.programs) s.service = {*svc};
  } else {
    s.programs = ksFindProgram("recollq").has_value();
    std::string self = selfPath();
    if (s.programs && !self.empty()) s.service = {self, "--run", "files"};
  }
  s.installed = s.programs && isDir(s.confDir);

  // An unreadable recoll.conf counts as empty text, so the folders and the index fall back to the
  // defaults below.
  std::string conf = ksReadFile(s.confDir + "/recoll.conf").value_or("");
  if (const auto& roots = ksSwitches().digupRoots) {
    s.roots = ksColonList(*roots);
  } else if (auto top = ksRecollConfValue(conf, "topdirs")) {
    // A topdirs key that is present but empty gives no roots, not the home folder, and
    // hasFolders() is then false.
    s.roots = ksRecollList(*top);
  } else {
    s.roots = {ksHome()};
  }
  std::string db = ksRecollConfValue(conf, "dbdir").value_or("xapiandb");
  if (db.empty()) db = "xapiandb";
  // Expansion must precede the test for a leading slash, or "~/idx" would be placed under the
  // configuration folder.
  db = ksExpandTilde(db);
  if (db[0] != '/') db = s.confDir + "/" + db;
  // Xapian marks a database folder with a file named after its backend, glass or chert; either one
  // will do.
  s.indexed = ksExists(db + "/iamglass") || ksExists(db + "/iamchert");
  return s;
}

// s.service must not be empty, or "search-service" itself would become the program to run.
std::vector<std::string> ksServiceArgs(const RecollSetup& s) {
  std::vector<std::string> args = s.service;
  args.push_back("search-service");
  for (const std::string& r : s.roots) args.push_back(r);
  args.push_back("--config");
  args.push_back(s.confDir);
  return args;
}

Text ksKindLabel(const std::string& kind) {
  static const std::pair<const char*, const char*> kLabels[] = {
      {"audio", "Audio"}, {"code", "Code"}, {"doc", "Document"},
      {"image", "Image"}, {"pdf", "PDF"},   {"screenshot", "Screenshot"},
      {"video", "Video"},
  };
  for (auto [k, label] : kLabels) {
    if (kind == k) return std::string(label);
  }
  return std::nullopt;
}

Text ksLocationText(const nlohmann::json& hit) {
  auto seg = hit.find("segment");
  if (seg == hit.end() || !seg->is_string()) return std::nullopt;
  const std::string segment = seg->get<std::string>();
  if (segment == "ocr") return std::string("text in image");
  auto locIt = hit.find("loc");
  if (locIt == hit.end() || !locIt->is_number()) return std::nullopt;
  const double locD = locIt->get<double>();
  // Converting a double beyond the range of long long is undefined, so NaN, infinities and huge
  // values are turned away first. The cast then drops fractions: 12.9 becomes 12.
  if (!std::isfinite(locD) || std::fabs(locD) > 1e15) return std::nullopt;
  const long long loc = static_cast<long long>(locD);
  long long end = loc;
  if (auto e = hit.find("loc_end"); e != hit.end() && e->is_number()) {
    double d = e->get<double>();
    if (std::isfinite(d) && std::fabs(d) <= 1e15) end = static_cast<long long>(d);
  }
  char buf[96];
  if (segment == "page" || segment == "page_image") {
    std::snprintf(buf, sizeof buf, "p. %lld", loc);
  } else if (segment == "audio" || segment == "frame") {
    // loc is split as seconds: 75 gives "1:15", and 3725 gives "1:02:05" (3725 / 3600 = 1, 62 % 60
    // = 2, 3725 % 60 = 5).
    if (loc >= 3600) {
      std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", loc / 3600, loc / 60 % 60, loc % 60);
    } else {
      std::snprintf(buf, sizeof buf, "%lld:%02lld", loc / 60, loc % 60);
    }
  } else if (segment == "chunk") {
    std::snprintf(buf, sizeof buf, "part %lld", loc);
  } else if (segment == "lines") {
    std::snprintf(buf, sizeof buf, "lines %lld–%lld", loc, end);
  } else if (segment == "cells") {
    std::snprintf(buf, sizeof buf, "cells %lld–%lld", loc, end);
  } else {
    return std::nullopt;
  }
  return std::string(buf);
}

Text ksCleanExcerpt(const std::string& excerpt) {
  std::string out;
  out.reserve(excerpt.size());
  for (size_t i = 0; i < excerpt.size(); ++i) {
    // Each mark is two bytes long in UTF-8, so two are compared and the extra ++i skips the
    // second. At the last byte compare sees only one and finds no match.
    if (excerpt.compare(i, 2, "«") == 0 || excerpt.compare(i, 2, "»") == 0) {
      ++i;
      continue;
    }
    char c = excerpt[i];
    out += c == '\n' || c == '\r' ? ' ' : c;
  }
  out = trimAll(out);
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<Item> ksHitRow(const nlohmann::json& hit, const std::string& home) {
  if (!hit.is_object()) return std::nullopt;
  auto p = hit.find("path");
  if (p == hit.end() || !p->is_string()) return std::nullopt;
  const std::string path = p->get<std::string>();
  // "/home/u/a.pdf" gives the folder "/home/u", "/a.pdf" gives "/", and a bare "a.pdf" gives an
  // empty folder.
  size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? ""
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);

  // Each later part brings its own separator, so a missing one leaves no stray dot: "~/Docs  ·  p.
  // 3" when there is no excerpt.
  std::string sub = ksAbbreviateHome(folder, home);
  if (Text loc = ksLocationText(hit)) sub += "  ·  " + *loc;
  if (auto e = hit.find("excerpt"); e != hit.end() && e->is_string()) {
    if (Text ex = ksCleanExcerpt(e->get<std::string>())) sub += "  ·  “" + *ex + "”";
  }
  Text glyph;
  if (auto k = hit.find("kind"); k != hit.end() && k->is_string()) {
    glyph = ksKindLabel(k->get<std::string>());
  }
  Item it = mkItem(kFile, name, sub, std::nullopt, glyph);
  auto app = std::make_shared<App>();
  app->file = true;
  app->path = path;
  app->name = name;
  ksSetLowerName(*app);
  it.app = std::move(app);
  return it;
}
