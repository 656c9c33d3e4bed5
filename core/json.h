// JSON from outside the program (files, pipes, the network), parsed with a nesting limit.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

/// Arrays and objects nested deeper than this are refused. Every format kestrun reads nests a
/// few levels; the limit keeps code that walks or copies a value recursively far from the end
/// of the stack, whatever a hostile or broken file holds.
constexpr size_t kJsonMaxDepth = 128;

namespace ksjson {

// The library's own tree builder, stopped as soon as the nesting passes the limit.
template <class J>
struct DepthLimited : nlohmann::detail::json_sax_dom_parser<J> {
  using Base = nlohmann::detail::json_sax_dom_parser<J>;
  DepthLimited(J& root, size_t max) : Base(root, false), max_(max) {}

  bool start_object(std::size_t n) { return ++depth_ <= max_ && Base::start_object(n); }
  bool start_array(std::size_t n) { return ++depth_ <= max_ && Base::start_array(n); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }

 private:
  size_t depth_ = 0;
  size_t max_;
};

}  // namespace ksjson

/// The JSON value of the text, or nothing when the text is not one JSON value or nests arrays
/// and objects deeper than `maxDepth`. Never throws. Any thread.
template <class J = nlohmann::ordered_json>
std::optional<J> ksParseJson(std::string_view text, size_t maxDepth = kJsonMaxDepth) {
  J root;
  ksjson::DepthLimited<J> sax(root, maxDepth);
  try {
    if (!J::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true)) {
      return std::nullopt;
    }
  } catch (...) {
    return std::nullopt;
  }
  if (root.is_discarded()) return std::nullopt;
  return root;
}
