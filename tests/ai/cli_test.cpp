// `kestrun --run ai parse`: its exact output, its usage errors, and every published agent
// stream of the shared corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/files.h"
#include "harness/sandbox.h"
#include "modules/ai/ai.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// These tests pipe agent output into the parse command inside a sandbox and compare status, stdout
// and stderr. The first ones spell out the expected report in full. The corpus test works the
// answer out a second way: sampleEvents reads a sample as whole JSON, expectedOf collects the
// answer pieces and the final event, and readOutput splits the printed report back into fields.
// The two sides are then compared in both directions, so text that is lost and text that is added
// both fail.
TEST(ParseCli, PrintsEveryField) {
  Sandbox sb;
  const std::string stream =
      "Loading...\n"
      R"({"type":"thread.started","thread_id":"T"}
{"type":"item.started","item":{"type":"reasoning"}}
{"type":"item.completed","item":{"type":"agent_message","text":"A"}}
{"type":"item.completed","item":{"type":"agent_message","text":"B\nsecond line"}}
{"type":"turn.completed"}
)";
  RunResult r = sb.run({"--run", "ai", "parse", "codex"}, stream);
  EXPECT_EQ(r.status, 0);
  // Only the last agent message becomes the text; the earlier "A" turns into a note. The text is
  // printed last because it may span lines, as "B" does here.
  EXPECT_EQ(r.out,
            "note: A\nsession: T\ndone: yes\nstatus: -\nerror: -\nstray: Loading...\n"
            "text: B\nsecond line\n");
  EXPECT_EQ(r.err, "");
}

TEST(ParseCli, ErrorsAreCleanedAndEmptyInputIsNotDone) {
  Sandbox sb;
  // The escape codes around the 700 letters must vanish without using up the limit: exactly 600
  // letters and an ellipsis are left.
  std::string msg = "\x1b[31m" + std::string(700, 'z') + "\x1b[0m";
  RunResult r = sb.run({"--run", "ai", "parse", "gemini"},
                       json{{"type", "error"}, {"message", msg}}.dump() + "\n");
  EXPECT_EQ(r.out, "session: -\ndone: no\nstatus: -\nerror: " + std::string(600, 'z') +
                       "…\nstray: -\ntext: \n");
  r = sb.run({"--run", "ai", "parse", "opencode"}, "");
  EXPECT_EQ(r.out, "session: -\ndone: no\nstatus: -\nerror: -\nstray: -\ntext: \n");
  // Input without a final event is reported as "done: no" and is no failure of the command, so the
  // status stays 0.
  EXPECT_EQ(r.status, 0);
}

TEST(ParseCli, CustomTextKeepsCharactersSplitBetweenChunks) {
  Sandbox sb;
  // Input is read seven bytes at a time: the é takes bytes 6 and 7.
  RunResult r = sb.run({"--run", "ai", "parse", "custom"}, "12345h\xc3\xa9llo");
  EXPECT_EQ(r.out,
            "session: -\ndone: no\nstatus: -\nerror: -\nstray: -\ntext: 12345h\xc3\xa9llo\n");
}

