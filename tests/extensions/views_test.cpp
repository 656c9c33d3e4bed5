// Pages and rows of extension sessions, and the icons they name.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/files.h"
#include "extensions/env.h"

namespace {

TEST(ExtViews, NewPagePushesAViewAndTheSamePageUpdatesIt) {
  ExtEnv env;
  TestSession t;
  // The message has no title or placeholder, so the view shows the defaults checked below.
  t.view("p1", json::array({{{"title", "One"}}}), {{"initial", "abc"}, {"secure", true}});
  ASSERT_EQ(env.pushed.size(), 1u);
  ViewP v = env.top();
  EXPECT_EQ(v->title.value_or(""), "My Command");
  EXPECT_EQ(v->placeholder.value_or(""), "Search…");
  EXPECT_EQ(v->initialQuery.value_or(""), "abc");
  EXPECT_TRUE(v->rawQuery);
  EXPECT_TRUE(v->secure);
  // The initial query counts as already seen, so a live view isn't asked to search for it again.
  EXPECT_EQ(t->lastQuery, "abc");
  // Set on the view directly, not by the host, to see whether it is carried over when page p2
  // replaces this one.
  v->hint = "kept";

  // Emptied so that the comparison below shows the update's calls alone: one refresh and no push.
  env.calls.clear();
  t.view("p1", json::array({{{"title", "Two"}}, {{"title", "Three"}}}), {{"title", "Renamed"}});
  EXPECT_EQ(env.pushed.size(), 1u);
  EXPECT_EQ(env.calls, std::vector<std::string>{"refresh"});
  // v was taken before the update, so this shows the same view object being changed in place.
  EXPECT_EQ(v->title.value_or(""), "Renamed");
  EXPECT_EQ(rowLines(v->rows("")), (std::vector<std::string>{"Two", "Three"}));

  t.view("p2", json::array(), {{"placeholder", "Find…"}});
  ASSERT_EQ(env.pushed.size(), 2u);
  ViewP w = env.top();
  EXPECT_NE(v, w);
  EXPECT_EQ(w->placeholder.value_or(""), "Find…");
  // Unlike the hint, the initial query isn't inherited from the page before.
  EXPECT_FALSE(w->initialQuery.has_value());
  EXPECT_EQ(w->hint.value_or(""), "kept") << "a new page keeps the hint";
  EXPECT_FALSE(t->detached) << "replacing the session's own view does not stop it";
  EXPECT_EQ(t->page, "p2");
}

TEST(ExtViews, RowsCarryTitlesVerbsAndActions) {
  ExtEnv env;
  TestSession t;
  // The second entry has no title and the third isn't an object. Both still make a row, so
  // positions match the host's list and five rows come out.
  t.view("p", json::array({
                  {{"id", 7}, {"title", "Seven"}, {"sub", "s"}, {"verb", "Paste"}},
                  {{"sub", "no title"}},
                  "not an object",
                  {{"id", "m"}, {"title", "More"}, {"more", true}},
                  {{"title", "Busy"}, {"busy", true}},
              }));
  // The rows remember the query they were built for: "q" comes back in each action sent below.
  auto rows = env.top()->rows("q");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rowLines(rows),
            (std::vector<std::string>{"Seven | s", " | no title", "", "More", "Busy"}));
  EXPECT_EQ(rows[0]->verb.value_or(""), "Paste");
  EXPECT_EQ(rows[1]->verb.value_or(""), "Select");
  EXPECT_EQ(rows[0]->type.value_or(""), "Extension");
  EXPECT_EQ(rows[0]->glyph.value_or(""), "◇");
  EXPECT_FALSE(rows[0]->cid.has_value());

  rows[0]->run(false);
  // The entry that wasn't an object has no id to report, so its action carries an empty one.
  rows[2]->run(false);
  EXPECT_EQ(t.sent, (std::vector<json>{
                        {{"op", "action"}, {"id", 7}, {"query", "q"}, {"more", false}},
                        {{"op", "action"}, {"id", ""}, {"query", "q"}, {"more", false}},
                    }));
  // "more" gives a row a second verb and a cmd+k key, and that key sends the same action with
  // "more" set to true.
  EXPECT_EQ(rows[3]->altVerb.value_or(""), "Actions");
  ASSERT_EQ(rows[3]->keys.size(), 1u);
  EXPECT_EQ(rows[3]->keys[0].first, "cmd+k");
  rows[3]->keys[0].second();
  EXPECT_EQ(t.sent.back(), (json{{"op", "action"}, {"id", "m"}, {"query", "q"}, {"more", true}}));
  EXPECT_FALSE(rows[0]->altVerb.has_value());

