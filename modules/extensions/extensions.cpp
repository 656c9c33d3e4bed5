// The extensions module.
#include "core/module.h"

extern const Module extensionsModule = {
    .name = "extensions",
};
