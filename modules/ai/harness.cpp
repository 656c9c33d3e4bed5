// Which agent answers, and the exact command line and prompt it gets.
#include <cstdlib>

#include "core/config.h"
#include "core/match.h"
#include "core/random.h"
#include "modules/ai/ai.h"

namespace {

const char* const kNames[] = {"codex", "claude", "gemini", "opencode", "custom"};

std::string settingTrimmed(const char* key, const char* def = "") {
  return trim(ksSetting(key, std::string(def)).value_or(def));
}

std::string lowerUUID() {
  return ksLower(ksUUID());
}

}  // namespace

int32_t harnessKind(std::string* name) {
  if (!settingTrimmed("ai.command").empty()) {
    if (name) *name = "custom";
    return kCustom;
  }
  std::string h = ksLower(settingTrimmed("ai.harness", "codex"));
  if (name) *name = h;
  for (int32_t k = kCodex; k < kCustom; ++k) {
    if (h == kNames[k]) return k;
  }
  return kUnknownHarness;
}

std::optional<std::string> harnessNameOf(int32_t kind) {
  if (kind < kCodex || kind > kCustom) return std::nullopt;
  return kNames[kind];
}

std::optional<int32_t> harnessNamed(std::string_view name) {
  for (int32_t k = kCodex; k <= kCustom; ++k) {
    if (name == kNames[k]) return k;
  }
  return std::nullopt;
}

std::string sessionKey() {
  std::string name;
  harnessKind(&name);
  return name + "/" + settingTrimmed("ai.model") + "/" + settingTrimmed("ai.command");
}

int aiTimeout() {
  double t = ksLeadingDecimal(ksSetting("ai.timeout", std::string("120"))->c_str());
  if (!(t >= 5)) return 5;
  if (t > 1e6) return 1000000;
  return static_cast<int>(t);
}

std::string aiPrompt(const std::string& question, bool resuming, const std::vector<QA>& earlier) {
  if (resuming) return question;
  std::string p =
      "You are answering a question typed into a launcher on the user's computer. Answer it "
      "directly and briefly, in Markdown. Do not edit files or run commands that change "
      "anything, and do not ask to.\n\n";
  if (earlier.empty()) return p + question;
  p += "The conversation so far:\n\n";
  for (const QA& t : earlier) p += "User: " + t.q + "\n\nAssistant: " + t.a + "\n\n";
  p += "User: " + question + "\n\nReply to the user's last message.";
  return p;
}

std::vector<std::string> aiCommandLine(int32_t kind, const std::string& prompt,
                                       const std::optional<std::string>& session,
                                       std::optional<std::string>* newSession, std::string* input) {
  const std::string model = settingTrimmed("ai.model");
  std::vector<std::string> a;
  if (newSession) newSession->reset();
  if (input) *input = prompt;
  auto addModel = [&](const char* flag) {
    if (!model.empty()) {
      a.push_back(flag);
      a.push_back(model);
    }
  };
  switch (kind) {
    case kCodex:
      a = {"codex", "exec"};
      if (session) a.push_back("resume");
      a.insert(a.end(), {"--skip-git-repo-check", "--json", "-c", "sandbox_mode=\"read-only\""});
      addModel("-m");
      if (session) a.push_back(*session);
      a.push_back("-");
      break;
    case kClaude:
      a = {"claude",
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
      addModel("--model");
      if (session) {
        a.insert(a.end(), {"--resume", *session});
      } else {
        std::string id = lowerUUID();
        a.insert(a.end(), {"--session-id", id});
        if (newSession) *newSession = id;
      }
      break;
    case kGemini:
      a = {"gemini", "-o", "stream-json"};
      addModel("-m");
      if (session) {
        a.insert(a.end(), {"--resume", "latest"});
      } else if (newSession) {
        *newSession = "latest";
      }
      break;
    case kOpencode:
      a = {"opencode", "run", "--agent", "plan", "--format", "json"};
      addModel("-m");
      if (session) a.insert(a.end(), {"-s", *session});
      a.insert(a.end(), {"--", prompt});
      if (input) input->clear();
      break;
    default:
      a = {"/bin/sh", "-c", settingTrimmed("ai.command")};
      break;
  }
  return a;
}
