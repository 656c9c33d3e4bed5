// The event reader agrees with a full JSON library on what is JSON and on every string in it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "core/text.h"
#include "modules/ai/ai.h"
#include "modules/ai/json.h"

namespace {

using nlohmann::json;

// Walks both readings of a text together; false at the first difference.
bool same(const json& want, const JsonRef& got, std::string& where) {
  // The library's reading decides which branch is compared, and the reader's value must be of the
  // same kind.
  if (want.is_object()) {
    if (!got.isObject()) return where = "object", false;
    for (auto& [k, v] : want.items()) {
      // The path is put together on the way back out: a wrong string under item and text is
      // reported as "item/text/string".
      if (!same(v, got[k], where)) return where = k + "/" + where, false;
    }
    // For {"a":1,"a":"last"} the library holds 1 member and the reader lists 2, which passes. The
    // lookup above must still give "last", the value the library keeps.
    return got.items().size() >= want.size();  // repeated names count once in the library
  }
  if (want.is_array()) {
    if (!got.isArray()) return where = "array", false;
    auto items = got.items();
    if (items.size() != want.size()) return where = "size", false;
    for (size_t i = 0; i < items.size(); ++i) {
      if (!same(want[i], items[i], where)) return where = std::to_string(i) + "/" + where, false;
    }
    return true;
  }
  if (want.is_string()) {
    if (got.str() != want.get<std::string>()) return where = "string", false;
    return true;
  }
  // Numbers, booleans and null only have to be none of the other kinds, with isTrue holding for
  // true alone. The value of a number is not compared.
  if (got.isObject() || got.isArray() || got.isString()) return where = "scalar", false;
  return want.is_boolean() && want.get<bool>() ? got.isTrue() : !got.isTrue();
}

void check(const std::string& text) {
  Json j;
  const bool ok = j.parse(text);
  const bool valid = json::accept(text);
  // A failed assertion leaves only this function, so a caller that loops has to look for failures
  // itself.
  ASSERT_EQ(ok, valid) << text;
  if (!ok) {
    // After a refused text the root must not pass for a value.
    EXPECT_FALSE(j.root().ok());
    return;
  }
  std::string where;
  EXPECT_TRUE(same(json::parse(text), j.root(), where)) << where << " in " << text;
}

TEST(Json, AgreesOnTheGrammar) {
  // The list doesn't say which texts are valid; check asks the library for each. It covers
  // repeated names, leading zeros, trailing commas, lone surrogates, raw control characters and
  // blank input.
  const char* cases[] = {
      "{}",
      "[]",
      " {\"a\" : [1, -2.5e+3, 0, true, false, null, \"x\"]}\r",
      "\"s\"",
      "0",
      "-0",
      "1e5",
      "1E-5",
      "{\"a\":{\"b\":{\"c\":[[],{}]}}}",
      "{\"k\":\"\\u00e9\\u4e2d\\ud83d\\ude00\"}",
      "{\"k\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"}",
      "{\"a\":1,\"a\":\"last\"}",
      "[1,2,]",
      "[,]",
      "{,}",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{a:1}",
      "[01]",
      "[1.]",
      "[.5]",
      "[-]",
      "[1e]",
      "[+1]",
      "tru",
      "nul",
      "[true false]",
      "{\"a\":\"\\ud83d\"}",
      "{\"a\":\"\\ude00\"}",
      "{\"a\":\"\\x\"}",
      "{\"a\":\"\\u12g4\"}",
      "{\"a\":\"tab\there\"}",
      "\"unterminated",
      "{} {}",
      "{}x",
      "",
      "   ",
      "{\"a\":[{\"b\":\"c\"},\"d\"]}",
      "[[[[[[[[[[]]]]]]]]]]",
  };
  for (const char* c : cases) check(c);
}

TEST(Json, AgreesOnDamagedEvents) {
  const std::string events[] = {
      R"({"type":"item.completed","item":{"id":"item_3","type":"agent_message","text":"It’s `a\nb` — \"q\" \\ done"}})",
      R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x\ty"}},"session_id":"s","parent_tool_use_id":null})",
      R"({"type":"error","timestamp":1767037001000,"sessionID":"ses","error":{"name":"APIError","data":{"message":"Rate limit","statusCode":429,"isRetryable":true}}})",
      R"([{"type":"result","stats":{"total_tokens":0,"models":{}},"status":"success"},{"k":[1,2.5,-3e2]}])",
  };
  // The fixed seed damages the events in the same way on each run, so a failure can be repeated.
  std::mt19937 rng(3);
  const std::string alphabet = "{}[]\",:\\u0aZ \t-.e+1tfn";
  for (const std::string& e : events) {
    check(e);
    for (int i = 0; i < 400; ++i) {
      std::string m = e;
      const size_t at = rng() % m.size();
      switch (rng() % 3) {
        case 0:
          // Removes one to three bytes, or fewer at the end of the text, where erase stops by
          // itself.
          m.erase(at, 1 + rng() % 3);
          break;
        case 1:
          m.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        default:
          // Bytes of multi-byte characters are left alone, because replacing one would only make
          // invalid UTF-8.
          if (static_cast<unsigned char>(m[at]) < 0x80) m[at] = alphabet[rng() % alphabet.size()];
          break;
      }
      if (!ksValidUTF8(m)) continue;  // event lines are checked for that before they are read
      check(m);
      // Stops at the first disagreement instead of printing up to 1600 of them.
      if (testing::Test::HasFailure()) return;
    }
  }
}

TEST(Json, NumbersOutOfRangeStillLeaveAnEvent) {
  // The library refuses a number beyond double range; an event must not be lost over a field
  // nobody reads.
  Json j;
  // 1e400 is above the largest double, about 1.8e308. The reader is called directly because check
  // would demand the library's refusal.
  ASSERT_TRUE(j.parse(R"({"type":"turn.completed","usage":{"tokens":1e400}})"));
  EXPECT_EQ(j.root()["type"].str(), "turn.completed");
}

TEST(Json, DeepNestingIsRefusedNotCrashed) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  Json j;
  // The brackets are balanced, so depth alone is the reason for refusal. The limit must lie
  // between 1000 and 100000 levels.
  EXPECT_FALSE(j.parse(deep));
  std::string ok(1000, '[');
  ok += std::string(1000, ']');
  // The same object is used again, so a refused text must not spoil the next parse.
  EXPECT_TRUE(j.parse(ok));
}

}  // namespace
