// The clipboard module: remembers what the user copies (capture.cpp), keeps it in a log
// (store.cpp) with images beside it (image.cpp), and shows it as a searchable list (view.cpp).
#include "modules/clipboard/clipboard.h"
#include "core/module.h"

extern const Module clipboardModule = {
    .name = "clipboard",
    .start = clipStart,
    .query = clipQuery,
    .run = clipRun,
    .cli = clipCli,
};
