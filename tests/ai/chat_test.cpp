// The conversation: asking, the transcript while an answer streams and after, the chat file,
// resuming and the silent retry, errors, Stop, New Chat, Copy and Paste Answer.
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "env.h"

namespace {

// Replaces the gUI hooks with recorders for as long as it lives, then puts the saved ones back.
// The recorders capture `this`, so the object must stay where it was made. Refreshes are counted
// apart from `calls`, so exact comparisons of `calls` don't depend on how many pieces an answer
// arrives in.
struct UIRec {
  UI saved = gUI;
  std::vector<std::string> calls;  // "push", "show", "anchor", "paste", "query:<text>"
  ViewP view;
  int refreshes = 0;
  UIRec() {
    gUI.push = [this](const ViewP& v) {
      calls.push_back("push");
      view = v;
    };
    gUI.show = [this] { calls.push_back("show"); };
    gUI.refresh = [this] { ++refreshes; };
    gUI.textAnchor = [this] { calls.push_back("anchor"); };
    gUI.hideAndPaste = [this] { calls.push_back("paste"); };
    gUI.setQuery = [this](const Text& t) { calls.push_back("query:" + t.value_or("<none>")); };
  }
  ~UIRec() { gUI = saved; }
  // Runs the first binding for the combination. False means the view has no such binding, which
  // the tests use to check that a key is absent in a given state. A view must have been pushed
  // before.
  bool key(const std::string& combo) const {
    for (auto& [k, fn] : view->keys) {
      if (k == combo) {
        fn();
        return true;
      }
    }
    return false;
  }
};

std::string pasteboard() {
  return ksPasteboard()->string().value_or("<empty>");
}

// Also true before a run has started, so a wait on it means something only after a question was
// accepted.
bool runEnded() {
  return !gChat.run;
}

// The chat file as its dictionary's values, for comparison.
struct Stored {
  std::vector<Turn> turns;
  std::string chat;
  std::optional<std::string> session, sessionOf;
};
// Reads the chat file through chatLoad into a fresh Chat, so that values still in memory can't
// pass for stored ones. The live conversation, with any run it holds, is moved aside and back, so
// a test can go on with it afterwards.
Stored stored() {
  Stored s;
  Chat keep = std::move(gChat);
  gChat = Chat();
  chatLoad();
  s.turns = gChat.turns;
  s.chat = gChat.id;
  s.session = gChat.session;
  s.sessionOf = gChat.sessionOf;
  gChat = std::move(keep);
  return s;
}

// The first message is followed by a command and a second message, so it ends up as a note and the
// second becomes the answer. "@gate go" holds the script between the two until the test opens the
// gate, which gives a steady state in which to check the streaming view. The "::: copy" line and
// the stray spaces in the first message test how notes are cleaned.
const char* kCodexAnswer = R"({"type":"thread.started","thread_id":"T-1"}
@sleep 0.05
{"type":"turn.started"}
{"type":"item.started","item":{"id":"r","type":"reasoning"}}
{"type":"item.completed","item":{"id":"m1","type":"agent_message","text":"Let me check.\n::: copy\n\n  twice  "}}
{"type":"item.started","item":{"id":"c","type":"command_execution","command":"ls"}}
@gate go
{"type":"item.completed","item":{"id":"c","type":"command_execution","exit_code":0}}
{"type":"item.completed","item":{"id":"m2","type":"agent_message","text":"**42**."}}
{"type":"turn.completed"}
)";

