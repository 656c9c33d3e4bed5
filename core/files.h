// Small file helpers shared by every module.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

/// Size limits of the files kestrun reads whole, by kind. A larger file is refused whole
/// rather than read in part or allowed to exhaust memory.
constexpr size_t kReadLimitSettings = size_t{1} << 20;  ///< the configuration file
constexpr size_t kReadLimitText = size_t{16} << 20;     ///< snippets, quicklinks, usage, caches
constexpr size_t kReadLimitImport = size_t{64} << 20;   ///< export files the user imports
constexpr size_t kReadLimitData = size_t{1} << 30;      ///< anything else (pasteboard data)

/// The whole file, or nothing when it cannot be read. Only a regular file is read: it is
/// opened without blocking, so a FIFO or a device put in its place is refused at once, and a
/// file larger than `limit` bytes is refused too. Those two refusals say so on stderr
/// ("kestrun: <path>: not a regular file, not read", "kestrun: <path>: larger than <n> MB,
/// not read"). On failure errno tells why (ENOENT for a missing file, EINVAL for a file that is
/// not regular, EFBIG for one over the limit).
std::optional<std::string> ksReadFile(const std::string& path, size_t limit = kReadLimitData);

/// Replaces the file atomically: writes a temporary file beside it, optionally fsyncs it, and
/// renames it over the target (a symbolic link at the path is replaced, not followed); the file
/// gets exactly `mode`. False (and the target untouched) on any failure.
bool ksWriteFileAtomic(const std::string& path, const std::string& data, bool sync = false,
                       int mode = 0644);

/// Saves a file the user owns and may have linked elsewhere: a symbolic link at the path is
/// followed (a dangling one creates its target), the file is replaced atomically and synced,
/// and it keeps its permission bits (0600 for a new file). Refuses, with false, a link loop
/// and a target that exists but is not a regular file. On failure errno tells why.
bool ksSaveUserFile(const std::string& path, const std::string& data);

/// The file a write to `path` changes: the path itself unless it is a symbolic link, else the
/// end of the link chain (relative links resolved against their folder). Nothing for a loop
/// or a chain longer than 40 links.
std::optional<std::string> ksLinkTarget(const std::string& path);

/// Appends the text to the file (created when missing) in one write, so lines that several
/// processes append do not interleave. False when it cannot be written.
bool ksAppendFile(const std::string& path, const std::string& text);

/// Creates a folder and its missing parents; true when it exists afterwards.
bool ksMakeDirs(const std::string& path, int mode = 0755);

/// True when something exists at the path.
bool ksExists(const std::string& path);

/// The path with a leading "~" (alone or before "/") replaced by the home folder.
std::string ksExpandTilde(const std::string& path);

/// What identifies one version of a file: device, inode, size and modification time to the
/// nanosecond. Two stamps differ whenever the file was replaced or written in between, even
/// within one second.
struct FileStamp {
  bool exists = false;
  uint64_t dev = 0, ino = 0;
  int64_t size = 0, sec = 0, nsec = 0;
  bool operator==(const FileStamp&) const = default;
};

/// The stamp of the file at the path (following links); `exists` false when it has none.
FileStamp ksFileStamp(const std::string& path);
