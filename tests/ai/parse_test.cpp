// The stream parser: every agent's events, stray output, the limits, documents written over
// several lines, cleanText and generated pictures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "harness/sandbox.h"
#include "modules/ai/ai.h"

namespace {

// What one parse leaves behind, so a row can check the fields that must stay empty as well as the
// answer. Rows fill it by position (notes, text, session, status, err, stray, done), so moving a
// field silently changes what the string columns mean. The defaulted comparison covers each field:
// a right answer with one extra stray line still fails.
struct Outcome {
  std::vector<std::string> notes;
  std::string text;
  std::optional<std::string> session;
  std::optional<std::string> status;
  std::string err;
  std::string stray;
  bool done = false;
  bool operator==(const Outcome&) const = default;
};

// Lets gtest print a failed comparison in readable form. It has to stay in the namespace of
// Outcome to be found by argument-dependent lookup. A missing session or status prints as "-",
// which keeps it apart from an empty string.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "{notes:[";
  for (auto& n : o.notes) os << "'" << n << "' ";
  return os << "] text:'" << o.text << "' session:" << o.session.value_or("-")
            << " status:" << o.status.value_or("-") << " err:'" << o.err << "' stray:'" << o.stray
            << "' done:" << o.done << "}";
}

// Feeds the chunks in order into one fresh run, so whatever the parser must carry from chunk to
// chunk lives in that AIRun.
Outcome parse(int32_t kind, const std::vector<std::string>& chunks) {
  AIRun run;
  run.kind = kind;
  Outcome o;
  // feedOutput stands on the left of || so that it still runs once done is true; swapped, the
  // chunks after the final event would be skipped. A true from one chunk is kept even if later
  // chunks return false.
  for (const std::string& c : chunks) o.done = feedOutput(run, c) || o.done;
  // If a custom run still holds bytes in line after the last chunk, an empty chunk is fed so that
  // they can reach text before it is copied. The result of this call is not taken into done.
  if (kind == kCustom && !run.line.empty()) feedOutput(run, "");
  o.notes = run.notes;
  o.text = run.text;
  o.session = run.session;
  o.status = run.status;
  o.err = run.err;
  o.stray = run.stray;
  return o;
}

// One row of the shared table. The stream is a std::string because some rows hold bytes that are
// not valid UTF-8, and the name labels the row in failure messages.
struct Case {
  const char* name;
  int32_t kind;
  std::string stream;
  Outcome want;
};

