#include "draw/iconfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "core/config.h"
#include "core/switches.h"

namespace {

constexpr size_t kPathField = 500;
constexpr size_t kPixelBytes = kIconRecord - kPathField - 4;

// Little-endian helpers for the record's time field.
int32_t readLE32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

void writeLE32(unsigned char* p, int32_t v) {
  auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}

// The open file: its mapping and the index of the records it held when opened.
struct IconFile {
  bool opened = false;
  const unsigned char* map = nullptr;
  size_t size = 0;
  std::unordered_map<std::string, size_t> index;  // path → record offset

  void close() {
    if (map) munmap(const_cast<unsigned char*>(map), size);
    *this = IconFile();
  }
};

std::mutex gLock;
IconFile gFile;

void openFile() {
  gFile.opened = true;
  std::string path = ksIconCachePath();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    ::close(fd);
    return;
  }
  auto size = static_cast<size_t>(st.st_size);
  if (size % kIconRecord != 0) {
    // Not whole records (an older layout, a torn copy): drawn again from scratch.
    ::close(fd);
    unlink(path.c_str());
    return;
  }
  if (size == 0) {
    ::close(fd);
    return;
  }
  void* m = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (m == MAP_FAILED) return;
  gFile.map = static_cast<const unsigned char*>(m);
  gFile.size = size;
  for (size_t off = 0; off < size; off += kIconRecord) {
    const auto* rec = gFile.map + off;
    const void* nul = memchr(rec, 0, kPathField);
    if (!nul) continue;
    // A later record for the same path (the file changed since) wins.
    gFile.index[std::string(reinterpret_cast<const char*>(rec))] = off;
  }
  // Indexing touched a page of every record; only the icons drawn need to stay resident.
  madvise(const_cast<unsigned char*>(gFile.map), size, MADV_DONTNEED);
}

}  // namespace

std::string ksIconCachePath() {
  if (ksSwitches().dataDir) return ksDataDir() + "/icons.bin";
  std::string dir = ksCacheDir();
  ksMakeDirs(dir);
  return dir + "/kestrun-icons.bin";
}

std::optional<std::string> ksCachedIcon(const std::string& path, int32_t mtime) {
  std::lock_guard<std::mutex> l(gLock);
  if (!gFile.opened) openFile();
  auto it = gFile.index.find(path);
  if (it == gFile.index.end()) return std::nullopt;
  const unsigned char* rec = gFile.map + it->second;
  if (readLE32(rec + kPathField) != mtime) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(rec + kPathField + 4), kPixelBytes);
}

void ksOpenIconCache() {
  std::lock_guard<std::mutex> l(gLock);
  if (!gFile.opened) openFile();
}

bool ksIconCached(const std::string& path) {
  std::lock_guard<std::mutex> l(gLock);
  if (!gFile.opened) openFile();
  return gFile.index.count(path) != 0;
}

void ksCacheIcon(const std::string& path, int32_t mtime, const std::string& pixels) {
  if (path.size() >= kPathField || pixels.size() != kPixelBytes) return;
  std::string rec(kIconRecord, '\0');
  memcpy(rec.data(), path.data(), path.size());
  writeLE32(reinterpret_cast<unsigned char*>(rec.data()) + kPathField, mtime);
  memcpy(rec.data() + kPathField + 4, pixels.data(), kPixelBytes);
  std::lock_guard<std::mutex> l(gLock);
  std::string file = ksIconCachePath();
  int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    fprintf(stderr, "kestrun: cannot write the icon cache %s: %s\n", file.c_str(), strerror(errno));
    return;
  }
  // One write keeps the record whole; a short write is cut back so the file stays aligned.
  struct stat st;
  off_t before = fstat(fd, &st) == 0 ? st.st_size : -1;
  ssize_t n = write(fd, rec.data(), rec.size());
  if (n != static_cast<ssize_t>(rec.size()) && before >= 0 && ftruncate(fd, before) != 0)
    fprintf(stderr, "kestrun: cannot repair the icon cache %s\n", file.c_str());
  ::close(fd);
}

void ksCloseIconCache() {
  std::lock_guard<std::mutex> l(gLock);
  gFile.close();
}
