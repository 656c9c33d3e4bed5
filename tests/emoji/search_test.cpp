// The index built from the system's colour emoji font, searching it, recents and skin tones.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/files.h"
#include "core/match.h"
#include "core/module.h"
#include "harness/sandbox.h"
#include "modules/emoji/emoji.h"
#include "platform/pasteboard.h"
#include "platform/platform.h"

// Runs the emoji module against a sandbox folder: building emoji.idx, searching it, skin tones,
// the recent list, and the module's own query and run entries. The tests call the module in this
// process, so they share environment variables, gSettings, the loaded index and the pasteboard,
// which the fixture points or resets around each test. A search builds the index when the file is
// missing or its header differs from the current one, so most tests start by searching. A test
// that writes emoji.idx after a search unloads the index first.
extern const Module emojiModule;

namespace {

// Each test gets its own data folder and pasteboard; the index is unmapped afterwards.
class Emoji : public ::testing::Test {
 protected:
  void SetUp() override {
    ksSetEnv("KS_DATA_DIR", sb.path("data").c_str());
    ksSetEnv("XDG_RUNTIME_DIR", sb.env.at("XDG_RUNTIME_DIR")->c_str());
    ksSetEnv("KS_PASTEBOARD", sb.env.at("KS_PASTEBOARD")->c_str());
    // gSettings is global to the process, so a tone left by another test would change the glyphs
    // here.
    gSettings.erase("emoji.skin");
  }
  void TearDown() override {
    unloadIndex();
    gSettings.erase("emoji.skin");
  }
  // Gives a null pointer when nothing matched, so a test whose query may fail must check it before
  // use.
  CmdP first(const std::string& q) {
    auto rows = searchEmoji(q);
    return rows.empty() ? nullptr : rows[0];
  }
  // Runs a fresh search and looks through the returned rows only. As searchEmoji returns at most
  // 40 rows, null can also mean that the emoji ranked below the cut.
  CmdP find(const std::string& q, const std::string& cid) {
    for (auto& r : searchEmoji(q)) {
      if (r->cid == cid) return r;
    }
    return nullptr;
  }
  Sandbox sb;
};

// A final line feed adds no empty last line, but blank lines in between are kept: "a\n\nb\n" gives
// "a", "", "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t e = text.find('\n', at);
    if (e == std::string::npos) e = text.size();
    out.push_back(text.substr(at, e - at));
    at = e + 1;
  }
  return out;
}

TEST_F(Emoji, BuildWritesTheIndexFormat) {
  double ms = buildIndex();
  // A negative result is the failure signal, as the unwritable-folder test shows.
  ASSERT_GE(ms, 0);
  std::string text = sb.read("data/emoji.idx");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  auto ls = lines(text);
  EXPECT_EQ(ls[0], "v1 " + emojiOsBuild());
  // The build string ends the header line, so a tab, space or line feed in it would break the
  // format.
  EXPECT_EQ(emojiOsBuild().find_first_of(" \t\n"), std::string::npos);
  EXPECT_GT(ls.size(), 1000u);
  bool heart = false, thumbs = false, us = false, plus = false;
  for (size_t i = 1; i < ls.size(); ++i) {
    const std::string& l = ls[i];
    // Three tabs separate four fields: emoji, name, keywords and a last one that is "m" or empty.
    EXPECT_EQ(std::count(l.begin(), l.end(), '\t'), 3) << l;
    EXPECT_EQ(l.find("\xF0\x9F\x8F\xBB"), std::string::npos) << "skin modifiers are skipped";
    // Positions depend on what the font holds, so the loop looks for whole lines anywhere.
    // Comparing the full line also proves that the empty fields keep their tabs.
    heart = heart || l == "❤️\tred heart\theart love red\t";
    thumbs = thumbs || l == "👍\tthumbs up\t+1 like yes ok approve thumbsup\tm";
    us = us || l == "🇺🇸\tflag united states\tus country\t";
    plus = plus || l == "➕️\theavy plus\t\t";
  }
  EXPECT_TRUE(heart);
  EXPECT_TRUE(thumbs);
  EXPECT_TRUE(us);
  EXPECT_TRUE(plus);
  // Scanned in range order: the faces come first.
  EXPECT_EQ(ls[1].substr(0, ls[1].find('\t')), "😀");
  // Replaced atomically: no temporary file is left beside it.
  for (auto& e : std::filesystem::directory_iterator(sb.path("data"))) {
    EXPECT_EQ(e.path().filename(), "emoji.idx");
  }
}

