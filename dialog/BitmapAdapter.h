#pragma once

#include <QImage>

#include "codecs/JPEGImage.h"
#include "core/Bitmap.h"

// The one place where Qt pictures and our bitmaps meet.
namespace pixolet {

// A 24-bit bitmap of any non-null image. Transparent pixels are laid onto
// white, so that formats without alpha do not turn them black.
// Throws TError for a null image.
TBitmap ToBitmap(const QImage& image);

// The bitmap as a 32-bit RGB image (the format Qt paints fastest), 8-bit
// pixels through their palette. An empty bitmap gives a null image.
QImage ToQImage(const TBitmap& bitmap);

// The picture that the JPEG image's encoded data holds, in the same format,
// decoded straight into the image's rows; a null image without encoded data.
// Throws EJPEG.
QImage ToQImage(const TJPEGImage& jpeg);

}  // namespace pixolet
