// Menu-bar commands: the tray item and its menu, the control view, and the view that stands
// in for the tray on desktops without one.
#include <gtest/gtest.h>

#include "extensions/env.h"

namespace {

// Leaves the callback key out altogether when cb is null. Such an entry can't be chosen: item("b")
// is listed as "off b", item("a", "1") as "item a".
json item(const std::string& title, json cb = nullptr) {
  json e = {{"type", "MenuBarExtra.Item"}, {"title", title}};
  if (!cb.is_null()) e["callback"] = cb;
  return e;
}

// The title key is written even when it is empty; an empty title is how the tests make an untitled
// section.
json section(const std::string& title, json children) {
  return {{"type", "MenuBarExtra.Section"}, {"title", title}, {"children", std::move(children)}};
}

struct MenuSession : TestSession {
  // menuKey is the key under which gMenuSessions holds the session, and a session without one
  // ignores menu events.
  MenuSession() : TestSession("History") { s->menuKey = "extensions.px/menu-bar"; }
  // Feeds a menu event straight into receive(), with no host process. The keys of extra are
  // written last, so they add the button's title, icon or tooltip and would also win over "event"
  // and "items".
  void menu(json items, json extra = json::object()) {
    json m = {{"event", "menu"}, {"items", std::move(items)}};
    for (auto& [k, v] : extra.items()) m[k] = v;
    s->receive(m);
  }
};

TEST(ExtMenu, EntriesBecomeATrayMenuEndingInStop) {
  // The stop entry is last in each list and gets a separator only if something precedes it. A
  // section puts its separator before itself, not after: item b follows the Recent section
  // directly. The empty section S still shows its heading. In the last case the "Other" entry and
  // the bare string vanish, while the item without a title stays as an unavailable entry with an
  // empty name.
  struct Case {
    const char* name;
    json items;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty", json::array(), {"item Stop Menu Bar Command"}},
      {"first section has no leading separator",
       json::array({section("Recent", json::array({item("a", "1")})), item("b")}),
       {"head Recent", "item a", "off b", "---", "item Stop Menu Bar Command"}},
      {"a later section starts with a separator; untitled sections add no title",
       json::array({item("a", "1"), section("", json::array({item("b", "2")})),
                    section("S", json::array())}),
       {"item a", "---", "item b", "---", "head S", "---", "item Stop Menu Bar Command"}},
      {"submenus hold their children; unknown and malformed entries are skipped",
       json::array({{{"type", "MenuBarExtra.Submenu"},
                     {"title", "More"},
                     {"children", json::array({item("x", "9"), {{"type", "Other"}}})}},
                    "text",
                    {{"type", "MenuBarExtra.Item"}}}),
       {"sub More", "  item x", "off ", "---", "item Stop Menu Bar Command"}},
  };
  for (const Case& c : cases) {
    ExtEnv env;
    MenuSession t;
    t.menu(c.items);
    ASSERT_EQ(env.trays.size(), 1u) << c.name;
    EXPECT_EQ(menuLines(env.trays[0]->menu), c.lines) << c.name;
  }
}

TEST(ExtMenu, ChoosingAnItemSendsItsCallbackAndStopEndsTheCommand) {
  ExtEnv env;
  MenuSession t;
  t.menu(json::array({item("Copy 12vw", "x"), item("Off")}));
  // A reference into the tray's own menu, so the stop entry used further down is the one the
  // session installed. The tray stays in env.trays after its removal and can still be asked for
  // its state.
  auto& menu = env.trays[0]->menu;
  ASSERT_TRUE(menu[0].action);
  EXPECT_FALSE(menu[1].action);
  menu[0].action();
  EXPECT_EQ(t.sent, (std::vector<json>{{{"op", "menu"}, {"callback", "x"}}}));
  // The control view was shown with the single stop row.
  ViewP control = env.top();
  ASSERT_TRUE(control);
  EXPECT_EQ(control->title.value_or(""), "History");
  EXPECT_EQ(rowLines(control->rows("")),
            std::vector<std::string>{"Stop Menu Bar Command | History"});
  // These two keep the command alive once its view is gone: the host may go on, and a later start
  // finds the session by its key.
  EXPECT_TRUE(t->allowFinish);
  EXPECT_EQ(gMenuSessions.count("extensions.px/menu-bar"), 1u);

  menu.back().action();  // Stop Menu Bar Command
  EXPECT_TRUE(env.trays[0]->removed);
  EXPECT_EQ(gMenuSessions.count("extensions.px/menu-bar"), 0u);
  // Stop has to take this back as well, because closing a view with allowFinish set leaves the
  // host running.
  EXPECT_FALSE(t->allowFinish);
  EXPECT_TRUE(t->detached);
  EXPECT_EQ(env.calls.back(), "pop");
}

TEST(ExtMenu, ButtonTitleIconAndTooltip) {
  // A missing title falls back to the session's name, History. A title that is given but empty
  // stays empty beside an icon, so the button shows the icon alone.
  struct Case {
    json extra;
    std::string title;
    bool icon;
  } cases[] = {
      {{{"title", "12vw"}}, "12vw", false},
      {{{"title", ""}, {"icon", "😃"}}, "", true},
      {json::object(), "History", false},
      {{{"title", "T"}, {"icon", "😃"}, {"tooltip", "tip"}}, "T", true},
  };
  for (const Case& c : cases) {
    ExtEnv env;
    MenuSession t;
    t.menu(json::array(), c.extra);
    EXPECT_EQ(env.trays[0]->title, c.title) << c.extra.dump();
    EXPECT_EQ(env.trays[0]->icon != nullptr, c.icon) << c.extra.dump();
    EXPECT_EQ(env.trays[0]->tooltip, c.extra.value("tooltip", ""));
  }
}

TEST(ExtMenu, EscapeDetachesButKeepsTheItemAndTheHost) {
  ExtEnv env;
  MenuSession t;
  t.menu(json::array({item("a", "1")}));
  ViewP control = env.top();
  // Popping detaches the session through this closed handler, so the test insists on it first.
  ASSERT_TRUE(control && control->closed);
  gExtUI.pop();  // Escape
  EXPECT_TRUE(t->detached);
  // This is where Escape differs from the stop entry: it only gives up the view, and the command,
  // its tray item and its registration live on.
  EXPECT_TRUE(t->allowFinish);
  EXPECT_FALSE(env.trays[0]->removed);
  EXPECT_EQ(gMenuSessions.count("extensions.px/menu-bar"), 1u);
  // Menus still update the item while detached.
  t.menu(json::array({item("b", "2")}));
  // A detached session still accepts menus as long as it has an item to update; the next test
  // shows one that has none.
  EXPECT_EQ(menuLines(env.trays[0]->menu),
            (std::vector<std::string>{"item b", "---", "item Stop Menu Bar Command"}));
  // Starting the command again re-attaches to the same session.
  const size_t pushes = env.pushed.size();
  // The cid equals the session's menuKey, so the running session is found. It gets a new view,
  // while the tray count below stays at one.
  extStartCommand(ExtRow{.cid = "extensions.px/menu-bar", .title = "History"}, false);
  EXPECT_EQ(env.pushed.size(), pushes + 1);
  EXPECT_FALSE(t->detached);
  EXPECT_EQ(env.trays.size(), 1u);
  // The host finishing removes the item.
  t->receive({{"event", "done"}});
  EXPECT_TRUE(env.trays[0]->removed);
  EXPECT_EQ(gMenuSessions.count("extensions.px/menu-bar"), 0u);
}

TEST(ExtMenu, IgnoredWithoutCommandIdOrWhenDetachedWithoutItem) {
  ExtEnv env;
  TestSession store("Raycast Extension Store");
  store->receive({{"event", "menu"}, {"items", json::array()}});
  EXPECT_TRUE(env.trays.empty());
  MenuSession t;
  // Detached before its first menu, the session has no item to update, and it must not create one
  // for a command the user has already left.
  t->detached = true;
  t.menu(json::array({item("a", "1")}));
  EXPECT_TRUE(env.trays.empty());
  EXPECT_FALSE(t->allowFinish);
}

TEST(ExtMenu, WithoutATrayTheMenuIsTheControlView) {
  ExtEnv env;
  // Set before the menu event arrives, so the session finds no tray and puts the entries into its
  // view instead.
  env.trayWatched = false;
  MenuSession t;
  t.menu(json::array({section("Configure", json::array({item("Configure Command", "c")})),
                      section("", json::array({item("12px = 1vw", "h1"), item("No history")})),
                      {{"type", "MenuBarExtra.Submenu"},
                       {"title", "More"},
                       {"children", json::array({item("Deep", "d")})}}}),
         {{"title", "px"}});
  ViewP control = env.top();
  ASSERT_TRUE(control);
  EXPECT_EQ(control->hint.value_or(""), "px");
  auto rows = control->rows("");
  // The view flattens the menu: a section's title becomes the second text of its rows, an untitled
  // section adds nothing, and a submenu's title is put before each child, as in "More › Deep".
  EXPECT_EQ(rowLines(rows),
            (std::vector<std::string>{"Configure Command | Configure", "12px = 1vw", "No history",
                                      "More › Deep", "Stop Menu Bar Command | History"}));
  rows[1]->run(false);
  rows[2]->run(false);  // no callback: nothing is sent
  rows[3]->run(false);
  // Three rows were run but only two messages were sent, in the order of the runs.
  EXPECT_EQ(t.sent, (std::vector<json>{{{"op", "menu"}, {"callback", "h1"}},
                                       {{"op", "menu"}, {"callback", "d"}}}));
  EXPECT_EQ(rows[2]->verb.value_or(""), "Unavailable");
  // A new menu shows in the open view.
  t.menu(json::array({item("Only", "o")}));
  // Asking the same view for its rows again gives the new entries; no new page is needed.
  EXPECT_EQ(rowLines(control->rows("")),
            (std::vector<std::string>{"Only", "Stop Menu Bar Command | History"}));
  // "rows" was taken before the second menu, so this is the stop row of the old list. It still
  // ends the session.
  rows.back()->run(false);
  EXPECT_EQ(gMenuSessions.count("extensions.px/menu-bar"), 0u);
  EXPECT_FALSE(t->hasStatusItem);
}

TEST(ExtMenu, ArrivingIconRebuildsTheMenu) {
  ExtEnv env;
  MenuSession t;
  t.menu(json::array(
      {{{"type", "MenuBarExtra.Item"}, {"title", "a"}, {"icon", "https://i.example/a.png"}}}));
  const int sets = env.trays[0]->sets;
  // Building the menu asks the host for the icon's picture, since the entry holds only its
  // address.
  EXPECT_EQ(t.sent, (std::vector<json>{{{"op", "icon"}, {"url", "https://i.example/a.png"}}}));
  t->receive({{"event", "icon"}, {"url", "https://i.example/a.png"}, {"data", ""}});
  EXPECT_EQ(env.trays[0]->sets, sets + 1);
  // The rebuild must not ask for the same address again, or each answer would cause another
  // request.
  EXPECT_EQ(t.sent.size(), 1u);
}

}  // namespace
