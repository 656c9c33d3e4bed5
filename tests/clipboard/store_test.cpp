// The history log: record format, replay, limits, rewriting, compaction and its trigger, and
// what an append does after a writer died mid-write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>

#include "clipboard/env.h"

namespace {

using Texts = std::vector<std::string>;

// A record is a header line (op, time, byte count, kind, source id, a tab, application name)
// followed by the text as it is. The 5 expected here counts a, tab, b, line feed and c, so a
// reader goes by the count and the text may itself hold tabs and line feeds.
TEST(ClipRecord, HeaderFieldsAreCleanedAndTheTextIsCounted) {
  struct Case {
    std::string bid, app, wantSource;
  };
  const std::string long250(250, 'a');
  // The two source fields are cleaned differently. The id loses characters such as "!" and "é" and
  // becomes "-" when nothing is left; the name keeps "Ä", turns tab, line feed, carriage return
  // and DEL into blanks, and gets U+FFFD for a byte that is not UTF-8. A tab or line feed let
  // through would break the header apart.
  for (const Case& c : {
           Case{"Editor-2!", "Editor", "Editor-2\tEditor"},
           Case{"", "", "-\t"},
           Case{"!!!", "My\tApp\nX\r", "-\tMy App X "},
           Case{"org.é.x", "Ärger\x7f", "org..x\tÄrger "},
           Case{long250, "", std::string(200, 'a') + "\t"},
           Case{"-", "bad \xff byte", "-\tbad \xEF\xBF\xBD byte"},
       }) {
    EXPECT_EQ(clipRecord('E', 1700000000, 't', "a\tb\nc", c.bid, c.app),
              "E 1700000000 5 t " + c.wantSource + "\na\tb\nc\n")
        << c.bid;
  }
  // The name is cut at 200 UTF-16 code units, never inside a surrogate pair.
  std::string app = std::string(199, 'n') + "\U0001F600";
  // The emoji takes two UTF-16 units: after 199 letters it would end at 201 and is dropped whole,
  // after 198 it ends at exactly 200 and stays, and the x behind it goes.
  EXPECT_EQ(clipCleanApp(app), std::string(199, 'n'));
  EXPECT_EQ(clipCleanApp(std::string(198, 'n') + "\U0001F600x"),
            std::string(198, 'n') + "\U0001F600");
}

// One log and what its replay must give. `want` is in listing order with "*" before pinned texts,
// as texts() writes them.
struct ReplayCase {
  const char* name;
  std::string log;
  // Bounds the unpinned entries; pinned ones come on top, so a limit of 2 can give three entries.
  size_t max;
  Texts want;
  // Complete records read, including those without effect such as a pin of a missing text. Reading
  // stops at the first damaged record, which is not counted.
  size_t records;
};

TEST(ClipReplay, OrderPinsDeletesLimitsAndDamage) {
  // The damaged logs show that replay does not look for a later place to resume: after the header
  // with "x" for a time, the intact record "lost" stays unread. In the length case 99 bytes are
  // announced but only the 6 of "short" and its line feed follow. In the 63-byte case the 70
  // digits of the time use up what is read of the header, so the length is not reached.
  const std::vector<ReplayCase> cases = {
      {"a repeat moves to the top",
       rec('E', "hello") + rec('E', "world") + rec('E', "hello"),
       kClipNoLimit,
       {"hello", "world"},
       3},
      {"a pin lists first",
       rec('E', "hello") + rec('E', "world") + rec('E', "hello") + rec('P', "world"),
       kClipNoLimit,
       {"*world", "hello"},
       4},
      {"an unpin returns it to its place by recency",
       rec('E', "hello") + rec('E', "world") + rec('E', "hello") + rec('P', "world") +
           rec('U', "world"),
       kClipNoLimit,
       {"hello", "world"},
       5},
      {"a delete removes it, and a new copy is unpinned",
       rec('E', "a") + rec('P', "a") + rec('D', "a") + rec('E', "b") + rec('E', "a"),
       kClipNoLimit,
       {"a", "b"},
       5},
      {"pins of missing texts and unknown ops are counted and ignored",
       rec('P', "ghost") + rec('X', "a") + rec('E', "a") + rec('U', "ghost"),
       kClipNoLimit,
       {"a"},
       4},
      {"the limit keeps every pinned entry and the newest unpinned ones",
       rec('E', "one") + rec('E', "pinned") + rec('P', "pinned") + rec('E', "two") +
           rec('E', "three"),
       2,
       {"*pinned", "three", "two"},
       5},
      {"a length running past the end ends the replay",
       rec('E', "kept") + "E 1700000000 99 t -\t\nshort\n",
       kClipNoLimit,
       {"kept"},
       1},
      {"an unparsable header ends the replay",
       rec('E', "kept") + "E x 5 t -\t\nlater\n" + rec('E', "lost"),
       kClipNoLimit,
       {"kept"},
       1},
      {"a header without its line feed ends the replay",
       rec('E', "kept") + "E 1700000000 5",
       kClipNoLimit,
       {"kept"},
       1},
      {"fields beyond the first 63 bytes of a header are not read",
       rec('E', "kept") + "E " + std::string(70, '1') + " 5 t -\t\nlater\n",
       kClipNoLimit,
       {"kept"},
       1},
      {"blanks between the fields are skipped as a scanner does",
       "E  1700000000\t 3  t   -\t\nabc\n",
       kClipNoLimit,
       {"abc"},
       1},
      {"text with line feeds and tabs comes back unchanged",
       rec('E', "a\n\tb\n\n") + rec('E', "c"),
       kClipNoLimit,
       {"c", "a\n\tb\n\n"},
       2},
      {"invalid UTF-8 gives the empty text",
       rec('E', "ok") + rec('E', "bad\xC3"),
       kClipNoLimit,
       {"", "ok"},
       2},
      {"an empty log", "", kClipNoLimit, {}, 0},
  };
  for (const ReplayCase& c : cases) {
    ClipReplay r = clipReplay(c.log, c.max);
    EXPECT_EQ(texts(r.entries), c.want) << c.name;
    EXPECT_EQ(r.records, c.records) << c.name;
  }
}

// The repeated text takes time, source and seq from its second copy, the third record in the log,
// which gives seq 3. The pin at time 400 sets the flag and changes none of these. `find` is set
// for the image, built from the size in its text, and stays empty for plain text.
TEST(ClipReplay, EntryFieldsComeFromTheLastEntryRecord) {
  std::string log = clipRecord('E', 100, 't', "same", "first.app", "First") +
                    clipRecord('E', 200, 'i', "abc 1024x768", "-", "") +
                    clipRecord('E', 300, 't', "same", "second.app", "Second App") +
                    clipRecord('P', 400, 't', "same", "", "");
  ClipReplay r = clipReplay(log, kClipNoLimit);
  ASSERT_EQ(r.entries.size(), 2u);
  const ClipEntry& same = r.entries[0];
  EXPECT_TRUE(same.pin);
  EXPECT_EQ(same.t, 300);
  EXPECT_EQ(same.bid, "second.app");
  EXPECT_EQ(same.app, "Second App");
  EXPECT_EQ(same.seq, 3u);
  EXPECT_FALSE(same.find);
  const ClipEntry& image = r.entries[1];
  EXPECT_EQ(image.kind, 'i');
  EXPECT_EQ(image.seq, 2u);
  EXPECT_EQ(image.find, std::optional<std::string>("Image 1024\u00D7768"));
  EXPECT_EQ(image.app, "");
  EXPECT_EQ(r.consumed, log.size());
}

TEST(ClipStore, HistoryMaxReadsLeadingDigits) {
  ClipEnv env;
  struct Case {
    const char* value;
    size_t want;
  };
  for (Case c : {Case{nullptr, 500}, Case{"0", 500}, Case{"-3", 500}, Case{"abc", 500},
                 Case{"12abc", 12}, Case{" 7", 7}, Case{"2", 2}}) {
    // Cleared on each pass so that the null case really tests a missing setting and no value
    // carries over from the case before.
    gSettings.clear();
    if (c.value) gSettings["clipboard.max"] = c.value;
    EXPECT_EQ(historyMax(), c.want) << (c.value ? c.value : "(unset)");
  }
}

TEST(ClipStore, AppendsGoToAnOwnerOnlyLog) {
  ClipEnv env;
  // The result says whether compaction has become due, not whether the write succeeded; a log this
  // small gives false.
  EXPECT_FALSE(appendRecord('E', 't', "hello", "Editor-2!", "My\tApp"));
  EXPECT_FALSE(appendRecord('E', 't', "world", "", ""));
  size_t records = 0;
  auto entries = readHistory(kClipNoLimit, &records);
  EXPECT_EQ(texts(entries), (Texts{"world", "hello"}));
  EXPECT_EQ(records, 2u);
  EXPECT_EQ(entries[1].bid, "Editor-2");
  EXPECT_EQ(entries[1].app, "My App");
  EXPECT_EQ(entries[0].bid, "-");
  EXPECT_LE(std::abs(entries[0].t - now()), 5);
  EXPECT_EQ(modeOf(env.dir()), 0700);
  EXPECT_EQ(modeOf(env.log()), 0600);
}

// Fills the log with one valid record so that the next record appended ends at `size`.
void logEndingAt(ClipEnv& env, size_t size, const std::string& next) {
  // First guess for the filler's text length, too large by the filler's own header and line feed.
  // With size 1048577 and a 25-byte next record, it starts at 1048552 and the loop steps down to
  // 1048525, where the 27 bytes around the text make the sum exact.
  size_t len = size - next.size();
  std::string filler;
  do {
    filler = rec('E', std::string(--len, 'f'), 1700000000);  // the length field has digits too
  } while (filler.size() + next.size() > size);
  ASSERT_EQ(filler.size() + next.size(), size);
  env.writeLog(filler);
}

// Compaction is due when the log, counted with the new record, is over 1 MiB and over twice its
// size at the last compaction. With a mark of 600000 the second bound is 1200000, so 1048577 is
// not due and 1300000 is. Without a usable mark the first bound decides alone.
TEST(ClipStore, CompactionIsDueAfterOneMebibyteAndADoubling) {
  struct Case {
    const char* name;
    size_t size;
    std::optional<std::string> attribute;  // raw bytes of user.kestrun.compacted
    bool noXattr;
    bool due;
  };
  // The mark is the size as eight raw bytes in the machine's own byte order.
  auto eight = [](uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
  const std::vector<Case> cases = {
      {"exactly 1 MiB never", 1048576, std::nullopt, false, false},
      {"one byte more without a mark", 1048577, std::nullopt, false, true},
      {"one byte more, less than twice the mark", 1048577, eight(600000), false, false},
      {"more than twice the mark", 1300000, eight(600000), false, true},
      {"a mark of the wrong length counts as none", 1048577, std::string("\x01\x02\x03\x04"), false,
       true},
      {"side file: one byte more without a mark", 1048577, std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    ClipEnv env;
    gClipNoXattr = c.noXattr;
    // Stands in for the record appendRecord will write below. Only its length matters: the time
    // has ten digits either way and an empty source also becomes "-", so both come to 25 bytes.
    const std::string next = rec('E', "next", now());
    logEndingAt(env, c.size, next);
    if (c.attribute) {
      ASSERT_EQ(setxattr(env.log().c_str(), "user.kestrun.compacted", c.attribute->data(),
                         c.attribute->size(), 0),
                0);
    }
    EXPECT_EQ(appendRecord('E', 't', "next", "", ""), c.due) << c.name;
    // The append only reports that compaction is due; the log still has its full size, and
    // compacting is left to the caller.
    EXPECT_EQ(ksReadFile(env.log())->size(), c.size) << c.name;
  }
}

// Where the file system refuses user attributes, the size at the last compaction is kept in
// a side file and the trigger waits for the next doubling all the same.
TEST(ClipStore, TheSideFileStandsInForTheAttribute) {
  for (bool noXattr : {false, true}) {
    ClipEnv env;
    gClipNoXattr = noXattr;
    logEndingAt(env, 1048577, rec('E', "x", now()));
    EXPECT_TRUE(appendRecord('E', 't', "x", "", ""));
    markCompacted();
    EXPECT_EQ(compactedSize(), 1048577u);
    EXPECT_EQ(env.sb.exists("data/clipboard/history.compacted"), noXattr);
    char buf[8];
    // Asks the file system directly, past the store's switch, to show that the attribute is
    // written in one mode and left alone in the other.
    EXPECT_EQ(getxattr(env.log().c_str(), "user.kestrun.compacted", buf, 8) == 8, !noXattr);
    // The second record brings the log to 1048599 bytes, far from twice the mark, 2097154.
    EXPECT_FALSE(appendRecord('E', 't', "y", "", ""));  // not doubled since
    if (noXattr) {
      EXPECT_EQ(modeOf(env.sb.path("data/clipboard/history.compacted")), 0600);
    }
  }
}

TEST(ClipStore, RewriteKeepsOrderAndPinsAndDropsUnusedImages) {
  ClipEnv env;
  // Replays to a (pinned), keep, b, c: the second copy of b lifts it above c, and "gone" is added
  // and deleted again. Eight records thus shrink to five, one for each of the four entries and one
  // for the pin.
  env.writeLog(rec('E', "a") + rec('E', "b") + rec('P', "a") + rec('E', "c") + rec('E', "b") +
               rec('E', "keep 2x2", 1700000000, 'i') + rec('E', "gone 2x2", 1700000000, 'i') +
               rec('D', "gone 2x2", 1700000000, 'i'));
  // An image's files are named by the part of its text before the blank, so "keep 2x2" owns
  // keep.png and keep.thumb. The gone files belong to a deleted entry and stray.png to no record
  // at all.
  for (const char* f : {"keep.png", "keep.thumb", "gone.png", "gone.thumb", "stray.png"}) {
    env.sb.write(std::string("data/clipboard/img/") + f, "x");
  }
  auto before = readHistory(kClipNoLimit);
  rewriteHistory(before);
  size_t records = 0;
  auto after = readHistory(kClipNoLimit, &records);
  EXPECT_EQ(texts(after), texts(before));
  EXPECT_EQ(texts(after), (Texts{"*a", "keep 2x2", "b", "c"}));
  EXPECT_EQ(records, after.size() + 1);  // entries plus pinned ones
  EXPECT_TRUE(env.sb.exists("data/clipboard/img/keep.png"));
  EXPECT_TRUE(env.sb.exists("data/clipboard/img/keep.thumb"));
  for (const char* f : {"gone.png", "gone.thumb", "stray.png"}) {
    EXPECT_FALSE(env.sb.exists(std::string("data/clipboard/img/") + f)) << f;
  }
  EXPECT_FALSE(env.sb.exists("data/clipboard/history.tmp"));
  EXPECT_EQ(modeOf(env.log()), 0600);
}

// Runs `fn` in a child whose files may not grow beyond `limit` bytes (writes past it fail).
void withFileSizeLimit(rlim_t limit, const std::function<void()>& fn) {
  // The limit is set in a child because it holds for the whole process, and a lowered hard limit
  // cannot be raised again without privileges; later tests would inherit it.
  pid_t pid = fork();
  if (pid == 0) {
    // By default this signal ends the process at the limit. Ignored, it lets the write come back
    // short or fail, which is the path under test.
    signal(SIGXFSZ, SIG_IGN);
    rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    fn();
    // Leaves at once, so the child neither runs the remaining tests nor destroys its copy of the
    // caller's sandbox.
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
}

TEST(ClipStore, AShortWriteLeavesTheLogAsItWas) {
  ClipEnv env;
  env.writeLog(rec('E', "a") + rec('E', "b") + rec('E', "a") + rec('E', "a"));
  const std::string old = env.logText();
  // A rewrite whose temporary file cannot be written whole.
  std::vector<ClipEntry> many = readHistory(kClipNoLimit);
  many.push_back(ClipEntry{.text = std::string(4096, 'z'), .seq = 99});
  // The old log is four records of 22 bytes, so the limit is 188 bytes, while the added entry
  // alone has 4096 bytes of text.
  withFileSizeLimit(old.size() + 100, [&] { rewriteHistory(many); });
  EXPECT_EQ(env.logText(), old);
  EXPECT_FALSE(env.sb.exists("data/clipboard/history.tmp"));
  // An append cut short is taken back, so later records still replay.
  withFileSizeLimit(old.size() + 10,
                    [] { appendRecord('E', 't', std::string(5000, 'y'), "", ""); });
  // The limit left room for just ten bytes of the new record, and those must be gone again.
  EXPECT_EQ(env.logText(), old);
  appendRecord('E', 't', "after", "", "");
  EXPECT_EQ(texts(readHistory(kClipNoLimit)), (Texts{"after", "a", "b"}));
}

// A writer that died mid-write leaves part of a record at the end of the log. The next append
// removes it first: appended after it, every later record would be lost to the replay.
TEST(ClipStore, AnAppendAfterAWriterDiedMidWriteKeepsEveryCompleteRecord) {
  struct Case {
    const char* name;
    std::string torn;
    Texts want;
  };
  const std::string whole = rec('E', "torn text", 1700000000);
  // In the first two cases the text or header is incomplete and the fragment is dropped. In the
  // third all 9 announced bytes of text are there, so the entry is kept even though its closing
  // line feed was not written.
  const std::vector<Case> cases = {
      {"cut inside the text", whole.substr(0, whole.size() - 4), {"later", "first"}},
      {"cut inside the header", whole.substr(0, 8), {"later", "first"}},
      {"only the line feed missing",
       whole.substr(0, whole.size() - 1),
       {"later", "torn text", "first"}},
  };
  for (bool noXattr : {false, true}) {
    for (const Case& c : cases) {
      ClipEnv env;
      gClipNoXattr = noXattr;
      appendRecord('E', 't', "first", "", "");
      // Written straight to the file, because appendRecord would not leave a fragment behind.
      int fd = open(env.log().c_str(), O_WRONLY | O_APPEND);
      ASSERT_EQ(write(fd, c.torn.data(), c.torn.size()), static_cast<ssize_t>(c.torn.size()));
      close(fd);
      appendRecord('E', 't', "later", "", "");
      size_t records = 0;
      EXPECT_EQ(texts(readHistory(kClipNoLimit, &records)), c.want) << c.name;
      // Replay reaching the last byte shows that no fragment is left between the records or after
      // them.
      EXPECT_EQ(clipReplay(env.logText(), kClipNoLimit).consumed, env.logText().size()) << c.name;
    }
  }
}

TEST(ClipStore, CompactionRewritesOnlyWhenManyRecordsAreSuperfluous) {
  struct Case {
    const char* name;
    std::string log;
    size_t max;
    bool rewritten;
  };
  // Four records for two entries are exactly twice as many and stay; three records for one entry
  // are more than twice and are rewritten. Three entries with a limit of 2 are rewritten whatever
  // the ratio.
  const std::vector<Case> cases = {
      {"nothing superfluous", rec('E', "a") + rec('E', "b"), 10, false},
      {"under the limit and at most twice the entries",
       rec('E', "a") + rec('E', "b") + rec('E', "a") + rec('E', "b"), 10, false},
      {"more than twice the entries", rec('E', "a") + rec('E', "a") + rec('E', "a"), 10, true},
      {"entries beyond the limit", rec('E', "a") + rec('E', "b") + rec('E', "c"), 2, true},
  };
  for (const Case& c : cases) {
    ClipEnv env;
    env.writeLog(c.log);
    auto entries = compactHistory(c.max);
    EXPECT_EQ(env.logText() != c.log, c.rewritten) << c.name;
    size_t records = 0;
    EXPECT_EQ(texts(readHistory(kClipNoLimit, &records)), texts(entries)) << c.name;
    if (c.rewritten) {
      // None of these logs has a pin, so a rewritten log holds one record for each entry.
      EXPECT_EQ(records, entries.size()) << c.name;
    }
    // A log that was not worth rewriting needs the mark too: without it, each append to a log over
    // 1 MiB would report compaction as due again.
    EXPECT_EQ(compactedSize(), env.logText().size()) << c.name;  // marked in every case
  }
}

TEST(ClipStore, DeleteRewritesSoTheTextLeavesTheDisk) {
  ClipEnv env;
  appendRecord('E', 't', "secret text", "", "");
  appendRecord('E', 't', "other", "", "");
  appendRecord('P', 't', "secret text", "", "");
  auto entries = readHistory(kClipNoLimit);
  ASSERT_EQ(texts(entries), (Texts{"*secret text", "other"}));
  // Appending a delete record would hide the entry from replay but leave its text readable in the
  // log, so the log has to be rewritten without it.
  deleteEntry(entries[0]);
  EXPECT_EQ(env.logText().find("secret text"), std::string::npos);
  EXPECT_EQ(texts(readHistory(kClipNoLimit)), (Texts{"other"}));
  EXPECT_EQ(compactedSize(), env.logText().size());
  appendRecord('E', 't', "secret text", "", "");
  EXPECT_EQ(texts(readHistory(kClipNoLimit)), (Texts{"secret text", "other"}));  // unpinned
}

TEST(ClipStore, PinAndUnpinRecordsCarryNoSource) {
  ClipEnv env;
  appendRecord('E', 't', "a", "some.app", "Some App");
  pinEntry(readHistory(kClipNoLimit)[0], true);
  const std::string log = env.logText();
  // Finds the pin record by the line feed ending the record before it, and the + 1 steps over that
  // line feed. It is the last record, so the rest of the log is the whole of it.
  const std::string pinRecord = log.substr(log.find("\nP ") + 1);
  // The ten digits of the time are taken from the record itself, so everything except the time is
  // compared.
  EXPECT_EQ(pinRecord, "P " + pinRecord.substr(2, 10) + " 1 t -\t\na\n");
  EXPECT_EQ(texts(readHistory(kClipNoLimit)), (Texts{"*a"}));
  pinEntry(readHistory(kClipNoLimit)[0], false);
  EXPECT_EQ(texts(readHistory(kClipNoLimit)), (Texts{"a"}));
  EXPECT_EQ(readHistory(kClipNoLimit)[0].app, "Some App");
}

TEST(ClipStore, ClearingRemovesEverything) {
  ClipEnv env;
  // Makes markCompacted() write the side file, so that there is one for clearing to remove.
  gClipNoXattr = true;
  appendRecord('E', 't', "a", "", "");
  markCompacted();
  env.sb.write("data/clipboard/history.tmp", "x");
  env.sb.write("data/clipboard/img/abc.png", "x");
  clearHistory();
  for (const char* f : {"history", "history.tmp", "history.compacted", "history.end", "img"}) {
    EXPECT_FALSE(env.sb.exists(std::string("data/clipboard/") + f)) << f;
  }
  // The directory and log need no setting up after a clear; the next append starts a fresh
  // history.
  appendRecord('E', 't', "new", "", "");
  EXPECT_EQ(texts(readHistory(kClipNoLimit)), (Texts{"new"}));
}

}  // namespace
