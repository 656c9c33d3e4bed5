// Importing Raycast's snippet and quicklink exports into the two files.
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <memory>
#include <set>

#include "core/files.h"
#include "core/json.h"
#include "core/match.h"
#include "core/text.h"
#include "modules/snippets/snippets.h"

using Json = nlohmann::ordered_json;

namespace {

// The export's items: the array itself, or the first array value of an object. False when the
// file is not an export.
bool readExport(const std::string& path, std::vector<Json>& items) {
  auto bytes = ksReadFile(path, kReadLimitImport);
  if (!bytes) return false;
  // Export items nest two levels; a file nested deeper than any export is not one.
  auto doc = ksParseJson(*bytes);
  if (!doc) return false;
  Json* arr = nullptr;
  if (doc->is_array()) {
    arr = &*doc;
  } else if (doc->is_object()) {
    for (auto& [k, v] : doc->items()) {
      if (v.is_array()) {
        arr = &v;
        break;
      }
    }
  }
  if (!arr) return false;
  for (Json& e : *arr) {
    if (e.is_object()) items.push_back(std::move(e));
  }
  return true;
}

// The first of the fields that holds a non-empty string.
std::string field(const Json& item, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    auto it = item.find(n);
    if (it != item.end() && it->is_string()) {
      const std::string& s = it->get_ref<const std::string&>();
      if (!s.empty()) return s;
    }
  }
  return "";
}

bool isBreak(const std::string& s, size_t i, size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c >= 0x0A && c <= 0x0D) {
    len = 1;
    return true;
  }
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) {
    len = 2;
    return true;
  }
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
       static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
    len = 3;
    return true;
  }
  return false;
}

// Every line break becomes one space, then the ends are trimmed.
std::string oneLine(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    if (isBreak(s, i, len)) {
      out += ' ';
      i += len;
    } else {
      out += s[i++];
    }
  }
  return ksTrimUnicode(out);
}

void skipped(const std::string& name, const std::string& reason) {
  std::printf("skipped \"%s\": %s\n", name.c_str(), reason.c_str());
}

int notAnExport(const std::string& path) {
  std::fprintf(stderr, "%s: not a Raycast export (a JSON array)\n", path.c_str());
  return 1;
}

// Raycast's "{argument …}" and "{Query}" placeholders in this program's "{query}" forms.
std::string translateLink(const std::string& link) {
  static const icu::RegexPattern* pattern = [] {
    UErrorCode err = U_ZERO_ERROR;
    return icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(
            "\\{(?:argument((?:\\s+[a-z]+\\s*=\\s*\"[^\"]*\")*)\\s*|[Qq]uery)\\}"),
        0, err);
  }();
  if (!pattern || link.find('{') == std::string::npos) return link;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(link);
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(u, err));
  if (U_FAILURE(err)) return link;
  std::string out;
  int32_t last = 0;
  while (m->find(err) && U_SUCCESS(err)) {
    u.tempSubString(last, m->start(err) - last).toUTF8String(out);
    last = m->end(err);
    std::string repl = "{query}";
    if (m->start(1, err) >= 0) {
      std::string attrs;
      m->group(1, err).toUTF8String(attrs);
      auto a = placeholderAttributes(attrs);
      auto def = a.find("default");
      if (def != a.end() && !def->second.empty()) repl = "{query|" + def->second + "}";
    }
    out += repl;
  }
  u.tempSubString(last).toUTF8String(out);
  return out;
}

// A bundle identifier ("com.example.App", here a desktop-file id) turns into the path of the
// application registered for it; other values stay as they are.
std::string resolveApp(const std::string& app) {
  // A path is kept only when it is an installed application's entry: an export must not
  // point a link at a file of its own choosing.
  if (app.find('/') != std::string::npos) {
    return snipInstalledApp(ksExpandTilde(app)) ? app : "";
  }
  bool looksLikeId = app.find('.') != std::string::npos && app.find('/') == std::string::npos &&
                     app.find(' ') == std::string::npos &&
                     !(app.size() >= 4 && app.compare(app.size() - 4, 4, ".app") == 0);
  if (!looksLikeId) return app;
  return snipAppForId(app).value_or("");
}

}  // namespace

