// The launcher interface. The controller is not built yet: until it is, the GUI process runs
// its event loop, answers its signals and starts the modules, and these calls do nothing.
#include <signal.h>

#include "core/module.h"
#include "core/ui.h"
#include "platform/mainloop.h"

std::function<void()> gRefreshHook;

void uiShow() {}
void uiHide() {}
void uiToggle() {}
void uiPush(const ViewP&) {}
void uiPop() {}
void uiRefresh() {}
void uiRedraw() {}
void uiSetQuery(const Text&) {}
void uiTextAnchor() {}
void uiBusy(int) {}
void uiHideAndPaste() {}
void uiOpenURL(const std::string&) {}
void uiSnapshot() {}
void uiNoteOpen(const std::string&) {}
void ksOpenApp(const std::string&, bool) {}

void uiRun() {
  signal(SIGPIPE, SIG_IGN);
  gRefreshHook = [] {};
  ksMain([] {
    // First turn: the panel, the application scan and the off-screen pre-show come with the
    // launcher; then every module starts, in registration order.
    for (const Module* m : ksModules()) {
      if (m->start) m->start();
    }
  });
  ksRunMainLoop();
}
