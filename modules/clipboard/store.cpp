// The clipboard history store: an append-only log of records, replayed into entries, rewritten
// now and then under the log's lock; images as files beside it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include "core/config.h"
#include "core/files.h"
#include "modules/clipboard/clipboard.h"

bool gClipNoXattr = false;

namespace {

constexpr int kLockAttempts = 8;
constexpr size_t kHeaderScan = 63;
constexpr const char* kCompactedMark = "compacted";
// The end of the last record known to be complete. Appenders check what lies beyond it, so
// that a record cut short by a writer that died mid-write is removed before anything is
// appended after it (where it would hide every later record from the replay).
constexpr const char* kEndMark = "end";

// ---- files ----

std::string readAll(int fd) {
  std::string out;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string preadRange(int fd, uint64_t from, uint64_t len) {
  std::string out(len, '\0');
  size_t got = 0;
  while (got < len) {
    ssize_t n = pread(fd, out.data() + got, len - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

bool writeAll(int fd, const std::string& data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

void removeTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      std::vector<std::string> names;
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      closedir(d);
      for (auto& n : names) removeTree(path + "/" + n);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// ---- marks: small numbers kept with the log (an extended attribute, else a side file) ----

bool attributesRefused(int err) {
  return err == ENOTSUP || err == EOPNOTSUPP;
}

std::string sidePath(const char* name) {
  return historyPath() + "." + name;
}

// The side file holds the log's inode number and the value, so that a value left from an
// earlier log is not taken for the current one's (though a new log may get the number of a
// removed one: `fromSide` tells callers that the value may be stale).
std::optional<uint64_t> readMark(int fd, const char* name, bool* fromSide = nullptr) {
  if (fromSide) *fromSide = false;
  if (!gClipNoXattr) {
    uint64_t v = 0;
    ssize_t n = fgetxattr(fd, (std::string("user.kestrun.") + name).c_str(), &v, sizeof v);
    if (n == static_cast<ssize_t>(sizeof v)) return v;
    if (n >= 0 || !attributesRefused(errno)) return std::nullopt;
  }
  if (fromSide) *fromSide = true;
  struct stat st;
  auto side = ksReadFile(sidePath(name));
  if (!side || side->size() != 16 || fstat(fd, &st) != 0) return std::nullopt;
  uint64_t ino, v;
  std::memcpy(&ino, side->data(), 8);
  std::memcpy(&v, side->data() + 8, 8);
  if (ino != static_cast<uint64_t>(st.st_ino)) return std::nullopt;
  return v;
}

void writeMark(int fd, const char* name, uint64_t v) {
  if (!gClipNoXattr) {
    if (fsetxattr(fd, (std::string("user.kestrun.") + name).c_str(), &v, sizeof v, 0) == 0) return;
    if (!attributesRefused(errno)) return;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  uint64_t ino = static_cast<uint64_t>(st.st_ino);
  std::string data(16, '\0');
  std::memcpy(data.data(), &ino, 8);
  std::memcpy(data.data() + 8, &v, 8);
  ksWriteFileAtomic(sidePath(name), data, false, 0600);
}

// ---- records ----

struct Header {
  char op = 0;
  long t = 0;
  unsigned long len = 0;
  char kind = 0;
  size_t rest = 0;  // offset of what follows the fields (the source)
};

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads "%c %ld %lu %c " from at most the first 63 bytes of a header line, as the C library's
// scanner does: blanks before numbers are skipped, a sign is accepted (a negative length
// wraps around), numbers that do not fit saturate.
bool parseHeader(const char* p, size_t n, Header& h) {
  n = std::min(n, kHeaderScan);
  if (const void* nul = std::memchr(p, '\0', n))
    n = static_cast<size_t>(static_cast<const char*>(nul) - p);
  size_t i = 0;
  auto blanks = [&] {
    while (i < n && isSpace(p[i])) ++i;
  };
  auto number = [&](bool& neg, unsigned long long& v) {
    blanks();
    neg = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) neg = p[i++] == '-';
    size_t digits = 0;
    v = 0;
    bool over = false;
    while (i < n && p[i] >= '0' && p[i] <= '9') {
      unsigned d = static_cast<unsigned>(p[i++] - '0');
      if (v > (ULLONG_MAX - d) / 10) over = true;
      if (!over) v = v * 10 + d;
      ++digits;
    }
    if (over) v = ULLONG_MAX;
    return digits > 0;
  };
  if (n == 0) return false;
  h.op = p[i++];
  bool neg;
  unsigned long long v;
  if (!number(neg, v)) return false;
  if (neg) {
    h.t = v > static_cast<unsigned long long>(LONG_MAX) ? LONG_MIN : -static_cast<long>(v);
  } else {
    h.t = v > static_cast<unsigned long long>(LONG_MAX) ? LONG_MAX : static_cast<long>(v);
  }
  if (!number(neg, v)) return false;
  h.len = v > ULONG_MAX ? ULONG_MAX : static_cast<unsigned long>(v);
  if (neg && v != ULLONG_MAX) h.len = 0ul - h.len;
  blanks();
  if (i >= n) return false;
  h.kind = p[i++];
  blanks();
  h.rest = i;
  return true;
}

// The end of the complete records at the start of `data`: each with a parsable header, all its
// text and its terminating line feed. `needsLF` is set when the data ends with a record whose
// text is complete but whose line feed is missing (the record counts; the line feed is owed).
size_t completeRecords(std::string_view data, bool& needsLF) {
  needsLF = false;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t lf = data.find('\n', pos);
    Header h;
    if (lf == std::string_view::npos || !parseHeader(data.data() + pos, lf - pos, h)) break;
    size_t after = lf + 1;
    if (h.len > data.size() - after) break;
    size_t end = after + h.len;
    if (end == data.size()) {
      needsLF = true;
      return end;
    }
    if (data[end] != '\n') break;
    pos = end + 1;
  }
  return pos;
}

// Makes the log end at a record boundary before an append: what a writer that died mid-write
// left after the last complete record is cut off. Returns "\n" when the last record only lacks
// its line feed. `size` is the log's size, updated when it is cut.
std::string repairTail(int fd, uint64_t& size) {
  bool fromSide = false;
  auto mark = readMark(fd, kEndMark, &fromSide);
  uint64_t from = mark && *mark <= size ? *mark : 0;
  if (from == size) return "";
  bool needsLF = false;
  std::string tail = preadRange(fd, from, size - from);
  size_t good = completeRecords(tail, needsLF);
  if (good == 0 && from > 0 && fromSide) {
    // Nothing parses where a side-file mark points: it may be stale. Look from the start.
    from = 0;
    tail = preadRange(fd, 0, size);
    good = completeRecords(tail, needsLF);
  }
  if (good == tail.size()) return needsLF ? "\n" : "";
  if (ftruncate(fd, static_cast<off_t>(from + good)) == 0) size = from + good;
  return "";
}

// Appends a record to the log locked through fd; returns whether compaction is due.
bool appendLocked(int fd, const std::string& record) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  std::string lf = repairTail(fd, size);
  const std::string& data = lf.empty() ? record : (lf += record);
  ssize_t n = write(fd, data.data(), data.size());
  if (n != static_cast<ssize_t>(data.size())) {
    // A partial record would hide every later one: take it back.
    if (n > 0 && ftruncate(fd, static_cast<off_t>(size)) != 0) {
    }
    return false;
  }
  if (fstat(fd, &st) != 0) return false;
  const uint64_t now = static_cast<uint64_t>(st.st_size);
  writeMark(fd, kEndMark, now);
  const uint64_t last = readMark(fd, kCompactedMark).value_or(0);
  return now > kCompactFloor && now > 2 * last;
}

// ---- replay ----

// Entries are found by their text. Texts are hashed while they are checked for plain ASCII, in
// one pass (the XXH64 scheme: four lanes of multiply-rotate rounds).
constexpr uint64_t kP1 = 11400714785074694791ull, kP2 = 14029467366897019727ull,
                   kP3 = 1609587929392839161ull, kP4 = 9650029242287828579ull,
                   kP5 = 2870177450012600261ull;

uint64_t rotl(uint64_t x, int r) {
  return (x << r) | (x >> (64 - r));
}
uint64_t round64(uint64_t acc, uint64_t in) {
  return rotl(acc + in * kP2, 31) * kP1;
}
uint64_t merge(uint64_t acc, uint64_t v) {
  return (acc ^ round64(0, v)) * kP1 + kP4;
}
uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

uint64_t hashText(std::string_view s, bool& ascii) {
  const char* p = s.data();
  const char* const end = p + s.size();
  uint64_t high = 0, h;
  if (s.size() >= 32) {
    uint64_t a = kP1 + kP2, b = kP2, c = 0, d = 0 - kP1;
    do {
      const uint64_t w0 = load64(p), w1 = load64(p + 8), w2 = load64(p + 16), w3 = load64(p + 24);
      high |= w0 | w1 | w2 | w3;
      a = round64(a, w0), b = round64(b, w1), c = round64(c, w2), d = round64(d, w3);
      p += 32;
    } while (end - p >= 32);
    h = rotl(a, 1) + rotl(b, 7) + rotl(c, 12) + rotl(d, 18);
    h = merge(merge(merge(merge(h, a), b), c), d);
  } else {
    h = kP5;
  }
  h += s.size();
  for (; end - p >= 8; p += 8) {
    const uint64_t w = load64(p);
    high |= w;
    h = rotl(h ^ round64(0, w), 27) * kP1 + kP4;
  }
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    high |= c;
    h = rotl(h ^ (c * kP5), 11) * kP1;
  }
  ascii = (high & 0x8080808080808080ull) == 0;
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  return h ^ (h >> 32);
}

struct Key {
  std::string_view text;
  uint64_t hash;
  bool operator==(const Key& o) const { return hash == o.hash && text == o.text; }
};
struct KeyHash {
  size_t operator()(const Key& k) const { return static_cast<size_t>(k.hash); }
};

Key keyOf(std::string_view raw) {
  bool ascii = false;
  Key k{raw, hashText(raw, ascii)};
  if (!ascii && !clipValidUtf8(raw)) k = Key{std::string_view(), hashText({}, ascii)};
  return k;
}

struct Slot {
  std::string_view text;
  bool live = true;
  bool pin = false;
  int64_t t = 0;
  char kind = 't';
  std::string_view bid, app;
  uint64_t seq = 0;
};

std::string imageFind(std::string_view text) {
  // "<name> <w>x<h>" → "Image <w>×<h>"
  std::string_view size;
  if (size_t sp = text.find(' '); sp != std::string_view::npos) {
    size = text.substr(sp + 1);
    size = size.substr(0, size.find(' '));
  }
  std::string out = "Image ";
  for (char c : size) {
    if (c == 'x') {
      out += "\u00D7";
    } else {
      out += c;
    }
  }
  return out;
}

std::string firstWord(const std::string& text) {
  return text.substr(0, text.find(' '));
}

}  // namespace

std::string clipDir() {
  std::string dir = ksDataDir() + "/clipboard";
  mkdir(dir.c_str(), 0700);  // owner-only; an existing folder is left as it is
  return dir;
}

std::string historyPath() {
  return clipDir() + "/history";
}

std::string imageDir(bool create) {
  std::string dir = clipDir() + "/img";
  if (create) mkdir(dir.c_str(), 0700);
  return dir;
}

std::string clipCleanBid(std::string_view bid) {
  std::string out;
  for (char c : bid) {
    if (out.size() == 200) break;
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') out += c;
  }
  return out.empty() ? "-" : out;
}

std::string clipCleanApp(std::string_view app) {
  return clipCutUtf16(clipReplaceControls(app), 200);
}

std::string clipRecord(char op, int64_t t, char kind, std::string_view text, std::string_view bid,
                       std::string_view app) {
  std::string bidText = clipCleanBid(bid), appText = clipCleanApp(app);
  char head[64];
  std::snprintf(head, sizeof head, "%c %ld %lu %c ", op, static_cast<long>(t),
                static_cast<unsigned long>(text.size()), kind);
  std::string out;
  out.reserve(std::strlen(head) + bidText.size() + appText.size() + text.size() + 3);
  out += head;
  out += bidText;
  out += '\t';
  out += appText;
  out += '\n';
  out.append(text);
  out += '\n';
  return out;
}

ClipReplay clipReplay(std::string_view data, size_t max) {
  ClipReplay r;
  std::vector<Slot> slots;
  std::unordered_map<Key, size_t, KeyHash> index;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t lf = data.find('\n', pos);
    Header h;
    if (lf == std::string_view::npos || !parseHeader(data.data() + pos, lf - pos, h)) break;
    size_t after = lf + 1;
    if (h.len > data.size() - after) break;            // cut short: the replay ends here
    const Key key = keyOf(data.substr(after, h.len));  // invalid UTF-8 gives the empty text
    const uint64_t seq = ++r.records;
    switch (h.op) {
      case 'D':
        if (auto found = index.find(key); found != index.end()) {
          slots[found->second].live = false;
          index.erase(found);
        }
        break;
      case 'E': {
        auto [it, added] = index.try_emplace(key, slots.size());
        if (added) slots.push_back(Slot{.text = key.text});
        Slot& s = slots[it->second];
        std::string_view source = data.substr(pos + h.rest, lf - (pos + h.rest));
        size_t tab = source.find('\t');
        s.bid = source.substr(0, tab);
        s.app = tab == std::string_view::npos ? std::string_view() : source.substr(tab + 1);
        s.app = s.app.substr(0, s.app.find('\t'));
        s.t = h.t;
        s.kind = h.kind;
        s.seq = seq;
        break;
      }
      case 'P':
      case 'U':
        if (auto found = index.find(key); found != index.end()) {
          slots[found->second].pin = h.op == 'P';
        }
        break;
      default:
        break;
    }
    pos = after + h.len + 1;
  }
  r.consumed = std::min(pos, data.size());

  std::vector<const Slot*> live;
  live.reserve(index.size());
  for (const Slot& s : slots) {
    if (s.live) live.push_back(&s);
  }
  std::sort(live.begin(), live.end(), [](const Slot* a, const Slot* b) {
    if (a->pin != b->pin) return a->pin;
    return a->seq > b->seq;
  });
  size_t unpinned = 0;
  for (const Slot* s : live) {
    if (!s->pin && unpinned++ == max) break;
    ClipEntry e;
    e.text = std::string(s->text);
    e.pin = s->pin;
    e.t = s->t;
    e.kind = s->kind;
    e.bid = std::string(s->bid);
    e.app = std::string(s->app);
    e.seq = s->seq;
    if (e.kind == 'i') e.find = imageFind(s->text);
    r.entries.push_back(std::move(e));
  }
  return r;
}

int openLocked(int flags) {
  const std::string path = historyPath();
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    int rc;
    while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat mine, current;
    if (rc == 0 && fstat(fd, &mine) == 0 && stat(path.c_str(), &current) == 0 &&
        mine.st_ino == current.st_ino && mine.st_dev == current.st_dev) {
      return fd;
    }
    close(fd);  // replaced (or removed) between the open and the lock: try the new file
  }
  return -1;
}