  const size_t before = t.sent.size();
  EXPECT_TRUE(rows[4]->spinning);
  rows[4]->run(false);
  // Running the busy row closes it, seen as the "pop" below, and sends nothing.
  EXPECT_EQ(t.sent.size(), before) << "a busy row does not talk to the host";
  EXPECT_EQ(env.calls.back(), "pop");
}

TEST(ExtViews, FilteringKeepsMatchingRowsInTheHostsOrder) {
  ExtEnv env;
  TestSession t;
  // The query "ab" is found inside a title word, in a subtitle ("alphabet"), at the start of a
  // title and in the keywords ("grab"); "none" has it nowhere. "Abacus" starts with the query and
  // still comes third, so matches aren't ranked.
  json rows = json::array({
      {{"title", "Zebra about"}},
      {{"title", "xyz"}, {"sub", "alphabet"}},
      {{"title", "Abacus"}},
      {{"title", "other"}, {"keywords", "grab"}},
      {{"title", "none"}},
  });
  t.view("p", rows, {{"filter", true}});
  EXPECT_EQ(rowLines(env.top()->rows("ab")),
            (std::vector<std::string>{"Zebra about", "xyz | alphabet", "Abacus", "other"}));
  EXPECT_EQ(rowLines(env.top()->rows("AB")).size(), 4u) << "the query is lower-cased";
  EXPECT_EQ(env.top()->rows("").size(), 5u);
  t.view("p", rows, {{"filter", false}});
  // With the filter off the host is in charge of matching, so all five rows stay whatever the
  // query is.
  EXPECT_EQ(env.top()->rows("ab").size(), 5u);
}

TEST(ExtViews, LiveViewsSendOnlyChangedQueries) {
  ExtEnv env;
  TestSession t;
  // The view starts at "a", so rows("a") sends nothing. "ab" is sent once although it is asked for
  // twice, and going back to the empty query is a change like any other.
  t.view("p", json::array(), {{"live", true}, {"initial", "a"}});
  env.top()->rows("a");
  env.top()->rows("ab");
  env.top()->rows("ab");
  env.top()->rows("");
  EXPECT_EQ(t.sent, (std::vector<json>{{{"op", "search"}, {"query", "ab"}},
                                       {{"op", "search"}, {"query", ""}}}));
  t.view("p", json::array(), {{"live", false}});
  env.top()->rows("zzz");
  // The count is still the two searches from before, so "zzz" wasn't sent.
  EXPECT_EQ(t.sent.size(), 2u);
}

TEST(ExtViews, DetachedSessionsIgnoreViewsAndFinishedRowsClose) {
  ExtEnv env;
  TestSession t;
  t.view("p", json::array({{{"title", "a"}, {"id", 1}}}));
  // These rows are built before the session ends and are run afterwards, as happens when a view is
  // still open at that moment.
  auto rows = env.top()->rows("");
  t->receive({{"event", "done"}, {"message", "over"}});
  rows[0]->run(false);
  // After "done" the row's action is no longer sent; running it only closes the view.
  EXPECT_TRUE(t.sent.empty());
  EXPECT_EQ(env.calls.back(), "pop");
  const size_t pushes = env.pushed.size();
  t.view("later", json::array());
  EXPECT_EQ(env.pushed.size(), pushes);
}

TEST(ExtViews, DocumentPagesShowMarkdownAndRunTheirAction) {
  ExtEnv env;
  TestSession t;
  t.view("d", json::array(),
         {{"markdown", "# MIT\n\nText"},
          {"action", {{"id", "doc"}, {"verb", "Copy"}, {"more", true}}}});
  ViewP v = env.top();
  // text is a callable that may be unset, so it is checked before it is called.
  ASSERT_TRUE(v && v->text);
  EXPECT_EQ(v->text().value_or(""), "# MIT\n\nText");
  EXPECT_EQ(v->verb.value_or(""), "Copy");
  EXPECT_EQ(v->altVerb.value_or(""), "Actions");
  v->submit("", false);
  // The second argument of submit becomes "more" in the action, so one document action serves both
  // verbs.
  v->submit("", true);
  EXPECT_EQ(t.sent, (std::vector<json>{
                        {{"op", "action"}, {"id", "doc"}, {"query", ""}, {"more", false}},
                        {{"op", "action"}, {"id", "doc"}, {"query", ""}, {"more", true}},
                    }));
  t.view("d", json::array(), {{"markdown", "updated"}});
  // v was fetched before the update, so text() must give the current document and not the one from
  // when the page was pushed.
  EXPECT_EQ(v->text().value_or(""), "updated");
}

