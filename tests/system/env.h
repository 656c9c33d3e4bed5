// Points this test process at a sandbox (folders, a stand-in root for /proc, /sys and the
// programs the module starts) and records the module's launcher calls.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "core/module.h"
#include "core/ui.h"
#include "harness/fixture.h"
#include "modules/system/system.h"
#include "platform/headless/headless.h"
#include "platform/mainloop.h"
#include "platform/platform.h"

extern const Module systemModule;

struct SysEnv : InProcess {
  SysEnv() {
    for (const char* k : {"KS_DRYRUN", "KS_TRASH", "KS_HEADLESS", "XDG_SESSION_ID"}) {
      setEnv(k, nullptr);
    }
    setEnv("KS_SYSROOT", sb.path("root"));
    sysForgetAnswers();
    recordUI({"push", "show", "hide", "refresh", "busy", "now"});
  }
  ~SysEnv() {
    // Background work of this test hands its results back before the next test starts.
    waitFor([this] {
      ksDrainMainQueue();
      return busy == 0;
    });
    sysForgetAnswers();
  }

  /// A program below the stand-in root that appends its name and arguments to `ran`, then
  /// runs `then` (shell text).
  void program(const std::string& path, const std::string& then = "") const {
    sb.write("root" + path, "#!/bin/sh\nprintf '%s %s\\n' \"${0##*/}\" \"$*\" >> '" +
                                sb.path("ran") + "'\n" + then + "\n");
    chmod(sb.path("root" + path).c_str(), 0755);
  }
  /// Every program the table names.
  void allPrograms() const {
    for (const char* p : {"/usr/bin/systemctl", "/usr/bin/xset", "/usr/bin/loginctl",
                          "/usr/bin/xdg-screensaver", "/usr/bin/gio", "/usr/bin/gsettings",
                          "/usr/bin/nmcli", "/usr/bin/wpctl", "/usr/bin/pactl"}) {
      program(p);
    }
  }
  std::string ran() const { return sb.read("ran"); }
  std::string dryLog() const { return sb.read("data/dryrun.log"); }
  void dryRun(bool on) const { ksSetEnv("KS_DRYRUN", on ? "1" : nullptr); }
  HeadlessWorkspace& workspace() const {
    return static_cast<HeadlessWorkspace&>(*ksPlatform().workspace);
  }
  ViewP last() const { return pushed.empty() ? nullptr : pushed.back(); }
  /// Runs main-queue work until `cond` holds (bounded).
  bool settle(const std::function<bool()>& cond) const {
    return waitFor([&] {
      ksDrainMainQueue();
      return cond();
    });
  }

  std::vector<CmdP> rows(const std::string& lower) const {
    std::vector<CmdP> out;
    systemModule.query(lower, lower, out);
    return out;
  }
};

/// The row with that command id, or null.
inline CmdP rowWithId(const std::vector<CmdP>& rows, const std::string& cid) {
  for (auto& r : rows) {
    if (r->cid == cid) return r;
  }
  return nullptr;
}

/// The rows whose command ids begin with the prefix, in order.
inline std::vector<CmdP> rowsWith(const std::vector<CmdP>& rows, const std::string& prefix) {
  std::vector<CmdP> out;
  for (auto& r : rows) {
    if (r->cid && r->cid->rfind(prefix, 0) == 0) out.push_back(r);
  }
  return out;
}

/// The single row a view shows for the typed text.
inline CmdP onlyRow(const ViewP& v, const std::string& typed) {
  auto rows = v->rows(typed);
  return rows.size() == 1 ? rows[0] : nullptr;
}
