// Small file helpers shared by every module.
#pragma once

#include <optional>
#include <string>

/// The whole file, or nothing when it cannot be read.
std::optional<std::string> ksReadFile(const std::string& path);

/// Replaces the file atomically: writes a temporary file beside it, optionally fsyncs it, and
/// renames it over the target; the file gets exactly `mode`. False (and the target untouched)
/// on any failure.
bool ksWriteFileAtomic(const std::string& path, const std::string& data, bool sync = false,
                       int mode = 0644);

/// Appends the text to the file (created when missing) in one write, so lines that several
/// processes append do not interleave. False when it cannot be written.
bool ksAppendFile(const std::string& path, const std::string& text);

/// Creates a folder and its missing parents; true when it exists afterwards.
bool ksMakeDirs(const std::string& path, int mode = 0755);

/// True when something exists at the path.
bool ksExists(const std::string& path);

/// The path with a leading "~" (alone or before "/") replaced by the home folder.
std::string ksExpandTilde(const std::string& path);