TEST(ParseCli, UsageAndUnknownHarness) {
  Sandbox sb;
  const std::string usage =
      "usage: kestrun --run ai parse <codex|claude|gemini|opencode|custom> < output\n";
  // No action, an action without a harness, and an unknown action all give the same usage text.
  // The last argument labels a failure.
  for (std::vector<std::string> args : {std::vector<std::string>{"--run", "ai"},
                                        {"--run", "ai", "parse"},
                                        {"--run", "ai", "show", "codex"}}) {
    RunResult r = sb.run(args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(r.err, usage) << args.back();
    EXPECT_EQ(r.out, "");
  }
  // A well-formed call with an unknown harness names that harness instead of printing the usage,
  // still with status 2.
  RunResult r = sb.run({"--run", "ai", "parse", "bard"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kestrun: no harness 'bard'\n");
}

// ---- the corpus ----

struct Parsed {
  std::vector<std::string> notes;
  std::string done, error, stray, text;
};

Parsed readOutput(const std::string& out) {
  Parsed p;
  // Searching backwards from the first done line finds the real session line even when a note
  // contains "session: ". With no notes it is at 0, head is empty and the loop below doesn't run.
  size_t s = out.rfind("session: ", out.find("\ndone: "));
  std::string head = out.substr(0, s);
  size_t pos = 0;
  while (pos < head.size()) {
    size_t next = head.find("\nnote: ", pos);
    // A note runs to the next line that starts with "note: ", so it may span lines. The last one
    // ends before head's closing newline: in "note: A\n" end is 7, and 7 - 0 - 6 leaves the one
    // character "A".
    size_t end = next == std::string::npos ? head.size() - 1 : next;
    p.notes.push_back(head.substr(pos + 6, end - pos - 6));
    pos = next == std::string::npos ? head.size() : next + 1;
  }
  auto field = [&](const std::string& name) {
    // The search starts at the newline before the session line, so a note holding a line such as
    // "error: x" is not taken for the field.
    size_t b = out.find("\n" + name + ": ", s > 0 ? s - 1 : 0);
    if (b == std::string::npos) return std::string();
    // The 3 covers the leading newline, the colon and the space.
    b += name.size() + 3;
    return out.substr(b, out.find('\n', b) - b);
  };
  p.done = field("done");
  p.error = field("error");
  p.stray = field("stray");
  size_t t = out.find("\ntext: ", s > 0 ? s - 1 : 0);
  // Skips the 7 characters of "\ntext: " and drops the final newline as well, hence 8. For
  // "\ntext: B\n" that is 9 - 8 = 1 character; an empty text gives 0.
  p.text = out.substr(t + 7, out.size() - t - 8);
  return p;
}

// What a sample holds, read as a whole (not streamed): the pieces of answer text the agent
// wrote, and whether its final event is there.
struct Expected {
  std::vector<std::string> pieces;
  bool final = false;
};

std::vector<json> sampleEvents(const std::string& content) {
  std::vector<json> events;
  // With exceptions switched off, bad JSON gives a discarded value that is neither object nor
  // array, so a file of several event lines falls through to the line loop.
  json whole = json::parse(content, nullptr, false);
  if (whole.is_object()) return {whole};
  if (whole.is_array()) {
    for (auto& e : whole) {
      if (e.is_object()) events.push_back(e);
    }
    return events;
  }
  size_t start = 0;
  while (start < content.size()) {
    size_t nl = content.find('\n', start);
    // A last line without a newline still counts; start then passes the end and the loop stops.
    if (nl == std::string::npos) nl = content.size();
    json e = json::parse(content.substr(start, nl - start), nullptr, false);
    if (e.is_object()) events.push_back(e);
    start = nl + 1;
  }
  return events;
}

std::string s(const json& o, const json::json_pointer& p) {
  // The path is checked first because a const value can't create a missing member. Absent and
  // non-string values both read as empty.
  return o.contains(p) && o[p].is_string() ? o[p].get<std::string>() : "";
}

Expected expectedOf(const std::string& harness, const std::vector<json>& events) {
  Expected x;
  // A claude sample with stream events repeats the same text in its assistant messages. Knowing
  // this beforehand lets the loop take one source only, so no piece is counted twice.
  const bool deltas = std::any_of(events.begin(), events.end(), [](const json& e) {
    return s(e, "/type"_json_pointer) == "stream_event";
  });
  std::string result;
  for (const json& e : events) {
    const std::string type = s(e, "/type"_json_pointer);
    if (harness == "codex") {
      if (type == "item.completed" && s(e, "/item/type"_json_pointer) == "agent_message") {
        x.pieces.push_back(s(e, "/item/text"_json_pointer));
      }
      x.final = x.final || type == "turn.completed";
    } else if (harness == "claude") {
      if (deltas && type == "stream_event") {
        // Events without delta text add an empty piece here, which is removed at the end.
        x.pieces.push_back(s(e, "/event/delta/text"_json_pointer));
      } else if (!deltas && type == "assistant" && !e.contains("error")) {
        for (const json& block : e["message"]["content"]) {
          if (s(block, "/type"_json_pointer) == "text") {
            x.pieces.push_back(s(block, "/text"_json_pointer));
          }
        }
      }
      // A failed result still ends the stream, but its text is not an answer.
      if (type == "result") {
        x.final = true;
        if (!(e.contains("is_error") && e["is_error"] == true)) {
          result = s(e, "/result"_json_pointer);
        }
      }
    } else if (harness == "gemini") {
      if (type == "message" && s(e, "/role"_json_pointer) == "assistant") {
        x.pieces.push_back(s(e, "/content"_json_pointer));
      }
      // An object without a type but with a response is a whole answer in one piece, so it is also
      // the final event.
      if (type.empty() && e.contains("response")) {
        x.pieces.push_back(s(e, "/response"_json_pointer));
        x.final = true;
      }
      x.final = x.final || type == "result";
    } else if (harness == "opencode") {
      // Nothing sets final for opencode, so its samples must be reported as "done: no".
      if (type == "text") x.pieces.push_back(s(e, "/part/text"_json_pointer));
    }
  }
  // The result text repeats the answer, so it counts only when no piece was collected.
  if (x.pieces.empty() && !result.empty()) x.pieces.push_back(result);
  std::erase_if(x.pieces, [](const std::string& p) { return p.empty(); });
  return x;
}

// The text with each piece taken out once: nothing but blanks may remain.
std::string leftover(std::string text, const std::vector<std::string>& pieces) {
  for (const std::string& p : pieces) {
    std::string t = aiTrimAll(p);
    size_t at = t.empty() ? std::string::npos : text.find(t);
    // Only the first match goes, so repeated output shows: "Hi Hi" with the single piece "Hi"
    // leaves "Hi". Pieces found elsewhere are skipped, since the answer and each note are checked
    // against the full list.
    if (at != std::string::npos) text.erase(at, t.size());
  }
  return aiTrimAll(text);
}

TEST(Corpus, EveryPublishedStreamGivesItsAnswer) {
  const fs::path root = fs::path(KS_CORPUS) / "agent-streams";
  if (!fs::is_directory(root)) GTEST_SKIP() << "no agent-stream corpus at " << root;
  Sandbox sb;
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".json" && ext != ".jsonl")) continue;
    // The harness is the part of the file name before the first dash: "codex-x.jsonl" is read as
    // codex.
    const std::string harness = name.substr(0, name.find('-'));
    // Custom is left out because expectedOf has no rule for it.
    if (!harnessNamed(harness) || harness == "custom") continue;
    SCOPED_TRACE(name);
    const std::string content = ksReadFile(entry.path().string()).value_or("");
    const Expected want = expectedOf(harness, sampleEvents(content));
    RunResult r = sb.run({"--run", "ai", "parse", harness}, content);
    // A failed run ends the whole test, as its output could not be split into fields.
    ASSERT_EQ(r.status, 0);
    const Parsed got = readOutput(r.out);
    ++checked;

    EXPECT_EQ(got.done, want.final ? "yes" : "no");
    // Nothing lost: every piece of answer is in the answer or its earlier segments.
    std::string all = got.text;
    for (const std::string& n : got.notes) all += "\n" + n;
    for (const std::string& p : want.pieces) {
      EXPECT_NE(all.find(aiTrimAll(p)), std::string::npos) << "lost: " << p;
      EXPECT_EQ(got.stray.find(aiTrimAll(p)), std::string::npos) << "in stray: " << p;
    }
    // Nothing else: the answer and the notes are made of those pieces only.
    EXPECT_EQ(leftover(got.text, want.pieces), "") << "answer: " << got.text;
    for (const std::string& n : got.notes) EXPECT_EQ(leftover(n, want.pieces), "") << n;
    // The answer is the last thing the agent said.
    if (!want.pieces.empty()) {
      EXPECT_NE(got.text.find(aiTrimAll(want.pieces.back())), std::string::npos);
    } else {
      EXPECT_EQ(got.text, "");
    }
  }
  // A corpus folder without usable samples shows up as skipped, not as a pass.
  if (checked == 0) GTEST_SKIP() << "no agent streams in " << root;
}

}  // namespace
