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

typedef struct _GdkPixbuf GdkPixbuf;

/// Size of an icon pixel block: 48 × 48 premultiplied B, G, R, A bytes, rows from the top.
constexpr size_t kIconBytes = 48 * 48 * 4;
/// Size of one record of the icon cache file: path (500), time (4), pixels.
constexpr size_t kIconRecord = 500 + 4 + kIconBytes;

/// The image of a 9,216-byte pixel block; nothing when the block has another length.
ImageP ksIconImage(const std::string& pixels);

/// A pixel block of an image: scaled (orientation applied) to at most 48 pixels on its longer
/// side and centred in a transparent 48 × 48 block.
std::optional<std::string> ksIconPixels(GdkPixbuf* source);
std::optional<std::string> ksIconPixels(const Image& source);

/// ksIconPixels of the image file at the path; nothing when it cannot be read as an image.
std::optional<std::string> ksFileIconPixels(const std::string& path);

/// The gdk-pixbuf format name of an image file from its first bytes ("png", "jpeg", "gif",
/// "webp", "tiff", "bmp", "ico", "xpm", "svg", "heif"), or nothing.
const char* ksImageType(std::string_view head);

/// Decodes an image file. The format comes from the file's first bytes rather than from the
/// system's MIME database (which a confined environment may not have), falling back to
/// gdk-pixbuf's own guess. `size` is told the picture's pixel width and height and may change
/// them to the size to decode at. Nothing when the file cannot be read as an image; otherwise
/// a new reference.
GdkPixbuf* ksLoadPixbuf(const std::string& path, const std::function<void(int& w, int& h)>& size);

/// Fits w × h into a box × box square keeping the aspect ratio (enlarging too).
void ksFitInto(int& w, int& h, int box);

/// The image of a decoded pixbuf (premultiplied ARGB32), or nothing.
ImageP ksImageFromPixbuf(GdkPixbuf* pb);

/// The icon cache file: "icons.bin" in the data folder when `KS_DATA_DIR` is set, else
/// "kestrun-icons.bin" in the cache folder.
std::string ksIconCachePath();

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

/// The icon of a file or folder: the first icon name of its content type the theme has.
ImageP ksFileIcon(const std::string& path);

/// The file of a named icon in the icon theme for size 48 (current theme, its parents,
/// hicolor, then /usr/share/pixmaps), or an absolute path given as the name when it exists.
std::optional<std::string> ksFindIcon(const std::string& name);

/// The same lookup starting at a named theme (empty: no current theme, only hicolor and the
/// pixmaps folder).
std::optional<std::string> ksFindIconInTheme(const std::string& name, const std::string& theme);

/// The desktop's icon theme: XSETTINGS `Net/IconThemeName` when an X settings manager runs,
/// else the GSettings `org.gnome.desktop.interface icon-theme` when that schema exists, else
/// empty.
std::string ksCurrentIconTheme();

/// A string setting from the contents of an `_XSETTINGS_SETTINGS` property; nothing when it
/// is absent or the data is cut short.
std::optional<std::string> ksXSettingsString(std::string_view data, const std::string& name);

/// Forgets the theme lookups.
void ksResetIconThemes();

/// The 48 × 48 pixel block of a named (or absolute-path) icon.
std::optional<std::string> ksNamedIconPixels(const std::string& name);

/// Forgets the open cache file and the theme lookups (tests that change the environment).
void ksResetIconCaches();
