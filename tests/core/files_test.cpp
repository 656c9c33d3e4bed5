#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "core/config.h"
#include "core/files.h"
#include "harness/sandbox.h"

namespace {

TEST(Files, AtomicWriteReplacesAndLeavesNoTemporary) {
  Sandbox sb;
  std::string p = sb.path("state.txt");
  ASSERT_TRUE(ksWriteFileAtomic(p, "one"));
  ASSERT_TRUE(ksWriteFileAtomic(p, "two", true));
  EXPECT_EQ(ksReadFile(p).value(), "two");
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(sb.root())) {
    entries += e.path().filename().string().rfind("state.txt", 0) == 0;
  }
  EXPECT_EQ(entries, 1);
}

TEST(Files, AtomicWriteIntoMissingFolderFailsCleanly) {
  Sandbox sb;
  EXPECT_FALSE(ksWriteFileAtomic(sb.path("no/such/dir/file"), "x"));
  EXPECT_FALSE(ksReadFile(sb.path("no/such/dir/file")));
}

TEST(Files, ModeHonoursTheRequestedBits) {
  Sandbox sb;
  ASSERT_TRUE(ksWriteFileAtomic(sb.path("secret"), "x", false, 0600));
  struct stat st;
  ASSERT_EQ(stat(sb.path("secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Files, ReadKeepsBinaryBytes) {
  Sandbox sb;
  std::string bytes("a\0b\xff", 4);
  ASSERT_TRUE(ksWriteFileAtomic(sb.path("binary"), bytes));
  EXPECT_EQ(ksReadFile(sb.path("binary")).value(), bytes);
}

TEST(Files, TrimTakesOnlySpacesAndTabs) {
  EXPECT_EQ(trim(" \t a b \t"), "a b");
  EXPECT_EQ(trim("\n x \n"), "\n x \n");
  EXPECT_EQ(trim("   "), "");
}

TEST(Files, MakeDirsCreatesParents) {
  Sandbox sb;
  EXPECT_TRUE(ksMakeDirs(sb.path("a/b/c")));
  EXPECT_TRUE(ksMakeDirs(sb.path("a/b/c")));
  sb.write("f", "x");
  EXPECT_FALSE(ksMakeDirs(sb.path("f")));
}

}  // namespace

namespace {

TEST(Files, AppendCreatesAndAddsWholeLines) {
  Sandbox sb;
  std::string p = sb.path("log");
  ASSERT_TRUE(ksAppendFile(p, "one\n"));
  ASSERT_TRUE(ksAppendFile(p, "two\n"));
  EXPECT_EQ(ksReadFile(p).value(), "one\ntwo\n");
  EXPECT_FALSE(ksAppendFile(sb.path("no/such/dir/log"), "x"));
}

}  // namespace
