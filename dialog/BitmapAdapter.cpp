#include "dialog/BitmapAdapter.h"

#include <cstring>

namespace pixolet {

TBitmap BitmapFromImage(const QImage& image) {
  if (image.isNull()) return TBitmap();
  TBitmap bitmap(image.width(), image.height());
  const auto rowBytes = static_cast<std::size_t>(image.width()) * 3;

  if (!image.hasAlphaChannel()) {
    // Qt's BGR888 rows are our rows, less the order and the padding.
    const QImage bgr = image.convertToFormat(QImage::Format_BGR888);
    for (int y = 0; y < bgr.height(); ++y) std::memcpy(bitmap.ScanLine(y), bgr.constScanLine(y), rowBytes);
    return bitmap;
  }

  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y) {
    const auto* src = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    uint8_t* dst = bitmap.ScanLine(y);
    for (int x = 0; x < argb.width(); ++x, dst += 3) {
      const int a = qAlpha(src[x]);
      // Over white, rounded: (v * a + 255 * (255 - a)) / 255.
      const auto over = [a](int v) { return static_cast<uint8_t>((v * a + 255 * (255 - a) + 127) / 255); };
      dst[0] = over(qBlue(src[x]));
      dst[1] = over(qGreen(src[x]));
      dst[2] = over(qRed(src[x]));
    }
  }
  return bitmap;
}

QImage ImageFromBitmap(const TBitmap& bitmap) {
  TBitmap converted;
  if (bitmap.PixelFormat() != TPixelFormat::pf24bit) {
    converted = bitmap;
    converted.SetPixelFormat(TPixelFormat::pf24bit);
  }
  const TBitmap& rgb = converted.Empty() ? bitmap : converted;
  QImage image(rgb.Width(), rgb.Height(), QImage::Format_BGR888);
  const auto rowBytes = static_cast<std::size_t>(rgb.Width()) * 3;
  for (int y = 0; y < rgb.Height(); ++y) std::memcpy(image.scanLine(y), rgb.ScanLine(y), rowBytes);
  return image;
}

}  // namespace pixolet
