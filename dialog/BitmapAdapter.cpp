#include "dialog/BitmapAdapter.h"

#include <unistd.h>
#include <QImageReader>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <new>

#include "core/Error.h"

namespace pixolet {

namespace {

constexpr int64_t kPeakBytesPerPixel = 32;
// Rows of 8-byte pixels (Qt's 16-bit formats) stay within an int's bytes.
constexpr int kMaxSide = INT_MAX / 8;

}  // namespace

int64_t MaxPicturePixels() {
  static const int64_t pixels = [] {
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return int64_t{1} << 28;  // the memory is unknown: 8 GiB's worth
    return int64_t{pages} * pageSize / kPeakBytesPerPixel;
  }();
  return pixels;
}

bool PictureFits(QSize size) {
  return size.width() > 0 && size.height() > 0 && size.width() <= kMaxSide && size.height() <= kMaxSide &&
         size.height() <= MaxPicturePixels() / size.width();
}

void AllowLargePictures() {
  // In MiB, for the widest format Qt decodes a picture into: 8 bytes a pixel.
  const int64_t mebibytes = MaxPicturePixels() * 8 / (int64_t{1024} * 1024) + 1;
  QImageReader::setAllocationLimit(static_cast<int>(std::min<int64_t>(mebibytes, INT_MAX)));
}

TBitmap ToBitmap(const QImage& image) {
  if (image.isNull()) throw TError("The picture is empty");
  TBitmap bitmap(image.width(), image.height(), TPixelFormat::pf24bit);
  const int width = image.width();
  if (!image.hasAlphaChannel()) {
    const QImage bgr = image.convertToFormat(QImage::Format_BGR888);
    for (int y = 0; y < bgr.height(); ++y)
      std::memcpy(bitmap.ScanLine(y), bgr.constScanLine(y), std::size_t{3} * width);
    return bitmap;
  }
  // Over white: with premultiplied channels, c*a + 255*(1-a) is c' + 255 - a.
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < argb.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    uint8_t* out = bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      const int transparency = 255 - qAlpha(in[x]);
      out[3 * x + 0] = static_cast<uint8_t>(qBlue(in[x]) + transparency);
      out[3 * x + 1] = static_cast<uint8_t>(qGreen(in[x]) + transparency);
      out[3 * x + 2] = static_cast<uint8_t>(qRed(in[x]) + transparency);
    }
  }
  return bitmap;
}

QImage ToQImage(const TBitmap& bitmap) {
  if (bitmap.Empty()) return {};
  QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
  if (image.isNull()) throw std::bad_alloc();
  const int width = bitmap.Width();
  if (bitmap.PixelFormat() == TPixelFormat::pf24bit) {
    for (int y = 0; y < bitmap.Height(); ++y) {
      const uint8_t* in = bitmap.ScanLine(y);
      auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < width; ++x, in += 3) out[x] = qRgb(in[2], in[1], in[0]);
    }
    return image;
  }
  std::array<QRgb, 256> colors{};  // indices past the palette read as black
  colors.fill(qRgb(0, 0, 0));
  const TPalette& palette = bitmap.Palette();
  for (std::size_t i = 0; i < palette.size(); ++i)
    colors[i] = qRgb(palette[i].Red, palette[i].Green, palette[i].Blue);
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* in = bitmap.ScanLine(y);
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) out[x] = colors[in[x]];
  }
  return image;
}

QImage ToQImage(const TJPEGImage& jpeg) {
  const TJPEGData& data = *jpeg.Data();
  if (!data.Data || data.Width <= 0 || data.Height <= 0) return {};
  QImage image(data.Width, data.Height, QImage::Format_RGB32);
  if (image.isNull()) throw std::bad_alloc();
  // Format_RGB32 is 0xffRRGGBB in native order: blue, green, red, 255 here.
  static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
  jpeg.DecodeTo32(image.bits(), image.bytesPerLine());
  return image;
}

}  // namespace pixolet
