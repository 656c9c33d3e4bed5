// Icon lookup in freedesktop icon themes: the desktop's theme (the appearance service says
// which) and the themes it inherits, hicolor, then the pixmaps folder; the file closest to
// 48 pixels wins. Safe from any thread.
#pragma once

#include <optional>
#include <string>

/// The file of a named icon in the icon theme for size 48 (current theme, its parents,
/// hicolor, then /usr/share/pixmaps), or an absolute path given as the name when it exists.
/// Main thread (it asks the appearance service for the theme).
std::optional<std::string> ksFindIcon(const std::string& name);

/// The same lookup starting at a named theme (empty: no current theme, only hicolor and the
/// pixmaps folder).
std::optional<std::string> ksFindIconInTheme(const std::string& name, const std::string& theme);

/// Forgets the theme lookups (tests that change the environment).
void ksResetIconThemes();
