#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/Bitmap.h"

namespace pixolet {

// Reads a PNG (any kind, with the program's own reader, into the pixels the
// program makes of it on the clipboard: 16-bit channels rounded to 8,
// transparency laid onto white), a
// binary PPM (P6, maxval 255) or an uncompressed 24-bit or 8-bit BMP.
// Returns a 24-bit bitmap, or an 8-bit one for an 8-bit BMP. Throws TError
// with the reason, also for a picture without pixels, before allocating
// more than the file's bytes can fill.
TBitmap ReadPicture(std::span<const uint8_t> file);

// ReadPicture on a file's bytes; the error names the file.
TBitmap ReadPictureFile(const std::string& path);

}  // namespace pixolet