TEST_F(Emoji, StaleOrMissingIndexIsRebuiltOnSearch) {
  EXPECT_FALSE(sb.exists("data/emoji.idx"));
  ASSERT_TRUE(first("heart"));
  EXPECT_TRUE(sb.exists("data/emoji.idx"));
  // Drops the loaded index so that the file written next is what the search has to look at.
  unloadIndex();

  // Another system's header: rebuilt on the next search.
  sb.write("data/emoji.idx", "v1 23A344\n🦄\tunicorn face\tstale\t\n");
  // "stale" is a keyword only in the hand-written line, so no result means that the file was
  // rebuilt and not searched.
  CmdP r = first("stale");
  EXPECT_FALSE(r);
  EXPECT_EQ(lines(sb.read("data/emoji.idx"))[0], "v1 " + emojiOsBuild());
  unloadIndex();

  // The right header is trusted as it is.
  sb.write("data/emoji.idx", "v1 " + emojiOsBuild() + "\n🦄\tunicorn face\tstale\t\n");
  r = first("stale");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cid, "emoji.🦄");
  // The hand-written index holds one unicorn, so finding no heart proves that no rebuild took
  // place.
  EXPECT_EQ(searchEmoji("heart").size(), 0u);
}

TEST_F(Emoji, HeartRanksTheRedHeartFirst) {
  auto rows = searchEmoji("heart");
  ASSERT_GE(rows.size(), 3u);
  EXPECT_LE(rows.size(), 40u);
  const Cmd& c = *rows[0];
  EXPECT_EQ(c.cid, "emoji.❤️");
  EXPECT_EQ(c.title, "Red Heart");
  EXPECT_EQ(c.glyph, "❤️");
  EXPECT_FALSE(c.sub);
  EXPECT_EQ(c.type, "Emoji");
  EXPECT_EQ(c.verb, "Paste Emoji");
  EXPECT_EQ(c.altVerb, "Copy Emoji");
  ASSERT_TRUE(c.icon);
  EXPECT_EQ(c.icon->width, 48);
  EXPECT_EQ(c.icon->height, 48);
  // Drawn in colour, roughly centred.
  int painted = 0, left = 0, top = 0;
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 48; ++x) {
      // Pixels are stored row by row, 48 to a row, with alpha in the top byte; any alpha above
      // zero counts as painted.
      if (c.icon->pixels[y * 48 + x] >> 24) {
        ++painted;
        left += x < 24;
        top += y < 24;
      }
    }
  }
  EXPECT_GT(painted, 500);
  // Allows a fifth of the painted pixels either way: with 1000 painted, the left half may hold 300
  // to 700.
  EXPECT_NEAR(left, painted / 2, painted / 5);
  EXPECT_NEAR(top, painted / 2, painted / 5);
  EXPECT_EQ(first("HEART")->cid, "emoji.❤️");  // typed case does not matter
  // Names that begin with "heart" come next.
  EXPECT_EQ(rows[1]->title.rfind("Heart", 0), 0u) << rows[1]->title;
}

