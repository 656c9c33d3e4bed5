// A small JSON reader for agent events: it checks a whole text against the JSON grammar and
// records where each value lies, without building objects or copying strings, so that only the
// few members an event handler asks for are ever decoded. Agents write thousands of events a
// second; this keeps reading them far cheaper than drawing what they say.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Json;

/// A value inside a parsed text (or nothing: `!ok()`). Valid while its Json lives unchanged.
class JsonRef {
 public:
  JsonRef() = default;
  bool ok() const { return doc_ != nullptr; }
  bool isObject() const;
  bool isArray() const;
  bool isString() const;
  bool isTrue() const;
  /// The member of that name of an object (the last one when repeated); nothing otherwise.
  JsonRef operator[](std::string_view key) const;
  /// The decoded text of a string; nothing for any other kind of value.
  std::optional<std::string> str() const;
  /// The elements of an array, or the values of an object's members.
  std::vector<JsonRef> items() const;

 private:
  friend class Json;
  JsonRef(const Json* doc, uint32_t node) : doc_(doc), node_(node) {}
  const Json* doc_ = nullptr;
  uint32_t node_ = 0;
};

class Json {
 public:
  /// Reads a text holding exactly one JSON value (white space around it allowed); false, and
  /// `root()` nothing, when it is not valid JSON. The text must outlive this reader's use.
  bool parse(std::string_view text);
  JsonRef root() const { return nodes_.empty() ? JsonRef() : JsonRef(this, 0); }

 private:
  friend class JsonRef;
  enum Kind : uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };
  struct Node {
    Kind kind;
    bool escaped;    ///< a string holding backslash escapes
    uint32_t begin;  ///< strings: after the opening quote; others: the first character
    uint32_t end;    ///< strings: at the closing quote; others: after the last character
    uint32_t next;   ///< the node after this value and everything inside it
  };
  std::string_view text_;
  std::vector<Node> nodes_;
  std::vector<uint32_t> open_;
};
