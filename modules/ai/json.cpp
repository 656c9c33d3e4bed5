/*
 * Checks a text against the JSON grammar in one pass and leaves a flat list of nodes in document
 * order, which the lookups walk instead of a tree. An object's node is followed by a name node and
 * a value node for each member, an array's node by its elements, and the next index of a node
 * jumps over everything inside it. Open containers wait on a stack of their own, so deep nesting
 * does not use up the call stack. Strings stay ranges of the text and are decoded when a JsonRef
 * asks for them.
 */
#include "modules/ai/json.h"

#include <cstring>

#include "core/text.h"

namespace {

// Containers that may be open at once; one more opening bracket makes the parse fail.
constexpr size_t kMaxDepth = 4096;

// The four hex digits at s[i..i+3] as a number, or −1.
int32_t hex4(std::string_view s, size_t i) {
  // Too few characters left gives the same −1 as a bad digit, so callers need no length check of
  // their own.
  if (i + 4 > s.size()) return -1;
  int32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    int h = ksHexDigit(s[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Decodes the body of a string whose escapes were checked when it was parsed.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    char e = s[++i];
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        uint32_t cp = static_cast<uint32_t>(hex4(s, i + 1));
        // This leaves i on the last hex digit; the loop's own step then moves past it.
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t low = static_cast<uint32_t>(hex4(s, i + 3));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        ksAppendUTF8(out, cp);
        break;
      }
      default:  // " \ /
        out += e;
        break;
    }
  }
  return out;
}

}  // namespace

bool Json::parse(std::string_view t) {
  text_ = t;
  nodes_.clear();
  open_.clear();
  const char* s = t.data();
  const size_t n = t.size();
  size_t i = 0;
  // A failed parse drops the nodes made so far, so that root() gives nothing instead of part of a
  // value.
  auto fail = [&] {
    nodes_.clear();
    open_.clear();
    return false;
  };
  auto skipSpace = [&] {
    while (i < n && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
  };
  // A string at s[i] (the opening quote); false when malformed.
  auto string = [&]() -> bool {
    const uint32_t idx = static_cast<uint32_t>(nodes_.size());
    size_t j = i + 1;
    bool escaped = false;
    for (;;) {
      // Eight bytes at a time while none is a quote, a backslash or a control character.
      while (j + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, s + j, 8);
        constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
        const uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
        // Each term sets the high bit of a byte that is a quote, a backslash or below 0x20. Bytes
        // of 0x80 and above never count as control characters because ~w clears their high bit. On
        // a hit the code below goes on byte by byte until it reaches the special one.
        const uint64_t special =
            ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((w - ones * 0x20) & ~w);
        if (special & highs) break;
        j += 8;
      }
      if (j >= n) return false;
      const unsigned char c = static_cast<unsigned char>(s[j]);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c != '\\') {
        ++j;
        continue;
      }
      escaped = true;
      if (j + 1 >= n) return false;
      const char e = s[j + 1];
      if (e == 'u') {
        int32_t cp = hex4(t, j + 2);
        // A low surrogate may only come as the second half of a pair, which is read just below;
        // unescape relies on this and does not check again.
        if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
        j += 6;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (j + 1 >= n || s[j] != '\\' || s[j + 1] != 'u') return false;
          int32_t low = hex4(t, j + 2);
          if (low < 0xDC00 || low > 0xDFFF) return false;
          j += 6;
        }
      } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' ||
                 e == 'r' || e == 't') {
        j += 2;
      } else {
        return false;
      }
    }
    // The range leaves out both quotes. A string has nothing inside it, so the next node is simply
    // the one after it.
    nodes_.push_back(
        {kString, escaped, static_cast<uint32_t>(i + 1), static_cast<uint32_t>(j), idx + 1});
    i = j + 1;
    return true;
  };
  auto digits = [&] {
    size_t from = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  // An object's member name and its colon.
  auto key = [&] {
    skipSpace();
    if (i >= n || s[i] != '"' || !string()) return false;
    skipSpace();
    if (i >= n || s[i] != ':') return false;
    ++i;
    return true;
  };

  for (;;) {
    // A value.
    skipSpace();
    if (i >= n) return fail();
    const uint32_t idx = static_cast<uint32_t>(nodes_.size());
    const char c = s[i];
    bool closed = true;
    if (c == '{' || c == '[') {
      if (open_.size() >= kMaxDepth) return fail();
      // The end and next indexes stay 0 until the closing bracket is met; no lookup can see them
      // before that, since a failed parse clears the list.
      nodes_.push_back({c == '{' ? kObject : kArray, false, static_cast<uint32_t>(i), 0, 0});
      open_.push_back(idx);
      ++i;
      skipSpace();
      if (i < n && s[i] == (c == '{' ? '}' : ']')) {
        ++i;
        nodes_[idx].end = static_cast<uint32_t>(i);
        nodes_[idx].next = idx + 1;
        open_.pop_back();
      } else {
        // The container stays open, so the outer loop goes round to read its first element or,
        // once the name is read here, its first value.
        closed = false;
        if (c == '{' && !key()) return fail();
      }
    } else if (c == '"') {
      if (!string()) return fail();
    } else if (c == 't' || c == 'f' || c == 'n') {
      std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      // The substring is cut short at the end of the text, so a truncated word such as "tru" just
      // compares unequal.
      if (t.substr(i, word.size()) != word) return fail();
      nodes_.push_back({c == 't'   ? kTrue
                        : c == 'f' ? kFalse
                                   : kNull,
                        false, static_cast<uint32_t>(i), static_cast<uint32_t>(i + word.size()),
                        idx + 1});
      i += word.size();
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const size_t from = i;
      if (s[i] == '-') ++i;
      // Nothing may follow a leading zero but a fraction or an exponent. In "01" the number ends
      // after the 0, and the 1 then fails as neither a comma nor a closing bracket.
      if (i < n && s[i] == '0') {
        ++i;
      } else if (!digits()) {
        return fail();
      }
      if (i < n && s[i] == '.') {
        ++i;
        if (!digits()) return fail();
      }
      if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits()) return fail();
      }
      nodes_.push_back(
          {kNumber, false, static_cast<uint32_t>(from), static_cast<uint32_t>(i), idx + 1});
    } else {
      return fail();
    }
    if (!closed) continue;

    // After a value: the next member or element, or the end of containers.
    for (;;) {
      skipSpace();
      if (open_.empty()) {
        // Only white space may follow the outermost value.
        if (i != n) return fail();
        return true;
      }
      // This reference is good only until a node is added: key() may make the list grow and move,
      // so the kind is read before that call and top is not used after it.
      Node& top = nodes_[open_.back()];
      if (i >= n) return fail();
      if (s[i] == ',') {
        ++i;
        if (top.kind == kObject && !key()) return fail();
        // Back to reading a value, which must be there: in "[1,]" the bracket is no value and the
        // parse fails.
        break;
      }
      if (s[i] != (top.kind == kObject ? '}' : ']')) return fail();
      ++i;
      top.end = static_cast<uint32_t>(i);
      // In {"a":[1,2],"b":3} the array is node 2 and its elements 3 and 4, so its next becomes 5,
      // the name "b".
      top.next = static_cast<uint32_t>(nodes_.size());
      open_.pop_back();
    }
  }
}

