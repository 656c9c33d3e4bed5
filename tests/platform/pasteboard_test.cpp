/*
 * Checks named pasteboards, which are kept as files below the folder that XDG_RUNTIME_DIR names.
 * Each test makes a Sandbox, then a RuntimeDir that points the variable into it, and only then
 * opens a pasteboard. The first tests cover contents, types, change counts and the choice of name.
 * The later ones plant links, loose modes, stray files and odd counts in that folder, then check
 * what writing, reading and clearing do with them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/files.h"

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
  // Replacing the contents counts as one change, not a clear and a write, and the other handle
  // sees it at once.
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
  // A slash can't stand in a file name and a percent sign marks an escape there, so this type must
  // survive the way out and back. The explicit length keeps the value's leading NUL, at which a
  // plain C string would end.
  item.set("org/odd%type", std::string("\0\1", 2));
  PbItem second;
  second.set(kPbFileURL, "file:///tmp/a");
  pb->write({item, second});
  auto items = pb->items();
  ASSERT_EQ(items.size(), 2u);
  // Only the first item's types are reported; the second item's file URL is missing here.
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
  // The variable is looked up at each call: the same function now gives another pasteboard.
  ksSetEnv("KS_PASTEBOARD", nullptr);
  EXPECT_FALSE(ksPasteboard()->string());  // the general one
  EXPECT_EQ(ksNamedPasteboard("private")->string().value(), "p");
}

// What another local user (or a stale run) may have left where the pasteboards live.
struct HostileCase {
  const char* what;
  std::function<void(const std::string& runtime, const std::string& victim)> make;
};

TEST(Pasteboard, RefusesFoldersThatAreNotTheUsersOwn) {
  const HostileCase cases[] = {
      {"the pasteboard folder is a link to the victim's files",
       [](const std::string& rt, const std::string& victim) {
         ksMakeDirs(rt + "/kestrun/pasteboards", 0700);
         ASSERT_EQ(symlink(victim.c_str(), (rt + "/kestrun/pasteboards/pb").c_str()), 0);
       }},
      {"the per-user folder is a link",
       [](const std::string& rt, const std::string& victim) {
         ASSERT_EQ(symlink(victim.c_str(), (rt + "/kestrun").c_str()), 0);
       }},
      {"the per-user folder is open to others",
       [](const std::string& rt, const std::string&) {
         ASSERT_EQ(mkdir((rt + "/kestrun").c_str(), 0700), 0);
         // A separate chmod, since the umask could cut the group and other bits from mkdir's mode.
         ASSERT_EQ(chmod((rt + "/kestrun").c_str(), 0777), 0);
       }},
      {"the per-user folder belongs to someone else",
       [](const std::string& rt, const std::string&) {
         ASSERT_EQ(mkdir((rt + "/kestrun").c_str(), 0700), 0);
         // Only root can give a folder away, so for other users the refusal has to come from a
         // mode that lets others read.
         if (geteuid() == 0) {
           ASSERT_EQ(chown((rt + "/kestrun").c_str(), 65534, 65534), 0);
         } else {
           ASSERT_EQ(chmod((rt + "/kestrun").c_str(), 0755), 0);  // refused for its mode
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sb;
    RuntimeDir rt(sb);
    std::string victim = sb.path("home/precious");
    sb.write("home/precious/thesis.txt", "years of work");
    // Named just as a pasteboard stores its first item, so following a link here would read this
    // text, or delete it on clear.
    sb.write("home/precious/0000/000-public.utf8-plain-text", "looks like an item");
    c.make(sb.path("runtime"), victim);
    ::testing::internal::CaptureStderr();
    auto pb = ksNamedPasteboard("pb");
    pb->setString("x");
    pb->clear();
    EXPECT_FALSE(pb->string());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kestrun: not using the pasteboard folder " + sb.path("runtime/kestrun")),
              std::string::npos)
        << err;
    EXPECT_EQ(sb.read("home/precious/thesis.txt"), "years of work");
    EXPECT_EQ(sb.read("home/precious/0000/000-public.utf8-plain-text"), "looks like an item");
    EXPECT_FALSE(sb.exists("home/precious/count"));
  }
}

TEST(Pasteboard, FilesAreOwnerOnlyAndClearingRemovesOnlyItsOwn) {
  Sandbox sb;
  RuntimeDir rt(sb);
  auto pb = ksNamedPasteboard("pb");
  pb->setString("secret");
  const std::string dir = sb.path("runtime/kestrun/pasteboards/pb");
  for (const char* rel : {"", "/0000"}) {
    struct stat st;
    ASSERT_EQ(stat((dir + rel).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << rel;
  }
  for (const char* rel : {"/count", "/0000/000-public.utf8-plain-text"}) {
    struct stat st;
    ASSERT_EQ(stat((dir + rel).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << rel;
  }
  // Something that is not the pasteboard's, beside and inside its items.
  sb.write("runtime/kestrun/pasteboards/pb/notes.txt", "mine");
  // Without a number prefix like 000- this isn't a stored type, so clearing must leave it, and
  // with it the folder 0000.
  sb.write("runtime/kestrun/pasteboards/pb/0000/notes.txt", "mine too");
  std::string outside = sb.path("home/outside");
  sb.write("home/outside/000-x", "linked");
  // Looks like a second item with 000-x as its type; clearing must not follow the link and delete
  // the target's file.
  ASSERT_EQ(symlink(outside.c_str(), (dir + "/0001").c_str()), 0);
  pb->clear();
  EXPECT_FALSE(pb->string());
  EXPECT_EQ(sb.read("runtime/kestrun/pasteboards/pb/notes.txt"), "mine");
  EXPECT_EQ(sb.read("runtime/kestrun/pasteboards/pb/0000/notes.txt"), "mine too");
  EXPECT_EQ(sb.read("home/outside/000-x"), "linked");
}

// Names and counts another program put in the folder are read without failing.
TEST(Pasteboard, OddFileNamesAndCounts) {
  Sandbox sb;
  RuntimeDir rt(sb);
  auto pb = ksNamedPasteboard("odd");
  pb->setString("x");
  const std::string dir = "runtime/kestrun/pasteboards/odd";
  sb.write(dir + "/0000/001-public%zz", "a");
  sb.write(dir + "/0000/002-tail%4", "b");
  sb.write(dir + "/0000/003-%2F%2e", "c");
  // Order follows the number prefix. %2F and %2e decode to a slash and a dot, in either letter
  // case, while %zz and %4 are no full escapes and stay as written.
  EXPECT_EQ(pb->types(), (std::vector<std::string>{kPbText, "public%zz", "tail%4", "/."}));

  struct CountCase {
    const char* stored;
    int64_t next;
  } counts[] = {
      {"9223372036854775807\n", 1},  // the end of the range starts again
      {"9223372036854775806\n", INT64_MAX},
      {"99999999999999999999999\n", 1},  // out of range reads as none
      {"-5\n", 1},
      {"junk\n", 1},
      {"41", 42},
  };
  for (const auto& c : counts) {
    // Rewritten under an open handle, so the next count must come from the file: 41 gives 42, and
    // an unusable value counts as 0 and gives 1.
    sb.write(dir + "/count", c.stored);
    EXPECT_EQ(pb->setString("y"), c.next) << c.stored;
    EXPECT_EQ(pb->changeCount(), c.next) << c.stored;
  }
}

}  // namespace
