#include "platform/pasteboard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/files.h"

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

std::string unescapeType(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%' && i + 2 < name.size()) {
      out += static_cast<char>(std::stoi(name.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += name[i];
    }
  }
  return out;
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void removeTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    for (auto& n : listDir(path)) removeTree(path + "/" + n);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// Holds an flock on the pasteboard's lock file for the life of the object.
class DirLock {
 public:
  DirLock(const std::string& dir, int op) {
    fd_ = open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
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

class NamedPasteboard : public Pasteboard {
 public:
  explicit NamedPasteboard(std::string dir) : dir_(std::move(dir)) { ksMakeDirs(dir_, 0700); }

  int64_t changeCount() override {
    DirLock lock(dir_, LOCK_SH);
    return readCount();
  }

  std::vector<PbItem> items() override {
    DirLock lock(dir_, LOCK_SH);
    std::vector<PbItem> out;
    for (auto& idx : listDir(dir_)) {
      if (idx.empty() || !std::all_of(idx.begin(), idx.end(), ::isdigit)) continue;
      PbItem item;
      std::string itemDir = dir_ + "/" + idx;
      // Representations keep their written order through a numeric prefix.
      for (auto& f : listDir(itemDir)) {
        auto dash = f.find('-');
        if (dash == std::string::npos) continue;
        if (auto bytes = ksReadFile(itemDir + "/" + f)) {
          item.set(unescapeType(f.substr(dash + 1)), std::move(*bytes));
        }
      }
      out.push_back(std::move(item));
    }
    return out;
  }

  int64_t write(const std::vector<PbItem>& items) override {
    DirLock lock(dir_, LOCK_EX);
    for (auto& n : listDir(dir_)) {
      if (n != "lock" && n != "count") removeTree(dir_ + "/" + n);
    }
    for (size_t i = 0; i < items.size(); ++i) {
      char idx[32];
      std::snprintf(idx, sizeof idx, "%04zu", i);
      std::string itemDir = dir_ + "/" + idx;
      mkdir(itemDir.c_str(), 0700);
      for (size_t r = 0; r < items[i].reps.size(); ++r) {
        char pre[32];
        std::snprintf(pre, sizeof pre, "%03zu-", r);
        ksWriteFileAtomic(itemDir + "/" + pre + escapeType(items[i].reps[r].first),
                          items[i].reps[r].second);
      }
    }
    int64_t n = readCount() + 1;
    ksWriteFileAtomic(dir_ + "/count", std::to_string(n) + "\n");
    return n;
  }

 private:
  int64_t readCount() {
    auto text = ksReadFile(dir_ + "/count");
    return text ? std::strtoll(text->c_str(), nullptr, 10) : 0;
  }

  std::string dir_;
};

}  // namespace

PasteboardP ksNamedPasteboard(const std::string& name) {
  std::string base;
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt == '/') {
    base = std::string(rt) + "/kestrun/pasteboards/";
  } else {
    base = "/tmp/kestrun-" + std::to_string(getuid()) + "/pasteboards/";
  }
  return std::make_shared<NamedPasteboard>(base + escapeType(name));
}
