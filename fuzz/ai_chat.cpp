// The chat file (ai/chat.plist, hand-edited or damaged): any bytes load into a conversation
// whose id is a UUID (it names a folder), whose turns all have a question, and whose
// transcript shows every question escaped; saving and loading again keeps the newest 60 turns.
#include <plist/plist.h>

#include "core/config.h"
#include "fuzz.h"
#include "modules/ai/ai.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ksFuzzSandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = ksDataDir() + "/ai/chat.plist";
  ksFuzzWrite(file, std::string_view(reinterpret_cast<const char*>(data), size));
  chatReset();
  chatLoad();
  ksFuzzCheck(gChat.id.size() == 36 && gChat.id.find('/') == std::string::npos,
              "the chat id is a UUID");
  const std::string md = chatTranscript();
  for (const Turn& t : gChat.turns) {
    ksFuzzCheck(md.find("::: bubble\n" + mdEscape(t.q) + "\n:::\n") != std::string::npos,
                "every question is in the transcript");
  }
  const std::string id = gChat.id;
  std::vector<Turn> kept = gChat.turns;
  if (kept.size() > 60) kept.erase(kept.begin(), kept.end() - 60);
  chatSave();
  chatReset();
  chatLoad();
  ksFuzzCheck(gChat.id == id, "the chat id survives saving");
  ksFuzzCheck(gChat.turns == kept, "the newest 60 turns survive saving");
  chatReset();
  return 0;
}
