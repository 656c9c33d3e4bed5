// This test process pointed at a sandbox, for tests that call the program's functions
// directly: the sandbox's folders and variables (every variable set through setEnv is put
// back afterwards), no run switch left over from elsewhere, a fresh headless platform, an
// empty configuration state, and, on request, the launcher interface recorded instead of
// acted on.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/model.h"
#include "core/ui.h"
#include "harness/sandbox.h"

class InProcess {
 public:
  InProcess();
  ~InProcess();
  InProcess(const InProcess&) = delete;
  InProcess& operator=(const InProcess&) = delete;

  Sandbox sb;

  /// Sets (null: removes) a variable of this process for the test's length.
  void setEnv(const std::string& name, const char* value);
  void setEnv(const std::string& name, const std::string& value) { setEnv(name, value.c_str()); }

  /// Replaces these launcher calls with recorders: "push" and "pop", "show", "hide",
  /// "paste" (hide and paste) and "refresh" append to `calls` ("push <title>" with the
  /// view's title), "busy" adds to `busy`, "now" answers `clock`.
  void recordUI(std::initializer_list<const char*> slots);

  std::vector<std::string> calls;
  std::vector<ViewP> pushed;
  int busy = 0;
  uint64_t clock = 5'000'000'000;

  /// The last view pushed, or null.
  ViewP last() const { return pushed.empty() ? nullptr : pushed.back(); }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
  UI savedUI_;
};
