// Snippets and quicklinks: one folder, two modules (snippets registers first). The files,
// expansion, templating, import, views and command lines live beside this file.
#include "modules/snippets/snippets.h"
#include "core/module.h"

extern const Module snippetsModule = {
    .name = "snippets",
    .query = snippetsQuery,
    .run = snippetsRun,
    .cli = snippetsCli,
};

extern const Module quicklinksModule = {
    .name = "quicklinks",
    .query = quicklinksQuery,
    .run = quicklinksRun,
    .cli = quicklinksCli,
};
