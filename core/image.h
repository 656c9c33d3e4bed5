// A decoded image: premultiplied ARGB32 pixels in native byte order (B, G, R, A in memory on
// little-endian machines), row after row, which is Cairo's ARGB32 layout.
#pragma once

#include <cstdint>
#include <memory>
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
