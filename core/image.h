// A decoded image: premultiplied ARGB32 pixels in native byte order (B, G, R, A in memory on
// little-endian machines), row after row, which is Cairo's ARGB32 layout.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  ///< width × height
};
using ImageP = std::shared_ptr<Image>;

/// An image copied from rows of 32-bit pixels `stride` bytes apart (a Cairo ARGB32 surface's
/// data, for one).
Image ksImageFromRows(const unsigned char* data, int width, int height, int stride);

// Icons drawn by the launcher's drawing layer, for modules: each is a 48 × 48 image, or
// nothing when the source cannot be read. Main thread only.

/// An image file (PNG, JPEG, SVG, …) scaled into 48 × 48.
ImageP ksImageOfFile(const std::string& path);
/// Encoded image bytes (any format the file loader reads) scaled into 48 × 48.
ImageP ksImageOfBytes(const std::string& data);
/// The system's icon of a file or folder (its content type's icon).
ImageP ksImageOfFileType(const std::string& path);
/// A named icon of the desktop's icon theme.
ImageP ksImageOfIconName(const std::string& name);
