/*
 * Checks the helpers that read, write, append, stamp and follow links to files, and the depth
 * limit of the JSON parser. Tests that touch the disk work on real files below their own Sandbox,
 * so a short name such as "f" can recur without one test seeing another's file. Failure shows as
 * false or an empty result, and where the reason matters errno is compared as well.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/config.h"
#include "core/files.h"
#include "core/json.h"
#include "harness/sandbox.h"

namespace {

TEST(Files, AtomicWriteReplacesAndLeavesNoTemporary) {
  Sandbox sb;
  std::string p = sb.path("state.txt");
  ASSERT_TRUE(ksWriteFileAtomic(p, "one"));
  ASSERT_TRUE(ksWriteFileAtomic(p, "two", true));
  EXPECT_EQ(ksReadFile(p).value(), "two");
  int entries = 0;
  // Counts the names that begin with "state.txt", the target included, so a leftover such as
  // "state.txt.tmp" would raise the count to 2.
  for (auto& e : std::filesystem::directory_iterator(sb.root())) {
    entries += e.path().filename().string().rfind("state.txt", 0) == 0;
  }
  EXPECT_EQ(entries, 1);
}

TEST(Files, AtomicWriteIntoMissingFolderFailsCleanly) {
  Sandbox sb;
  EXPECT_FALSE(ksWriteFileAtomic(sb.path("no/such/dir/file"), "x"));
  // The failed write must not have created the missing folders or the file on its way.
  EXPECT_FALSE(ksReadFile(sb.path("no/such/dir/file")));
}

TEST(Files, ModeHonoursTheRequestedBits) {
  Sandbox sb;
  ASSERT_TRUE(ksWriteFileAtomic(sb.path("secret"), "x", false, 0600));
  struct stat st;
  ASSERT_EQ(stat(sb.path("secret").c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also carries, leaving only the permissions to
  // compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Files, ReadKeepsBinaryBytes) {
  Sandbox sb;
  // The explicit length of 4 is needed: built from the literal alone, the string would end at the
  // zero byte and hold just "a".
  std::string bytes("a\0b\xff", 4);
  ASSERT_TRUE(ksWriteFileAtomic(sb.path("binary"), bytes));
  EXPECT_EQ(ksReadFile(sb.path("binary")).value(), bytes);
}

TEST(Files, TrimTakesOnlySpacesAndTabs) {
  EXPECT_EQ(trim(" \t a b \t"), "a b");
  // A newline is not trimmed and so shields the spaces next to it; the text comes back unchanged.
  EXPECT_EQ(trim("\n x \n"), "\n x \n");
  EXPECT_EQ(trim("   "), "");
}

TEST(Files, MakeDirsCreatesParents) {
  Sandbox sb;
  EXPECT_TRUE(ksMakeDirs(sb.path("a/b/c")));
  // Folders that already exist count as success, but a regular file at the path, as with "f"
  // below, does not.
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
  // Append creates the file but not its parent folders.
  EXPECT_FALSE(ksAppendFile(sb.path("no/such/dir/log"), "x"));
}

}  // namespace

namespace {

// Only a regular file within its size limit is read; anything else is refused at once, with
// the reason in errno and, for the two refusals, a line on stderr.
TEST(Files, ReadRefusesSpecialFilesAndOversizedOnes) {
  Sandbox sb;
  sb.write("small", "12345");
  ASSERT_EQ(mkfifo(sb.path("fifo").c_str(), 0600), 0);
  // The link makes the check depend on what the path leads to: /dev/zero never reaches an end, so
  // it has to be refused by type before reading.
  ASSERT_EQ(symlink("/dev/zero", sb.path("zero").c_str()), 0);
  ASSERT_EQ(symlink("missing", sb.path("dangling").c_str()), 0);
  // The limit is inclusive: the five bytes of "small" are read with a limit of 5 and refused with
  // 4. The log field holds only what follows "kestrun: " and the path, and an empty one means that
  // nothing may be printed.
  struct Case {
    const char* file;
    size_t limit;
    bool read;
    int err;
    const char* log;
  } cases[] = {
      {"small", 5, true, 0, ""},
      {"small", 4, false, EFBIG, ": larger than 4 bytes, not read\n"},
      {"fifo", kReadLimitData, false, EINVAL, ": not a regular file, not read\n"},
      {"zero", kReadLimitData, false, EINVAL, ": not a regular file, not read\n"},
      {"dangling", kReadLimitData, false, ENOENT, ""},
      {"", kReadLimitData, false, EINVAL, ": not a regular file, not read\n"},  // the folder
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    // Cleared so that a value left by an earlier case cannot pass for this one's reason.
    errno = 0;
    auto got = ksReadFile(sb.path(c.file), c.limit);
    // Copied at once, because fetching the captured output makes calls of its own that may change
    // errno.
    int err = errno;
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got.has_value(), c.read) << c.file;
    // A successful read promises nothing about errno, so the err of such a case is not compared.
    if (!c.read) {
      EXPECT_EQ(err, c.err) << c.file;
    }
    EXPECT_EQ(log, *c.log ? "kestrun: " + sb.path(c.file) + c.log : "") << c.file;
  }
}

TEST(Files, SaveUserFileFollowsLinksAndKeepsTheMode) {
  Sandbox sb;
  sb.write("dots/config", "old");
  // Differs from the 0600 that a new file gets further down, so a save that fell back to that
  // default would be noticed.
  ASSERT_EQ(chmod(sb.path("dots/config").c_str(), 0640), 0);
  ASSERT_EQ(symlink("dots/config", sb.path("link").c_str()), 0);
  // Two hops, link2 to link to dots/config, so following just one link would replace the second
  // link instead of the file.
  ASSERT_EQ(symlink("link", sb.path("link2").c_str()), 0);
  ASSERT_TRUE(ksSaveUserFile(sb.path("link2"), "new"));
  EXPECT_EQ(sb.read("dots/config"), "new");
  struct stat st;
  // lstat looks at the link itself; stat would follow it and could not show that the link
  // survived.
  ASSERT_EQ(lstat(sb.path("link2").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(sb.path("dots/config").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  ASSERT_TRUE(ksSaveUserFile(sb.path("fresh"), "x"));
  ASSERT_EQ(stat(sb.path("fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Each link names the other, so resolving them never reaches a file and has to end with ELOOP.
  ASSERT_EQ(symlink("loop2", sb.path("loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", sb.path("loop2").c_str()), 0);
  EXPECT_FALSE(ksLinkTarget(sb.path("loop1")));
  EXPECT_FALSE(ksSaveUserFile(sb.path("loop1"), "x"));
  EXPECT_EQ(errno, ELOOP);
  // This link resolves, but to a device, which a save must refuse to replace.
  ASSERT_EQ(symlink("/dev/null", sb.path("null").c_str()), 0);
  EXPECT_FALSE(ksSaveUserFile(sb.path("null"), "x"));
  // A path that is no link, here one that does not even exist, is its own target.
  EXPECT_EQ(ksLinkTarget(sb.path("plain")), sb.path("plain"));
}

TEST(Files, StampTellsEveryChange) {
  Sandbox sb;
  sb.write("f", "one");
  FileStamp a = ksFileStamp(sb.path("f"));
  EXPECT_TRUE(a.exists);
  EXPECT_EQ(ksFileStamp(sb.path("f")), a);
  // Puts the first stamp's time on the replacement. As "one" and "two" are both three bytes long,
  // neither size nor modification time can tell the files apart.
  timespec times[2] = {{a.sec, a.nsec}, {a.sec, a.nsec}};
  ASSERT_TRUE(ksWriteFileAtomic(sb.path("f"), "two"));  // replaced: another inode
  ASSERT_EQ(utimensat(AT_FDCWD, sb.path("f").c_str(), times, 0), 0);
  EXPECT_NE(ksFileStamp(sb.path("f")), a);
  EXPECT_FALSE(ksFileStamp(sb.path("missing")).exists);
}

// Nesting is limited where JSON comes in, so nothing that walks or copies a value recursively
// meets a hostile depth.
TEST(Json, NestingBeyondTheLimitIsRefused) {
  auto nested = [](size_t depth, char open, char close, const std::string& inner) {
    return std::string(depth, open) + inner + std::string(depth, close);
  };
  // The limit itself is still accepted and one level more is not; the objects below are held to
  // the same count as the arrays.
  EXPECT_TRUE(ksParseJson(nested(kJsonMaxDepth, '[', ']', "")));
  EXPECT_FALSE(ksParseJson(nested(kJsonMaxDepth + 1, '[', ']', "")));
  std::string objects;
  for (size_t i = 0; i < kJsonMaxDepth + 1; ++i) objects += "{\"a\":";
  EXPECT_FALSE(ksParseJson(objects + "1" + std::string(kJsonMaxDepth + 1, '}')));
  // Far beyond the limit the parser must still return a refusal rather than run out of stack.
  EXPECT_FALSE(ksParseJson(nested(200000, '[', ']', "")));
  // Text that ends too early and text that goes on after a complete value are refused whatever
  // their depth.
  EXPECT_FALSE(ksParseJson("[1,"));
  EXPECT_FALSE(ksParseJson("[1] x"));
  auto ok = ksParseJson(R"({"b":1,"a":[true,null,"x"]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->dump(), R"({"b":1,"a":[true,null,"x"]})");  // member order kept
}

}  // namespace
