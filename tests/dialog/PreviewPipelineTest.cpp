// The dialog's edges: clipboard pictures into bitmaps, bitmaps into pictures
// for the screen, and the crop that every encode starts from.
#include <gtest/gtest.h>

#include <QImage>

#include "core/Error.h"
#include "dialog/BitmapAdapter.h"
#include "dialog/PreviewPipeline.h"
#include "support/JpegReader.h"
#include "support/Pictures.h"

namespace pixolet {
namespace {

TPaletteColor At(const TBitmap& b, int x, int y) {
  const uint8_t* p = b.ScanLine(y) + 3 * x;
  return {p[2], p[1], p[0]};
}

TEST(BitmapAdapterTest, OpaqueFormatsKeepEveryPixel) {
  QImage rgb(5, 3, QImage::Format_RGB32);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) rgb.setPixel(x, y, qRgb(10 * x, 50 * y, 200 - x - y));
  for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_RGB888, QImage::Format_RGB16,
                                      QImage::Format_Indexed8, QImage::Format_BGR30}) {
    const QImage image = rgb.convertToFormat(format);
    const TBitmap bitmap = ToBitmap(image);
    ASSERT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
    ASSERT_EQ(bitmap.Width(), 5);
    ASSERT_EQ(bitmap.Height(), 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        const QRgb c = image.pixel(x, y);
        EXPECT_EQ(At(bitmap, x, y), (TPaletteColor{uint8_t(qRed(c)), uint8_t(qGreen(c)), uint8_t(qBlue(c))}))
            << "format " << format << " at " << x << "," << y;
      }
  }
}

TEST(BitmapAdapterTest, TransparencyIsFlattenedOntoWhite) {
  QImage image(4, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgba(0, 0, 0, 0));       // clear
  image.setPixel(1, 0, qRgba(255, 0, 0, 128));   // half red
  image.setPixel(2, 0, qRgba(10, 20, 30, 255));  // opaque
  image.setPixel(3, 0, qRgba(0, 0, 0, 255));     // opaque black stays black
  const TBitmap bitmap = ToBitmap(image);
  EXPECT_EQ(At(bitmap, 0, 0), (TPaletteColor{255, 255, 255}));
  EXPECT_EQ(At(bitmap, 1, 0), (TPaletteColor{255, 127, 127}));
  EXPECT_EQ(At(bitmap, 2, 0), (TPaletteColor{10, 20, 30}));
  EXPECT_EQ(At(bitmap, 3, 0), (TPaletteColor{0, 0, 0}));
}

TEST(BitmapAdapterTest, NullPictureIsAnError) { EXPECT_THROW(ToBitmap(QImage()), TError); }

TEST(BitmapAdapterTest, BothDepthsComeBackAsTheirColours) {
  const TBitmap rgb = test::MakeBitmap24(7, 5, test::Noise);
  const TBitmap indexed =
      test::MakeBitmap8(7, 5, test::Ramp(16), [](int x, int y) { return uint8_t((x + y) % 16); });
  for (const TBitmap* bitmap : {&rgb, &indexed}) {
    const QImage image = ToQImage(*bitmap);
    ASSERT_EQ(image.size(), QSize(7, 5));
    const std::vector<uint8_t> expected = test::ToRgb(*bitmap);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        const uint8_t* e = &expected[(y * 7 + x) * 3];
        EXPECT_EQ(image.pixel(x, y), qRgb(e[0], e[1], e[2])) << x << "," << y;
      }
    EXPECT_EQ(test::ToRgb(ToBitmap(image)), expected);
  }
  EXPECT_TRUE(ToQImage(TBitmap()).isNull());

  // A JPEG image without encoded data has no picture to show.
  TJPEGImage jpeg;
  jpeg.AssignBitmap(indexed);
  EXPECT_TRUE(ToQImage(jpeg).isNull());
}

TEST(CropSourceTest, CutsTheMarginsPixelForPixel) {
  const TBitmap source = test::MakeBitmap24(100, 80, test::Noise);
  const TTrimMargins trim{3, 7, 60, 39};  // top, bottom, left, right
  const TBitmap crop = CropSource(source, trim);
  ASSERT_EQ(crop.Width(), 1);
  ASSERT_EQ(crop.Height(), 70);
  for (int y = 0; y < 70; ++y) EXPECT_EQ(At(crop, 0, y), At(source, 60, y + 3)) << y;
  EXPECT_EQ(test::ToRgb(CropSource(source, {})), test::ToRgb(source));
}

TEST(CropSourceTest, MarginsThatLeaveNoPictureAreAnError) {
  const TBitmap source = test::MakeBitmap24(100, 80, test::Noise);
  for (const TTrimMargins trim : {TTrimMargins{0, 0, 60, 40}, TTrimMargins{40, 40, 0, 0},
                                  TTrimMargins{-1, 0, 0, 0}, TTrimMargins{0, 0, 101, -1}})
    EXPECT_THROW(CropSource(source, trim), TError);
  EXPECT_THROW(CropSource(TBitmap(), {}), TError);
}

TEST(EncodeJpegTest, EncodesTheCropAndReloadsWhatWasWritten) {
  const TBitmap source = test::MakeBitmap24(64, 48, test::Noise);
  TJPEGImage jpeg;
  TMemoryStream encoded;
  EncodeJpeg(source, {8, 0, 0, 16}, 75, jpeg, encoded);
  const auto file = encoded.Bytes();
  const test::DecodedImage decoded = test::DecodeWithLibjpeg(file);
  EXPECT_EQ(decoded.width, 48);
  EXPECT_EQ(decoded.height, 40);

  // Decoded straight into 32-bit rows with room to spare at each end, it is
  // the very picture that the 24-bit decode gives.
  ReloadFromStream(jpeg, encoded);
  const QImage direct = ToQImage(jpeg);
  const int stride = 4 * 48 + 12;
  std::vector<uint8_t> rows(static_cast<std::size_t>(stride) * 40, 0xAB);
  jpeg.DecodeTo32(rows.data(), stride);
  const TBitmap& drawn = jpeg.Bitmap();
  for (int y = 0; y < 40; ++y) {
    const uint8_t* row = &rows[static_cast<std::size_t>(y) * stride];
    for (int x = 0; x < 48; ++x) {
      const uint8_t* p = drawn.ScanLine(y) + 3 * x;
      ASSERT_EQ(TPaletteColor(row[4 * x + 2], row[4 * x + 1], row[4 * x]), TPaletteColor(p[2], p[1], p[0]))
          << x << "," << y;
      ASSERT_EQ(row[4 * x + 3], 255);
    }
    ASSERT_EQ(row[4 * 48], 0xAB);  // nothing written past the row
  }
  EXPECT_TRUE(direct == ToQImage(drawn));
  EXPECT_THROW(TJPEGImage().DecodeTo32(rows.data(), stride), EJPEG);

  // The preview shows the file, not the source: close to another decoder's
  // reading of the bytes, far from the crop that went in.
  const std::vector<uint8_t> shown = test::ToRgb(jpeg.Bitmap());
  EXPECT_GT(test::Psnr(shown, decoded.rgb), 40);
  EXPECT_LT(test::Psnr(shown, test::ToRgb(CropSource(source, {8, 0, 0, 16}))), 40);

  for (const int quality : {0, 101}) EXPECT_THROW(EncodeJpeg(source, {}, quality, jpeg, encoded), TError);
}

}  // namespace
}  // namespace pixolet
