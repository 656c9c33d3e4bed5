// This test process pointed at a sandbox, with the module's launcher calls recorded.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "core/ui.h"
#include "harness/fixture.h"
#include "modules/snippets/snippets.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"

struct SnipEnv : InProcess {
  SnipEnv() { recordUI({"push", "pop", "show", "hide", "paste"}); }

  std::string cfg(const std::string& name) const { return sb.path("config/kestrun/" + name); }
  void snippets(const std::string& text) const { sb.write("config/kestrun/snippets", text); }
  void quicklinks(const std::string& text) const { sb.write("config/kestrun/quicklinks", text); }
  std::string clipboard() const { return ksPasteboard()->string().value_or("<none>"); }
  void setClipboard(const std::string& t) const { ksPasteboard()->setString(t); }
  HeadlessWorkspace& workspace() const {
    return static_cast<HeadlessWorkspace&>(*ksPlatform().workspace);
  }
};

/// The single row a view shows for the typed text.
inline CmdP onlyRow(const ViewP& v, const std::string& typed) {
  auto rows = v->rows(typed);
  return rows.size() == 1 ? rows[0] : nullptr;
}
