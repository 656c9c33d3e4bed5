// Points this test process at a sandbox's folders, records the scripts module's launcher calls
// and lets a test write stand-in scripts and pump the main queue.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/files.h"
#include "core/match.h"
#include "harness/sandbox.h"
#include "modules/scripts/scripts.h"
#include "platform/headless/headless.h"
#include "platform/mainloop.h"
#include "platform/platform.h"

struct ScriptsEnv {
  Sandbox sb;
  std::vector<std::string> calls;  // "push <title>", "pop", "show", "hide", "refresh"
  std::vector<ViewP> pushed;
  int busy = 0;
  uint64_t clock = 0;  // the module's clock while fakeClock is set
  bool fakeClock = false;
  ScriptsUI saved = gScriptsUI;

  ScriptsEnv() {
    for (auto& [k, v] : sb.env) {
      if (v) ksSetEnv(k.c_str(), v->c_str());
    }
    for (const char* k : {"KS_DRYRUN", "KS_HEADLESS", "KS_SCRIPTS_LOG", "KS_NOOPEN"}) {
      ksSetEnv(k, nullptr);
    }
    ksSetEnv("KS_SCRIPTS_LOG", sb.path("scripts.log").c_str());
    ksSetPlatform(ksMakeHeadlessPlatform());
    gSettings.clear();
    gSettings["scripts.dir"] = dir();
    gCommandLineProcess = false;
    // Scripts run with this PATH; no login shell is asked unless a test removes the file.
    sb.write("data/login-path.txt", "/usr/local/bin:/usr/bin:/bin");
    scriptsReset();
    gScriptsUI.push = [this](const ViewP& v) {
      calls.push_back("push " + v->title.value_or(""));
      pushed.push_back(v);
    };
    gScriptsUI.pop = [this] { calls.push_back("pop"); };
    gScriptsUI.show = [this] { calls.push_back("show"); };
    gScriptsUI.hide = [this] { calls.push_back("hide"); };
    gScriptsUI.refresh = [this] { calls.push_back("refresh"); };
    gScriptsUI.busy = [this](int d) { busy += d; };
    gScriptsUI.now = [this] { return fakeClock ? clock : ksMonotonicNs(); };
  }
  ~ScriptsEnv() {
    // Runs still in flight must not call into this fixture once it is gone.
    pump([&] { return busy == 0; }, 30);
    gScriptsUI = saved;
    scriptsReset();
    gSettings.clear();
  }

  /// The scripts folder of the sandbox.
  std::string dir() const { return sb.path("config/kestrun/scripts"); }
  /// Writes an executable script below the scripts folder; returns its path.
  std::string script(const std::string& rel, const std::string& text, int mode = 0755) const {
    sb.write("config/kestrun/scripts/" + rel, text);
    std::string p = dir() + "/" + rel;
    chmod(p.c_str(), static_cast<mode_t>(mode));
    return p;
  }
  /// A shell script with these metadata lines ("title X", "mode compact", …) and body.
  std::string sh(const std::string& rel, const std::vector<std::string>& meta,
                 const std::string& body) const {
    std::string text = "#!/bin/sh\n";
    for (const std::string& m : meta) text += "# @raycast." + m + "\n";
    return script(rel, text + body + "\n");
  }
  /// The script of that rel after a fresh scan.
  ScriptP find(const std::string& rel) const {
    scriptsAllowScan();
    scanScripts();
    return findScript(rel);
  }
  /// Runs the main queue until cond holds (false on timeout).
  bool pump(const std::function<bool()>& cond, double seconds = 30) const {
    return waitFor(
        [&] {
          ksDrainMainQueue();
          return cond();
        },
        seconds);
  }
  /// The query entry as the launcher calls it: trimmed text and its lower-case form.
  std::vector<CmdP> query(const std::string& typed) const {
    std::string q = trim(typed);
    std::vector<CmdP> out;
    scriptsQuery(q, ksLower(q), out);
    return out;
  }
  ViewP last() const { return pushed.empty() ? nullptr : pushed.back(); }
  std::string log() const { return sb.read("scripts.log"); }
  std::string clipboard() const { return ksPasteboard()->string().value_or("<none>"); }
  HeadlessWorkspace& workspace() const {
    return static_cast<HeadlessWorkspace&>(*ksPlatform().workspace);
  }
};

/// The rows a view shows for the typed text.
inline std::vector<CmdP> rowsOf(const ViewP& v, const std::string& typed = "") {
  return v && v->rows ? v->rows(typed) : std::vector<CmdP>{};
}

/// True while a process with that id exists and is not a zombie.
inline bool processAlive(pid_t pid) {
  std::string stat = ksReadFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}
