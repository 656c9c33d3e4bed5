/*
 * Reads whole files under a size limit and replaces files by renaming a finished temporary over
 * them. Both ways of saving end in replaceWith: ksSaveUserFile first resolves links through
 * ksLinkTarget and takes over the old permission bits, while ksWriteFileAtomic uses its path and
 * mode as given. Failures come back as false or an empty optional, and the read and replace paths
 * restore errno after their cleanup calls.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"

std::optional<std::string> ksReadFile(const std::string& path, size_t limit) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // The error is passed in before close runs, because close may overwrite errno.
  auto fail = [&](int err) -> std::optional<std::string> {
    close(fd);
    errno = err;
    return std::nullopt;
  };
  struct stat st;
  // Examining the open descriptor rather than the path ensures that the file checked is the one
  // read, even if the path is replaced meanwhile.
  if (fstat(fd, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "kestrun: %s: not a regular file, not read\n", path.c_str());
    return fail(EINVAL);
  }
  // The shifts round down, so a limit of 1536 bytes is reported as "1 KB".
  auto tooLarge = [&] {
    std::string size = limit >= (size_t{1} << 20) ? std::to_string(limit >> 20) + " MB"
                       : limit >= 1024            ? std::to_string(limit >> 10) + " KB"
                                                  : std::to_string(limit) + " bytes";
    std::fprintf(stderr, "kestrun: %s: larger than %s, not read\n", path.c_str(), size.c_str());
    return fail(EFBIG);
  };
  if (static_cast<uint64_t>(st.st_size) > limit) return tooLarge();
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    // The file may grow while it is read (or report no size at all, as /proc files do).
    if (out.size() + static_cast<size_t>(n) > limit) return tooLarge();
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

namespace {

// write may accept fewer bytes than asked, so the loop advances by what was taken; an interrupted
// call is repeated.
bool writeAll(int fd, const std::string& data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Writes a temporary file beside `path` with exactly `perms` and renames it over `path`; errno
// is kept from the step that failed. The mode is the caller's, exactly: asking the process for
// its umask would change it for a moment under every other thread creating files.
bool replaceWith(const std::string& path, const std::string& data, bool sync, mode_t perms) {
  // Staying in the target's folder keeps both names on one filesystem, which rename needs.
  // mkostemp fills in the X's in place.
  std::string tmp = path + ".tmp.XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // The chain stops at the first failure, so errno still belongs to that step when it is saved
  // below.
  bool ok = fchmod(fd, perms) == 0 && writeAll(fd, data) && (!sync || fsync(fd) == 0);
  int err = errno;
  // close can report a delayed write error; it counts only when no earlier step failed.
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    errno = err;
  }
  return ok;
}

}  // namespace

bool ksWriteFileAtomic(const std::string& path, const std::string& data, bool sync, int mode) {
  return replaceWith(path, data, sync, static_cast<mode_t>(mode) & 07777);
}

std::optional<std::string> ksLinkTarget(const std::string& path) {
  std::string cur = path;
  // Forty links may be followed: the last pass, with hops at 40, only succeeds if it finds
  // something that is not a link.
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st;
    // A missing path also ends the walk, which is how a dangling link yields the name of the file
    // to create.
    if (lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
    // The spare byte exposes truncation: a result that fills the buffer means the link was longer
    // than lstat reported. A reported size of 0 falls back to 4095.
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1, '\0');
    ssize_t n = readlink(cur.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<size_t>(n) >= link.size()) return std::nullopt;
    link.resize(static_cast<size_t>(n));
    // A relative link starts from the folder of the link itself: "/a/b" pointing to "c" becomes
    // "/a/c".
    if (link[0] != '/') {
      auto slash = cur.find_last_of('/');
      link = (slash == std::string::npos ? std::string() : cur.substr(0, slash + 1)) + link;
    }
    cur = std::move(link);
  }
  errno = ELOOP;
  return std::nullopt;
}

bool ksSaveUserFile(const std::string& path, const std::string& data) {
  auto target = ksLinkTarget(path);
  if (!target) {
    errno = ELOOP;
    return false;
  }
  mode_t perms = 0600;
  struct stat st;
  if (stat(target->c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      errno = EINVAL;
      return false;
    }
    perms = st.st_mode & 07777;
  }
  return replaceWith(*target, data, true, perms);
}

bool ksAppendFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // A short write is reported as failure and not continued, so part of the text may already be in
  // the file.
  ssize_t n = write(fd, text.data(), text.size());
  bool ok = close(fd) == 0 && n == static_cast<ssize_t>(text.size());
  return ok;
}

bool ksMakeDirs(const std::string& path, int mode) {
  if (path.empty()) return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  auto slash = path.find_last_of('/');
  // The result is ignored because mkdir below fails anyway when the parent is missing. For
  // "/a/b/c" the calls go up to "/a", where the slash at 0 ends them.
  if (slash != std::string::npos && slash > 0) ksMakeDirs(path.substr(0, slash), mode);
  if (mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
  // Another process may have created the folder since the first stat; that still counts as
  // success.
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ksExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string ksExpandTilde(const std::string& path) {
  if (path == "~") return ksHome();
  // substr(1) keeps the slash, so "~/x" becomes the home folder plus "/x"; "~name/x" is left
  // unchanged.
  if (path.rfind("~/", 0) == 0) return ksHome() + path.substr(1);
  return path;
}

FileStamp ksFileStamp(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {};
  return FileStamp{true,
                   static_cast<uint64_t>(st.st_dev),
                   static_cast<uint64_t>(st.st_ino),
                   static_cast<int64_t>(st.st_size),
                   static_cast<int64_t>(st.st_mtim.tv_sec),
                   static_cast<int64_t>(st.st_mtim.tv_nsec)};
}
