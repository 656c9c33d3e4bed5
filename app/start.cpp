#include "app/start.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/instance.h"
#include "app/registry.h"
#include "calc/answer.h"
#include "core/combo.h"
#include "core/config.h"
#include "core/help.h"
#include "core/module.h"
#include "core/switches.h"
#include "core/ui.h"
#include "launcher/launcher.h"
#include "platform/bindings.h"
#include "platform/mainloop.h"
#include "platform/platform.h"
#include "platform/process.h"

int uiEval(int argc, char** argv) {
  ksLoadRatesSync();
  for (int i = 2; i < argc; ++i) {
    auto a = answer(argv[i]);
    if (a) {
      std::printf("%-24s → %s [%s]  →  %s [%s]\n", argv[i], a->lhs.value_or("").c_str(),
                  a->lhsCap.value_or("").c_str(), a->title.c_str(), a->sub.value_or("").c_str());
    } else {
      std::printf("%-24s → (none)\n", argv[i]);
    }
  }
  std::fflush(stdout);
  return 0;
}

int ksStartGui() {
  // One launcher per user: a second start shows the running one and ends.
  if (std::optional<pid_t> other = ksClaimInstance()) {
    kill(*other, SIGUSR1);
    return 0;
  }
  ksPlatform().hotkeys->onPressed = [](uint32_t id) { ksHotkeyPressed(id); };
  loadConfig();
  // A toggle the desktop or another program holds: the panel opens on the recording of another
  // (once per process: its renewals keep quiet about the same combo).
  if (ksToggleRefused()) {
    std::string failed = comboString(gToggle.key, gToggle.mods, true);
    if (ksToggleNoticeDue(failed)) gToggleNotice = failed;
  }
  // Wayland gives clients no global keys: the compositor's binding runs `kestrun --toggle`.
  // Said once per launcher, not at each renewal of its image.
  if (ksPlatform().name == "wayland" && !ksSwitches().noHotkey &&
      !ksPlatform().hotkeys->throughDesktop && ksToggleNoticeDue("wayland")) {
    std::fprintf(stderr,
                 "kestrun: Wayland has no global hotkeys; bind `kestrun --toggle` in the "
                 "compositor (sway: bindsym $mod+space exec kestrun --toggle)\n");
  }
  // What the desktop backend cannot do on this desktop, said once per launcher too.
  for (const std::string& notice : ksPlatform().notices) {
    if (ksToggleNoticeDue(notice)) std::fprintf(stderr, "%s\n", notice.c_str());
  }
  ksOnSignal(SIGUSR1, [] { uiToggle(); });
  if (ksSwitches().snap) {
    ksOnSignal(SIGUSR2, [] { uiSnapshot(); });
  } else {
    signal(SIGUSR2, SIG_IGN);  // a stray SIGUSR2 must not end the launcher
  }
  ksOnSignal(SIGTERM, [] { ksQuitMainLoop(); });
  ksListenForRequests([](const std::string& request) {
    if (request == "show") uiShow();
    if (request == "hide") uiHide();
    if (request == "toggle") uiToggle();
  });
  // Signals held back by the image this one replaced are delivered now, to the handlers.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  uiRun();
  return 0;
}

void ksHotkeyPressed(uint32_t hid) {
  // 0 is the id of a binding that was never registered; no registration can report it.
  if (hid == 0) return;
  if (hid == gToggle.hid) {
    gHotkeyAt = ksMonotonicNs();
    uiToggle();
    return;
  }
  for (const Binding& b : gBinds) {
    if (b.hid != hid) continue;
    // Copy: the command or the opened app may reload the configuration, replacing gBinds.
    std::string target = b.path;
    if (target.rfind("cmd:", 0) == 0) {
      uiRunCommand(target.substr(4));
    } else {
      ksOpenApp(target, true);
    }
    return;
  }
}

int ksMainEntry(int argc, char** argv) {
  ksUseBuiltinModules();
  if (auto status = ksInfoOption(argc, argv)) return *status;
  if (!std::getenv("MallocSpaceEfficient") && argc == 1) {
    setenv("MallocSpaceEfficient", "1", 1);
    ksRespawn();
  }
  if (argc == 2) {
    for (const char* request : {"--toggle", "--show", "--hide"}) {
      if (std::strcmp(argv[1], request) == 0) {
        gCommandLineProcess = true;
        return ksInstanceCommand(argv[1]);
      }
    }
  }
  if (argc >= 3) {
    if (std::strcmp(argv[1], "--eval") == 0) {
      gCommandLineProcess = true;
      return uiEval(argc, argv);
    }
    if (std::strcmp(argv[1], "--run") == 0) {
      gCommandLineProcess = true;
      return uiCli(argc, argv);
    }
  }
  return ksStartGui();
}