// Follows one question through three states: the empty chat, the answer while it streams, and the
// finished turn in the transcript and on disk. The same View object is updated throughout, so `v`
// stays current after the single push.
TEST(Chat, FirstQuestionStreamsThenBecomesATurn) {
  AIEnv env;
  UIRec ui;
  env.agents.reply("codex", kCodexAnswer);
  openChat("");
  ASSERT_TRUE(ui.view);
  View& v = *ui.view;
  EXPECT_EQ(v.text(),
            "::: center\n**Ask anything**, then ask what follows from it.\nAnswers come from "
            "`codex`, running on this computer.\n`ai.harness` in the config (⌘,) picks another.\n"
            ":::\n");
  EXPECT_EQ(v.placeholder, "Ask anything…");
  EXPECT_EQ(v.verb, "Ask");
  EXPECT_FALSE(v.altVerb);
  EXPECT_TRUE(v.more.empty());
  EXPECT_EQ(v.hint, "codex");
  EXPECT_FALSE(v.busy);
  EXPECT_FALSE(ui.key("escape"));

  // The second argument picks the action: false asks, true is Paste Answer.
  v.submit("What is *6×7*?\nplease", false);
  EXPECT_EQ(ui.calls, (std::vector<std::string>{"push", "query:", "anchor"}));
  // Both conditions are needed: the text comes with the first message and the status with the
  // command after it, and the checks below expect both.
  ASSERT_TRUE(pump([&] { return gChat.run && !gChat.run->text.empty() && gChat.run->status; }));
  // In the bubble the question's line break becomes a space and its asterisks are escaped; the run
  // and the stored turn keep the question as typed.
  const std::string bubble = "::: bubble\nWhat is \\*6×7\\*? please\n:::\n\n";
  EXPECT_EQ(v.text(), bubble + "Let me check.\n::: copy\n\n  twice  ");
  EXPECT_TRUE(v.busy);
  EXPECT_EQ(v.busyNote, "Working on it");
  EXPECT_EQ(v.placeholder, "Ask a follow-up…");
  EXPECT_FALSE(v.verb);
  EXPECT_FALSE(v.altVerb);
  EXPECT_EQ(v.more, (std::vector<std::vector<std::string>>{{"esc", "Stop"}}));
  EXPECT_GT(ui.refreshes, 0);
  v.submit("another", false);  // one question at a time
  EXPECT_EQ(gChat.run->question, "What is *6×7*?\nplease");

  env.agents.open("go");
  ASSERT_TRUE(pump(runEnded));
  // The first message has moved into the dim block, without its "::: copy" line, its blank line
  // and its indentation. The 0 in the copy block is the turn's index, which chatAction takes.
  EXPECT_EQ(v.text(),
            bubble + "::: dim\nLet me check.\ntwice\n:::\n\n**42**.\n\n::: copy\n0\n:::\n\n");
  EXPECT_FALSE(v.busy);
  EXPECT_EQ(v.verb, "Ask");
  EXPECT_EQ(v.altVerb, "Paste Answer");
  EXPECT_EQ(v.more, (std::vector<std::vector<std::string>>{{"⇧⌘C", "Copy"}, {"⌘N", "New Chat"}}));
  // Escape is bound only while there is a run to stop.
  EXPECT_FALSE(ui.key("escape"));

  Stored s = stored();
  ASSERT_EQ(s.turns.size(), 1u);
  // The stored note lost only its trailing spaces. The "::: copy" line is still there, so removing
  // it belongs to drawing the transcript and not to saving.
  EXPECT_EQ(s.turns[0], (Turn{"What is *6×7*?\nplease",
                              "**42**.",
                              {"Let me check.\n::: copy\n\n  twice"},
                              {},
                              std::nullopt,
                              std::nullopt}));
  EXPECT_EQ(s.session, "T-1");
  // The key joins the harness, the model and a third part with slashes; here the last two are
  // empty. With the model o3 it reads "codex/o3/".
  EXPECT_EQ(s.sessionOf, "codex//");
  EXPECT_EQ(s.chat, gChat.id);
  EXPECT_EQ(s.chat.size(), 36u);
  struct stat st;
  ASSERT_EQ(stat(env.sb.path("data/ai/chat.plist").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Three questions against one reply file, so each answer is "Four.". The second continues the
// agent's session and sends just the new question; the third follows a change of model, so the
// session is left and the whole conversation goes into the prompt.
TEST(Chat, FollowUpsResumeOnlyWhileTheSessionKeyHolds) {
  AIEnv env;
  UIRec ui;
  env.agents.reply("codex",
                   "{\"type\":\"thread.started\",\"thread_id\":\"T-1\"}\n"
                   "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":"
                   "\"Four.\"}}\n{\"type\":\"turn.completed\"}\n");
  openChat("What is 2+2?");
  ASSERT_TRUE(pump(runEnded));
  // A question given to openChat is asked straight away, so there is no "query:" call between the
  // push and the anchor.
  EXPECT_EQ(ui.calls, (std::vector<std::string>{"push", "anchor"}));

  ASSERT_TRUE(chatAsk("And 3+3?"));
  ASSERT_TRUE(pump(runEnded));
  auto calls = env.agents.calls("codex");
  ASSERT_EQ(calls.size(), 2u);
  auto args = env.agents.args("codex", calls[1]);
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(args[1], "resume");
  EXPECT_EQ(args[args.size() - 2], "T-1");
  EXPECT_EQ(env.agents.input("codex", calls[1]), "And 3+3?");

  // This changes the session key from "codex//" to "codex/o3/", so T-1 no longer fits the
  // settings.
  env.set("ai.model", "o3");
  ASSERT_TRUE(chatAsk("And 4+4?"));
  ASSERT_TRUE(pump(runEnded));
  calls = env.agents.calls("codex");
  ASSERT_EQ(calls.size(), 3u);
  args = env.agents.args("codex", calls[2]);
  EXPECT_EQ(args[1], "--skip-git-repo-check");
  const std::string prompt = env.agents.input("codex", calls[2]);
  EXPECT_NE(prompt.find("The conversation so far:\n\nUser: What is 2+2?\n\nAssistant: Four.\n\n"
                        "User: And 3+3?\n\nAssistant: Four.\n\nUser: And 4+4?\n\nReply to the "
                        "user's last message."),
            std::string::npos)
      << prompt;
  EXPECT_EQ(stored().sessionOf, "codex/o3/");
}

TEST(Chat, RejectedSessionIsRetriedOnceWithoutIt) {
  AIEnv env;
  UIRec ui;
  env.agents.reply("codex", "@err Error: thread T-1 not found\n@exit 1\n", true);
  env.agents.reply("codex",
                   "{\"type\":\"thread.started\",\"thread_id\":\"T-2\"}\n"
                   "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":"
                   "\"Fresh.\"}}\n{\"type\":\"turn.completed\"}\n");
  // The stored sessionOf equals the key of the current settings; otherwise T-1 would not be tried
  // at all.
  env.sb.write("data/ai/chat.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>turns</key><array><dict><key>q</key><string>Old?</string><key>a</key><string>Old.</string></dict></array>
<key>chat</key><string>0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9</string>
<key>session</key><string>T-1</string><key>sessionOf</key><string>codex//</string>
</dict></plist>)");
  openChat("Again?");
  ASSERT_TRUE(pump(runEnded));
  auto calls = env.agents.calls("codex");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(env.agents.args("codex", calls[0])[1], "resume");
  EXPECT_EQ(env.agents.input("codex", calls[0]), "Again?");
  EXPECT_EQ(env.agents.args("codex", calls[1])[1], "--skip-git-repo-check");
  EXPECT_NE(env.agents.input("codex", calls[1]).find("User: Old?\n\nAssistant: Old.\n\n"),
            std::string::npos);
  ASSERT_EQ(gChat.turns.size(), 2u);
  EXPECT_EQ(gChat.turns[1], (Turn{"Again?", "Fresh.", {}, {}, std::nullopt, std::nullopt}));
  EXPECT_EQ(gChat.session, "T-2");
  EXPECT_EQ(gChat.id, "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");

  // When the new session fails too, that is the turn's error: no third try.
  gChat.session = "T-2";
  // Now both replies fail. The fresh one writes colour codes to standard error, which must be gone
  // from the turn's detail.
  env.agents.reply("codex", "@err fatal: \x1b[31mno network\x1b[0m\n@exit 1\n");
  env.agents.reply("codex", "@exit 1\n", true);
  ASSERT_TRUE(chatAsk("Once more?"));
  ASSERT_TRUE(pump(runEnded));
  // Two calls from the first question and two from this one: the resumed try and a single retry.
  EXPECT_EQ(env.agents.calls("codex").size(), 4u);
  EXPECT_EQ(gChat.turns.back(), (Turn{"Once more?",
                                      std::nullopt,
                                      {},
                                      {},
                                      "No answer: codex exited with status 1.",
                                      "fatal: no network"}));
  EXPECT_FALSE(gChat.session);
  EXPECT_FALSE(stored().session);
}

// Each row makes a run fail in another way and gives the exact turn expected. An answer that
// arrived before the error is kept beside it, and output that could not be read as an event can
// serve as the detail, as "not json" does.
TEST(Chat, FailuresBecomeDimLinesWithDetails) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> settings;
    const char* agent;
    std::string reply;
    Turn want;
  } rows[] = {
      {"harness not installed",
       {{"ai.harness", "opencode"}},
       nullptr,
       "",
       {"Q",
        std::nullopt,
        {},
        {},
        "opencode is not installed: it is not on the PATH your Terminal has. Install it, or set "
        "ai.harness to one you have.",
        std::nullopt}},
      {"exit status with standard error",
       {{"ai.harness", "gemini"}},
       "gemini",
       "@err \x1b[1mfatal\x1b[0m: bad key\n@exit 2\n",
       {"Q", std::nullopt, {}, {}, "No answer: gemini exited with status 2.", "fatal: bad key"}},
      {"answered but reported an error",
       {{"ai.harness", "claude"}},
       "claude",
       "{\"type\":\"stream_event\",\"event\":{\"type\":\"content_block_delta\",\"delta\":{"
       "\"text\":\"Partly.\"}}}\n{\"type\":\"result\",\"is_error\":true,\"result\":\"Overloaded "
       "```x```\"}\n",
       {"Q", "Partly.", {}, {}, "claude stopped with an error.", "Overloaded ```x```"}},
      {"final event without an answer",
       {},
       "codex",
       "not json\n{\"type\":\"turn.completed\"}\n",
       {"Q", std::nullopt, {}, {}, "No answer from codex.", "not json"}},
      {"custom command without output",
       {{"ai.command", "cat >/dev/null; exit 4"}},
       nullptr,
       "",
       {"Q", std::nullopt, {}, {}, "No answer: ai.command exited with status 4.", std::nullopt}},
  };
  for (const Row& r : rows) {
    AIEnv env;
    UIRec ui;
    for (auto& [k, v] : r.settings) env.set(k, v);
    if (r.agent) env.agents.reply(r.agent, r.reply);
    // A row with neither an agent nor a command of its own needs a PATH on which no harness is
    // found, so it points to a folder this test never creates.
    if (!r.agent && !r.settings.count("ai.command")) {
      env.setEnv("KS_AI_PATH", env.sb.path("no-agents"));
    }
    // A session id is planted so that the check below can show that the failure removed it. With
    // `loaded` set, the conversation is taken from memory as it stands here.
    gChat.session = "kept";
    gChat.loaded = true;
    gChat.id = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
    ASSERT_TRUE(chatAsk("Q")) << r.name;
    ASSERT_TRUE(pump(runEnded)) << r.name;
    ASSERT_EQ(gChat.turns.size(), 1u) << r.name;
    EXPECT_EQ(gChat.turns[0], r.want) << r.name;
    EXPECT_FALSE(gChat.session) << r.name;
    // The expected transcript is built from the turn in display order: the question, the answer
    // with its copy button if there is one, the error, then the detail.
    std::string md = "::: bubble\nQ\n:::\n\n";
    if (r.want.a) md += *r.want.a + "\n\n::: copy\n0\n:::\n\n";
    md += "::: dim\n" + mdEscape(*r.want.err) + "\n:::\n\n";
    if (r.want.detail) {
      std::string d = *r.want.detail;
      // Backtick fences inside the detail would close the block around it, so they become quotes:
      // "Overloaded ```x```" turns into "Overloaded '''x'''". The replacement holds no backticks,
      // so the loop ends.
      for (size_t p; (p = d.find("```")) != std::string::npos;) d.replace(p, 3, "'''");
      md += "```\n" + d + "\n```\n\n";
    }
    EXPECT_EQ(chatTranscript(), md) << r.name;
    // The agent's process may still be leaving after its last event ended the turn: its busy
    // unit is given back when it has gone.
    EXPECT_TRUE(pump([&] { return env.busy == 0; })) << r.name << ": busy " << env.busy;
  }
}

// The harness name is trimmed and put in lower case, " Bard<x>" to "bard<x>", before it is looked
// up. With no match the question goes back into the field, so the user doesn't lose it, and the
// view explains the setting with the name escaped.
TEST(Chat, UnknownHarnessAsksNothing) {
  AIEnv env;
  UIRec ui;
  env.set("ai.harness", " Bard<x>");
  openChat("hello");
  EXPECT_EQ(ui.calls, (std::vector<std::string>{"push", "query:hello"}));
  EXPECT_FALSE(gChat.run);
  EXPECT_EQ(ui.view->text(),
            "**No harness called “bard\\<x\\>”.** Set `ai.harness` to `codex`, `claude`, "
            "`gemini` or `opencode` in the config (⌘,), or set `ai.command` to a command of your "
            "own.\n\n");
  EXPECT_EQ(ui.view->hint, "bard<x>");
}

TEST(Chat, StopAndNewChatLeaveNothingRunning) {
  AIEnv env;
  UIRec ui;
  env.set("ai.harness", "claude");
  env.agents.reply("claude",
                   "{\"type\":\"stream_event\",\"event\":{\"type\":\"content_block_delta\","
                   "\"delta\":{\"text\":\"Half\"}}}\n@child\n@hang\n");
  openChat("Long one?");
  // The child's pid file shows that the child is running; stopping earlier would not test that it
  // is ended too.
  ASSERT_TRUE(pump([&] { return env.agents.child("claude") > 0 && gChat.run->text == "Half"; }));
  // The agent leads its own process group, so its pid is also the group's id. It is read now
  // because the run is gone after Stop.
  const int pgid = gChat.run->pid;
  const std::string workDir = env.sb.path("data/ai/work/" + gChat.id);
  EXPECT_TRUE(std::filesystem::is_directory(workDir));
  ASSERT_TRUE(ui.key("escape"));  // Stop
  EXPECT_FALSE(gChat.run);
  EXPECT_TRUE(pump([&] { return groupMembers(pgid).empty(); }));
  EXPECT_FALSE(processAlive(env.agents.child("claude")));
  ASSERT_EQ(gChat.turns.size(), 1u);
  // Text received before Stop stays as the answer, with "Stopped." as the turn's error.
  EXPECT_EQ(gChat.turns[0], (Turn{"Long one?", "Half", {}, {}, "Stopped.", std::nullopt}));

  // New Chat while a run is in progress: it stops, and its turn goes with the others.
  std::remove((env.agents.dir + "/claude.child").c_str());
  chatAsk("Another?");
  ASSERT_TRUE(pump([&] { return env.agents.child("claude") > 0; }));
  const int pgid2 = gChat.run->pid;
  const std::string oldId = gChat.id;
  ASSERT_TRUE(ui.key("cmd+n"));
  EXPECT_FALSE(gChat.run);
  EXPECT_TRUE(gChat.turns.empty());
  EXPECT_NE(gChat.id, oldId);
  // The work folder is named after the chat's id, so New Chat removes the old chat's folder as it
  // takes a new id.
  EXPECT_FALSE(std::filesystem::exists(workDir));
  EXPECT_TRUE(pump([&] { return groupMembers(pgid2).empty() && env.busy == 0; }));
  Stored s = stored();
  EXPECT_TRUE(s.turns.empty());
  EXPECT_EQ(s.chat, gChat.id);
  EXPECT_FALSE(s.session);
  // rfind with position 0 tests for a prefix: the opening text is shown again.
  EXPECT_EQ(ui.view->text().value_or("").rfind("::: center\n", 0), 0u);
}

// Starts from a full conversation of 60 turns, q0 to q59. Asking q60 makes 61, so q0 is dropped
// and the file begins with q1.
TEST(Chat, KeepsTheNewestSixtyTurns) {
  AIEnv env;
  UIRec ui;
  // `cat` takes in the prompt first, so the command doesn't exit with its standard input unread.
  env.set("ai.command", "cat >/dev/null; echo answer");
  gChat.loaded = true;
  gChat.id = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  for (int i = 0; i < 60; ++i) gChat.turns.push_back(Turn{"q" + std::to_string(i), "a"});
  ASSERT_TRUE(chatAsk("q60"));
  ASSERT_TRUE(pump(runEnded));
  Stored s = stored();
  ASSERT_EQ(s.turns.size(), 60u);
  EXPECT_EQ(s.turns.front().q, "q1");
  EXPECT_EQ(s.turns.back(), (Turn{"q60", "answer", {}, {}, std::nullopt, std::nullopt}));
  EXPECT_FALSE(s.session);  // a custom command has no session
}

// Users' text, errors and answers are treated differently: questions and errors are escaped, while
// answers pass through as Markdown.
TEST(Chat, TranscriptEscapesUserTextAndKeepsAnswers) {
  EXPECT_EQ(mdEscape("a*b\nc_d `e` [f](g) <h> #i |j| ~k~ \\"),
            "a\\*b c\\_d \\`e\\` \\[f\\](g) \\<h\\> \\#i \\|j\\| \\~k\\~ \\\\");
  AIEnv env;
  gChat.loaded = true;
  // In the first turn the empty note, the ":::" line, the blank line and the indentation
  // disappear. The second has no answer and so no copy block, and its picture path with a line
  // break is left out. The fences in its detail become quotes.
  gChat.turns = {
      Turn{"one",
           "```sh\nls\n```",
           {"", "::: dim\n\nfirst\n  second  "},
           {},
           std::nullopt,
           std::nullopt},
      Turn{"two", std::nullopt, {}, {"/p/a.png", "/p/b\n.png"}, "x > y", "``` fence ```"},
  };
  EXPECT_EQ(chatTranscript(),
            "::: bubble\none\n:::\n\n::: dim\nfirst\nsecond\n:::\n\n```sh\nls\n```\n\n"
            "::: copy\n0\n:::\n\n::: bubble\ntwo\n:::\n\n![](/p/a.png)\n\n::: dim\nx \\> y\n"
            ":::\n\n```\n''' fence '''\n```\n\n");
}

TEST(Chat, HintCountsSecondsFromTheThird) {
  AIEnv env;
  UIRec ui;
  env.agents.reply("codex", "@hang\n");
  openChat("Slow?");
  ASSERT_TRUE(gChat.run);
  // Moving the start back stands in for waiting. 2.5 s is below the threshold of three and shows
  // just the name; 3.2 s is cut down to "3 s".
  gChat.run->started = aiWallClock() - 2.5;
  EXPECT_EQ(chatHint(), "codex");
  gChat.run->started = aiWallClock() - 3.2;
  EXPECT_EQ(chatHint(), "codex  ·  3 s");
  // The one-second timer brings it to the view (a second later at most).
  ASSERT_TRUE(pump([&] { return ui.view->hint != "codex"; }, 10));
  // The timer may fire up to a second after the start was moved to 3.2 s ago, so the count can
  // have reached 4 by then.
  EXPECT_TRUE(ui.view->hint == "codex  ·  3 s" || ui.view->hint == "codex  ·  4 s")
      << *ui.view->hint;
  chatStop();
  EXPECT_EQ(ui.view->hint, "codex");
}

// Covers the three ways to take an answer out of the chat: the copy button by turn index, the
// shortcut for the last answer, and Paste Answer. When there is nothing to copy, the pasteboard
// must keep what it held.
TEST(Chat, CopyPasteAnswerAndCopyButtons) {
  AIEnv env;
  UIRec ui;
  openChat("");
  ksPasteboard()->setString("before");
  ui.view->submit("", true);  // Paste Answer without an answer
  EXPECT_EQ(pasteboard(), "before");
  EXPECT_FALSE(ui.view->altVerb);
  ASSERT_TRUE(ui.key("cmd+shift+c"));
  EXPECT_EQ(pasteboard(), "before");
  EXPECT_EQ(ui.view->hint, "codex");

  // Index 1 has no answer and index 3 an empty one, so lastAnswer passes over "d" and returns
  // "third" from index 2.
  gChat.turns = {Turn{"a", "first"}, Turn{"b", std::nullopt, {}, {}, "failed"}, Turn{"c", "third"},
                 Turn{"d", ""}};
  EXPECT_EQ(lastAnswer(), "third");
  // Besides the two turns without an answer, these are an index past the end, a negative one, text
  // that is no number, and a number too large for 32 bits.
  for (const char* bad : {"1", "3", "9", "-1", "x", "", "99999999999"}) {
    chatAction(bad);
    EXPECT_EQ(pasteboard(), "before") << bad;
  }
  chatAction("0");
  EXPECT_EQ(pasteboard(), "first");

  ASSERT_TRUE(ui.key("cmd+shift+c"));
  EXPECT_EQ(pasteboard(), "third");
  EXPECT_EQ(ui.view->hint, "Copied the last answer");
  // The notice is temporary: the hint goes back to the harness name by itself.
  ASSERT_TRUE(pump([&] { return ui.view->hint == "codex"; }, 10));

  ksPasteboard()->setString("before");
  // The typed text plays no part in Paste Answer. The answer reaches the pasteboard, and
  // hideAndPaste is the last call made.
  ui.view->submit("ignored", true);
  EXPECT_EQ(pasteboard(), "third");
  EXPECT_EQ(ui.calls.back(), "paste");
}

// Each damaged part is dropped alone. Of the four entries only the one with a string question
// survives, and its notes keep "n1" and lose the integer; the unknown key is ignored, and a
// session that isn't a string counts as none.
TEST(Chat, LoadsWhatItCanOfTheFile) {
  AIEnv env;
  env.sb.write("data/ai/chat.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>turns</key><array>
<string>not a turn</string>
<dict><key>a</key><string>no question</string></dict>
<dict><key>q</key><integer>3</integer></dict>
<dict><key>q</key><string>kept</string><key>a</key><string>yes</string>
<key>notes</key><array><string>n1</string><integer>2</integer></array>
<key>images</key><array><string>/i.png</string></array>
<key>err</key><string>e</string><key>detail</key><string>d</string><key>extra</key><true/></dict>
</array>
<key>chat</key><string>../../../../../../../../../../tmp/xx</string>
<key>session</key><integer>5</integer>
</dict></plist>)");
  chatLoad();
  ASSERT_EQ(gChat.turns.size(), 1u);
  EXPECT_EQ(gChat.turns[0], (Turn{"kept", "yes", {"n1"}, {"/i.png"}, "e", "d"}));
  EXPECT_FALSE(gChat.session);
  // The id names a folder under data/ai/work, so a stored value with path parts must not be used.
  // A new 36-character id takes its place.
  EXPECT_EQ(gChat.id.size(), 36u);
  EXPECT_EQ(gChat.id.find('/'), std::string::npos);

  // The first load left a turn and an id in memory; the reset clears them, so the checks below see
  // only what the unreadable file gives.
  chatReset();
  env.sb.write("data/ai/chat.plist", "garbage");
  chatLoad();
  EXPECT_TRUE(gChat.turns.empty());
  EXPECT_EQ(gChat.id.size(), 36u);
}

TEST(Chat, StringsWithANulByteLoadUpToIt) {
  // A damaged file: the plist library reads a string holding a NUL byte, and the conversation
  // keeps what comes before it (the file stores C strings).
  AIEnv env;
  std::string file = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>turns</key><array>
<dict><key>q</key><string>why@x</string><key>a</key><string>@tail</string>
<key>notes</key><array><string>n@n</string></array></dict>
</array>
<key>chat</key><string>0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9</string>
<key>session</key><string>T-1@2</string>
</dict></plist>)";
  // The NUL bytes are put in afterwards because building the string from the literal would stop at
  // the first one. "why@x" then loads as "why", and "@tail" as an answer that is present but
  // empty.
  std::replace(file.begin(), file.end(), '@', '\0');
  env.sb.write("data/ai/chat.plist", file);
  chatLoad();
  ASSERT_EQ(gChat.turns.size(), 1u);
  EXPECT_EQ(gChat.turns[0], (Turn{"why", "", {"n"}, {}, std::nullopt, std::nullopt}));
  EXPECT_EQ(gChat.session, "T-1");
  EXPECT_EQ(gChat.id, "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
}

// A query that matches the command gives two rows: the command itself, with an id and a score, and
// a fallback that asks the typed text. Other text gives just the fallback.
TEST(Chat, QueryRows) {
  AIEnv env;
  UIRec ui;
  env.set("ai.harness", "Gemini");
  std::vector<CmdP> rows;
  aiQuery("ask", "ask", rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->cid, "ai.ask");
  EXPECT_EQ(rows[0]->title, "Ask AI");
  EXPECT_EQ(rows[0]->sub, "gemini");
  EXPECT_EQ(rows[0]->glyph, "✦");
  EXPECT_EQ(rows[0]->verb, "Open Chat");
  EXPECT_GT(rows[0]->score, 0);
  EXPECT_FALSE(rows[0]->fallback);
  EXPECT_FALSE(rows[1]->cid);
  EXPECT_EQ(rows[1]->title, "Ask AI");
  EXPECT_EQ(rows[1]->verb, "Ask AI");
  EXPECT_TRUE(rows[1]->fallback);

  rows.clear();
  aiQuery("Claude", "claude", rows);  // a keyword
  EXPECT_EQ(rows.size(), 2u);
  rows.clear();
  aiQuery("Why is the sky blue?", "why is the sky blue?", rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0]->fallback);
  env.agents.reply("gemini", "{\"type\":\"result\",\"status\":\"success\"}\n");
  // The question keeps the capitals of the first argument, although the lower-case form was passed
  // as well.
  rows[0]->run(false);
  EXPECT_EQ(ui.calls.front(), "push");
  ASSERT_TRUE(gChat.run);
  EXPECT_EQ(gChat.run->question, "Why is the sky blue?");
  ASSERT_TRUE(pump(runEnded));
}