bool appendRecord(char op, char kind, const std::string& text, const std::string& bid,
                  const std::string& app) {
  std::string record =
      clipRecord(op, static_cast<int64_t>(std::time(nullptr)), kind, text, bid, app);
  int fd = openLocked(O_RDWR | O_APPEND | O_CREAT);
  if (fd < 0) return false;
  bool due = appendLocked(fd, record);
  close(fd);
  return due;
}

bool appendRecordLocked(int fd, char op, char kind, const std::string& text, const std::string& bid,
                        const std::string& app) {
  return appendLocked(
      fd, clipRecord(op, static_cast<int64_t>(std::time(nullptr)), kind, text, bid, app));
}

std::vector<ClipEntry> readHistory(size_t max, size_t* records) {
  std::string data;
  int fd = open(historyPath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    data = readAll(fd);
    close(fd);
  }
  ClipReplay r = clipReplay(data, max);
  if (records) *records = r.records;
  return std::move(r.entries);
}

void rewriteHistory(std::vector<ClipEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ClipEntry& a, const ClipEntry& b) { return a.seq < b.seq; });
  std::string data;
  for (const ClipEntry& e : entries) data += clipRecord('E', e.t, e.kind, e.text, e.bid, e.app);
  for (const ClipEntry& e : entries) {
    if (e.pin) data += clipRecord('P', e.t, e.kind, e.text, "", "");
  }
  const std::string path = historyPath(), tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // The new log is locked before it becomes current, so that appenders wait until the image
  // files are tidied (an image child writes its files before it appends their record).
  flock(fd, LOCK_EX);
  if (!writeAll(fd, data) || fsync(fd) != 0) {
    close(fd);
    unlink(tmp.c_str());
    return;
  }
  writeMark(fd, kEndMark, data.size());
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    close(fd);
    unlink(tmp.c_str());
    return;
  }
  std::unordered_set<std::string> used;
  for (const ClipEntry& e : entries) {
    if (e.kind == 'i') used.insert(firstWord(e.text));
  }
  const std::string img = imageDir();
  if (DIR* d = opendir(img.c_str())) {
    std::vector<std::string> drop;
    while (dirent* de = readdir(d)) {
      std::string name = de->d_name;
      if (name == "." || name == "..") continue;
      auto dot = name.rfind('.');
      if (!used.count(dot == std::string::npos ? name : name.substr(0, dot))) drop.push_back(name);
    }
    closedir(d);
    for (auto& name : drop) unlink((img + "/" + name).c_str());
  }
  close(fd);
}

