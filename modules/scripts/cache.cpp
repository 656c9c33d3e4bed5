// The `scripts.plist` metadata cache as text. The file is an XML property list; it is read
// on the first keystroke of every new process, so its own shape (a dictionary of dictionaries
// of strings) is read directly, and anything else a property-list reader accepts goes through
// libplist.
#include <plist/plist.h>

#include <algorithm>
#include <cstring>

#include "core/plist.h"
#include "core/text.h"
#include "modules/scripts/scripts.h"

namespace {

// Quotes need no escape because the text only ever goes between tags, never into an attribute.
// Working byte by byte keeps UTF-8 intact, as the bytes of a multi-byte character never equal
// these three.
void escape(std::string& out, const std::string& s) {
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
}

// A reader for exactly the shape written below; any surprise makes it give up.
class Reader {
 public:
  // Keeps a view and no copy, so the bytes must stay alive while the reader is used.
  explicit Reader(std::string_view s) : s_(s) {}

  // Returns false at the first deviation, and out may then be partly filled; the caller has to
  // discard it.
  bool read(ScriptCache& out) {
    skipProlog();
    if (!open("plist", true) || !open("dict")) return false;
    for (;;) {
      // The closing tag is tried before the next key. That works because a failed close() moves
      // past white space only.
      if (close("dict")) break;
      std::string path, key;
      if (!textElement("key", path) || !open("dict")) return false;
      ScriptCacheEntry e;
      bool haveM = false, haveMeta = false;
      while (!close("dict")) {
        if (!textElement("key", key)) return false;
        if (key == "m") {
          if (!textElement("string", e.m)) return false;
          haveM = true;
        } else if (key == "meta") {
          auto meta = std::make_shared<ScriptMeta>();
          if (!open("dict")) return false;
          std::string k, v;
          while (!close("dict")) {
            if (!textElement("key", k) || !textElement("string", v)) return false;
            meta->emplace(k, v);
          }
          e.meta = std::move(meta);
          haveMeta = true;
        } else {
          return false;
        }
      }
      // An entry that lacks either part is dropped without failing the read. If a path occurs
      // twice, the later entry replaces the earlier one.
      if (haveM && haveMeta) out[path] = std::move(e);
    }
    if (!close("plist")) return false;
    skipSpace();
    // Anything but white space after the closing plist tag counts as a failure.
    return i_ == s_.size();
  }