TEST(Chat, PicturesACodexRunMade) {
  AIEnv env;
  UIRec ui;
  env.setEnv("CODEX_HOME", env.sb.path("codex"));
  const std::string pics = env.sb.path("codex/generated_images/T-7");
  env.agents.reply("codex",
                   "{\"type\":\"thread.started\",\"thread_id\":\"T-7\"}\n@sleep 0.05\n"
                   "@gate go\n{\"type\":\"turn.completed\"}\n");
  openChat("Draw a cat");
  // The session id must be known first, since the pictures are looked for in a folder with that
  // name.
  ASSERT_TRUE(pump([&] { return gChat.run->session == "T-7"; }));
  std::filesystem::create_directories(pics);
  ksWriteFileAtomic(pics + "/cat.png", "png");
  // The gate opens only when the picture is on disk, so the run can't end before there is
  // something to find.
  env.agents.open("go");
  ASSERT_TRUE(pump(runEnded));
  ASSERT_EQ(gChat.turns.size(), 1u);
  // The agent sent no text, so a fixed sentence becomes the answer, and the turn counts as
  // answered and not as failed.
  EXPECT_EQ(gChat.turns[0], (Turn{"Draw a cat",
                                  "Here is the image.",
                                  {},
                                  {pics + "/cat.png"},
                                  std::nullopt,
                                  std::nullopt}));
  EXPECT_NE(chatTranscript().find("Here is the image.\n\n![](" + pics + "/cat.png)\n\n::: copy\n0"),
            std::string::npos);
}

}  // namespace
