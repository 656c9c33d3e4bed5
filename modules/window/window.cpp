// The window module.
#include "core/module.h"

extern const Module windowModule = {
    .name = "window",
};
