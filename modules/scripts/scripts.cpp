// The scripts module.
#include "core/module.h"

extern const Module scriptsModule = {
    .name = "scripts",
};
