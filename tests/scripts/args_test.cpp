// Collecting argument values one view at a time, and the confirmation view with its guard.
#include <gtest/gtest.h>

#include "env.h"

namespace {

// A script that prints its arguments, one per line between brackets.
const char* kPrintArgs = "for a in \"$@\"; do echo \"[$a]\"; done; echo \"n=$#\"";

TEST(ArgumentFields, TextOfEachField) {
  auto j = [](const char* s) { return nlohmann::json::parse(s); };
  EXPECT_EQ(argText(j(R"({"placeholder":"city"})"), "placeholder"), "city");
  EXPECT_EQ(argText(j(R"({"placeholder":12})"), "placeholder"), "12");
  EXPECT_EQ(argText(j(R"({"placeholder":1.5})"), "placeholder"), "1.5");
  // A whole number loses its fraction, while true and arrays count as no text.
  EXPECT_EQ(argText(j(R"({"placeholder":2.0})"), "placeholder"), "2");
  EXPECT_EQ(argText(j(R"({"placeholder":true})"), "placeholder"), "");
  EXPECT_EQ(argText(j(R"({"placeholder":["x"]})"), "placeholder"), "");
  struct {
    const char* json;
    // Numbers are true unless zero, so 0.5 isn't cut to 0. In strings a leading space and letter
    // case don't matter, and 7 counts as true; objects, arrays and a missing key are false.
    bool optional;
  } cases[] = {{R"({"optional":true})", true},   {R"({"optional":false})", false},
               {R"({"optional":1})", true},      {R"({"optional":0})", false},
               {R"({"optional":0.5})", true},    {R"({"optional":" yes"})", true},
               {R"({"optional":"True"})", true}, {R"({"optional":"7"})", true},
               {R"({"optional":"0"})", false},   {R"({"optional":"no"})", false},
               {R"({"optional":""})", false},    {R"({"optional":{}})", false},
               {R"({"optional":[1]})", false},   {R"({})", false}};
  for (auto& c : cases) EXPECT_EQ(argOptional(j(c.json)), c.optional) << c.json;
  // The index counts from 0, so 1 gives the default placeholder Argument 2.
  ScriptArg a = scriptArg(j(R"({"type":"PassWord"})"), 1);
  EXPECT_EQ(a.type, "password");
  EXPECT_EQ(a.placeholder, "Argument 2");
}

TEST(Collect, OneArgumentNoConfirmation) {
  ScriptsEnv env;
  env.sh("one.sh", {"title One", R"(argument1 {"type":"text","placeholder":"city"})"}, kPrintArgs);
  collectArgs(env.find("one.sh"), {});
  ViewP v = env.last();
  ASSERT_TRUE(v);
  EXPECT_EQ(*v->title, "One");
  EXPECT_EQ(*v->placeholder, "city");
  EXPECT_EQ(*v->hint, "Argument");
  EXPECT_FALSE(v->secure);
  auto rows = rowsOf(v);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->title, "Type the city");
  EXPECT_EQ(*rows[0]->sub, "city");
  EXPECT_EQ(*rows[0]->type, "Argument");
  EXPECT_EQ(*rows[0]->verb, "Run Script");
  // Required: an empty value is refused with a hint, and the view stays.
  rows[0]->run(false);
  // The refusal changes the hint of the same view and asks for a refresh; no view is pushed and
  // the script doesn't start.
  EXPECT_EQ(*v->hint, "city is required");
  EXPECT_EQ(env.calls.back(), "refresh");
  EXPECT_EQ(env.pushed.size(), 1u);
  // Typed: the row shows the text and runs the script with it.
  rows = rowsOf(v, "Paris");
  EXPECT_EQ(rows[0]->title, "Paris");
  rows[0]->run(false);
  ASSERT_EQ(env.pushed.size(), 2u);
  // The script runs on its own, so events are pumped until none is busy before its output is read.
  ASSERT_TRUE(env.pump([&] { return env.busy == 0; }));
  // The script prints [Paris] and then n=1; compact mode puts the last line in the first row.
  EXPECT_EQ(rowsOf(env.last())[0]->title, "n=1");
  EXPECT_NE(env.log().find("run one.sh compact\nexit one.sh 0\n"), std::string::npos);
}

