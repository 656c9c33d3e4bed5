// Pictures and icon pixel blocks: decoding image files (the format read from their first
// bytes), fitting them into a box, and the 48 × 48 premultiplied BGRA blocks rows show.
// Safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/image.h"

typedef struct _GdkPixbuf GdkPixbuf;

/// Size of an icon pixel block: 48 × 48 premultiplied B, G, R, A bytes, rows from the top.
constexpr size_t kIconBytes = 48 * 48 * 4;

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

/// The 48 × 48 pixel block of a named (or absolute-path) icon.
std::optional<std::string> ksNamedIconPixels(const std::string& name);

/// The same with the icon theme given (background threads must not ask for it).
std::optional<std::string> ksNamedIconPixelsIn(const std::string& name, const std::string& theme);

/// The icon of a file or folder: the first icon name of its content type the theme has
/// (cached per content type and in the icon cache file; main thread only).
ImageP ksFileIcon(const std::string& path);
/// Forgets the content-type and theme icons drawn (tests that change the environment).
void ksResetFileIcons();

// Icons for modules: each is a 48 × 48 image, or nothing when the source cannot be read.
// Main thread only.

/// An image file (PNG, JPEG, SVG, …) scaled into 48 × 48.
ImageP ksImageOfFile(const std::string& path);
/// Encoded image bytes (any format the file loader reads) scaled into 48 × 48.
ImageP ksImageOfBytes(const std::string& data);
/// The system's icon of a file or folder (its content type's icon).
inline ImageP ksImageOfFileType(const std::string& path) {
  return ksFileIcon(path);
}
/// A named icon of the desktop's icon theme (kept in the icon cache file once drawn).
ImageP ksImageOfIconName(const std::string& name);
