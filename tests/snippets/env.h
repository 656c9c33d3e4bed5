// Points this test process at a sandbox's folders and records the module's launcher calls.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "harness/sandbox.h"
#include "modules/snippets/snippets.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"

struct SnipEnv {
  Sandbox sb;
  std::vector<std::string> calls;  // "push <title>", "pop", "show", "hide", "paste"
  std::vector<ViewP> pushed;
  SnipUI saved = gSnipUI;

  SnipEnv() {
    for (auto& [k, v] : sb.env) {
      if (v) ksSetEnv(k.c_str(), v->c_str());
    }
    for (const char* k : {"KS_DRYRUN", "KS_NOW", "KS_HEADLESS"}) ksSetEnv(k, nullptr);
    ksSetPlatform(ksMakeHeadlessPlatform());
    gSnipUI.push = [this](const ViewP& v) {
      calls.push_back("push " + v->title.value_or(""));
      pushed.push_back(v);
    };
    gSnipUI.pop = [this] { calls.push_back("pop"); };
    gSnipUI.show = [this] { calls.push_back("show"); };
    gSnipUI.hide = [this] { calls.push_back("hide"); };
    gSnipUI.hideAndPaste = [this] { calls.push_back("paste"); };
  }
  ~SnipEnv() { gSnipUI = saved; }

  std::string cfg(const std::string& name) const { return sb.path("config/kestrun/" + name); }
  void snippets(const std::string& text) const { sb.write("config/kestrun/snippets", text); }
  void quicklinks(const std::string& text) const { sb.write("config/kestrun/quicklinks", text); }
  std::string clipboard() const { return ksPasteboard()->string().value_or("<none>"); }
  void setClipboard(const std::string& t) const { ksPasteboard()->setString(t); }
  HeadlessWorkspace& workspace() const {
    return static_cast<HeadlessWorkspace&>(*ksPlatform().workspace);
  }
  ViewP last() const { return pushed.empty() ? nullptr : pushed.back(); }
};

/// The single row a view shows for the typed text.
inline CmdP onlyRow(const ViewP& v, const std::string& typed) {
  auto rows = v->rows(typed);
  return rows.size() == 1 ? rows[0] : nullptr;
}
