// The system module.
#include "core/module.h"

extern const Module systemModule = {
    .name = "system",
};
