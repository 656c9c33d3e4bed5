/*
 * Checks how modules are registered, looked up and handed commands, and how command and answer
 * records are filled. The routing tests use local registries with stub modules whose entries
 * append a line to one shared list, so the list shows both which entry was reached and what it
 * received. Each of those tests clears the list first, since it outlives them. The built-in
 * modules have to be installed before the global list is read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/registry.h"
#include "core/model.h"
#include "core/module.h"

namespace {

std::vector<std::string> gCalls;

bool recordRun(const std::string& cid) {
  gCalls.push_back("run " + cid);
  return true;
}

int recordCli(int argc, char** argv) {
  std::string line = "cli " + std::to_string(argc);
  for (int i = 0; i < argc; ++i) line += " " + std::string(argv[i]);
  gCalls.push_back(line);
  // A distinctive value, so the routing test can tell that the module's own status is passed back.
  return 7;
}

// The three stubs differ in the entries they offer: both, none, or run alone.
const Module kSystem = {.name = "system", .run = recordRun, .cli = recordCli};
const Module kBare = {.name = "bare"};
const Module kWhole = {.name = "whole", .run = recordRun};

TEST(Registry, BuiltinModulesInRegistrationOrder) {
  ksUseBuiltinModules();
  std::vector<std::string> names;
  for (const Module* m : ksModules()) names.push_back(m->name);
  // The order is part of the check, so adding or moving a built-in module means changing this
  // list.
  EXPECT_EQ(names,
            (std::vector<std::string>{"ai", "clipboard", "extensions", "scripts", "snippets",
                                      "quicklinks", "system", "util", "emoji", "window", "files"}));
}

TEST(Registry, ThirtyThirdRegistrationIsIgnored) {
  ModuleRegistry reg;
  // Sized up front, so the addresses handed to the registry stay valid throughout.
  std::vector<Module> mods(33);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(reg.add(&mods[i]), i);
  // Successful calls return the slots 0 to 31. The refused one returns 32, equal to the unchanged
  // count, so that result means nothing was stored.
  EXPECT_EQ(reg.add(&mods[32]), 32);
  EXPECT_EQ(reg.count, 32);
}

TEST(Registry, FindIsExactAndFirstWins) {
  ModuleRegistry reg;
  Module first = {.name = "dup"}, second = {.name = "dup"};
  reg.add(&first);
  reg.add(&second);
  EXPECT_EQ(reg.find("dup"), &first);
  EXPECT_EQ(reg.find("Dup"), nullptr);
  EXPECT_EQ(reg.find("du"), nullptr);
}

TEST(Registry, RunCommandRoutesByFirstPart) {
  ModuleRegistry reg;
  reg.add(&kSystem);
  reg.add(&kBare);
  reg.add(&kWhole);
  gCalls.clear();
  EXPECT_TRUE(ksRunCommandIn(reg, "system.set-volume.40"));
  EXPECT_FALSE(ksRunCommandIn(reg, "nosuch.thing"));
  EXPECT_FALSE(ksRunCommandIn(reg, "bare.x"));  // no run entry
  EXPECT_TRUE(ksRunCommandIn(reg, "whole"));    // no '.': the whole id names the module
  // The module receives the whole id, its own name included, and the two refused commands leave no
  // entry.
  EXPECT_EQ(gCalls, (std::vector<std::string>{"run system.set-volume.40", "run whole"}));
}

TEST(Registry, CliSeesOnlyArgumentsAfterTheName) {
  ModuleRegistry reg;
  reg.add(&kSystem);
  gCalls.clear();
  char a0[] = "kestrun", a1[] = "--run", a2[] = "system", a3[] = "list", a4[] = "-v";
  char* two[] = {a0, a1, a2, a3, a4, nullptr};
  // Of the five arguments the first three are dropped, so the module sees argc 2 with "list" as
  // argv[0].
  EXPECT_EQ(ksCliIn(reg, 5, two), 7);
  char* none[] = {a0, a1, a2, nullptr};
  // With nothing after the name the entry is still called, with argc 0.
  EXPECT_EQ(ksCliIn(reg, 3, none), 7);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"cli 2 list -v", "cli 0"}));
}

TEST(Records, ConstructorsFillTheirFields) {
  bool ran = false;
  auto c = mkCmd("util.uuid", "UUID", "Copy a new UUID", std::nullopt, [&](bool) { ran = true; });
  EXPECT_EQ(*c->cid, "util.uuid");
  EXPECT_EQ(c->score, 0);
  EXPECT_FALSE(c->fallback);
  Item it = cmdItem(c);
  EXPECT_EQ(it.kind, kCommand);
  EXPECT_EQ(it.title, "UUID");
  EXPECT_EQ(*it.glyph, "✦");  // absent glyph
  // Running through the item sets the flag captured above, so the item leads to the command's own
  // callback.
  it.cmd->run(false);
  EXPECT_TRUE(ran);

  Item a = mkAnswerItem("2 + 2", "Expression", "4", "Number", std::nullopt);
  EXPECT_EQ(a.kind, kAnswer);
  EXPECT_EQ(*a.lhsCap, "Expression");
  EXPECT_FALSE(a.copy);

  // A command without id, subtitle or callback still makes an item, and a given glyph is kept.
  Item empty = cmdItem(mkCmd(std::nullopt, "", std::nullopt, "⌕", nullptr));
  EXPECT_EQ(*empty.glyph, "⌕");
}

TEST(Records, LowerNameIsCutOnACharacterBoundary) {
  App app;
  // Cutting after 127 bytes would keep half of the two-byte letter, so it goes entirely, and the x
  // behind it does not move up.
  app.name = std::string(126, 'A') + "Éx";  // É takes bytes 126 and 127
  ksSetLowerName(app);
  EXPECT_EQ(std::string(app.lname), std::string(126, 'a'));
  // The same App is reused with a shorter name, so leftovers of the 126 letters would show in the
  // comparison.
  app.name = "Visual Studio Code";
  ksSetLowerName(app);
  EXPECT_STREQ(app.lname, "visual studio code");
}

}  // namespace
