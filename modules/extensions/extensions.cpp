// The extensions module: the commands of installed Raycast extensions and the extension
// store, each run in a session with the extension host; `--run extensions list | install`.
#include "core/module.h"
#include "modules/extensions/ext.h"

extern const Module extensionsModule = {
    .name = "extensions",
    .query = extQuery,
    .run = extRun,
    .cli = extCli,
};