int importSnippets(const std::string& file) {
  std::vector<Json> items;
  if (!readExport(file, items)) return notAnExport(file);
  std::set<std::string> names;
  for (const SnipP& s : loadSnippets().list) names.insert(ksLower(s->name));
  std::string buffer;
  int imported = 0, skips = 0;
  for (const Json& item : items) {
    std::string name = oneLine(field(item, {"name", "title"}));
    std::string text = field(item, {"text", "content", "snippet"});
    std::string keyword = oneLine(field(item, {"keyword", "keywords"}));
    std::string header = keyword.empty() ? name : name + " | " + keyword;
    // The name as the snippets file will read it back ("Pipe |" is "Pipe").
    std::string readName, readKeys;
    snipSplitName(header, readName, readKeys);
    std::string reason;
    if (name.empty() || text.empty() || readName.empty()) {
      reason = "no name or no text";
    } else if (name.find(" | ") != std::string::npos) {
      reason = "\" | \" in the name";
    } else if (names.count(ksLower(readName))) {
      reason = "already there";
    }
    if (!reason.empty()) {
      skipped(name, reason);
      ++skips;
      continue;
    }
    names.insert(ksLower(readName));
    buffer += snippetEntry(header, text);
    ++imported;
  }
  std::string path = snippetsPath();
  if (imported > 0 && !appendWithTemplate(path, kSnippetsTemplate, buffer)) {
    std::fprintf(stderr, "can't write %s\n", path.c_str());
    return 1;
  }
  std::printf("imported %d snippet%s into %s, skipped %d\n", imported, imported == 1 ? "" : "s",
              path.c_str(), skips);
  return 0;
}

int importQuicklinks(const std::string& file) {
  std::vector<Json> items;
  if (!readExport(file, items)) return notAnExport(file);
  std::set<std::string> names;
  for (const LinkP& l : loadQuicklinks().list) names.insert(ksLower(l->name));
  std::string buffer;
  int imported = 0, skips = 0;
  for (const Json& item : items) {
    std::string name = oneLine(field(item, {"name", "title"}));
    std::string link = translateLink(oneLine(field(item, {"link", "url"})));
    std::string app = resolveApp(oneLine(field(item, {"openWith", "application", "app"})));
    std::string line = name + " = " + link + (app.empty() ? "" : " @ " + app);
    std::vector<std::string> problems;
    std::vector<Link> parsed = parseQuicklinks(line, &problems);
    // The name as the quicklinks file will read it back ("Pipe |" is "Pipe").
    std::string key = parsed.empty() ? ksLower(name) : parsed.front().lname;
    std::string reason;
    if (name.empty() || link.empty()) {
      reason = "no name or no link";
    } else if (name.find(" = ") != std::string::npos || name.find(" | ") != std::string::npos) {
      reason = "\" = \" or \" | \" in the name";
    } else if (names.count(key)) {
      reason = "already there";
    } else if (!parsed.empty()) {
      const Link& l = parsed.front();
      if (auto refused = snipLinkRefusal(l.isURL ? l.target : "file:" + l.target, false)) {
        reason = *refused;
      }
    } else if (problems.empty()) {
      // A name starting with "#" makes the whole line a comment.
      reason = "a name can't start with \"#\"";
    } else {
      reason = problems.front();
      if (reason.rfind("line 1: ", 0) == 0) reason.erase(0, 8);
      std::string quoted = "\"" + name + "\": ";
      if (auto at = reason.find(quoted); at != std::string::npos) reason.erase(at, quoted.size());
    }
    if (!reason.empty()) {
      skipped(name, reason);
      ++skips;
      continue;
    }
    names.insert(key);
    buffer += line + "\n";
    ++imported;
  }
  std::string path = quicklinksPath();
  if (imported > 0 && !appendWithTemplate(path, kQuicklinksTemplate, buffer)) {
    std::fprintf(stderr, "can't write %s\n", path.c_str());
    return 1;
  }
  std::printf("imported %d quicklink%s into %s, skipped %d\n", imported, imported == 1 ? "" : "s",
              path.c_str(), skips);
  return 0;
}