bool JsonRef::isObject() const {
  return doc_ && doc_->nodes_[node_].kind == Json::kObject;
}

bool JsonRef::isArray() const {
  return doc_ && doc_->nodes_[node_].kind == Json::kArray;
}

bool JsonRef::isString() const {
  return doc_ && doc_->nodes_[node_].kind == Json::kString;
}

bool JsonRef::isTrue() const {
  return doc_ && doc_->nodes_[node_].kind == Json::kTrue;
}

JsonRef JsonRef::operator[](std::string_view name) const {
  if (!isObject()) return {};
  const auto& nodes = doc_->nodes_;
  const uint32_t end = nodes[node_].next;
  JsonRef found;
  // k stands on a name and k + 1 on its value, whose next is the following name, so nested values
  // are stepped over without a visit.
  for (uint32_t k = node_ + 1; k < end; k = nodes[k + 1].next) {
    const Json::Node& key = nodes[k];
    std::string_view raw = doc_->text_.substr(key.begin, key.end - key.begin);
    // Names without escapes are compared in place. The loop runs on after a match so that a later
    // member of the same name replaces it.
    if (key.escaped ? unescape(raw) == name : raw == name) found = JsonRef(doc_, k + 1);
  }
  return found;
}

std::optional<std::string> JsonRef::str() const {
  if (!isString()) return std::nullopt;
  const Json::Node& node = doc_->nodes_[node_];
  std::string_view raw = doc_->text_.substr(node.begin, node.end - node.begin);
  return node.escaped ? unescape(raw) : std::string(raw);
}

std::vector<JsonRef> JsonRef::items() const {
  std::vector<JsonRef> out;
  if (!isArray() && !isObject()) return out;
  const auto& nodes = doc_->nodes_;
  const bool object = isObject();
  // An empty container's next is the node right after it, so the loop does not run.
  for (uint32_t k = node_ + 1; k < nodes[node_].next;) {
    const uint32_t value = object ? k + 1 : k;
    out.push_back(JsonRef(doc_, value));
    k = nodes[value].next;
  }
  return out;
}
