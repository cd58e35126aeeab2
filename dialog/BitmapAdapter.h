#pragma once

#include <QImage>

#include "core/Bitmap.h"

namespace pixolet {

// The one place where Qt pictures and our bitmaps meet.

// A 24-bit copy of any picture Qt can hold. Transparency is flattened onto
// white, so formats without alpha do not turn see-through areas black.
// A null image gives an empty bitmap.
TBitmap BitmapFromImage(const QImage& image);

// A copy of the bitmap as an RGB32 image, 8-bit pixels through the palette.
QImage ImageFromBitmap(const TBitmap& bitmap);

}  // namespace pixolet
