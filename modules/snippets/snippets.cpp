// Snippets and quicklinks: one folder, two modules (snippets registers first).
#include "core/module.h"

extern const Module snippetsModule = {
    .name = "snippets",
};

extern const Module quicklinksModule = {
    .name = "quicklinks",
};