TEST(Collect, TwoArgumentsThenConfirmation) {
  ScriptsEnv env;
  // The fake clock counts nanoseconds, which lets the 0.3 second guard be tested to the exact
  // unit.
  env.fakeClock = true;
  env.clock = 5'000'000'000;
  env.sh("two.sh",
         {"title Two Step", "packageName Tools", "mode fullOutput", "needsConfirmation true",
          R"(argument1 {"placeholder":"first"})",
          R"(argument2 {"placeholder":"second","optional":true})"},
         kPrintArgs);
  collectArgs(env.find("two.sh"), {});
  struct {
    const char* hint;
    const char* placeholder;
    const char* emptyTitle;
    const char* typed;
  } steps[] = {{"Argument 1 of 2", "first", "Type the first", "a b"},
               {"Argument 2 of 2", "second (optional)", "Leave empty", ""}};
  // Each run pushes the next view, so env.last() must be read anew in every round. Even the second
  // argument says Continue, because the confirmation still follows.
  for (auto& st : steps) {
    ViewP v = env.last();
    EXPECT_EQ(*v->hint, st.hint);
    EXPECT_EQ(*v->placeholder, st.placeholder);
    EXPECT_EQ(rowsOf(v)[0]->title, st.emptyTitle);
    EXPECT_EQ(*rowsOf(v)[0]->verb, "Continue");
    rowsOf(v, st.typed)[0]->run(false);
  }
  ViewP c = env.last();
  EXPECT_EQ(env.pushed.size(), 3u);
  EXPECT_EQ(*c->title, "Two Step?");
  EXPECT_EQ(*c->placeholder, "↩ to confirm, esc to cancel");
  EXPECT_EQ(*c->hint, "↩ Run Two Step   esc Cancel");
  // The typed text doesn't filter the confirmation's one row.
  auto rows = rowsOf(c, "anything");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->title, "Two Step");
  EXPECT_EQ(*rows[0]->sub, "Tools");
  EXPECT_EQ(*rows[0]->type, "Script");
  EXPECT_EQ(*rows[0]->verb, "Run Script");
  // Within 0.3 seconds of the view opening, Return does nothing.
  env.clock += 299'999'999;
  rows[0]->run(false);
  EXPECT_EQ(env.pushed.size(), 3u);
  EXPECT_EQ(env.busy, 0);
  // Now exactly 300,000,000 ns have passed since the view opened, and the limit itself already
  // lets Return through.
  env.clock += 1;
  rows[0]->run(false);
  ASSERT_EQ(env.pushed.size(), 4u);
  ASSERT_TRUE(env.pump([&] { return env.busy == 0; }));
  // The optional value left empty still arrives as an argument.
  std::vector<std::string> titles;
  for (const CmdP& r : rowsOf(env.last())) titles.push_back(r->title);
  // In fullOutput mode each printed line is a row, and the empty brackets show that the skipped
  // value wasn't dropped.
  EXPECT_EQ(titles, (std::vector<std::string>{"[a b]", "[]", "n=2"}));
}

TEST(Collect, PasswordShowsAtMost24Bullets) {
  ScriptsEnv env;
  env.sh("pw.sh", {R"(argument1 {"type":"password"})"}, kPrintArgs);
  collectArgs(env.find("pw.sh"), {});
  ViewP v = env.last();
  EXPECT_TRUE(v->secure);
  EXPECT_EQ(*v->placeholder, "Argument 1");
  std::string bullets;
  for (int i = 0; i < 24; ++i) bullets += "•";
  // Thirty characters are cut to 24 bullets, so all lengths from 24 up look alike.
  EXPECT_EQ(rowsOf(v, std::string(30, 'x'))[0]->title, bullets);
  EXPECT_EQ(rowsOf(v, "abc")[0]->title, "•••");
  EXPECT_EQ(rowsOf(v, "🤖")[0]->title, "••");  // two UTF-16 units, as the field counts them
  // With no placeholder given, the default name also goes into the prompt.
  EXPECT_EQ(rowsOf(v)[0]->title, "Type the Argument 1");
}

TEST(Collect, DropdownChoices) {
  ScriptsEnv env;
  env.sh(
      "drop.sh",
      {"icon 🎲",
       R"(argument1 {"type":"dropdown","optional":true,"data":[{"title":"Red","value":"r"},{"value":"green"},"junk",{"title":"Dark Red","value":"dr"}]})"},
      "echo \"[$1] n=$#\"");
  // Here data is a string, not a list, which counts as having none.
  env.sh("nodata.sh", {R"(argument1 {"type":"dropdown","data":"oops"})"}, kPrintArgs);
  collectArgs(env.find("drop.sh"), {});
  ViewP v = env.last();
  auto rows = rowsOf(v);
  std::vector<std::string> titles;
  for (const CmdP& r : rows) titles.push_back(r->title);
  // A choice without a title shows its value, the plain string is skipped, and None comes last
  // because the argument is optional.
  EXPECT_EQ(titles, (std::vector<std::string>{"Red", "green", "Dark Red", "None"}));
  // Choices take the script's icon, while None has a dash of its own.
  EXPECT_EQ(*rows[0]->glyph, "🎲");
  EXPECT_EQ(*rows[3]->glyph, "–");
  EXPECT_EQ(*rows[0]->type, "Choice");
  EXPECT_EQ(*rows[0]->verb, "Run Script");
  EXPECT_EQ(*v->placeholder, "Argument 1 (optional)");
  // Matching ignores case and looks inside titles: RED finds Red and Dark Red, while ree finds
  // only green.
  EXPECT_EQ(rowsOf(v, "RED").size(), 2u);
  EXPECT_EQ(rowsOf(v, "ree").size(), 1u);
  // The script gets the choice's value dr, not its title.
  rowsOf(v, "dark")[0]->run(false);
  ASSERT_TRUE(env.pump([&] { return env.busy == 0; }));
  EXPECT_EQ(rowsOf(env.last())[0]->title, "[dr] n=1");
  // Without data a required dropdown offers nothing to choose.
  collectArgs(env.find("nodata.sh"), {});
  EXPECT_TRUE(rowsOf(env.last()).empty());
}

}  // namespace
