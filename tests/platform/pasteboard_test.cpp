#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "harness/sandbox.h"
#include "platform/pasteboard.h"
#include "platform/platform.h"

namespace {

// Points the runtime folder at a sandbox for the test's life.
struct RuntimeDir {
  explicit RuntimeDir(const Sandbox& sb) {
    ksSetEnv("XDG_RUNTIME_DIR", sb.path("runtime").c_str());
  }
  ~RuntimeDir() { ksSetEnv("XDG_RUNTIME_DIR", nullptr); }
};

TEST(Pasteboard, TwoHandlesOfOneNameShareContentsAndCount) {
  Sandbox sb;
  RuntimeDir rt(sb);
  auto a = ksNamedPasteboard("shared");
  auto b = ksNamedPasteboard("shared");
  int64_t before = b->changeCount();
  a->setString("héllo");
  EXPECT_EQ(b->changeCount(), before + 1);
  EXPECT_EQ(b->string().value(), "héllo");
  EXPECT_EQ(b->types(), std::vector<std::string>{kPbText});
}

TEST(Pasteboard, ItemsKeepTypesInOrderAndClearEmpties) {
  Sandbox sb;
  RuntimeDir rt(sb);
  auto pb = ksNamedPasteboard("typed");
  PbItem item;
  item.set(kPbText, "x");
  item.set(kPbHTML, "<b>x</b>");
  item.set("org/odd%type", std::string("\0\1", 2));
  PbItem second;
  second.set(kPbFileURL, "file:///tmp/a");
  pb->write({item, second});
  auto items = pb->items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(pb->types(), (std::vector<std::string>{kPbText, kPbHTML, "org/odd%type"}));
  EXPECT_EQ(pb->data("org/odd%type").value(), std::string("\0\1", 2));
  EXPECT_EQ(items[1].reps[0].first, kPbFileURL);
  int64_t n = pb->clear();
  EXPECT_TRUE(pb->items().empty());
  EXPECT_FALSE(pb->string());
  EXPECT_EQ(pb->changeCount(), n);
}

TEST(Pasteboard, NamesAreSeparate) {
  Sandbox sb;
  RuntimeDir rt(sb);
  ksNamedPasteboard("one")->setString("1");
  EXPECT_FALSE(ksNamedPasteboard("two")->string());
  EXPECT_FALSE(ksNamedPasteboard("../one")->string());  // a name is never a path
}

TEST(Pasteboard, KsPasteboardFollowsTheEnvironment) {
  Sandbox sb;
  RuntimeDir rt(sb);
  ksSetPlatform(ksMakeHeadlessPlatform());
  ksSetEnv("KS_PASTEBOARD", "private");
  ksPasteboard()->setString("p");
  ksSetEnv("KS_PASTEBOARD", nullptr);
  EXPECT_FALSE(ksPasteboard()->string());  // the general one
  EXPECT_EQ(ksNamedPasteboard("private")->string().value(), "p");
}

}  // namespace
