// The launcher calls of extension sessions and the folders the module uses.
#include <unistd.h>

#include "core/config.h"
#include "core/files.h"
#include "core/switches.h"
#include "core/ui.h"
#include "modules/extensions/ext.h"
#include "platform/platform.h"

// Connects extension sessions to the launcher and the platform through a table of replaceable
// functions, and works out the folders the module uses. The platform is looked up inside the
// functions, so at the time of a call and not while this global is being initialised.
ExtUI gExtUI = {
    .push = [](const ViewP& v) { uiPush(v); },
    .pop = [] { uiPop(); },
    .show = [] { uiShow(); },
    .hide = [] { uiHide(); },
    .hideAndPaste = [] { uiHideAndPaste(); },
    .refresh = [] { uiRefresh(); },
    .redraw = [] { uiRedraw(); },
    .busy = [](int d) { uiBusy(d); },
    .dark = [] { return ksPlatform().appearance->dark(); },
    .open = [](const std::string& target) { return uiOpenTarget(target); },
    .reveal = [](const std::string& path) { return ksPlatform().workspace->reveal(path); },
    .tray = [](const std::string& id) { return ksTrayItem(id); },
};

std::string extHostDir() {
  if (ksSwitches().extHost) return *ksSwitches().extHost;
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string exeDir = ".";
  if (n > 0) {
    // readlink adds no terminator, which is why one byte of the buffer was held back. If it fails,
    // the folder stays ".".
    buf[n] = '\0';
    exeDir = buf;
    exeDir.erase(exeDir.find_last_of('/'));
  }
  const std::string beside = exeDir + "/share/kestrun/extensions";
  // For /usr/bin/kestrun this tries /usr/bin/share/kestrun/extensions first, then falls back to
  // /usr/bin/../share/kestrun/extensions without checking that it exists.
  if (ksExists(beside + "/host.cjs")) return beside;
  return exeDir + "/../share/kestrun/extensions";
}

std::string extRuntimeDir() {
  return ksDataDir() + "/extension-runtime";
}

std::string extPackagesDir() {
  return cfgDir() + "/extensions";
}

std::string extSupportDir(const std::string& folder) {
  return ksDataDir() + "/extensions/" + folder;
}
