// The util module.
#include "core/module.h"

extern const Module utilModule = {
    .name = "util",
};