// The table behind both stream tests, so a new row is also tried at every cut. The JSON streams
// end in a newline, which completes their last event; the custom ones do not and rely on the flush
// in parse. In the first row "A — é" is the answer until more work follows, then becomes a note
// and "B" takes its place, leaving no status at the end.
std::vector<Case> cases() {
  // Rules worth knowing before changing a row: codex and opencode streams set the session, and the
  // last opencode id wins, while claude and gemini ids are left out. done follows a final event,
  // even one reporting an error, but turn.failed alone does not set it. Two claude text blocks are
  // joined by a blank line. A claude login failure goes to err and not to text. Blank lines and
  // the line with invalid UTF-8 leave nothing in stray, while "[1,2]" is kept there although it is
  // valid JSON.
  return {
      {"codex answer after a note",
       kCodex,
       R"({"type":"thread.started","thread_id":"T"}
{"type":"turn.started"}
{"type":"item.started","item":{"id":"i0","type":"reasoning"}}
{"type":"item.completed","item":{"id":"i0","type":"reasoning","text":"**Thinking**"}}
{"type":"item.completed","item":{"id":"i1","type":"agent_message","text":"A — é"}}
{"type":"item.started","item":{"id":"i2","type":"command_execution","command":"ls"}}
{"type":"item.completed","item":{"id":"i3","type":"agent_message","text":"B"}}
{"type":"turn.completed","usage":{"input_tokens":1}}
)",
       {{"A — é"}, "B", "T", std::nullopt, "", "", true}},
      {"codex web search, then a failed turn",
       kCodex,
       R"({"type":"thread.started","thread_id":"T2"}
{"type":"item.started","item":{"type":"web_search","query":"q"}}
{"type":"turn.failed","error":{"message":"quota reached"}}
)",
       {{}, "", "T2", "Searching the web", "quota reached", "", false}},
      {"codex error without a message, then the turn completes",
       kCodex,
       R"({"type":"error"}
{"type":"item.completed","item":{"type":"agent_message","text":""}}
{"type":"turn.failed"}
{"type":"turn.completed"}
)",
       {{}, "", std::nullopt, std::nullopt, "", "", true}},
      {"claude deltas in two blocks",
       kClaude,
       R"({"type":"system","subtype":"init","session_id":"s"}
{"type":"stream_event","event":{"type":"message_start","message":{"id":"m"}}}
{"type":"stream_event","event":{"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}}}
{"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x"}}}
{"type":"stream_event","event":{"type":"content_block_stop","index":0}}
{"type":"stream_event","event":{"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}}}
{"type":"stream_event","event":{"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"y"}}}
{"type":"assistant","message":{"content":[{"type":"text","text":"x"},{"type":"text","text":"y"}]}}
{"type":"result","subtype":"success","is_error":false,"result":"x\n\ny"}
)",
       {{}, "x\n\ny", std::nullopt, std::nullopt, "", "", true}},
      {"claude searching between text blocks",
       kClaude,
       R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"text"}}}
{"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Let me look."}}}
{"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"server_tool_use","name":"web_search"}}}
{"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{\"q"}}}
{"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"text"}}}
{"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Found it."}}}
)",
       {{"Let me look."}, "Found it.", std::nullopt, "Searching the web", "", "", false}},
      {"claude error result",
       kClaude,
       R"({"type":"result","subtype":"error_during_execution","is_error":true,"result":"rate limited"}
)",
       {{}, "", std::nullopt, std::nullopt, "rate limited", "", true}},
      {"claude error result with an empty text names its subtype",
       kClaude,
       R"({"type":"result","subtype":"error_max_turns","is_error":true,"result":""}
)",
       {{}, "", std::nullopt, std::nullopt, "error_max_turns", "", true}},
      {"claude result without deltas",
       kClaude,
       R"({"type":"result","subtype":"success","is_error":false,"result":"answer"}
)",
       {{}, "answer", std::nullopt, std::nullopt, "", "", true}},
      {"claude whole messages without deltas",
       kClaude,
       R"({"type":"assistant","message":{"content":[{"type":"text","text":"Reading."},{"type":"tool_use","name":"Read"}]}}
{"type":"user","message":{"content":[{"type":"tool_result","content":"file text"}]}}
{"type":"assistant","message":{"content":[{"type":"text","text":"Done."}]}}
{"type":"result","is_error":false,"result":"Done."}
)",
       {{"Reading."}, "Done.", std::nullopt, "Searching the web", "", "", true}},
      {"claude login failure reported as a message and as the result",
       kClaude,
       R"({"type":"system","subtype":"status","status":"requesting"}
{"type":"assistant","message":{"content":[{"type":"text","text":"Not logged in"}]},"error":"authentication_failed","is_api_error_message":true}
{"is_error":true,"subtype":"success","result":"Not logged in","type":"result"}
)",
       {{}, "", std::nullopt, std::nullopt, "Not logged in", "", true}},
      {"gemini deltas around a tool",
       kGemini,
       R"({"type":"init","session_id":"g","model":"m"}
{"type":"message","role":"user","content":"question"}
{"type":"message","role":"assistant","content":"Thin","delta":true}
{"type":"message","role":"assistant","content":"king","delta":true}
{"type":"tool_use","tool_name":"search","tool_id":"t1","parameters":{}}
{"type":"tool_result","tool_id":"t1","status":"success","output":"ok"}
{"type":"message","role":"assistant","content":"Hel","delta":true}
{"type":"message","role":"assistant","content":"lo","delta":true}
{"type":"result","status":"success","stats":{}}
)",
       {{"Thinking"}, "Hello", std::nullopt, "Looking things up", "", "", true}},
      {"gemini keeps the first error",
       kGemini,
       R"({"type":"error","severity":"error","message":"bad key"}
{"type":"result","status":"error","error":{"message":"other"}}
)",
       {{}, "", std::nullopt, std::nullopt, "bad key", "", true}},
      {"gemini failed result",
       kGemini,
       R"({"type":"error","error":{"message":"nested"}}
{"type":"error"}
{"type":"result","status":"cancelled"}
)",
       {{}, "", std::nullopt, std::nullopt, "error", "", true}},
      {"gemini failed result names its status",
       kGemini,
       R"({"type":"result","status":"cancelled"}
)",
       {{}, "", std::nullopt, std::nullopt, "cancelled", "", true}},
      {"opencode two parts",
       kOpencode,
       R"({"type":"step_start","sessionID":"ses_1","part":{"type":"step-start"}}
{"type":"text","sessionID":"ses_1","part":{"type":"text","text":"first"}}
{"type":"step_finish","sessionID":"ses_1","part":{"type":"step-finish","reason":"tool-calls"}}
{"type":"text","sessionID":"ses_2","part":{"type":"text","text":"second"}}
)",
       {{}, "first\n\nsecond", "ses_2", std::nullopt, "", "", false}},
      {"opencode tool and error",
       kOpencode,
       R"({"type":"text","part":{"text":"Looking."}}
{"type":"tool_use","part":{"tool":"bash"}}
{"type":"error","error":{"name":"APIError","data":{"message":"Rate limit exceeded"}}}
)",
       {{"Looking."}, "", std::nullopt, "Looking things up", "Rate limit exceeded", "", false}},
      {"opencode error by name",
       kOpencode,
       R"({"type":"error","error":{"name":"UnknownError"}}
)",
       {{}, "", std::nullopt, std::nullopt, "UnknownError", "", false}},
      {"lines that are not events",
       kCodex,
       "Loading...\n\n   \n{not json\n[1,2]\n\xff\xfe bad bytes\n"
       R"({"type":"item.completed","item":{"type":"agent_message","text":"ok"}}
)",
       {{}, "ok", std::nullopt, std::nullopt, "", "Loading...\n{not json\n[1,2]\n", false}},
      {"an event list written as one document",
       kClaude,
       "[\n  {\n    \"type\": \"system\",\n    \"subtype\": \"init\"\n  },\n  {\n    \"type\": "
       "\"assistant\",\n    \"message\": {\"content\": [{\"type\": \"text\", \"text\": "
       "\"Hi.\"}]}\n  },\n  {\"type\": \"result\", \"result\": \"Hi.\"}\n]\n",
       {{}, "Hi.", std::nullopt, std::nullopt, "", "", true}},
      {"a whole answer as one object",
       kGemini,
       "noise\n{\n  \"response\": \"Paris.\",\n  \"stats\": {\n    \"models\": {}\n  }\n}\n",
       {{}, "Paris.", std::nullopt, std::nullopt, "", "noise\n", true}},
      {"a document after a broken line",
       kGemini,
       "{garbage\n{\n  \"response\": \"x\"\n}\n",
       {{}, "x", std::nullopt, std::nullopt, "", "{garbage\n", true}},
      {"custom text",
       kCustom,
       "h\xc3\xa9llo\nworld \xe2\x9c\xa6",
       {{}, "h\xc3\xa9llo\nworld \xe2\x9c\xa6", std::nullopt, std::nullopt, "", "", false}},
      {"custom text that is not UTF-8",
       kCustom,
       "caf\xe9 ok",
       {{}, "caf\xc3\xa9 ok", std::nullopt, std::nullopt, "", "", false}},
  };
}

