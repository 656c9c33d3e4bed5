// The clipboard history log, which any process of the user may append to and which survives
// crashes: any bytes replay without failing; the entries read rewrite to a log that replays
// to the same entries in the same order with the same pins; and an append after any bytes
// (a record cut short included) leaves a log that replays to its last byte, the new entry
// newest.
#include <fcntl.h>
#include <unistd.h>

#include "core/files.h"
#include "fuzz.h"
#include "modules/clipboard/clipboard.h"

namespace {

bool sameEntries(const std::vector<ClipEntry>& a, const std::vector<ClipEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].text != b[i].text || a[i].pin != b[i].pin || a[i].kind != b[i].kind ||
        a[i].t != b[i].t || a[i].find != b[i].find || clipCleanBid(a[i].bid) != b[i].bid ||
        clipCleanApp(a[i].app) != b[i].app) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ksFuzzSandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // In memory: the replay stays inside the data and keeps its order and limit.
  ClipReplay r = clipReplay(bytes, 3);
  ksFuzzCheck(r.consumed <= size, "the replay stays inside the data");
  size_t unpinned = 0;
  for (size_t i = 0; i < r.entries.size(); ++i) {
    const ClipEntry& e = r.entries[i];
    unpinned += !e.pin;
    ksFuzzCheck(e.seq >= 1 && e.seq <= r.records, "an entry's record is one of those read");
    if (i > 0) {
      const ClipEntry& before = r.entries[i - 1];
      ksFuzzCheck(before.pin > e.pin || (before.pin == e.pin && before.seq > e.seq),
                  "pinned first, then newest first");
    }
  }
  ksFuzzCheck(unpinned <= 3, "at most max unpinned entries");
  ksFuzzCheck(clipReplay(bytes.substr(0, r.consumed), 3).records == r.records,
              "the complete records are all in the part consumed");

  // On disk: a rewrite keeps what the replay found.
  ksFuzzRemove(clipDir());
  ksFuzzWrite(historyPath(), bytes);
  size_t records = 0;
  const std::vector<ClipEntry> before = readHistory(kClipNoLimit, &records);
  ksFuzzCheck(records == clipReplay(bytes, kClipNoLimit).records, "the file replays as the data");
  int fd = openLocked(O_RDONLY);
  ksFuzzCheck(fd >= 0, "the log can be locked");
  rewriteHistory(before);
  close(fd);
  const std::vector<ClipEntry> after = readHistory(kClipNoLimit, &records);
  ksFuzzCheck(sameEntries(before, after), "a rewritten log replays to the same entries");
  size_t pins = 0;
  for (const ClipEntry& e : after) pins += e.pin;
  ksFuzzCheck(records == after.size() + pins, "a rewritten log holds entries plus pins");

  // An append after the bytes as they were (whatever a dead writer left) is never lost.
  ksFuzzRemove(clipDir());
  ksFuzzWrite(historyPath(), bytes);
  appendRecord('E', 't', "appended \n\t text", "org.example.Editor", "Editor");
  const std::string log = ksReadFile(historyPath()).value_or("");
  ClipReplay last = clipReplay(log, kClipNoLimit);
  ksFuzzCheck(last.consumed == log.size(), "after an append the log replays to its end");
  bool found = false;
  for (const ClipEntry& e : last.entries) {
    if (e.text == "appended \n\t text") found = e.seq == last.records && e.app == "Editor";
  }
  ksFuzzCheck(found, "the appended entry is there, newest");
  return 0;
}
