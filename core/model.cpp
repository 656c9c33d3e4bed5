/*
 * Builds the launcher's records from caller-supplied parts. Texts and closures are taken by value
 * and moved into the record, so each builder owns what it stores; an Item made from a Cmd also
 * keeps the shared pointer.
 */
#include "core/model.h"

#include <cstring>

#include "core/match.h"

CmdP mkCmd(Text cid, std::string title, Text sub, Text glyph, std::function<void(bool)> run) {
  auto c = std::make_shared<Cmd>();
  c->cid = std::move(cid);
  c->title = std::move(title);
  c->sub = std::move(sub);
  c->glyph = std::move(glyph);
  c->run = std::move(run);
  return c;
}

Item mkItem(int32_t kind, std::string title, Text sub, Text copy, Text glyph) {
  Item it;
  it.kind = kind;
  it.title = std::move(title);
  it.sub = std::move(sub);
  it.copy = std::move(copy);
  it.glyph = std::move(glyph);
  return it;
}

Item mkAnswerItem(Text lhs, Text lhsCap, std::string title, Text sub, Text copy) {
  Item it = mkItem(kAnswer, std::move(title), std::move(sub), std::move(copy), std::nullopt);
  it.lhs = std::move(lhs);
  it.lhsCap = std::move(lhsCap);
  return it;
}

// A null cmd still gives a command row, with empty title and absent glyph.
Item cmdItem(const CmdP& cmd) {
  Item it;
  it.kind = kCommand;
  if (cmd) {
    it.title = cmd->title;
    it.sub = cmd->sub;
    it.glyph = cmd->glyph ? cmd->glyph : Text("✦");
  }
  it.cmd = cmd;
  return it;
}

void ksSetLowerName(App& app) {
  std::string low = ksLower(app.name);
  size_t n = low.size();
  // The cut looks at the first dropped byte: with a two-byte letter at 126 and 127, low[127] is a
  // continuation byte, so n becomes 126.
  if (n > 127) {
    n = 127;
    // Never cut inside a UTF-8 sequence: back up over continuation bytes.
    while (n > 0 && (static_cast<unsigned char>(low[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(app.lname, low.data(), n);
  app.lname[n] = '\0';
}
