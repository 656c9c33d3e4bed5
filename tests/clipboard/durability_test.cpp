// The log under concurrent writers, a compactor rewriting it all the while, and writers killed
// at random moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "clipboard/env.h"

namespace {

ino_t inodeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Writer k appends 1,000 records: every fourth a new text "w<k> n<j>", the others move the
// writer's one repeated text "w<k> again" to the top. A ninth process compacts in a loop, so
// the log is rewritten while the writers append.
TEST(ClipDurability, EightWritersAndACompactorLoseNothing) {
  ClipEnv env;
  constexpr int kWriters = 8, kRecords = 1000;
  appendRecord('E', 't', "start", "", "");
  const std::string rewrites = env.sb.path("rewrites");
  const std::string stop = env.sb.path("stop");
  pid_t compactor = fork();
  if (compactor == 0) {
    int n = 0;
    while (!ksExists(stop)) {
      ino_t before = inodeOf(env.log());
      compactHistory(100000);
      n += inodeOf(env.log()) != before;
    }
    ksWriteFileAtomic(rewrites, std::to_string(n));
    _exit(0);
  }
  std::vector<pid_t> writers;
  for (int k = 0; k < kWriters; ++k) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int j = 0; j < kRecords; ++j) {
        std::string text =
            "w" + std::to_string(k) + (j % 4 == 0 ? " n" + std::to_string(j) : " again");
        appendRecord('E', 't', text, "", "");
      }
      _exit(0);
    }
    writers.push_back(pid);
  }
  for (pid_t pid : writers) {
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  env.sb.write("stop", "");
  int st = 0;
  waitpid(compactor, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);

  const std::string log = env.logText();
  ClipReplay r = clipReplay(log, kClipNoLimit);
  EXPECT_EQ(r.consumed, log.size());  // nothing torn: the log parses to its last byte
  // Every new text is there, each writer's in the order written, its repeated text newest.
  std::map<int, std::vector<std::string>> byWriter;
  for (const ClipEntry& e : r.entries) {
    EXPECT_FALSE(e.pin);
    if (e.text == "start") continue;
    byWriter[e.text[1] - '0'].push_back(e.text.substr(3));
  }
  ASSERT_EQ(byWriter.size(), static_cast<size_t>(kWriters));
  for (auto& [k, list] : byWriter) {
    std::vector<std::string> want{"again"};
    for (int j = kRecords - 4; j >= 0; j -= 4) want.push_back("n" + std::to_string(j));
    EXPECT_EQ(list, want) << "writer " << k;
  }
  EXPECT_EQ(r.entries.size(), 1u + kWriters * (kRecords / 4 + 1));
  const std::string n = env.sb.read("rewrites");
  std::printf(
      "[ durability ] %d writers x %d records, %s rewrites during the run; %zu records "
      "and %zu entries after it\n",
      kWriters, kRecords, n.c_str(), r.records, r.entries.size());
  EXPECT_GT(std::stoi(n.empty() ? "0" : n), 0);  // the log was rewritten under the writers
}

// A writer is killed at 200 random moments, often in the middle of writing a record of up to
// 128 KiB. After each kill every complete record replays: the records of each run form an
// unbroken prefix of what it wrote, earlier runs are intact, and what follows the last complete
// record is at most one record cut short (which the next writer removes).
TEST(ClipDurability, AWriterKilledAtRandomMomentsNeverSpoilsTheLog) {
  ClipEnv env;
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::map<int, int> written;  // run → records that replay
  int torn = 0, records = 0;
  for (int run = 0; run < 200; ++run) {
    const unsigned childSeed = rng();
    pid_t pid = fork();
    if (pid == 0) {
      std::mt19937 sizes(childSeed);
      for (int i = 0;; ++i) {
        std::string text = "r" + std::to_string(run) + " i" + std::to_string(i) + " ";
        text.append(1 + sizes() % 131072, 'x');
        appendRecord('E', 't', text, "", "");
      }
    }
    timespec pause{0, static_cast<long>(rng() % 4000000)};  // the random moment of the kill
    nanosleep(&pause, nullptr);
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);

    const std::string log = env.logText();
    ClipReplay r = clipReplay(log, kClipNoLimit);
    if (r.consumed < log.size()) {
      ++torn;
      EXPECT_EQ(clipReplay(log.substr(r.consumed), kClipNoLimit).records, 0u)
          << "complete records after a damaged one, run " << run << " seed " << seed;
    }
    std::map<int, std::set<int>> seen;
    for (const ClipEntry& e : r.entries) {
      int rr = -1, ii = -1;
      ASSERT_EQ(std::sscanf(e.text.c_str(), "r%d i%d ", &rr, &ii), 2);
      seen[rr].insert(ii);
    }
    for (auto& [rr, is] : seen) {
      EXPECT_EQ(static_cast<int>(is.size()), *is.rbegin() + 1) << "a gap in run " << rr;
      if (rr < run) {
        EXPECT_EQ(static_cast<int>(is.size()), written[rr]) << "run " << rr << " after " << run;
      }
    }
    written[run] = seen.count(run) ? static_cast<int>(seen[run].size()) : 0;
    for (auto& [rr, n] : written) {
      if (n > 0) {
        EXPECT_TRUE(seen.count(rr)) << "run " << rr << " vanished after " << run;
      }
    }
    records += written[run];
    if (log.size() > 4 * 1048576) {  // start over now and then to keep each check quick
      clearHistory();
      written.clear();
    }
  }
  std::printf(
      "[ durability ] 200 kills (seed %u): %d left a record cut short, %d complete "
      "records written\n",
      seed, torn, records);
}

}  // namespace
