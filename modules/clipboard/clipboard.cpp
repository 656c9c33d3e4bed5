// The clipboard module.
#include "core/module.h"

extern const Module clipboardModule = {
    .name = "clipboard",
};
