/*
 * Checks timers, background work, signals and cross-thread posting against a running main loop.
 * Three tests register callbacks, then block in ksRunMainLoop until one of them calls
 * ksQuitMainLoop; the last drains the queue itself. The counters need no lock because the
 * callbacks changing them run on the thread that drives the loop.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/mainloop.h"

namespace {

TEST(MainLoop, TimersFireInOrderAndCancelledOnesNever) {
  std::vector<std::string> seen;
  ksAfter(0.03, [&] {
    seen.push_back("late");
    ksQuitMainLoop();
  });
  ksAfter(0.01, [&] { seen.push_back("early"); });
  uint32_t never = ksAfter(0.02, [&] { seen.push_back("cancelled"); });
  ksCancel(never);
  int ticks = 0;
  // Returning false ends the repetition: the third call makes ticks 3, and 3 < 3 fails.
  ksEvery(0.001, [&] { return ++ticks < 3; });
  ksRunMainLoop();
  EXPECT_EQ(seen, (std::vector<std::string>{"early", "late"}));
  EXPECT_EQ(ticks, 3);
}

TEST(MainLoop, BackgroundWorkHandsItsResultToTheMainThread) {
  auto mainId = std::this_thread::get_id();
  std::thread::id workId, doneId;
  ksBackground([&] { workId = std::this_thread::get_id(); },
               [&] {
                 doneId = std::this_thread::get_id();
                 ksQuitMainLoop();
               });
  ksRunMainLoop();
  EXPECT_NE(workId, mainId);
  EXPECT_EQ(doneId, mainId);
}

TEST(MainLoop, SignalsArriveOnTheMainThread) {
  int got = 0;
  uint32_t id = ksOnSignal(SIGUSR1, [&] {
    ++got;
    ksQuitMainLoop();
  });
  std::thread([] { kill(getpid(), SIGUSR1); }).join();
  ksRunMainLoop();
  ksCancel(id);
  EXPECT_EQ(got, 1);
}

TEST(MainLoop, PostingFromManyThreadsKeepsEveryClosure) {
  int count = 0;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&] {
      for (int i = 0; i < 100; ++i) ksMain([&] { ++count; });
    });
  }
  for (auto& t : ts) t.join();
  // Runs after the joins, so no thread can still add a closure once the queue reports empty.
  while (ksDrainMainQueue()) {
  }
  EXPECT_EQ(count, 400);
}

}  // namespace
