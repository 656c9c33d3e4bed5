// The emoji module.
#include "core/module.h"

extern const Module emojiModule = {
    .name = "emoji",
};
