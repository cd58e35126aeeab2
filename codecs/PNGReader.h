#pragma once

#include <cstdint>
#include <span>

#include "core/Bitmap.h"

// The program's PNG reader, on libspng: every valid PNG becomes a 24-bit
// bitmap. Transparency of every kind is laid onto white; 16-bit channels are
// rounded to the nearest 8-bit value; colour chunks (gAMA, cHRM, sRGB,
// iCCP) and the background chunk leave the pixels as stored.
namespace pixolet {

struct TPngSize {
  int64_t Width = 0;
  int64_t Height = 0;
};

// The size the header gives, from the first 33 bytes. Throws TError for a
// file that is not a PNG or whose header is broken or damaged (its CRC).
TPngSize ReadPngSize(std::span<const uint8_t> file);

// The whole picture. Throws TError, before any pixel memory is allocated,
// for a picture the program does not take on (PictureFits), for one larger
// than its IDAT chunks can hold compressed and for a second PLTE chunk; and,
// with libspng's reason, for a damaged file (a CRC error in any critical
// chunk up to IEND, a truncated stream, a chunk longer than the file). As
// libpng does, it drops ancillary chunks that are damaged or empty, and
// takes a file that ends before IEND once the pixels are whole; compressed
// text and profiles, which change no pixel, are never inflated.
TBitmap ReadPng(std::span<const uint8_t> file);

}  // namespace pixolet