TEST_F(Emoji, TwoLetterQueriesNeverMatchInsideWords) {
  auto rows = searchEmoji("ok");
  ASSERT_FALSE(rows.empty());
  for (auto& r : rows) {
    // The added leading space lets the first word of the title match " ok" like any later word.
    std::string t = " " + ksLower(r->title);
    bool word = t.find(" ok") != std::string::npos;
    // Keywords do not show in the title, so emoji that match through one are accepted by id.
    bool keyword = r->cid == "emoji.👍" || r->cid == "emoji.👌" || r->cid == "emoji.✅️";
    EXPECT_TRUE(word || keyword) << r->title;
  }
  EXPECT_TRUE(find("ok", "emoji.👌"));
  // "smoking" holds "ok" inside a word only.
  EXPECT_FALSE(find("ok", "emoji.🚬"));
}

TEST_F(Emoji, SkinToneFromTheSetting) {
  struct {
    const char* skin;
    const char* thumbs;
    const char* victory;
  } cases[] = {
      {nullptr, "👍", "✌️"},
      {"3", "👍🏽", "✌🏽"},  // U+FE0F makes way for the
                                     // modifier
      {"1", "👍🏻", "✌🏻"},
      {"5", "👍🏿", "✌🏿"},
      {"6", "👍", "✌️"},
      {"0", "👍", "✌️"},
      {"x", "👍", "✌️"},
  };
  for (auto& c : cases) {
    // The null case must stay first: later cases overwrite the setting and none of them erases it.
    if (c.skin) gSettings["emoji.skin"] = c.skin;
    CmdP t = first("thumbs up");
    ASSERT_TRUE(t);
    // The id keeps the plain emoji whatever the tone; only the glyph changes.
    EXPECT_EQ(t->cid, "emoji.👍");
    EXPECT_EQ(t->glyph, c.thumbs) << (c.skin ? c.skin : "-");
    CmdP v = find("victory", "emoji.✌️");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->glyph, c.victory) << (c.skin ? c.skin : "-");
    // No modifier for an emoji that does not take one.
    EXPECT_EQ(first("red heart")->glyph, "❤️");
  }
}

TEST_F(Emoji, UsingARowCopiesAndNotesItAsRecent) {
  gSettings["emoji.skin"] = "2";
  CmdP t = first("thumbs up");
  ASSERT_TRUE(t);
  t->run(true);
  EXPECT_EQ(ksPasteboard()->string(), "👍🏼");
  EXPECT_EQ(ksPasteboard()->types(), std::vector<std::string>{kPbText});
  // Storing the plain emoji lets a later change of tone apply to recents too.
  EXPECT_EQ(sb.read("data/emoji-recent"), "👍\n");  // the plain emoji
  first("red heart")->run(false);
  t->run(true);
  // Using the thumb again moves it back to the front instead of adding a second line.
  EXPECT_EQ(sb.read("data/emoji-recent"), "👍\n❤️\n");
}

TEST_F(Emoji, RecentListKeeps24DistinctMostRecentFirst) {
  std::vector<std::string> used;
  for (uint32_t i = 0; i < 25; ++i) {
    std::string e = "😀";
    // Only the last UTF-8 byte changes: i = 24 gives 0x98, which is U+1F618. The byte must stay
    // below 0xC0, so this works for i up to 63.
    e[3] = static_cast<char>(0x80 + i);  // U+1F600 … U+1F618
    used.push_back(e);
    noteRecentEmoji(e);
  }
  // If the repeat were added as a new entry, used[1] would drop off the end as well.
  noteRecentEmoji(used[24]);  // twice: still one entry
  auto list = emojiRecent();
  ASSERT_EQ(list.size(), 24u);
  EXPECT_EQ(list.front(), used[24]);
  EXPECT_EQ(list.back(), used[1]);  // the oldest, used[0], is gone
  std::string text = sb.read("data/emoji-recent");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 24);
  EXPECT_EQ(text.back(), '\n');

  // Blank lines in the file are skipped and do not become empty entries.
  sb.write("data/emoji-recent", "\n🚀\n\n🦄\n");
  EXPECT_EQ(emojiRecent(), (std::vector<std::string>{"🚀", "🦄"}));
}

