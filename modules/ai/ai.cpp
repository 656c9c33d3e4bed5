// The ai module.
#include "core/module.h"

extern const Module aiModule = {
    .name = "ai",
};
