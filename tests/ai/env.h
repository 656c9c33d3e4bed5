// Points this test process at a sandbox with stand-in agents, and pumps the main loop.
#pragma once

#include <string>

#include "agents.h"
#include "core/config.h"
#include "harness/fixture.h"
#include "modules/ai/ai.h"
#include "platform/mainloop.h"
#include "platform/platform.h"

struct AIEnv : InProcess {
  Agents agents{sb};

  AIEnv() {
    setEnv("KS_AI_PATH", agents.path());
    // The busy units a run takes and gives back, counted without a floor so that one given
    // back twice shows.
    gUI.busy = [this](int delta) { busy += delta; };
  }
  ~AIEnv() {
    // Nothing a test started may outlive it.
    if (gChat.run) chatStop();
    chatReset();
    ksDrainMainQueue();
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
