#include "core/combo.h"
#include "core/ui.h"
#include "fixture.h"
#include "harness/sandbox.h"
#include "launcher/filemode.h"

using Lines = std::vector<std::string>;

namespace {

constexpr uint32_t kA = 0, kK = 40, kReturn = 36, kDelete = 51, kEscape = 53, kDown = 125,
                   kUp = 126, kPageDown = 121, kF5 = 96, kTab = 48, kN = 45, kP = 35;

// File search with a fixed result list.
struct FakeFiles : FileSearch {
  std::vector<Item> found;
  std::vector<Item> rows() override { return found; }
};

Item fileRow(const std::string& path) {
  Item it =
      mkItem(kFile, path.substr(path.rfind('/') + 1), std::string("~"), std::nullopt, std::nullopt);
  it.app = std::make_shared<App>();
  it.app->path = path;
  it.app->file = true;
  return it;
}

std::string selected() {
  return gR->sel >= 0 ? gR->rows[gR->sel].title : "-";
}

}  // namespace

struct Keys : Ctl {
  void press(uint32_t key, uint32_t mask = 0) { gR->handleKey({key, mask}); }
  void TearDown() override {
    gFileSearch() = std::make_unique<FileSearch>();
    gBinds.clear();
    Ctl::TearDown();
  }
};

TEST_F(Keys, MovingWrapsAndSkipsHeaders) {
  gOffer = {cmdRow("one", 30), cmdRow("two", 20)};
  type("o");  // Results: one, two; Use “o” with…: Search Files
  press(kUp);
  EXPECT_EQ(selected(), "Search Files");
  press(kDown);
  EXPECT_EQ(selected(), "one");
  press(kN, kModCtrl);
  press(kN, kModCtrl);
  EXPECT_EQ(selected(), "Search Files");
  press(kP, kModCtrl);
  EXPECT_EQ(selected(), "two");
  auto v = std::make_shared<View>();
  v->rows = [](const std::string&) { return std::vector<CmdP>{cmdRow("only", 0)}; };
  uiPush(v);
  press(kDown);
  press(kUp);
  EXPECT_EQ(selected(), "only");
}

TEST_F(Keys, RevealBringsTheSectionHeaderIntoView) {
  for (int i = 0; i < 8; ++i) gOffer.push_back(cmdRow("row " + std::to_string(i), 100 - i));
  type("row");  // header 6–36, rows 36–356, header 356–386, Search Files 386–426
  for (int i = 0; i < 8; ++i) press(kDown);
  EXPECT_EQ(selected(), "Search Files");
  EXPECT_DOUBLE_EQ(gR->off, 426 - 377 + 6);
  press(kDown);  // wraps to the first row, whose header comes back into view
  EXPECT_DOUBLE_EQ(gR->off, 0);
  gR->scrollBy(-3, false);  // a wheel notch without precise deltas is 12 points
  EXPECT_DOUBLE_EQ(gR->off, 36);
  gR->scrollBy(-1000, true);
  EXPECT_DOUBLE_EQ(gR->off, 432 - 377);
}

TEST_F(Keys, EscapeAndDeleteGoBackByMode) {
  gR->show();
  press(kEscape);
  EXPECT_FALSE(gR->shown);  // the main list hides

  int backs = 0;
  auto withBack = std::make_shared<View>();
  withBack->rows = [](const std::string&) { return std::vector<CmdP>{}; };
  withBack->back = [&] { ++backs; };
  type("");
  uiPush(withBack);
  press(kEscape);
  press(kDelete);  // empty query: back too
  EXPECT_EQ(backs, 2);
  EXPECT_EQ(gR->view, withBack);

  auto plain = std::make_shared<View>();
  plain->rows = withBack->rows;
  uiPush(plain);
  uiSetQuery(std::string("ab"));
  EXPECT_FALSE(gR->handleKey({kDelete, 0}));  // the field deletes a character
  EXPECT_EQ(gR->view, plain);
  uiSetQuery(std::string());
  press(kDelete);
  EXPECT_FALSE(gR->view);
  EXPECT_EQ(lines(gR->dumpText())[1], "# Suggestions");

  EXPECT_FALSE(gR->handleKey({kDelete, 0}));  // the main list never goes back
  EXPECT_TRUE(gR->shown);

  auto files = std::make_unique<FakeFiles>();
  gFileSearch() = std::move(files);
  type("notes");
  gR->moveSel(-1);
  ASSERT_EQ(selected(), "Search Files");
  press(kReturn);
  ksDrainMainQueue();  // built-in actions run on the next turn
  EXPECT_TRUE(gR->fileMode);
  EXPECT_EQ(lines(gR->dumpText()), (Lines{"? notes [Search files…]", "# No Files Found"}));
  press(kTab);  // without Recoll, Tab offers its set-up
  EXPECT_FALSE(gR->fileMode);
  EXPECT_EQ(lines(gR->dumpText())[1], "# Set Up Recoll");
  press(kEscape);
  gR->enterFileMode();
  uiSetQuery(std::string());
  EXPECT_EQ(lines(gR->dumpText())[1], "# Locate");
  press(kDelete);
  EXPECT_FALSE(gR->fileMode);
  EXPECT_EQ(lines(gR->dumpText())[0], "?  [Search for apps and conversions…]");
}

