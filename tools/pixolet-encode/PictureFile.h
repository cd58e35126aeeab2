#pragma once

#include <string>

#include "core/Bitmap.h"

namespace pixolet {

// Reads a PNG (any kind libpng reads; transparency flattened onto white), a
// binary PPM (P6, maxval 255) or an uncompressed 24-bit or 8-bit BMP.
// Returns a 24-bit bitmap, or an 8-bit one for an 8-bit BMP. Throws TError
// naming the file and the reason, also for a picture without pixels.
TBitmap ReadPictureFile(const std::string& path);

}  // namespace pixolet