// Each stream arrives as a single chunk here, so a failure points at the handling of events and
// not at the joining of chunks.
TEST(Parser, EveryAgentsEvents) {
  for (const Case& c : cases()) {
    EXPECT_EQ(parse(c.kind, {c.stream}), c.want) << c.name;
  }
}

// Pipe reads can end at any byte, so the cut goes inside UTF-8 sequences, JSON escapes and line
// ends. Both ends are included: k = 0 and k = size give an empty chunk before or after the whole
// stream.
TEST(Parser, SameResultWhereverTheStreamIsCut) {
  for (const Case& c : cases()) {
    const std::string& s = c.stream;
    for (size_t k = 0; k <= s.size(); ++k) {
      // ASSERT ends the test at the first bad cut, since the neighbouring cuts would mostly repeat
      // the same failure.
      ASSERT_EQ(parse(c.kind, {s.substr(0, k), s.substr(k)}), c.want)
          << c.name << " cut at byte " << k;
    }
    // One string per byte is the hardest split: a character such as é is spread over two calls,
    // and each event over as many calls as it has bytes.
    std::vector<std::string> bytes;
    for (char ch : s) bytes.emplace_back(1, ch);
    EXPECT_EQ(parse(c.kind, bytes), c.want) << c.name << " byte by byte";
  }
}