TEST(ExtIcons, SymbolNamesFollowTheTableElseDots) {
  // Turning dashes into dots would give "check.circle" for the first name, so that one needs the
  // table; "arrow-right-circle" comes out right by dots alone.
  const std::pair<const char*, const char*> cases[] = {
      {"check-circle", "checkmark.circle"},
      {"extension-store", "puzzlepiece.extension"},
      {"magnifying-glass", "magnifyingglass"},
      {"code", "chevron.left.forwardslash.chevron.right"},
      {"arrow-right-circle", "arrow.right.circle"},
      {"star", "star"},
  };
  for (auto [name, symbol] : cases) EXPECT_EQ(extSymbolName(name), symbol) << name;
  EXPECT_EQ(extSymbolToIconName("checkmark.circle"), "emblem-ok-symbolic");
  EXPECT_EQ(extSymbolToIconName("exclamationmark.triangle"), "dialog-warning-symbolic");
}

TEST(ExtIcons, TintsAndSingleCharacters) {
  EXPECT_EQ(extTint("#FF8000"), std::optional<uint32_t>(0xff8000));
  // The form is strict: "#" and exactly six hex digits in either case, with nothing after them,
  // not even a space.
  EXPECT_EQ(extTint("#ff8000 "), std::nullopt);
  EXPECT_EQ(extTint("ff8000"), std::nullopt);
  EXPECT_EQ(extTint("#ff80zz"), std::nullopt);
  // The pick carries a variation selector and the thumb a skin tone, so each is several code
  // points but one character to the reader. Counting bytes or code points would get them wrong.
  for (const char* one : {"😃", "⛏️", "👍🏽", "a", "é"})
    EXPECT_TRUE(extSingleCharacter(one)) << one;
  for (const char* more : {"ab", "😃😃", "", "star"}) EXPECT_FALSE(extSingleCharacter(more)) << more;
  // An emoji has no symbol: it is drawn as text, with ink in the middle of the square.
  ImageP img = extSymbolImage("😃", "", false);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 48);
  // Row 24, column 24 of a 48-pixel-wide image. The top byte is the alpha, so a nonzero value
  // means something was drawn there.
  EXPECT_NE(img->pixels[24 * 48 + 24] >> 24, 0u);
  EXPECT_EQ(extSymbolImage("no-such-symbol-anywhere", "", false), nullptr);
}

