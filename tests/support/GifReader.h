#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/Bitmap.h"
#include "support/Pictures.h"

namespace pixolet::test {

// The first frame of a GIF file as giflib reads it.
struct GifFrame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> indexes;  // top row first
  TPalette table;                // the table the frame is drawn with
  DecodedImage image;            // the colours a viewer shows
};

// Decodes a whole file with giflib; throws std::runtime_error with giflib's
// message, or when the file holds no frame.
GifFrame DecodeWithGiflib(std::span<const uint8_t> file);

}  // namespace pixolet::test
