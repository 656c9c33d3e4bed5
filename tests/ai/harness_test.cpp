// Harness choice, session keys, prompts and the exact command lines.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/config.h"
#include "modules/ai/ai.h"

namespace {

using Args = std::vector<std::string>;

using Map = std::map<std::string, std::string>;

struct Settings {
  Map saved = gSettings;
  explicit Settings(Map s) { gSettings = std::move(s); }
  ~Settings() { gSettings = saved; }
};

const char* kSystem =
    "You are answering a question typed into a launcher on the user's computer. Answer it "
    "directly and briefly, in Markdown. Do not edit files or run commands that change anything, "
    "and do not ask to.\n\n";

TEST(Harness, ChosenFromTheSettings) {
  struct {
    std::map<std::string, std::string> settings;
    int32_t kind;
    const char* name;
    const char* key;
  } rows[] = {
      {{}, kCodex, "codex", "codex//"},
      {{{"ai.harness", "Claude "}}, kClaude, "claude", "claude//"},
      {{{"ai.harness", "GEMINI"}, {"ai.model", " flash "}}, kGemini, "gemini", "gemini/flash/"},
      {{{"ai.harness", "opencode"}}, kOpencode, "opencode", "opencode//"},
      {{{"ai.harness", "gpt"}}, kUnknownHarness, "gpt", "gpt//"},
      {{{"ai.harness", "gemini"}, {"ai.command", " my-agent --fast "}},
       kCustom,
       "custom",
       "custom//my-agent --fast"},
      {{{"ai.command", "   "}}, kCodex, "codex", "codex//"},
  };
  for (auto& r : rows) {
    Settings s(r.settings);
    std::string name;
    EXPECT_EQ(harnessKind(&name), r.kind) << r.name;
    EXPECT_EQ(name, r.name);
    EXPECT_EQ(sessionKey(), r.key);
  }
}

TEST(Harness, TimeoutHasAFloorOfFiveSeconds) {
  struct {
    const char* value;
    int want;
  } rows[] = {{nullptr, 120}, {"2", 5}, {"5", 5}, {"30", 30}, {"7.9", 7}, {"abc", 5}, {"-1", 5}};
  for (auto& r : rows) {
    Settings s(r.value ? std::map<std::string, std::string>{{"ai.timeout", r.value}}
                       : std::map<std::string, std::string>{});
    EXPECT_EQ(aiTimeout(), r.want) << (r.value ? r.value : "unset");
  }
}

TEST(Harness, Prompt) {
  EXPECT_EQ(aiPrompt("And now?", true, {{"q", "a"}}), "And now?");
  EXPECT_EQ(aiPrompt("What is 2+2?", false, {}), std::string(kSystem) + "What is 2+2?");
  EXPECT_EQ(aiPrompt("And 3+3?", false, {{"What is 2+2?", "4"}, {"Thanks", "You're welcome."}}),
            std::string(kSystem) +
                "The conversation so far:\n\nUser: What is 2+2?\n\nAssistant: 4\n\n"
                "User: Thanks\n\nAssistant: You're welcome.\n\n"
                "User: And 3+3?\n\nReply to the user's last message.");
}

TEST(Harness, CommandLines) {
  const std::string sandbox = "sandbox_mode=\"read-only\"";
  const Args claudeBase = {"claude",
                           "-p",
                           "--tools",
                           "WebSearch,WebFetch",
                           "--allowedTools",
                           "WebSearch,WebFetch",
                           "--strict-mcp-config",
                           "--setting-sources",
                           "",
                           "--output-format",
                           "stream-json",
                           "--verbose",
                           "--include-partial-messages"};
  auto plus = [](Args a, const Args& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  struct {
    int32_t kind;
    const char* model;
    std::optional<std::string> session;
    Args want;
    const char* input;
    std::optional<std::string> started;
  } rows[] = {
      {kCodex,
       "",
       std::nullopt,
       {"codex", "exec", "--skip-git-repo-check", "--json", "-c", sandbox, "-"},
       "P",
       std::nullopt},
      {kCodex,
       "o3",
       std::nullopt,
       {"codex", "exec", "--skip-git-repo-check", "--json", "-c", sandbox, "-m", "o3", "-"},
       "P",
       std::nullopt},
      {kCodex,
       "o3",
       "T-9",
       {"codex", "exec", "resume", "--skip-git-repo-check", "--json", "-c", sandbox, "-m", "o3",
        "T-9", "-"},
       "P",
       std::nullopt},
      {kClaude, "sonnet", "abc", plus(claudeBase, {"--model", "sonnet", "--resume", "abc"}), "P",
       std::nullopt},
      {kGemini, "", std::nullopt, {"gemini", "-o", "stream-json"}, "P", "latest"},
      {kGemini,
       "flash",
       "latest",
       {"gemini", "-o", "stream-json", "-m", "flash", "--resume", "latest"},
       "P",
       std::nullopt},
      {kOpencode,
       "",
       std::nullopt,
       {"opencode", "run", "--agent", "plan", "--format", "json", "--", "P"},
       "",
       std::nullopt},
      {kOpencode,
       "a/b",
       "ses_1",
       {"opencode", "run", "--agent", "plan", "--format", "json", "-m", "a/b", "-s", "ses_1", "--",
        "P"},
       "",
       std::nullopt},
  };
  for (auto& r : rows) {
    Settings s(Map{{"ai.model", r.model}});
    std::optional<std::string> started = "unchanged";
    std::string input;
    EXPECT_EQ(aiCommandLine(r.kind, "P", r.session, &started, &input), r.want) << r.want[0];
    EXPECT_EQ(input, r.input) << r.want[0];
    EXPECT_EQ(started, r.started) << r.want[0];
  }
  {
    Settings s(Map{{"ai.command", "  llm -m x  "}});
    std::string input;
    EXPECT_EQ(aiCommandLine(kCustom, "P", std::nullopt, nullptr, &input),
              (Args{"/bin/sh", "-c", "llm -m x"}));
    EXPECT_EQ(input, "P");
  }
}

TEST(Harness, NewClaudeRunTakesAFreshLowerCaseSessionId) {
  Settings s(Map{});
  std::optional<std::string> first, second;
  std::string input;
  Args a = aiCommandLine(kClaude, "P", std::nullopt, &first, &input);
  aiCommandLine(kClaude, "P", std::nullopt, &second, &input);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(std::regex_match(
      *first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *first;
  ASSERT_EQ(a.size(), 15u);
  EXPECT_EQ(a[13], "--session-id");
  EXPECT_EQ(a[14], *first);
  EXPECT_EQ(input, "P");
}

}  // namespace
