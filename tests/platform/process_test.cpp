#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <string>

#include "harness/sandbox.h"
#include "platform/process.h"

namespace {

TEST(Process, RunCollectsOutputErrorAndStatus) {
  auto r = ksRun({"/bin/sh", "-c", "printf out; printf err >&2; exit 3"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
}

TEST(Process, RunFeedsLargeInput) {
  std::string big(1 << 20, 'x');
  auto r = ksRun({"cat"}, big);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), big.size());
}

TEST(Process, MissingProgramDoesNotStart) {
  auto r = ksRun({"/no/such/program"});
  EXPECT_EQ(r.status, -1);
}

TEST(Process, TimeoutKillsTheWholeGroup) {
  auto r = ksRun({"/bin/sh", "-c", "sleep 30 & sleep 30"}, "", 0.2);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.status, 128 + SIGKILL);
}

TEST(Process, ChildStartsWithCleanSignalsOwnGroupAndNoStrayDescriptors) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigprocmask(SIG_BLOCK, &block, &old);
  signal(SIGUSR2, SIG_IGN);
  int stray[2];
  ASSERT_EQ(pipe(stray), 0);  // opened without close-on-exec
  auto r = ksRun({"/bin/sh", "-c",
                  "grep -E '^(SigBlk|SigIgn)' /proc/self/status; ps -o pgid= -p $$; "
                  "ls /proc/self/fd | wc -l"});
  close(stray[0]);
  close(stray[1]);
  signal(SIGUSR2, SIG_DFL);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("SigBlk:\t0000000000000000"), std::string::npos) << r.out;
  // SIGUSR2 was ignored here; the child gets the default action back.
  auto ign = r.out.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos);
  EXPECT_FALSE(std::stoull(r.out.substr(ign + 8, 16), nullptr, 16) & (1ull << (SIGUSR2 - 1)));
  // The shell leads its own group, so the group id differs from ours.
  EXPECT_EQ(r.out.find(" " + std::to_string(getpgrp()) + "\n"), std::string::npos) << r.out;
  // 0, 1, 2 and the descriptor ls opened to read the folder.
  EXPECT_NE(r.out.find("\n4\n"), std::string::npos) << r.out;
}

TEST(Process, EnvironmentIsExactlyTheOneGiven) {
  auto r = ksRun({"/usr/bin/env"}, "", 0, std::vector<std::string>{"ONLY=1"});
  EXPECT_EQ(r.out, "ONLY=1\n");
}

}  // namespace

namespace {

// The resident bytes of the mapping that starts at `at`, from /proc/self/smaps.
long residentOf(const void* at) {
  FILE* f = std::fopen("/proc/self/smaps", "re");
  char line[4096];
  bool in = false;
  long kb = -1;
  while (f && std::fgets(line, sizeof line, f)) {
    unsigned long start = 0, end = 0;
    if (std::sscanf(line, "%lx-%lx ", &start, &end) == 2) {  // a mapping's first line
      in = start == reinterpret_cast<uintptr_t>(at);
      continue;
    }
    if (in && std::sscanf(line, "Rss: %ld kB", &kb) == 1) break;
  }
  if (f) std::fclose(f);
  return kb < 0 ? -1 : kb * 1024;
}

}  // namespace

// Pages of a file mapped read-only and unchanged are let go (and read back the same on the
// next touch); a mapping with a page the process changed, read-only or not, keeps its pages
// and what was written to them.
TEST(Process, IdleReleaseLetsGoOnlyOfUnchangedFilePages) {
  Sandbox sb;
  const size_t size = 64 * 4096;
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
  sb.write("file", data);
  int fd = open(sb.path("file").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto* clean = static_cast<char*>(mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
  auto* changed =
      static_cast<char*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
  auto* sealed =
      static_cast<char*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
  close(fd);
  ASSERT_NE(clean, MAP_FAILED);
  ASSERT_NE(changed, MAP_FAILED);
  ASSERT_NE(sealed, MAP_FAILED);
  long sum = 0;
  for (size_t i = 0; i < size; i += 4096) sum += clean[i];
  changed[4096] = '!';
  sealed[8192] = '?';
  mprotect(sealed, size, PROT_READ);  // written, then read-only: how relocated data ends up
  ASSERT_GT(residentOf(clean), 0);

  EXPECT_GT(ksReleaseFilePages(), 0u);
  EXPECT_EQ(residentOf(clean), 0);
  EXPECT_GT(residentOf(changed), 0);
  EXPECT_GT(residentOf(sealed), 0);
  EXPECT_EQ(changed[4096], '!');
  EXPECT_EQ(sealed[8192], '?');
  EXPECT_EQ(std::string(clean, size), data);
  long again = 0;
  for (size_t i = 0; i < size; i += 4096) again += clean[i];
  EXPECT_EQ(again, sum);
  munmap(clean, size);
  munmap(changed, size);
  munmap(sealed, size);
}
