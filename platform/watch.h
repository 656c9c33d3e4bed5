// Watching files and folders for changes (inotify through GIO). Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/// Calls `changed` on the main thread whenever a file is created, deleted, changed or moved
/// in one of the folders, or one of the paths itself appears, changes or goes (paths that do
/// not exist yet are watched for their creation). Returns an id for ksUnwatch, or 0 when
/// nothing could be watched (then callers must look for changes themselves).
uint32_t ksWatchPaths(const std::vector<std::string>& paths, std::function<void()> changed);

/// Stops a watch; unknown ids are ignored.
void ksUnwatch(uint32_t id);
