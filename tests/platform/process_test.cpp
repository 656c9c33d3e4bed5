#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>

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
