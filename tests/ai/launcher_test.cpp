// The chat in the headless launcher, read back through snapshots: the transcript while an
// answer streams and after it, Stop, the timeout, and kestrun's own termination.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "agents.h"
#include "core/files.h"
#include "harness/sandbox.h"

namespace {

struct ChatLauncher {
  Sandbox sb;
  // Declared after the sandbox because it is built from it; members are initialised in this order.
  Agents agents{sb};

  explicit ChatLauncher(const std::string& config) {
    sb.env["KS_AI_PATH"] = agents.path();
    sb.write("config/kestrun/config", config);
  }

  /// Snapshots until the dump satisfies the condition; the last dump.
  std::string until(Launcher& l, const std::function<bool(const std::string&)>& cond,
                    double seconds = 30) {
    std::string dump;
    waitFor(
        [&] {
          dump = l.snapshot("@same|nopng");
          return cond(dump);
        },
        seconds);
    // Also returned when the deadline passes, so callers must check the dump for what they waited
    // for.
    return dump;
  }
  int agentPid(const std::string& agent) const {
    auto calls = agents.calls(agent);
    // The latest call counts, and 0 means the agent was never started. The tests also use this
    // number as the process group id.
    return calls.empty() ? 0 : calls.back();
  }
};

bool has(const std::string& dump, const std::string& part) {
  return dump.find(part) != std::string::npos;
}

TEST(ChatLauncher, TranscriptWhileStreamingAndAfter) {
  ChatLauncher c("ai.harness = claude\n");
  // The gate stops the answer halfway, so the first exact comparison sees a steady screen. The
  // "ignored" texts repeat an answer that already came in deltas and must not appear.
  c.agents.reply("claude", R"({"type":"system","subtype":"init","session_id":"x"}
{"type":"stream_event","event":{"type":"message_start","message":{}}}
{"type":"stream_event","event":{"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}}}
@sleep 0.05
{"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"The sky "}}}
@sleep 0.05
{"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"looks **blue**"}}}
@gate go
{"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":" because air scatters blue light.\n\n- short waves\n- long waves"}}}
{"type":"stream_event","event":{"type":"content_block_stop","index":0}}
{"type":"assistant","message":{"content":[{"type":"text","text":"ignored"}]}}
{"type":"result","subtype":"success","is_error":false,"result":"ignored"}
)");
  Launcher l(c.sb);
  std::string dump = l.snapshot("|cmd=ai.ask|nopng");
  EXPECT_TRUE(has(dump, "?  [Ask anything…]\n")) << dump;
  EXPECT_TRUE(has(dump, "| [center] Ask anything, then ask what follows from it.")) << dump;
  EXPECT_TRUE(has(dump, "↩ Ask\n")) << dump;
  EXPECT_TRUE(has(dump, "= claude\n")) << dump;

  l.snapshot("@same|q=Why is the sky *blue*?|enter|nopng");
  dump = c.until(l, [](const std::string& d) { return has(d, "looks blue"); });
  // The question keeps its asterisks, while the answer's Markdown is rendered even before it is
  // complete. While the run lasts, the only action offered is Stop.
  EXPECT_EQ(dump,
            "?  [Ask a follow-up…]\n"
            "| [bubble] Why is the sky *blue*?\n"
            "| [p] The sky looks blue\n"
            "~ \n"
            "⧉ 711,64\n"
            "^ 0 of 0\n"
            "esc Stop\n"
            "= claude\n");

  c.agents.open("go");
  // The Ask action comes back only when the run is over, so it marks the finished answer.
  dump = c.until(l, [](const std::string& d) { return has(d, "↩ Ask"); });
  EXPECT_EQ(dump,
            "?  [Ask a follow-up…]\n"
            "| [bubble] Why is the sky *blue*?\n"
            "| [p] The sky looks blue because air scatters blue light.\n"
            "| [li] • short waves\n"
            "| [li] • long waves\n"
            "| [copy] 0\n"
            "⧉ 711,64\n"
            "⧉ 32,166\n"
            "^ 0 of 0\n"
            "↩ Ask\n"
            "⌘↩ Paste Answer\n"
            "⇧⌘C Copy\n"
            "⌘N New Chat\n"
            "= claude\n");
  // The saved key joins harness, model and command with slashes; the last two are empty here.
  EXPECT_TRUE(has(c.sb.read("data/ai/chat.plist"), "<string>claude//</string>"));
}

TEST(ChatLauncher, StopLeavesNoProcessOfTheGroup) {
  // An empty config selects codex, the default harness.
  ChatLauncher c("");
  c.agents.reply("codex",
                 "{\"type\":\"thread.started\",\"thread_id\":\"T\"}\n"
                 "{\"type\":\"item.started\",\"item\":{\"type\":\"web_search\"}}\n"
                 "@child\n@hang\n");
  Launcher l(c.sb);
  l.snapshot("|cmd=ai.ask|q=Search it|enter|nopng");
  std::string dump =
      c.until(l, [&](const std::string& d) { return has(d, "~ Searching the web\n"); });
  ASSERT_TRUE(has(dump, "~ Searching the web\n")) << dump;
  // The status line appears before the script reaches @child. Stopping earlier would prove nothing
  // about the child.
  ASSERT_TRUE(waitFor([&] { return c.agents.child("codex") > 0; }));
  const int pgid = c.agentPid("codex");
  // Shows that the group lookup finds something now, so that an empty result later means the
  // processes ended.
  EXPECT_FALSE(groupMembers(pgid).empty());

  dump = l.snapshot("@same|esc|nopng");
  EXPECT_TRUE(has(dump, "| [bubble] Search it\n| [dim] Stopped.\n")) << dump;
  EXPECT_TRUE(has(dump, "↩ Ask\n")) << dump;
  EXPECT_FALSE(has(dump, "~ ")) << dump;
  // Processes may take a moment to disappear after Stop, so this polls.
  EXPECT_TRUE(waitFor([&] { return groupMembers(pgid).empty(); }));
  // Checked by its own id too, since a child that had left the group would not be listed there.
  EXPECT_FALSE(processAlive(c.agents.child("codex")));
  // Escape without a run closes the chat.
  dump = l.snapshot("@same|esc|nopng");
  EXPECT_FALSE(has(dump, "| [bubble]")) << dump;
}

TEST(ChatLauncher, SilentAgentIsStoppedAtTheTimeout) {
  // The 2 is below the floor of five seconds, which is why the message expected further down says
  // 5 s.
  ChatLauncher c("ai.timeout = 2\n");
  c.agents.reply("codex", "@child\n@hang\n");
  Launcher l(c.sb);
  l.snapshot("|cmd=ai.ask|q=Hello?|enter|nopng");
  ASSERT_TRUE(waitFor([&] { return c.agents.child("codex") > 0; }));
  const int pgid = c.agentPid("codex");
  const std::string line =
      "| [dim] No answer: codex said nothing for 5 s and was stopped. ai.timeout in the config "
      "sets how long to wait.\n";
  // The default deadline of 30 seconds leaves ample room for the 5 second timeout.
  std::string dump = c.until(l, [&](const std::string& d) { return has(d, line); });
  EXPECT_TRUE(has(dump, line)) << dump;
  EXPECT_TRUE(waitFor([&] { return groupMembers(pgid).empty(); }));
  EXPECT_FALSE(processAlive(c.agents.child("codex")));
}

TEST(ChatLauncher, TerminatingKestrunEndsTheAgent) {
  ChatLauncher c("ai.harness = gemini\n");
  c.agents.reply("gemini", "@child\n@hang\n");
  Launcher l(c.sb);
  l.snapshot("|cmd=ai.ask|q=Hello?|enter|nopng");
  ASSERT_TRUE(waitFor([&] { return c.agents.child("gemini") > 0; }));
  // Read before the launcher is stopped, while the agent is known to be running.
  const int pgid = c.agentPid("gemini");
  // SIGTERM ends the agent's group, then kestrun by that signal.
  EXPECT_EQ(l.stop(), 128 + SIGTERM);
  // Kestrun has already exited here, so an agent that outlived it would still be found in the
  // group.
  EXPECT_TRUE(waitFor([&] { return groupMembers(pgid).empty(); }));
  EXPECT_FALSE(processAlive(c.agents.child("gemini")));
}

}  // namespace
