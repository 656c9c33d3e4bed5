// The ai module: "Ask AI" rows, the chat command and the stream parser's command line.
#include "modules/ai/ai.h"
#include "core/module.h"
#include "core/ui.h"

namespace {

bool aiRun(const std::string& cid) {
  if (cid != "ai.ask") return false;
  uiShow();
  openChat("");
  return true;
}

}  // namespace

extern const Module aiModule = {
    .name = "ai",
    .query = aiQuery,
    .run = aiRun,
    .cli = aiParseCli,
};
