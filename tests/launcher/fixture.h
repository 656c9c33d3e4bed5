// An in-process controller on the headless platform, with a fake module whose rows a test
// chooses, a fake calculator and desktop entries in a sandbox.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/module.h"
#include "harness/fixture.h"
#include "launcher/launcher.h"
#include "platform/bindings.h"
#include "platform/headless/headless.h"
#include "platform/mainloop.h"
#include "platform/platform.h"

// What the fake module offers for every query (rows keep their preset scores).
inline std::vector<CmdP> gOffer;
inline int gQueries = 0;

inline void fakeQuery(const std::string&, const std::string&, std::vector<CmdP>& out) {
  ++gQueries;
  for (auto& c : gOffer) out.push_back(c);
}

inline const Module kFakeModule = {.name = "fake", .query = fakeQuery};

inline CmdP cmdRow(const std::string& title, int32_t score, bool fallback = false,
                   Text cid = std::nullopt) {
  auto c = mkCmd(cid, title, std::nullopt, std::nullopt, nullptr);
  c->score = score;
  c->fallback = fallback;
  return c;
}

struct Ctl : ::testing::Test {
  InProcess world;
  Sandbox& sb = world.sb;
  ModuleRegistry reg;
  int respawns = 0;
  std::optional<Item> answerFor;

  void SetUp() override {
    world.setEnv("KS_PASTEBOARD", "ctl");
    world.setEnv("KS_HEADLESS", "1");
    world.setEnv("KS_NOHOTKEY", "1");
    gOffer.clear();
    gQueries = 0;
    loadConfig();  // this sandbox's (new, default) configuration
    gBusy = 0;
    reg.add(&kFakeModule);
    newLauncher();
  }
  // A launcher process starting in this sandbox (again: a renewed one knows nothing).
  void newLauncher() {
    gR = std::make_unique<R>();
    gR->mods = &reg;
    gR->appDirs = [this] { return std::vector<std::string>{sb.path("apps")}; };
    gR->scanCache = [this] { return sb.path("apps.tsv"); };
    gR->respawn = [this] { ++respawns; };
    gR->calc = [this](const std::string& q) -> std::optional<Item> {
      if (answerFor && q.find('+') != std::string::npos) return answerFor;
      return std::nullopt;
    };
  }
  void TearDown() override {
    gR.reset();
    while (ksDrainMainQueue()) {
    }
  }

  void app(const std::string& name) {
    std::string file = name;
    for (char& c : file) {
      if (c == ' ') c = '-';
    }
    sb.write("apps/" + file + ".desktop",
             "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n");
  }
  // Shows the launcher (scanning the sandbox's entries) with the given query.
  std::string type(const std::string& q) {
    if (!gR->shown) gR->show();
    gR->field.setStringValue(q);
    gR->refresh();
    return gR->dumpText();
  }
  HeadlessWorkspace& ws() { return static_cast<HeadlessWorkspace&>(*ksPlatform().workspace); }
};

/// The dump's lines.
inline std::vector<std::string> lines(const std::string& dump) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < dump.size()) {
    size_t nl = dump.find('\n', start);
    if (nl == std::string::npos) nl = dump.size();
    out.push_back(dump.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}
