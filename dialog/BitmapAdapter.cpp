#include "dialog/BitmapAdapter.h"

#include <QImageReader>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <new>

#include "core/Error.h"

namespace pixolet {

bool PictureFits(QSize size) { return PictureFits(size.width(), size.height()); }

void AllowLargePictures() {
  // In MiB, for the widest format Qt decodes a picture into: 8 bytes a pixel.
  const int64_t mebibytes = MaxPicturePixels() * 8 / (int64_t{1024} * 1024) + 1;
  QImageReader::setAllocationLimit(static_cast<int>(std::min<int64_t>(mebibytes, INT_MAX)));
}

namespace {

// Rows converted at a time: a strip in Qt's format is a few hundred KiB.
constexpr int kStripRows = 64;

// Lays one row of premultiplied pixels onto white: c*a + 255*(1-a) is c' + 255 - a.
void OntoWhite(const QRgb* in, int width, uint8_t* out) {
  for (int x = 0; x < width; ++x) {
    const int transparency = 255 - qAlpha(in[x]);
    out[3 * x + 0] = static_cast<uint8_t>(qBlue(in[x]) + transparency);
    out[3 * x + 1] = static_cast<uint8_t>(qGreen(in[x]) + transparency);
    out[3 * x + 2] = static_cast<uint8_t>(qRed(in[x]) + transparency);
  }
}

// into, made width x height in format unless it is already that and its
// pixels are its own.
void Reuse(QImage& into, int width, int height, QImage::Format format) {
  // Shared pixels would be copied on the first write: a new picture is cheaper.
  if (into.width() != width || into.height() != height || into.format() != format || !into.isDetached())
    into = QImage(width, height, format);
  if (into.isNull()) throw std::bad_alloc();
}

}  // namespace

TBitmap ToBitmap(const QImage& image) {
  if (image.isNull()) throw TError("The picture is empty");
  const int width = image.width();
  TBitmap bitmap(width, image.height(), TPixelFormat::pf24bit);
  const bool alpha = image.hasAlphaChannel();
  const QImage::Format target = alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_BGR888;
  for (int top = 0; top < image.height(); top += kStripRows) {
    const int rows = std::min(kStripRows, image.height() - top);
    // The strip as a view of the image's own rows, then converted.
    const QImage view(image.constScanLine(top), width, rows, image.bytesPerLine(), image.format());
    QImage strip = view;
    if (!image.colorTable().isEmpty()) strip.setColorTable(image.colorTable());
    strip = strip.convertToFormat(target);
    for (int y = 0; y < rows; ++y) {
      if (alpha)
        OntoWhite(reinterpret_cast<const QRgb*>(strip.constScanLine(y)), width, bitmap.ScanLine(top + y));
      else
        std::memcpy(bitmap.ScanLine(top + y), strip.constScanLine(y), std::size_t{3} * width);
    }
  }
  return bitmap;
}

void ToQImage(const TBitmap& bitmap, QImage& into) {
  if (bitmap.Empty()) {
    into = QImage();
    return;
  }
  const bool rgb = bitmap.PixelFormat() == TPixelFormat::pf24bit;
  Reuse(into, bitmap.Width(), bitmap.Height(), rgb ? QImage::Format_BGR888 : QImage::Format_Indexed8);
  const std::size_t rowBytes = static_cast<std::size_t>(bitmap.Width()) * (rgb ? 3 : 1);
  for (int y = 0; y < bitmap.Height(); ++y) std::memcpy(into.scanLine(y), bitmap.ScanLine(y), rowBytes);
  if (rgb) return;
  QList<QRgb> colors(256, qRgb(0, 0, 0));  // indices past the palette read as black
  const TPalette& palette = bitmap.Palette();
  for (std::size_t i = 0; i < palette.size() && i < 256; ++i)
    colors[static_cast<qsizetype>(i)] = qRgb(palette[i].Red, palette[i].Green, palette[i].Blue);
  into.setColorTable(colors);
}

QImage ToQImage(const TBitmap& bitmap) {
  QImage image;
  ToQImage(bitmap, image);
  return image;
}

void ToQImage(const TJPEGImage& jpeg, QImage& into) {
  const TJPEGData& data = *jpeg.Data();
  if (!data.Data || data.Width <= 0 || data.Height <= 0) {
    into = QImage();
    return;
  }
  Reuse(into, data.Width, data.Height, QImage::Format_BGR888);
  jpeg.DecodeTo24(into.bits(), into.bytesPerLine());
}

QImage ToQImage(const TJPEGImage& jpeg) {
  QImage image;
  ToQImage(jpeg, image);
  return image;
}

}  // namespace pixolet
