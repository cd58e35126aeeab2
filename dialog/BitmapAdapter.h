#pragma once

#include <QImage>
#include <QSize>
#include <cstdint>

#include "codecs/JPEGImage.h"
#include "core/Bitmap.h"

// The one place where Qt pictures and our bitmaps meet.
namespace pixolet {

// PictureFits for Qt's sizes.
bool PictureFits(QSize size);

// Lets Qt decode any picture that fits, in any format it decodes into (its
// own limit is 128 MiB a picture). Once, before the first picture is read.
void AllowLargePictures();

// A 24-bit bitmap of any non-null image. Transparent pixels are laid onto
// white, so that formats without alpha do not turn them black. Converted a
// strip of rows at a time, so that no second whole picture is made on the
// way. Throws TError for a null image.
TBitmap ToBitmap(const QImage& image);

// The bitmap as a picture for the screen, its rows copied as they are:
// 24-bit pixels as Format_BGR888, 8-bit ones as Format_Indexed8 with the
// palette (indices past its end read as black). The second form reuses
// into's pixels when it has that size and format and nobody else holds
// them, so a steady refresh allocates nothing. An empty bitmap gives a null
// image.
QImage ToQImage(const TBitmap& bitmap);
void ToQImage(const TBitmap& bitmap, QImage& into);

// The picture that the JPEG image's encoded data holds, in Format_BGR888,
// decoded straight into the image's rows; a null image without encoded
// data. Reuses into as above. Throws EJPEG.
QImage ToQImage(const TJPEGImage& jpeg);
void ToQImage(const TJPEGImage& jpeg, QImage& into);

}  // namespace pixolet