// A PNG of one red pixel.
std::string png() {
  const unsigned char red[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
      0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
      0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x08,
      0xd7, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xdd, 0x8d,
      0xb0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  // The length is passed because the data contains zero bytes, where a plain C string would end.
  return std::string(reinterpret_cast<const char*>(red), sizeof red);
}

// True when some pixel of the image is not transparent.
bool inked(const ImageP& img) {
  return img &&
         std::any_of(img->pixels.begin(), img->pixels.end(), [](uint32_t p) { return p >> 24; });
}

TEST(ExtIcons, AssetFilesUseTheirDarkSiblingInDarkAppearance) {
  ExtEnv env;
  const std::string assets = env.sb.path("ext/assets");
  env.sb.write("ext/assets/icon.png", png());
  env.sb.write("ext/assets/plain.png", png());
  // The dark sibling is a picture that cannot be decoded: choosing it shows as no image.
  env.sb.write("ext/assets/icon@dark.png", "not a picture");
  TestSession t;
  // Bare names such as "icon.png" are looked up in this folder.
  t->assets = assets;
  EXPECT_TRUE(t->image("icon.png"));
  env.dark = true;
  EXPECT_EQ(t->image("icon.png"), nullptr) << "dark appearance uses icon@dark.png";
  EXPECT_EQ(t->image("icon@dark.png"), nullptr);
  EXPECT_TRUE(t->image("plain.png")) << "no sibling: the file itself";
  EXPECT_EQ(extDarkVariant(assets + "/icon.png", true), assets + "/icon@dark.png");
  EXPECT_EQ(extDarkVariant(assets + "/icon.png", false), assets + "/icon.png");
  // There is no extension to put "@dark" in front of, and the path comes back unchanged.
  EXPECT_EQ(extDarkVariant(assets + "/noext", true), assets + "/noext");
  // light/dark icons pick by appearance, falling back to the other one
  EXPECT_TRUE(t->image(json{{"source", {{"light", "plain.png"}, {"dark", ""}}}}));
  env.dark = false;
  // Now in light appearance: choosing the dark name would give no image, as that file can't be
  // decoded.
  EXPECT_TRUE(t->image(json{{"light", "plain.png"}, {"dark", "icon@dark.png"}}));
  EXPECT_TRUE(t->image("file://" + assets + "/plain.png"));
  EXPECT_TRUE(t->image(assets + "/plain.png"));
  EXPECT_TRUE(inked(t->image("plain.png")));
}

TEST(ExtIcons, RemoteIconsAreAskedForOnceAndArriveLater) {
  ExtEnv env;
  TestSession t;
  t.view("p", json::array({{{"title", "a"}, {"icon", "https://x.example/i.png"}}}));
  auto rows = env.top()->rows("");
  EXPECT_EQ(rows[0]->visibleIcon(), nullptr);
  // The second look finds the request already made, so the list of sent messages below has this
  // address once.
  EXPECT_EQ(rows[0]->visibleIcon(), nullptr);
  // A data: URL goes to the host as well, like a remote address, and gives no image until the
  // answer comes.
  EXPECT_EQ(t->image("data:image/png;base64,AAAA"), nullptr);
  EXPECT_EQ(t.sent, (std::vector<json>{{{"op", "icon"}, {"url", "https://x.example/i.png"}},
                                       {{"op", "icon"}, {"url", "data:image/png;base64,AAAA"}}}));
  const std::string pic = png();
  static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string enc;
  // Base64 by hand: three bytes make a 24-bit number, read as four groups of six bits. The first
  // bytes 0x89 0x50 0x4e give 34, 21, 1 and 14, so "iVBO". The picture's 69 bytes divide evenly by
  // three, so no "=" padding appears.
  for (size_t i = 0; i < pic.size(); i += 3) {
    // The cast to uint8_t matters where char is signed: 0x89 would otherwise become negative and
    // set the high bits of n.
    uint32_t n = static_cast<uint8_t>(pic[i]) << 16;
    if (i + 1 < pic.size()) n |= static_cast<uint8_t>(pic[i + 1]) << 8;
    if (i + 2 < pic.size()) n |= static_cast<uint8_t>(pic[i + 2]);
    enc += b64[n >> 18 & 63];
    enc += b64[n >> 12 & 63];
    enc += i + 1 < pic.size() ? b64[n >> 6 & 63] : '=';
    enc += i + 2 < pic.size() ? b64[n & 63] : '=';
  }
  EXPECT_EQ(extBase64(enc), std::optional<std::string>(pic));
  // An icon nobody asked for is ignored, so it causes no redraw.
  t->receive({{"event", "icon"}, {"url", "https://unasked.example/"}, {"data", enc}});
  EXPECT_FALSE(env.called("redraw"));
  t->receive({{"event", "icon"}, {"url", "https://x.example/i.png"}, {"data", enc}});
  EXPECT_TRUE(env.called("redraw"));
  // The row was built before the icon arrived; it looks the image up on each call and so finds it
  // now.
  EXPECT_TRUE(rows[0]->visibleIcon());
  // "%%%" isn't Base64, so this stands for a download that gave no usable picture.
  t->receive({{"event", "icon"}, {"url", "data:image/png;base64,AAAA"}, {"data", "%%%"}});
  EXPECT_EQ(t->image("data:image/png;base64,AAAA"), nullptr);
  EXPECT_EQ(t.sent.size(), 2u) << "a failed image is remembered, not asked for again";
}

TEST(ExtIcons, SharedCacheKeepsFailuresAndEvictsOldest) {
  ImageCache c;
  c.capacity = 2;
  c.put("a", nullptr);
  // Starts out non-null, so the check below proves that find overwrote it.
  ImageP out = std::make_shared<Image>();
  // A stored null is a hit: find returns true with no image, which tells a known failure from a
  // key never seen.
  EXPECT_TRUE(c.find("a", out));
  EXPECT_EQ(out, nullptr);
  c.put("b", std::make_shared<Image>());
  // The third key exceeds the capacity of 2, so "a", the oldest, is dropped.
  c.put("c", std::make_shared<Image>());
  EXPECT_FALSE(c.find("a", out));
  EXPECT_TRUE(c.find("b", out));
  EXPECT_TRUE(c.find("c", out));
  EXPECT_EQ(c.map.size(), 2u);
}

}  // namespace