TEST_F(Keys, ReturnAndCommandReturnByRowKind) {
  app("Alpha");
  answerFor = mkAnswerItem("2+2", "Expression", "4", "Number", std::string("4.0"));
  type("2+2");
  press(kReturn);
  EXPECT_EQ(ksPasteboard()->string().value_or(""), "4.0");  // the copy text, not the query
  EXPECT_FALSE(gR->shown);

  std::vector<bool> runs;
  auto plain = cmdRow("plain", 900);
  plain->run = [&](bool alt) { runs.push_back(alt); };
  auto alt = cmdRow("alt", 800);
  alt->run = plain->run;
  alt->altVerb = "Other";
  gOffer = {plain, alt};
  type("al");  // Alpha (app, 998), plain, alt
  ASSERT_EQ(selected(), "Alpha");
  press(kReturn, kModCmd);  // no Cmd: nothing
  EXPECT_TRUE(gR->shown);
  press(kDown);
  press(kReturn, kModCmd);  // no altVerb: nothing
  press(kReturn);
  press(kDown);
  press(kReturn, kModCmd);
  EXPECT_EQ(runs, (std::vector<bool>{false, true}));
  EXPECT_TRUE(ws().log.empty());

  auto files = std::make_unique<FakeFiles>();
  files->found = {fileRow("/home/u/report.pdf")};
  gFileSearch() = std::move(files);
  gR->enterFileMode();
  press(kReturn, kModCmd);
  EXPECT_FALSE(gR->shown);
  EXPECT_EQ(ws().log, (Lines{"reveal /home/u/report.pdf"}));
  type("");
  gR->enterFileMode();
  ksSetEnv("KS_NOOPEN", "1");
  press(kReturn);
  EXPECT_EQ(lines(gR->dumpText()).back(), "@ /home/u/report.pdf");
}

TEST_F(Keys, RowKeysKeepTheSelectedIndex) {
  auto a = cmdRow("a", 30);
  auto b = cmdRow("b", 20);
  int hits = 0;
  b->keys = {{"ctrl+x", [] {}}, {"cmd+shift+d", [&] {
                                   ++hits;
                                   gOffer = {cmdRow("a2", 30), cmdRow("b2", 20)};
                                   uiRefresh();
                                   gR->sel = 1;  // the closure moved the selection away
                                 }}};
  gOffer = {a, b};
  type("x");
  press(kDown);
  ASSERT_EQ(selected(), "b");
  EXPECT_TRUE(gR->rowKey(2, kModCmd | kModShift));
  EXPECT_EQ(hits, 1);
  EXPECT_EQ(selected(), "b2");
  EXPECT_FALSE(gR->rowKey(2, kModCmd));  // not in the map
}

TEST_F(Keys, TextViewsScrollByPageAndTakeTheirKeysFirst) {
  auto v = std::make_shared<View>();
  std::string body;
  for (int i = 0; i < 60; ++i) body += "line " + std::to_string(i) + "\n";
  v->text = [&]() -> Text { return body; };
  int ks = 0;
  v->keys = {{"down", [&] { ++ks; }}};
  gR->show();
  uiPush(v);
  double end = gR->textHeight() - kListHeight;
  ASSERT_GT(end, 400);
  EXPECT_DOUBLE_EQ(gR->off, end);  // a new text view starts at its end (no anchor)
  press(kDown);
  EXPECT_EQ(ks, 1);
  press(115);  // Home
  EXPECT_DOUBLE_EQ(gR->off, 0);
  press(kPageDown);
  EXPECT_DOUBLE_EQ(gR->off, kListHeight - 40);
  press(kPageDown);
  press(kPageDown);
  EXPECT_DOUBLE_EQ(gR->off, end);
  // At the end, a longer text keeps following the end.
  body += "more\n";
  uiRefresh();
  EXPECT_DOUBLE_EQ(gR->off, gR->textHeight() - kListHeight);
}