TEST_F(Emoji, EmptySearchShowsRecentsFirstThenTheIndex) {
  sb.write("data/emoji-recent", "🚀\nnot-an-emoji\n❤️\n");
  auto rows = searchEmoji("");
  ASSERT_EQ(rows.size(), 40u);
  EXPECT_EQ(rows[0]->cid, "emoji.🚀");
  EXPECT_EQ(rows[1]->cid, "emoji.❤️");  // the unknown entry is skipped
  EXPECT_EQ(rows[2]->cid, "emoji.😀");       // then the index in file order
  EXPECT_EQ(rows[3]->cid, "emoji.😁");
  int rockets = 0;
  // A recent emoji must not turn up again among the index rows that follow.
  for (auto& r : rows) rockets += r->cid == "emoji.🚀";
  EXPECT_EQ(rockets, 1);
}

TEST_F(Emoji, FailureRowWhenTheIndexCannotBeWritten) {
  // A plain file stands where a folder is needed, so creating the path fails whatever the user's
  // permissions.
  sb.write("file", "x");
  ksSetEnv("KS_DATA_DIR", sb.path("file/data").c_str());
  EXPECT_LT(buildIndex(), 0);
  auto rows = searchEmoji("heart");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0]->cid);
  EXPECT_EQ(rows[0]->title, "Couldn't build the emoji list");
  EXPECT_EQ(rows[0]->sub, sb.path("file/data") + "/emoji.idx");
  EXPECT_EQ(rows[0]->glyph, "!");
  ASSERT_TRUE(rows[0]->run);
  rows[0]->run(false);  // does nothing
}

TEST_F(Emoji, ViewAndModuleEntries) {
  ViewP v = emojiView();
  EXPECT_EQ(v->title, "Search Emoji");
  EXPECT_EQ(v->placeholder, "Search emoji by name or keyword…");
  EXPECT_EQ(v->hint, "Skin tone: emoji.skin = 1 (light) … 5 (dark) in the config");
  ASSERT_FALSE(v->rows("rocket").empty());
  // The search above loaded the index; closing the view must release it, so the order of these
  // checks matters.
  EXPECT_TRUE(emojiIndexData());
  v->closed();
  EXPECT_FALSE(emojiIndexData());

  struct {
    const char* q;
    int score;  // 0: no row
  } queries[] = {{"emoji", 788}, {"search", 988}, {"picker", 200}, {"smiley", 200}, {"xyz", 0}};
  for (auto& c : queries) {
    std::vector<CmdP> out;
    emojiModule.query(c.q, c.q, out);
    if (!c.score) {
      EXPECT_TRUE(out.empty()) << c.q;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << c.q;
    EXPECT_EQ(out[0]->cid, "emoji.search");
    EXPECT_EQ(out[0]->title, "Search Emoji");
    EXPECT_EQ(out[0]->sub, "Paste an emoji by name");
    EXPECT_EQ(out[0]->glyph, "☺");
    EXPECT_EQ(out[0]->type, "Command");
    EXPECT_EQ(out[0]->verb, "Open");
    EXPECT_EQ(out[0]->score, c.score) << c.q;
  }

  EXPECT_TRUE(emojiModule.run("emoji.search"));
  // Any other text after "emoji." is used as the emoji itself, even with no index loaded.
  EXPECT_TRUE(emojiModule.run("emoji.🦄"));
  EXPECT_EQ(ksPasteboard()->string(), "🦄");
  EXPECT_EQ(sb.read("data/emoji-recent"), "🦄\n");
  EXPECT_FALSE(emojiModule.run("emoji."));
  // A line feed inside the emoji would split its entry in the recent file, which holds one per
  // line.
  EXPECT_FALSE(emojiModule.run("emoji.a\nb"));
  EXPECT_FALSE(emojiModule.run("util.uuid"));
  EXPECT_EQ(sb.read("data/emoji-recent"), "🦄\n");
}

}  // namespace