// The limit is compared with what is already held, before a line is added, and a line is never
// split. So stray may end a little above 4000, but only by the rest of its last line.
TEST(Parser, StrayGrowsByWholeLinesUpToItsLimit) {
  AIRun run;
  run.kind = kCodex;
  std::string lines;
  for (int i = 0; i < 500; ++i) lines += "123456789\n";  // 10 characters each
  feedOutput(run, lines);
  EXPECT_EQ(run.stray.size(), 4000u);  // the 400th line was added at 3990 held
  // With 4000 held even this short line is refused, so the limit also applies across calls.
  feedOutput(run, "é\n");
  EXPECT_EQ(run.stray.size(), 4000u);

  AIRun wide;
  wide.kind = kCodex;
  std::string w;
  for (int i = 0; i < 1400; ++i) w += "\xf0\x9f\x98\x80\n";  // 3 UTF-16 units per line
  feedOutput(wide, w);
  EXPECT_EQ(ksUtf16Length(wide.stray), 4002u);
}

// As with stray, the check looks at the length before the chunk and a chunk is added whole:
// 2097151 + 4 = 2097155, after which nothing more is taken.
TEST(Parser, CustomAnswerStopsGrowingAtItsLimit) {
  AIRun run;
  run.kind = kCustom;
  feedOutput(run, std::string(2097151, 'a'));
  feedOutput(run, "bbbb");  // still at the limit: added
  feedOutput(run, "cccc");  // over it: dropped
  EXPECT_EQ(run.text.size(), 2097155u);
  EXPECT_EQ(run.text.substr(run.text.size() - 4), "bbbb");
}

// Output without a newline is held in run.line, so the 8 MiB cap (8388608 bytes) is what bounds
// memory for an agent that never ends its line. One byte more drops the whole buffer instead of
// shortening it.
TEST(Parser, OverlongUnfinishedLineIsThrownAway) {
  AIRun run;
  run.kind = kGemini;
  feedOutput(run, std::string(8388608, 'x'));
  EXPECT_EQ(run.line.size(), 8388608u);  // at the limit: kept
  feedOutput(run, "y");
  EXPECT_TRUE(run.line.empty());
  // The rest of that line is a fragment; the next line is parsed normally.
  bool final = feedOutput(run, "tail\n{\"type\":\"result\",\"status\":\"success\"}\n");
  // One call carries both the fragment and the final event, so the leftover must not hide the
  // event on the line after it.
  EXPECT_TRUE(final);
  // Only the fragment shows up as stray output; the 8 MiB thrown away earlier are not copied
  // there.
  EXPECT_EQ(run.stray, "tail\n");
}

