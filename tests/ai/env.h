// Points this test process at a sandbox with stand-in agents, and pumps the main loop.
#pragma once

#include <map>
#include <string>

#include "agents.h"
#include "core/config.h"
#include "harness/sandbox.h"
#include "launcher/launcher.h"
#include "modules/ai/ai.h"
#include "platform/headless/headless.h"
#include "platform/mainloop.h"
#include "platform/platform.h"

struct AIEnv {
  Sandbox sb;
  Agents agents{sb};
  std::map<std::string, std::string> savedSettings = gSettings;

  AIEnv() {
    for (auto& [k, v] : sb.env) {
      if (v) ksSetEnv(k.c_str(), v->c_str());
    }
    ksSetEnv("KS_AI_PATH", agents.path().c_str());
    ksSetPlatform(ksMakeHeadlessPlatform());
    gSettings.clear();
    gBusy = 0;
  }
  ~AIEnv() {
    // Nothing a test started may outlive it.
    if (gChat.run) chatStop();
    chatReset();
    ksDrainMainQueue();
    gSettings = savedSettings;
    ksSetEnv("KS_AI_PATH", nullptr);
  }

  void set(const std::string& key, const std::string& value) { gSettings[key] = value; }
  std::string data(const std::string& rel) const { return sb.read("data/" + rel); }
};

/// Runs the main loop until the condition holds (false after the deadline).
inline bool pump(const std::function<bool()>& cond, double seconds = 30) {
  return waitFor(
      [&] {
        ksDrainMainQueue();
        return cond();
      },
      seconds);
}