 private:
  void skipSpace() {
    while (i_ < s_.size() &&
           (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
      ++i_;
    }
  }
  // Steps over the XML declaration, the document type and comments. A comment ends at "-->", since
  // it may contain ">"; the others end at the first ">". If no end is found the position stays put
  // and the following open() fails.
  void skipProlog() {
    for (;;) {
      skipSpace();
      if (s_.compare(i_, 2, "<?") == 0 || s_.compare(i_, 2, "<!") == 0) {
        const char* end = s_.compare(i_, 4, "<!--") == 0 ? "-->" : ">";
        size_t e = s_.find(end, i_);
        if (e == std::string_view::npos) return;
        i_ = e + std::strlen(end);
      } else {
        return;
      }
    }
  }
  // "<name>" (or "<name attributes…>" when allowed).
  bool open(const char* name, bool attributes = false) {
    skipSpace();
    size_t n = std::strlen(name);
    // The size check comes first because compare() throws when its start lies beyond the end of
    // the view.
    if (i_ >= s_.size() || s_[i_] != '<' || s_.compare(i_ + 1, n, name) != 0) return false;
    size_t j = i_ + 1 + n;
    if (j < s_.size() && s_[j] == '>') {
      i_ = j + 1;
      return true;
    }
    // The character after the name must be ">" or, where attributes are allowed, a space. This
    // rejects longer names that begin the same way, and also "<dict/>", which is then left to
    // libplist.
    if (!attributes || j >= s_.size() || s_[j] != ' ') return false;
    size_t e = s_.find('>', j);
    // A self-closing tag has no content to read, so it is refused here.
    if (e == std::string_view::npos || s_[e - 1] == '/') return false;
    i_ = e + 1;
    return true;
  }
  bool close(const char* name) {
    skipSpace();
    size_t n = std::strlen(name);
    if (s_.compare(i_, 2, "</") != 0 || s_.compare(i_ + 2, n, name) != 0 ||
        i_ + 2 + n >= s_.size() || s_[i_ + 2 + n] != '>') {
      return false;
    }
    // Two characters for "</", the name, and one for ">": 7 in all for "</dict>".
    i_ += n + 3;
    return true;
  }
  // "<name>text</name>" or "<name/>", with the five entities and character references.
  bool textElement(const char* name, std::string& out) {
    out.clear();
    skipSpace();
    size_t n = std::strlen(name);
    if (s_.compare(i_, 1, "<") != 0 || s_.compare(i_ + 1, n, name) != 0) return false;
    size_t j = i_ + 1 + n;
    if (s_.compare(j, 2, "/>") == 0) {
      i_ = j + 2;
      return true;
    }
    if (j >= s_.size() || s_[j] != '>') return false;
    // The text runs to the next "<", whatever that starts. A comment or CDATA section inside the
    // element therefore makes the close() below fail, and the whole file goes to libplist.
    size_t end = s_.find('<', j + 1);
    if (end == std::string_view::npos) return false;
    std::string_view text = s_.substr(j + 1, end - j - 1);
    // Text without an ampersand is copied in one piece, which spares it the character loop.
    if (text.find('&') == std::string_view::npos) {
      out.assign(text);
    } else if (!unescape(text, out)) {
      return false;
    }
    i_ = end;
    return close(name);
  }
  // Appends the decoded text to out: "a&amp;b" gives "a&b", and both "&#65;" and "&#x41;" give
  // "A". An unknown name or a missing semicolon fails the read.
  static bool unescape(std::string_view t, std::string& out) {
    for (size_t k = 0; k < t.size(); ++k) {
      if (t[k] != '&') {
        out.push_back(t[k]);
        continue;
      }
      size_t semi = t.find(';', k);
      if (semi == std::string_view::npos) return false;
      std::string_view ent = t.substr(k + 1, semi - k - 1);
      if (ent == "amp") {
        out.push_back('&');
      } else if (ent == "lt") {
        out.push_back('<');
      } else if (ent == "gt") {
        out.push_back('>');
      } else if (ent == "quot") {
        out.push_back('"');
      } else if (ent == "apos") {
        out.push_back('\'');
      } else if (ent.size() >= 2 && ent[0] == '#') {
        bool hex = ent[1] == 'x' || ent[1] == 'X';
        std::string_view digits = ent.substr(hex ? 2 : 1);
        // Eight digits is the limit so that cp cannot overflow: the largest hex value, FFFFFFFF,
        // just fits in 32 bits.
        if (digits.empty() || digits.size() > 8) return false;
        uint32_t cp = 0;
        for (char c : digits) {
          int d = c >= '0' && c <= '9'          ? c - '0'
                  : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                : -1;
          if (d < 0) return false;
          cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        }
        // Zero, surrogate halves and values beyond the Unicode range are no characters that could
        // be written as UTF-8 text here.
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        ksAppendUTF8(out, cp);
      } else {
        return false;
      }
      // Lands on the semicolon; the loop's own increment then moves past it.
      k = semi;
    }
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

// Any property list: entries that are not a dictionary with a string `m` and a dictionary
// `meta` are skipped, and so are meta values that are not strings.
ScriptCache parseWithLibplist(std::string_view bytes) {
  ScriptCache out;
  PlistHold root = ksPlistParse(bytes);
  ksPlistEach(root.get(), [&](const std::string& path, plist_t val) {
    if (plist_get_node_type(val) != PLIST_DICT) return;
    auto m = ksPlistString(plist_dict_get_item(val, "m"));
    plist_t meta = plist_dict_get_item(val, "meta");
    if (!m || !meta || plist_get_node_type(meta) != PLIST_DICT) return;
    auto dict = std::make_shared<ScriptMeta>();
    // A meta dictionary with no string values still gives an entry, with empty metadata.
    ksPlistEach(meta, [&](const std::string& k, plist_t v) {
      if (auto text = ksPlistString(v)) dict->emplace(k, std::move(*text));
    });
    out[path] = ScriptCacheEntry{std::move(*m), std::move(dict)};
  });
  return out;
}

}  // namespace

// Writes the shape Reader expects, so the file can be read back without libplist. An empty
// dictionary is written as an opening and a closing tag, because Reader refuses "<dict/>".
std::string scriptCacheXml(const ScriptCache& cache) {
  // Pointers into the cache avoid copying the entries; they stay valid because the cache is not
  // changed during the call.
  std::vector<const std::pair<const std::string, ScriptCacheEntry>*> entries;
  entries.reserve(cache.size());
  for (const auto& kv : cache) entries.push_back(&kv);
  // Sorting by path makes the order of the entries independent of the container's own order.
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  for (const auto* kv : entries) {
    out += "\t<key>";
    escape(out, kv->first);
    out += "</key>\n\t<dict>\n\t\t<key>m</key>\n\t\t<string>";
    escape(out, kv->second.m);
    out += "</string>\n\t\t<key>meta</key>\n\t\t<dict>\n";
    // Every entry must have its meta pointer set, as it is dereferenced unchecked; both readers
    // above set it.
    for (const auto& [k, v] : *kv->second.meta) {
      out += "\t\t\t<key>";
      escape(out, k);
      out += "</key>\n\t\t\t<string>";
      escape(out, v);
      out += "</string>\n";
    }
    out += "\t\t</dict>\n\t</dict>\n";
  }
  out += "</dict>\n</plist>\n";
  return out;
}

ScriptCache parseScriptCache(std::string_view bytes) {
  ScriptCache out;
  // On failure the half-filled result is left behind and the bytes are parsed again from the
  // start.
  if (Reader(bytes).read(out)) return out;
  return parseWithLibplist(bytes);
}