std::vector<ClipEntry> compactHistory(size_t max) {
  size_t records = 0;
  std::vector<ClipEntry> entries = readHistory(max, &records);
  const size_t n = entries.size();
  const bool superfluous = records > n && !(n < max && records <= 2 * n);
  if (superfluous) {
    int fd = openLocked(O_RDONLY);
    if (fd >= 0) {
      entries = readHistory(max, &records);
      if (records > entries.size()) rewriteHistory(entries);
      close(fd);
    }
  }
  markCompacted();
  return entries;
}

void markCompacted() {
  int fd = open(historyPath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0) writeMark(fd, kCompactedMark, static_cast<uint64_t>(st.st_size));
  close(fd);
}

uint64_t compactedSize() {
  int fd = open(historyPath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  uint64_t v = readMark(fd, kCompactedMark).value_or(0);
  close(fd);
  return v;
}

size_t historyMax() {
  std::string text = ksSetting("clipboard.max", "500").value_or("500");
  long v = std::strtol(text.c_str(), nullptr, 10);
  return v > 0 ? static_cast<size_t>(v) : 500;
}

void pinEntry(const ClipEntry& e, bool pin) {
  appendRecord(pin ? 'P' : 'U', e.kind, e.text, "", "");
}

void deleteEntry(const ClipEntry& e) {
  appendRecord('D', e.kind, e.text, "", "");
  int fd = openLocked(O_RDONLY);
  if (fd < 0) return;
  rewriteHistory(readHistory(historyMax()));
  close(fd);
  markCompacted();
}

void clearHistory() {
  const std::string path = historyPath();
  for (const char* suffix : {"", ".tmp", ".compacted", ".end"}) unlink((path + suffix).c_str());
  removeTree(imageDir());
}
