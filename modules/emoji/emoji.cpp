// The emoji module: the "Search Emoji" row, the search view, pasting by command id, and the
// command-line entry.
#include <cstdio>
#include <cstring>

#include "core/match.h"
#include "core/module.h"
#include "core/ui.h"
#include "modules/emoji/emoji.h"
#include "platform/platform.h"

// Connects the emoji search to the launcher and the command line. The query hook offers one row
// that opens the search view; the view passes each typed text to searchEmoji and unmaps the index
// when it closes. The run hook opens the same view or, for an id that carries an emoji, copies it,
// notes it as recent and pastes it. The command-line entry builds the index or prints search
// results.
ViewP emojiView() {
  auto v = std::make_shared<View>();
  v->title = "Search Emoji";
  v->placeholder = "Search emoji by name or keyword…";
  v->hint = "Skin tone: emoji.skin = 1 (light) … 5 (dark) in the config";
  v->rows = [](const std::string& text) { return searchEmoji(text); };
  v->closed = [] { unloadIndex(); };
  return v;
}

namespace {

void emojiQuery(const std::string&, const std::string& lower, std::vector<CmdP>& out) {
  static const std::string kKeywords = "emoji emoticon smiley symbols picker";
  int32_t score = ksMatch("Search Emoji", &kKeywords, lower.c_str());
  if (score <= 0) return;
  CmdP c = mkCmd("emoji.search", "Search Emoji", std::string("Paste an emoji by name"),
                 std::string("☺"), [](bool) { uiPush(emojiView()); });
  c->type = "Command";
  c->verb = "Open";
  c->score = score;
  out.push_back(c);
}

bool emojiRun(const std::string& cid) {
  // Tested before the prefix below, which this id shares; otherwise the word "search" would be
  // pasted.
  if (cid == "emoji.search") {
    uiShow();
    uiPush(emojiView());
    return true;
  }
  // What follows the prefix is the emoji itself, so "emoji.☺" pastes "☺".
  if (cid.rfind("emoji.", 0) != 0) return false;
  std::string e = cid.substr(6);
  // An empty or multi-line id would put nothing, or a broken line, into the recent list.
  if (e.empty() || e.find('\n') != std::string::npos) return false;
  ksPasteboard()->setString(e);
  noteRecentEmoji(e);
  uiHideAndPaste();
  return true;
}

int usage() {
  std::fputs("usage: kestrun --run emoji build | search [query]\n", stderr);
  return 2;
}

int emojiCli(int argc, char** argv) {
  if (argc < 1) return usage();
  if (std::strcmp(argv[0], "build") == 0) {
    double ms = buildIndex();
    // buildIndex only writes the file; loadIndex maps it, which the count below needs. A failed
    // build skips the load.
    if (ms < 0 || !loadIndex()) {
      std::fprintf(stderr, "kestrun: couldn't build the emoji list at %s\n",
                   emojiIndexPath().c_str());
      return 1;
    }
    const char* data = emojiIndexData();
    size_t size = emojiIndexSize();
    // Skips the header line, so that each line feed after it stands for one emoji. Without a line
    // feed the count is 0.
    const char* body = static_cast<const char*>(std::memchr(data, '\n', size));
    int count = 0;
    for (const char* p = body ? body + 1 : data + size; p < data + size; ++p) count += *p == '\n';
    std::printf("%d emoji, %zu bytes, %.1f ms\n", count, size, ms);
    return 0;
  }
  if (std::strcmp(argv[0], "search") == 0) {
    std::string query = argc > 1 ? argv[1] : "";
    for (const CmdP& c : searchEmoji(query)) {
      std::printf("%s\t%s\t%s\n", c->glyph.value_or("").c_str(), c->cid.value_or("").c_str(),
                  c->title.c_str());
    }
    return 0;
  }
  return usage();
}

}  // namespace

extern const Module emojiModule = {
    .name = "emoji",
    .query = emojiQuery,
    .run = emojiRun,
    .cli = emojiCli,
};
