#pragma once

#include "codecs/JPEGImage.h"
#include "core/Bitmap.h"
#include "core/Stream.h"

namespace pixolet {

// Pixels cut off each edge of the source before every encode.
struct TTrimMargins {
  int Top = 0;
  int Bottom = 0;
  int Left = 0;
  int Right = 0;
};

// A new 24-bit bitmap of the source less its margins, pixel for pixel.
// Throws TError when the margins leave no picture or reach outside it.
TBitmap CropSource(const TBitmap& source, const TTrimMargins& trim);

// The JPEG branch's encode: crops, encodes at quality (1 to 100) and writes
// the file at encoded's position. Throws TError/EJPEG; encoded then keeps
// what was written before the failure.
void EncodeJpeg(const TBitmap& source, const TTrimMargins& trim, int quality, TJPEGImage& jpeg,
                TMemoryStream& encoded);

// Makes jpeg hold exactly the bytes of encoded, so that the preview shows
// what the file holds rather than the picture that went in.
void ReloadFromStream(TJPEGImage& jpeg, TMemoryStream& encoded);

}  // namespace pixolet
