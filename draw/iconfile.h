// The icon cache file: 48 × 48 pixel blocks of icons drawn before, each under the path it was
// drawn from (a desktop entry, an icon file of the theme) and that file's modification time.
// A later process (the launcher renews itself after every hide) shows them without decoding
// them again, and without loading the decoders (the SVG one alone is megabytes). Safe from any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

/// Size of one record of the icon cache file: path (500), time (4), pixels.
constexpr size_t kIconRecord = 500 + 4 + 48 * 48 * 4;

/// The icon cache file: "icons.bin" in the data folder when `KS_DATA_DIR` is set, else
/// "kestrun-icons.bin" in the cache folder.
std::string ksIconCachePath();

/// The pixel block the file held, when it was opened, for this path at this modification time.
std::optional<std::string> ksCachedIcon(const std::string& path, int32_t mtime);

/// Whether the file held a record for this path (at any time) when it was opened.
bool ksIconCached(const std::string& path);

/// Opens the file and reads its index now instead of at the first lookup (a start-up does it
/// on a thread of its own beside the panel's set-up).
void ksOpenIconCache();

/// Appends a record. The open file's index does not see it: callers keep what they drew.
void ksCacheIcon(const std::string& path, int32_t mtime, const std::string& pixels);

/// Closes the file; the next lookup opens it again (tests that change the environment).
void ksCloseIconCache();
