// Icons of rows: the 48 × 48 pixel blocks modules hand over, application icons from the
// desktop's icon theme kept in a memory-mapped cache file, and file icons from the content
// type. Main thread only, but for the background drawing the asynchronous calls start.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/image.h"
#include "draw/iconfile.h"
#include "draw/image.h"

/// An application's icon (its desktop entry's `Icon` through the icon theme) from the icon
/// cache, drawn and appended to the cache when missing or out of date. Nothing when the
/// application has no icon the theme can find.
ImageP ksAppIcon(const std::string& appPath);

/// What ksAppIconAsync knows of an application's icon.
enum class IconState { ready, pending, none };

/// An application's icon without drawing it on this thread: from the cache file or this
/// process's drawn icons (ready), else drawn on a background thread (pending: gIconsReady runs
/// once it is there), or known to have none.
IconState ksAppIconAsync(const std::string& appPath, ImageP& out);

/// Draws, in the background and behind any icon a row waits for, the icons of these
/// applications that the cache file does not hold yet.
void ksPrewarmAppIcons(const std::vector<std::string>& appPaths);

/// Called on the main thread after background icons were drawn (coalesced).
extern std::function<void()> gIconsReady;

/// Forgets the open cache file and the theme lookups (tests that change the environment).
void ksResetIconCaches();
