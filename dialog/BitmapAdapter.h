#pragma once

#include <QImage>
#include <QSize>
#include <cstdint>

#include "codecs/JPEGImage.h"
#include "core/Bitmap.h"

// The one place where Qt pictures and our bitmaps meet.
namespace pixolet {

// The most pixels a picture may have for the program to take it on: what the
// machine's memory holds at 32 bytes a pixel, a margin over the program's
// peak (about 10 bytes a pixel on a screenshot: the source, Qt's picture
// while it becomes the bitmap, a writer's copies and the preview; more where
// Qt decodes 16 bits a channel or the file compresses badly).
int64_t MaxPicturePixels();

// Whether the program takes on a picture of this size: the pixels within
// MaxPicturePixels, and each side short enough for 32-bit rows.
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
