#include "platform/pasteboard.h"
#include "core/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

std::vector<std::string> Pasteboard::types() {
  std::vector<std::string> out;
  auto all = items();
  if (!all.empty()) {
    for (auto& [type, bytes] : all.front().reps) out.push_back(type);
  }
  return out;
}

std::optional<std::string> Pasteboard::data(const std::string& type) {
  auto all = items();
  if (all.empty()) return std::nullopt;
  for (auto& [t, bytes] : all.front().reps) {
    if (t == type) return bytes;
  }
  return std::nullopt;
}

int64_t Pasteboard::setString(const std::string& text) {
  PbItem item;
  item.set(kPbText, text);
  return write({item});
}

namespace {

// Type names become file names: '%' and '/' are escaped, and a leading '.' too.
std::string escapeType(const std::string& type) {
  std::string out;
  for (size_t i = 0; i < type.size(); ++i) {
    char c = type[i];
    if (c == '%' || c == '/' || (i == 0 && c == '.')) {
      static const char* hex = "0123456789ABCDEF";
      out += '%';
      out += hex[(static_cast<unsigned char>(c) >> 4) & 15];
      out += hex[static_cast<unsigned char>(c) & 15];
    } else {
      out += c;
    }
  }
  return out;
}

bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A representation file: three digits, a dash and the escaped type.
bool isRepName(const std::string& s) {
  return s.size() > 4 && allDigits(s.substr(0, 3)) && s[3] == '-';
}

// The names in an open folder, sorted (the descriptor stays open).
std::vector<std::string> listDir(int dirfd) {
  std::vector<std::string> names;
  int fd = dup(dirfd);
  if (fd < 0) return names;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return names;
  }
  rewinddir(d);
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// A whole regular file below an open folder; a link or anything else there is not read.
std::optional<std::string> readAt(int dirfd, const std::string& name) {
  int fd = openat(dirfd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string out;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[65536];
  while (ok) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (!ok) return std::nullopt;
  return out;
}

// Replaces a file below an open folder with owner-only data: a new file under a name of its
// own, renamed over the target.
bool writeAt(int dirfd, const std::string& name, const std::string& data) {
  static std::atomic<unsigned> serial{0};
  std::string tmp = ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
  int fd = openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) ok = false;
  if (ok && renameat(dirfd, tmp.c_str(), dirfd, name.c_str()) != 0) ok = false;
  if (!ok) unlinkat(dirfd, tmp.c_str(), 0);
  return ok;
}

// Opens (creating it 0700 when missing) a folder below `parent` that must be the user's own:
// a real folder, not a link, owned by the user, with mode 0700. -1, and `why` set, otherwise.
int openPrivateDir(int parent, const std::string& name, std::string& why) {
  if (mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    why = std::strerror(errno);
    return -1;
  }
  int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    why = errno == ELOOP || errno == ENOTDIR ? "not a folder (a link or a file is there)"
                                             : std::strerror(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (st.st_uid != geteuid()) {
    why = "owned by another user (uid " + std::to_string(st.st_uid) + ")";
  } else if ((st.st_mode & 07777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    why = std::string("mode ") + mode + " instead of 0700";
  } else {
    return fd;
  }
  close(fd);
  return -1;
}

// Holds an flock on the pasteboard's lock file for the life of the object.
class DirLock {
 public:
  DirLock(int dirfd, int op) {
    fd_ = openat(dirfd, "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) flock(fd_, op);
  }
  ~DirLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

 private:
  int fd_ = -1;
};

// A pasteboard kept in a private folder: "count", "lock" and one numbered folder per item
// holding one file per representation. The folder is opened once and everything in it is
// reached through that descriptor, never through a link.
class NamedPasteboard : public Pasteboard {
 public:
  explicit NamedPasteboard(int dirfd) : fd_(dirfd) {}
  ~NamedPasteboard() override {
    if (fd_ >= 0) close(fd_);
  }

  int64_t changeCount() override {
    if (fd_ < 0) return 0;
    DirLock lock(fd_, LOCK_SH);
    return readCount();
  }

  std::vector<PbItem> items() override {
    std::vector<PbItem> out;
    if (fd_ < 0) return out;
    DirLock lock(fd_, LOCK_SH);
    for (auto& idx : listDir(fd_)) {
      if (!allDigits(idx)) continue;
      int itemFd = openat(fd_, idx.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (itemFd < 0) continue;
      PbItem item;
      // Representations keep their written order through a numeric prefix.
      for (auto& f : listDir(itemFd)) {
        if (!isRepName(f)) continue;
        // Another program (or a person) may have put any name in the folder: a "%" without
        // two hexadecimal digits stays as it is.
        if (auto bytes = readAt(itemFd, f))
          item.set(ksPercentDecode(f.substr(4)), std::move(*bytes));
      }
      close(itemFd);
      out.push_back(std::move(item));
    }
    return out;
  }

  int64_t write(const std::vector<PbItem>& items) override {
    if (fd_ < 0) return 0;
    DirLock lock(fd_, LOCK_EX);
    removeItems();
    for (size_t i = 0; i < items.size(); ++i) {
      char idx[32];
      std::snprintf(idx, sizeof idx, "%04zu", i);
      mkdirat(fd_, idx, 0700);
      int itemFd = openat(fd_, idx, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (itemFd < 0) continue;
      for (size_t r = 0; r < items[i].reps.size(); ++r) {
        char pre[32];
        std::snprintf(pre, sizeof pre, "%03zu-", r);
        writeAt(itemFd, pre + escapeType(items[i].reps[r].first), items[i].reps[r].second);
      }
      close(itemFd);
    }
    int64_t n = readCount();
    // The count only grows; at the very end of its range it starts again at 1.
    n = n < INT64_MAX ? n + 1 : 1;
    writeAt(fd_, "count", std::to_string(n) + "\n");
    return n;
  }

 private:
  // Clears the contents: only the entries this class writes go, whatever else is there.
  void removeItems() {
    for (auto& n : listDir(fd_)) {
      if (n.rfind(".tmp-", 0) == 0) {
        unlinkat(fd_, n.c_str(), 0);
        continue;
      }
      if (!allDigits(n)) continue;
      int itemFd = openat(fd_, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (itemFd < 0) continue;
      for (auto& f : listDir(itemFd)) {
        if (isRepName(f) || f.rfind(".tmp-", 0) == 0) unlinkat(itemFd, f.c_str(), 0);
      }
      close(itemFd);
      unlinkat(fd_, n.c_str(), AT_REMOVEDIR);  // stays when something else is inside
    }
  }

  int64_t readCount() {
    auto text = readAt(fd_, "count");
    if (!text) return 0;
    int64_t n = 0;
    const char* end = text->data() + text->size();
    auto r = std::from_chars(text->data(), end, n);
    return r.ec == std::errc() && n > 0 ? n : 0;
  }

  int fd_ = -1;
};

// Opens the folder of pasteboard `name` below the per-user root, checking every folder on the
// way; -1 (said once per path on stderr) when one of them is not the user's private folder.
int openPasteboardDir(const std::string& root, const std::vector<std::string>& below,
                      const std::string& name) {
  static std::mutex m;
  static std::set<std::string> said;
  std::string why, at;
  auto refuse = [&](int fd) {
    if (fd >= 0) close(fd);
    std::lock_guard<std::mutex> hold(m);
    if (said.insert(at).second) {
      std::fprintf(stderr, "kestrun: not using the pasteboard folder %s: %s\n", at.c_str(),
                   why.c_str());
    }
    return -1;
  };
  auto slash = root.find_last_of('/');
  std::string parentPath = slash == 0 ? "/" : root.substr(0, slash);
  int parent = open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  at = root;
  if (parent < 0) {
    why = std::strerror(errno);
    return refuse(-1);
  }
  int fd = openPrivateDir(parent, root.substr(slash + 1), why);
  close(parent);
  if (fd < 0) return refuse(-1);
  std::vector<std::string> parts = below;
  parts.push_back(name);
  for (const std::string& part : parts) {
    at += "/" + part;
    int next = openPrivateDir(fd, part, why);
    close(fd);
    if (next < 0) return refuse(-1);
    fd = next;
  }
  return fd;
}

}  // namespace

PasteboardP ksNamedPasteboardIn(const std::string& root, const std::string& name) {
  return std::make_shared<NamedPasteboard>(
      openPasteboardDir(root, {"pasteboards"}, escapeType(name)));
}

PasteboardP ksNamedPasteboard(const std::string& name) {
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt == '/') {
    return ksNamedPasteboardIn(std::string(rt) + "/kestrun", name);
  }
  return ksNamedPasteboardIn("/tmp/kestrun-" + std::to_string(getuid()), name);
}
