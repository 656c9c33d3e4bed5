// The history view's pieces: filtering, rows (titles, labels, ages, subtitles, thumbnails),
// and the launcher commands.
#include <gtest/gtest.h>

#include "clipboard/env.h"

namespace {

// Builds a shared, immutable history entry for the tests. The defaults give an unpinned plain text
// entry with time 0, so a case names only the fields it depends on.
ClipEntryP entry(const std::string& text, char kind = 't', bool pin = false,
                 const std::string& bid = "-", const std::string& app = "", int64_t t = 0) {
  ClipEntry e;
  e.text = text;
  e.kind = kind;
  e.pin = pin;
  e.bid = bid;
  e.app = app;
  e.t = t;
  // An image entry's search text is not made up here: it is taken from the first entry clipReplay
  // yields for a single record with the same text. The filter cases therefore search the
  // description the replay code produces. Other kinds keep the default find.
  if (kind == 'i') e.find = clipReplay(rec('E', text, 0, 'i'), kClipNoLimit).entries[0].find;
  return std::make_shared<const ClipEntry>(std::move(e));
}

std::vector<std::string> textsOf(const std::vector<ClipEntryP>& list) {
  std::vector<std::string> out;
  for (auto& e : list) out.push_back(e->text);
  return out;
}

// The query is split at whitespace and each word is looked up on its own as a substring. "second
// doc" finds the first entry because "doc" lies within "document", while the second entry has only
// "second" and drops out. A query with no words, empty or just blanks, keeps the whole list.
TEST(ClipFilter, EveryWordMustBeFoundIgnoringCase) {
  const std::vector<ClipEntryP> all = {
      entry("entry 1: some copied text from a document, line 7\nwith a second line 1f"),
      entry("only a second thought"),
      entry("Ärger im Büro"),
      entry("abc123 1024x768", 'i'),
  };
  struct Case {
    std::string query;
    std::vector<std::string> want;
  };
  for (const Case& c : {
           Case{"second doc", {all[0]->text}},
           Case{"SECOND  Document", {all[0]->text}},
           Case{"second zebra", {}},
           Case{"second", {all[0]->text, all[1]->text}},
           Case{"ärger BÜRO", {all[2]->text}},
           Case{"ÄRGER", {all[2]->text}},
           Case{"image 1024", {all[3]->text}},  // images are searched by their description
           Case{"abc123", {}},
           Case{"ENTRY 1", {all[0]->text}},  // at the start
           Case{"Line 1F", {all[0]->text}},  // at the very end
           Case{"THOUGHT", {all[1]->text}},
           Case{"thoughts", {}},  // runs past the end
           Case{"entry 1: some copied text from a document, line 7 and more", {}},
           Case{"", {all[0]->text, all[1]->text, all[2]->text, all[3]->text}},
           Case{" \t ", {all[0]->text, all[1]->text, all[2]->text, all[3]->text}},
       }) {
    // Comparing whole vectors checks the order and the number of matches as well as their texts.
    EXPECT_EQ(textsOf(filterHistory(all, c.query)), c.want) << "'" << c.query << "'";
  }
}

TEST(ClipFilter, AtMost200InOrder) {
  std::vector<ClipEntryP> all;
  // All 500 entries match, so the cap alone decides what is left out.
  for (int i = 0; i < 500; ++i) all.push_back(entry("match " + std::to_string(i)));
  auto got = filterHistory(all, "match");
  ASSERT_EQ(got.size(), 200u);
  EXPECT_EQ(got.front()->text, "match 0");
  EXPECT_EQ(got.back()->text, "match 199");
  // The cap also holds for an empty query, which filters nothing out.
  EXPECT_EQ(filterHistory(all, "").size(), 200u);
}

TEST(ClipRow, TypeLabelsAndGlyphs) {
  struct Case {
    std::string text;
    char kind;
    std::string label, glyph;
  };
  // Kinds 'f' and 'i' settle the label whatever the text says; only 't' entries are judged by
  // content. A color is '#' with 3, 6 or 8 hex digits, so five digits or a 'g' fall back to Text.
  // A link may have spaces around it but none inside.
  for (const Case& c : {
           Case{"/tmp/a.txt", 'f', "File", "\u25A4"},
           Case{"abc 2x2", 'i', "Image", "\u25A3"},
           Case{"mailto:team", 't', "Link", "\u2197"},
           Case{"  https://example.org/a?b \n", 't', "Text", "\u00B6"},  // a line break stays
           Case{"  https://example.org/a?b  ", 't', "Link", "\u2197"},
           Case{"http://x", 't', "Link", "\u2197"},
           Case{"mailto:team now", 't', "Text", "\u00B6"},
           Case{"ftp://x", 't', "Text", "\u00B6"},
           Case{"#fff", 't', "Color", "\u25CF"},
           Case{"#A0B1C2", 't', "Color", "\u25CF"},
           Case{"#A0B1C2FF", 't', "Color", "\u25CF"},
           Case{"#12345", 't', "Text", "\u00B6"},
           Case{"#ggg", 't', "Text", "\u00B6"},
           Case{"#ff", 't', "Text", "\u00B6"},
           Case{"", 't', "Text", "\u00B6"},
       }) {
    ClipEntry e;
    e.text = c.text;
    e.kind = c.kind;
    ClipType t = clipType(e);
    EXPECT_EQ(t.label, c.label) << c.text;
    EXPECT_EQ(t.glyph, c.glyph) << c.text;
  }
}

TEST(ClipRow, AgeTexts) {
  struct Case {
    int64_t s;
    const char* want;
  };
  // The values sit on both sides of each unit change and show that ages round down: 3599 s is 59
  // whole minutes, 86399 s is 23 whole hours. A negative age, from an entry dated after the
  // current time, reads as "now".
  for (Case c :
       {Case{-5, "now"}, Case{0, "now"}, Case{59, "now"}, Case{60, "1m"}, Case{3599, "59m"},
        Case{3600, "1h"}, Case{86399, "23h"}, Case{86400, "1d"}, Case{10 * 86400 + 5, "10d"}}) {
    EXPECT_EQ(clipAge(c.s), c.want) << c.s;
  }
}

TEST(ClipRow, Titles) {
  const std::string s150(150, 's');
  // The emoji takes two UTF-16 units, so 119 + 2 = 121 passes the limit of 120. The cut has to
  // fall before it, which leaves 119 letters and the ellipsis.
  const std::string emoji119 = std::string(119, 'e') + "\U0001F600" + "tail";
  struct Case {
    std::string text;
    char kind;
    std::string want;
  };
  // Text titles use the first line that is not blank, trimmed, and are empty if there is none.
  // File titles use the last path component of the first path, even with a trailing slash, and
  // count the remaining paths.
  for (const Case& c : {
           Case{s150, 't', std::string(120, 's') + "\u2026"},
           Case{std::string(120, 'x'), 't', std::string(120, 'x')},
           Case{emoji119, 't', std::string(119, 'e') + "\u2026"},  // no half surrogate pair
           Case{"\n  \n\t\n  first real line  \nsecond", 't', "first real line"},
           Case{"\r\n\r\nwindows line\r\nnext", 't', "windows line"},
           Case{" \n \n", 't', ""},
           Case{"/home/u/a.txt\n/home/u/b.txt\n/home/u/c.txt", 'f', "a.txt + 2 more"},
           Case{"/home/u/folder/", 'f', "folder"},
           Case{"abc 1024x768", 'i', "Image 1024\u00D7768"},
       }) {
    ClipEntry e = *entry(c.text, c.kind);
    EXPECT_EQ(clipTitle(e), c.want) << c.text;
  }
}

TEST(ClipRow, SubtitleSourceVerbsAndKeys) {
  ClipEnv env;
  // A fixed current time keeps the ages exact: an entry from t - 3 * 3600 is 10800 s old and reads
  // "3h".
  const int64_t t = 1700000000;
  struct Case {
    ClipEntryP e;
    std::string sub;
  };
  // The subtitle joins an optional "Pinned", the source and the age. The source is the app name,
  // or the bid when that name is empty, even if the bid is just "-".
  for (const Case& c : {
           Case{entry("x", 't', true, "org.mozilla.firefox", "Firefox", t - 3 * 3600),
                "Pinned \u00B7 Firefox \u00B7 3h"},
           Case{entry("x", 't', false, "org.gnome.Terminal", "", t - 2),
                "org.gnome.Terminal \u00B7 now"},
           Case{entry("x", 't', false, "-", "", t - 120), "- \u00B7 2m"},
       }) {
    CmdP row = historyRow(c.e, t);
    EXPECT_EQ(row->sub, c.sub);
    EXPECT_EQ(row->type, std::optional<std::string>("Text"));
    EXPECT_EQ(row->glyph, std::optional<std::string>("\u00B6"));
    EXPECT_EQ(row->verb, std::optional<std::string>("Paste"));
    EXPECT_EQ(row->altVerb, std::optional<std::string>("Copy"));
    // A history row carries no command id, unlike the launcher rows checked in ClipCommands.
    EXPECT_FALSE(row->cid);
    // This has to be an ASSERT, since the lines below index into keys.
    ASSERT_EQ(row->keys.size(), 2u);
    EXPECT_EQ(row->keys[0].first, "cmd+shift+p");
    EXPECT_EQ(row->keys[1].first, "ctrl+x");
  }
}

// A thumbnail is used only when its file is exactly 48 × 48 × 4 bytes; results are cached by
// path, good or bad.
TEST(ClipRow, ThumbnailsFromTheImageStore) {
  ClipEnv env;
  // 48 * 48 * 4 = 9216, the exact size a thumbnail file must have.
  std::string pixels(9216, '\0');
  pixels[0] = '\x10';  // blue
  pixels[1] = '\x20';  // green
  pixels[2] = '\x30';  // red
  pixels[3] = '\x40';  // alpha
  env.sb.write("data/clipboard/img/good.thumb", pixels);
  // Dropping one byte leaves 9215, just enough to fail the size check.
  env.sb.write("data/clipboard/img/short.thumb", pixels.substr(1));
  std::map<std::string, ImageP> cache;
  CmdP good = historyRow(entry("good 2x2", 'i'), 0, &cache);
  ASSERT_TRUE(good->icon);
  EXPECT_EQ(good->icon->width, 48);
  EXPECT_EQ(good->icon->height, 48);
  // The bytes 10 20 30 40 read as one little-endian 32-bit word give 0x40302010, with alpha in the
  // top byte and blue in the lowest.
  EXPECT_EQ(good->icon->pixels[0], 0x40302010u);
  EXPECT_EQ(good->type, std::optional<std::string>("Image"));
  EXPECT_EQ(good->title, "Image 2\u00D72");
  EXPECT_FALSE(historyRow(entry("short 2x2", 'i'), 0, &cache)->icon);
  EXPECT_FALSE(historyRow(entry("missing 2x2", 'i'), 0, &cache)->icon);
  // One entry each for good, short and missing: the two failures take a place in the cache too.
  EXPECT_EQ(cache.size(), 3u);
  // Cached: a file that appears later is not read while the view is open.
  env.sb.write("data/clipboard/img/missing.thumb", pixels);
  EXPECT_FALSE(historyRow(entry("missing 2x2", 'i'), 0, &cache)->icon);
  // Without a cache the file is read afresh and the icon appears, which proves that the empty
  // result above came from the cache and not from the file.
  EXPECT_TRUE(historyRow(entry("missing 2x2", 'i'), 0)->icon);
}

TEST(ClipCommands, OfferedWhenTheQueryMatches) {
  struct Case {
    std::string lower;
    std::vector<std::string> cids;
  };
  for (const Case& c : {
           Case{"clip", {"clipboard.history", "clipboard.clear"}},
           Case{"copy", {"clipboard.history"}},
           Case{"wipe", {"clipboard.clear"}},
           Case{"pasteboard", {"clipboard.history"}},
           Case{"zzz", {}},
           Case{"", {}},
       }) {
    // clipQuery appends to the vector it is given, so each case starts with an empty one.
    std::vector<CmdP> out;
    clipQuery(c.lower, c.lower, out);
    std::vector<std::string> cids;
    for (auto& row : out) {
      cids.push_back(row->cid.value_or(""));
      EXPECT_GT(row->score, 0);
      EXPECT_EQ(row->glyph, std::optional<std::string>("\u2398"));
      EXPECT_FALSE(row->sub);
      EXPECT_FALSE(row->type);
      EXPECT_EQ(row->verb, std::optional<std::string>(
                               *row->cid == "clipboard.history" ? "Open" : "Continue\u2026"));
    }
    // Order counts here: "clip" must list the history command before the clear command.
    EXPECT_EQ(cids, c.cids) << c.lower;
  }
  // clipRun returns false for an id it does not handle, be it a longer form of a known command or
  // the bare prefix.
  EXPECT_FALSE(clipRun("clipboard.clear.confirm"));
  EXPECT_FALSE(clipRun("clipboard"));
}

}  // namespace
