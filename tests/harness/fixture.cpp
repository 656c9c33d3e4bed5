/*
 * Turns the running test process into one that lives in a sandbox. The constructor applies the
 * sandbox's variables, removes the run switches and resets the platform and configuration globals.
 * Every variable change goes through setEnv, whose record the destructor uses to put the old
 * values back, along with the saved gUI. Between the two, recordUI can swap chosen gUI slots for
 * recorders.
 */
#include "harness/fixture.h"

#include <cstdlib>
#include <cstring>

#include "core/combo.h"
#include "core/config.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"

namespace {

// Switches a test must set itself when it wants them.
const char* const kSwitches[] = {
    "KS_HEADLESS", "KS_NOHOTKEY", "KS_NOPASTE", "KS_NOOPEN", "KS_DRYRUN",
    "KS_DEBUG",    "KS_SNAP",     "KS_TOGGLE",  "KS_NOW",    "KS_TRASH",
};

}  // namespace

InProcess::InProcess() : savedUI_(gUI) {
  for (auto& [k, v] : sb.env) setEnv(k, v ? v->c_str() : nullptr);
  for (const char* k : kSwitches) setEnv(k, nullptr);
  ksSetPlatform(ksMakeHeadlessPlatform());
  gBinds.clear();
  gToggle = Binding{};
  gSettings.clear();
  gFiles = "auto";
}

InProcess::~InProcess() {
  // The recorders capture this object, so they must be out of gUI before it is gone.
  gUI = savedUI_;
  gSettings.clear();
  for (auto& [k, v] : saved_) ksSetEnv(k, v ? v->c_str() : nullptr);
}

void InProcess::setEnv(const std::string& name, const char* value) {
  // Only the first change of a name is recorded; a second one would otherwise save the test's own
  // value as the original.
  if (!saved_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  ksSetEnv(name, value);
}

void InProcess::recordUI(std::initializer_list<const char*> slots) {
  for (const char* s : slots) {
    const std::string slot = s;
    if (slot == "push") {
      gUI.push = [this](const ViewP& v) {
        calls.push_back("push " + v->title.value_or(""));
        pushed.push_back(v);
      };
    } else if (slot == "pop") {
      gUI.pop = [this] { calls.push_back("pop"); };
    } else if (slot == "show") {
      gUI.show = [this] { calls.push_back("show"); };
    } else if (slot == "hide") {
      gUI.hide = [this] { calls.push_back("hide"); };
    } else if (slot == "paste") {
      gUI.hideAndPaste = [this] { calls.push_back("paste"); };
    } else if (slot == "refresh") {
      gUI.refresh = [this] { calls.push_back("refresh"); };
    } else if (slot == "busy") {
      gUI.busy = [this](int d) { busy += d; };
    } else if (slot == "now") {
      gUI.now = [this] { return clock; };
    }
  }
}
