// The scripts module: executable files in the scripts folders become launcher commands.
// Discovery is in scan.cpp, rows and built-in commands in rows.cpp, arguments in args.cpp,
// running in runner.cpp, what a run shows in output.cpp, the command line in cli.cpp.
#include "modules/scripts/scripts.h"

#include "core/module.h"
#include "core/ui.h"
#include "platform/platform.h"

ScriptsUI gScriptsUI = {
    .push = [](const ViewP& v) { uiPush(v); },
    .pop = [] { uiPop(); },
    .show = [] { uiShow(); },
    .hide = [] { uiHide(); },
    .refresh = [] { uiRefresh(); },
    .busy = [](int delta) { uiBusy(delta); },
    .now = [] { return ksMonotonicNs(); },
};

void scriptsReset() {
  scriptsResetScan();
  scriptsResetRows();
  scriptsResetRunner();
  scriptsResetOutput();
}

extern const Module scriptsModule = {
    .name = "scripts",
    .start = scriptsStart,
    .query = scriptsQuery,
    .run = scriptsRun,
    .cli = scriptsCli,
};
