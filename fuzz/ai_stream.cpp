// Agent output as the chat reads it: the first byte picks the agent (codex, claude, gemini,
// opencode or a custom command), the second how the rest is cut into chunks. Whatever the
// bytes, the parser keeps valid UTF-8 texts and reaches the same answer however the output was
// cut; a custom command's output that is valid UTF-8 is its answer, byte for byte.
#include <cstring>

#include "core/text.h"
#include "fuzz.h"
#include "modules/ai/ai.h"

namespace {

struct Fed {
  AIRun run;
  bool done = false;
};

Fed feed(int32_t kind, std::string_view out, uint32_t seed) {
  Fed f;
  f.run.kind = kind;
  size_t at = 0;
  while (at < out.size()) {
    // Chunk sizes from 1 to 64 bytes, drawn from a small generator seeded by the input.
    size_t n = seed ? 1 + (seed % 64) : out.size();
    seed = seed * 1103515245u + 12345u;
    if (seed == 0) seed = 1;
    n = std::min(n, out.size() - at);
    f.done = feedOutput(f.run, out.substr(at, n)) || f.done;
    at += n;
  }
  if (kind == kCustom && !f.run.line.empty()) feedOutput(f.run, {});
  return f;
}

void checkTexts(const AIRun& r) {
  ksFuzzCheck(ksValidUTF8(r.text), "the answer is UTF-8");
  ksFuzzCheck(ksValidUTF8(r.stray), "stray output is UTF-8");
  ksFuzzCheck(ksValidUTF8(r.err), "the error is UTF-8");
  for (const std::string& n : r.notes) {
    ksFuzzCheck(ksValidUTF8(n) && !n.empty() && n == aiTrimAll(n), "notes are trimmed UTF-8");
  }
  for (const std::string& t : {r.err, r.stray}) {
    const std::string c = cleanText(t);
    ksFuzzCheck(ksValidUTF8(c), "cleaned text is UTF-8");
    ksFuzzCheck(ksUtf16Length(c) <= 601, "cleaned text is cut at 600 characters");
    ksFuzzCheck(c.find("\x1b[") == std::string::npos, "cleaned text has no escape sequence");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t kind = data[0] % 5;
  uint32_t seed = data[1];
  std::string_view out(reinterpret_cast<const char*>(data) + 2, size - 2);

  Fed whole = feed(kind, out, 0);
  Fed cut = feed(kind, out, seed | 1);
  checkTexts(whole.run);
  checkTexts(cut.run);

  if (kind == kCustom) {
    if (ksValidUTF8(out)) {
      ksFuzzCheck(whole.run.text == out && cut.run.text == out, "plain text is the answer");
      ksFuzzCheck(whole.run.line.empty() && cut.run.line.empty(), "nothing of it is held back");
    }
    ksFuzzCheck(!whole.done && !cut.done, "a custom command has no final event");
  } else {
    const AIRun& a = whole.run;
    const AIRun& b = cut.run;
    ksFuzzCheck(a.text == b.text, "same answer however the output was cut");
    ksFuzzCheck(a.notes == b.notes, "same notes however the output was cut");
    ksFuzzCheck(a.status == b.status && a.session == b.session, "same status and session");
    ksFuzzCheck(a.err == b.err && a.stray == b.stray, "same error and stray output");
    ksFuzzCheck(whole.done == cut.done, "the final event is seen either way");
  }

  AIRun r = cut.run;
  flushNotes(r);
  ksFuzzCheck(r.text.empty(), "flushing notes empties the answer");
  return 0;
}
