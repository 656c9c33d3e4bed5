/*
 * Chooses between evaluating queries, running a module's command line and starting the GUI. The
 * two command-line modes set gCommandLineProcess before doing any work and return an exit code;
 * everything else reaches the event loop.
 */
#include "core/start.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "calc/answer.h"
#include "core/combo.h"
#include "core/config.h"
#include "core/module.h"
#include "core/switches.h"
#include "core/ui.h"
#include "platform/mainloop.h"
#include "platform/platform.h"

extern char** environ;

void ksRespawn() {
  char path[1024];
  // readlink adds no terminator, so one byte is kept back for it.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return;
  path[n] = '\0';
  // What the process put on the desktop clipboard must outlive its image.
  auto& platform = ksPlatform();
  if (platform.generalPasteboard) platform.generalPasteboard()->handOver();
  char* argv[] = {path, nullptr};
  // Passing environ carries over variables set just before, and the new image starts with argc 1.
  execve(path, argv, environ);
  // Still here: the image could not be replaced; carry on as we are.
}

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
  sigset_t none;
  sigemptyset(&none);
  // A signal mask survives execve, so signals blocked by the parent would otherwise never arrive
  // here.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  ksInstallHotkeyHandler();
  loadConfig();
  ksOnSignal(SIGUSR1, [] { uiToggle(); });
  if (ksSwitches().snap) {
    ksOnSignal(SIGUSR2, [] { uiSnapshot(); });
  } else {
    signal(SIGUSR2, SIG_IGN);  // a stray SIGUSR2 must not end the launcher
  }
  ksOnSignal(SIGTERM, [] { ksQuitMainLoop(); });
  uiRun();
  return 0;
}

int ksMainEntry(int argc, char** argv) {
  // The variable is set before the re-execution, so the second pass finds it and goes on; if
  // execve fails, this process continues to the GUI itself.
  if (!std::getenv("MallocSpaceEfficient") && argc == 1) {
    setenv("MallocSpaceEfficient", "1", 1);
    ksRespawn();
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