TEST_F(Keys, RecordingAHotkey) {
  app("Alpha");
  gR->show();
  gBinds.clear();
  Binding other;
  other.path = "cmd:fake.other";
  other.key = kF5;
  gBinds.push_back(other);
  type("alp");
  press(kK, kModCmd);
  EXPECT_EQ(lines(gR->dumpText()),
            (Lines{"? alp [Search for apps and conversions…]", "# Set Hotkey",
                   "> Alpha → Press keys… | Use ⌘ ⌥ or ⌃ (or an F-key)"}));
  EXPECT_EQ(gR->rows[1].lhsCap.value_or(""), "No hotkey yet");
  press(kA, kModShift);  // needs cmd, opt or ctrl: beep, still recording
  EXPECT_EQ(ws().log, (Lines{"beep"}));
  press(49, kModCmd);  // the toggle's own combo (cmd+space)
  EXPECT_EQ(ws().log.size(), 2u);
  ASSERT_TRUE(gR->recording);
  press(kF5);  // an F-key alone is fine; it moves from the other target
  EXPECT_FALSE(gR->recording);
  ASSERT_EQ(gBinds.size(), 1u);
  EXPECT_EQ(gBinds[0].path, sb.path("apps/Alpha.desktop"));
  EXPECT_NE(sb.read("config/kestrun/config").find("f5 = " + sb.path("apps/Alpha.desktop")),
            std::string::npos);
  EXPECT_EQ(selected(), "Alpha");  // the list is rebuilt
  press(kK, kModCmd);
  EXPECT_EQ(gR->rows[1].lhsCap.value_or(""), "Current: F5");
  press(kDelete);
  EXPECT_TRUE(gBinds.empty());
  press(kK, kModCmd);
  press(kEscape);
  EXPECT_FALSE(gR->recording);
  EXPECT_TRUE(gR->shown);
  gR->moveSel(1);  // Search Files: an action row without a command id has no target
  press(kK, kModCmd);
  EXPECT_FALSE(gR->recording);
}

TEST_F(Keys, SetupScreenAndEditorShortcuts) {
  ksSetEnv("KS_NOOPEN", "1");
  type("set up");
  ASSERT_EQ(selected(), "Set Up Recoll");
  press(kReturn);
  ksDrainMainQueue();
  auto l = lines(gR->dumpText());
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[1], "# Set Up Recoll");
  EXPECT_EQ(l[2],
            "  Search inside files → Recoll | free, on-device · from your distribution's packages");
  EXPECT_EQ(l[3],
            "> Install Recoll | recollcmd, from your distribution's packages · then index a "
            "folder with it");
  EXPECT_EQ(l[4], "  Not Now | Search Files keeps using Locate");
  press(kEscape);
  EXPECT_EQ(lines(gR->dumpText())[2], "> Set Up Recoll | search inside files");
  press(kA, kModCmd);
  EXPECT_EQ(gR->field.sel, (FieldRange{0, 6}));
  press(kDelete, kModCmd);
  EXPECT_EQ(lines(gR->dumpText())[1], "# Suggestions");
  press(43, kModCmd);  // Command-comma: the configuration file
  EXPECT_FALSE(gR->shown);
  EXPECT_EQ(lines(gR->dumpText()).back(), "@ " + sb.path("config/kestrun/config"));
}

namespace {

// Notes when it is destroyed while a view closure that holds it is still running.
bool gInClosure = false;
bool gDiedInClosure = false;
struct Sentinel {
  ~Sentinel() {
    if (gInClosure) gDiedInClosure = true;
  }
};

// A closure body that closes the view it belongs to, then goes on using what it captured.
void closingCall(const std::shared_ptr<Sentinel>& s, int& after) {
  gInClosure = true;
  uiPop();
  after += s ? 1 : 0;
  gInClosure = false;
}

}  // namespace

// Return, Command-Return and a view key may close the text view whose closure they run; the
// closure (and everything it captured) must live until it returns.
TEST_F(Keys, ViewClosuresOutliveClosingTheirView) {
  struct Case {
    const char* what;
    std::function<void(View&, std::shared_ptr<Sentinel>, int&)> arm;
    std::function<void()> fire;
  };
  const Case cases[] = {
      {"submit",
       [](View& v, std::shared_ptr<Sentinel> s, int& n) {
         v.submit = [s, &n](const std::string&, bool) { closingCall(s, n); };
       },
       [this] { press(kReturn); }},
      {"alternate submit",
       [](View& v, std::shared_ptr<Sentinel> s, int& n) {
         v.altVerb = "Alt";
         v.submit = [s, &n](const std::string&, bool) { closingCall(s, n); };
       },
       [this] { press(kReturn, kModCmd); }},
      {"view key",
       [](View& v, std::shared_ptr<Sentinel> s, int& n) {
         v.keys = {{"cmd+n", [s, &n] { closingCall(s, n); }}};
       },
       [this] { press(kN, kModCmd); }},
  };
  gR->show();
  for (const Case& c : cases) {
    gDiedInClosure = false;
    int after = 0;
    {
      auto v = std::make_shared<View>();
      v->text = []() -> Text { return std::string("text"); };
      c.arm(*v, std::make_shared<Sentinel>(), after);
      uiPush(v);
    }  // the controller holds the only reference
    c.fire();
    EXPECT_EQ(after, 1) << c.what;
    EXPECT_FALSE(gDiedInClosure) << c.what;
    EXPECT_FALSE(gR->view) << c.what;
    EXPECT_EQ(lines(gR->dumpText())[1], "# Suggestions") << c.what;
  }
}
