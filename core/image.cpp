/*
 * Copies pixel rows into a tightly packed image, leaving out the padding between rows; missing
 * data or a non-positive size gives an empty image.
 */
#include "core/image.h"

#include <cstring>

Image ksImageFromRows(const unsigned char* data, int width, int height, int stride) {
  Image img;
  if (!data || width <= 0 || height <= 0) return img;
  img.width = width;
  img.height = height;
  img.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
    // Width 3 with stride 16 copies 12 bytes.
    std::memcpy(&img.pixels[y * static_cast<size_t>(width)], data + y * static_cast<size_t>(stride),
                rowBytes);
  }
  return img;
}