// Whitespace inside a segment would survive; only its ends are trimmed. The second flush shows
// that a blank segment adds no note, yet text is still cleared, so the next segment starts empty.
TEST(Parser, FlushNotesKeepsTrimmedSegments) {
  AIRun run;
  run.text = "  \n first part \n";
  flushNotes(run);
  run.text = " \n\t";
  flushNotes(run);
  EXPECT_EQ(run.notes, std::vector<std::string>{"first part"});
  EXPECT_TRUE(run.text.empty());
}

TEST(CleanText, EscapesTrimmingAndLength) {
  // Colour codes go wherever they stand, and an escape that is cut off leaves nothing. The
  // ellipsis comes on top of the limit: 700 letters become 600 plus "…", while exactly 600 stay as
  // they are. In the last row 599 letters and an emoji would be 600 characters, but the emoji
  // counts for more than one, so it is dropped whole instead of being split.
  struct {
    std::string in, want;
  } rows[] = {
      {"\x1b[31mError:\x1b[0m bad \x1b[1;33mthing\x1b[m\n", "Error: bad thing"},
      {"  \n\tplain \n", "plain"},
      {"\x1b[", ""},
      {std::string(700, 'e'), std::string(600, 'e') + "…"},
      {std::string(600, 'e'), std::string(600, 'e')},
      {std::string(599, 'e') + "\xf0\x9f\x98\x80", std::string(599, 'e') + "…"},
  };
  for (auto& r : rows) EXPECT_EQ(cleanText(r.in), r.want) << r.in;
}

TEST(GeneratedImages, NewestFourOfThisRunNotShownBefore) {
  Sandbox sb;
  const std::string dir = sb.path("codex-home/generated_images/thread-1");
  std::filesystem::create_directories(dir);
  ksSetEnv("CODEX_HOME", sb.path("codex-home").c_str());
  struct {
    const char* name;
    long mtime;
  } files[] = {{"a.png", 1000}, {"b.JPG", 1003}, {"c.webp", 1001}, {"d.jpeg", 1005},
               {"e.png", 1002}, {"f.gif", 1004}, {"old.png", 900}, {"g.png", 1004}};
  for (auto& f : files) {
    std::string p = dir + "/" + f.name;
    ksWriteFileAtomic(p, "x");
    // The times are set by hand, since files written this quickly would hardly differ in age. This
    // must follow the write, which sets the modification time itself. The two entries are access
    // and modification time.
    timespec times[2] = {{f.mtime, 0}, {f.mtime, 0}};
    utimensat(AT_FDCWD, p.c_str(), times, 0);
  }
  AIRun run;
  run.kind = kCodex;
  run.session = "thread-1";
  run.started = 950;
  // The second argument holds full paths, in the same form as the returned ones.
  auto got = generatedImages(run, {dir + "/e.png"});
  EXPECT_EQ(got, (std::vector<std::string>{dir + "/c.webp", dir + "/b.JPG", dir + "/g.png",
                                           dir + "/d.jpeg"}));
  // Each variation starts from a fresh copy of the good run, so just one property differs and must
  // by itself lead to an empty result.
  AIRun other = run;
  other.stopped = true;
  EXPECT_TRUE(generatedImages(other, {}).empty());
  other = run;
  other.kind = kClaude;
  EXPECT_TRUE(generatedImages(other, {}).empty());
  // The session names a directory under generated_images, so one that climbs out, starts with a
  // dot or is empty is refused. The empty string is a set session, unlike a missing one.
  for (const char* bad : {"../thread-1", ".hidden", ""}) {
    other = run;
    other.session = bad;
    EXPECT_TRUE(generatedImages(other, {}).empty()) << bad;
  }
  // The environment belongs to the whole process, so the variable is removed before other tests
  // run.
  ksSetEnv("CODEX_HOME", nullptr);
}

}  // namespace
