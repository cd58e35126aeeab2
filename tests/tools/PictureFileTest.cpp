// The encode tool reads a PNG file into the pixels the program makes of the
// same picture on the clipboard.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageWriter>
#include <span>

#include "app/Services.h"
#include "dialog/BitmapAdapter.h"
#include "support/Pictures.h"
#include "support/ShellFakes.h"
#include "tools/pixolet-encode/PictureFile.h"

namespace pixolet {
namespace {

struct ReadCase {
  const char* name;
  QImage picture;   // written as a PNG of its own kind
  QRgb firstPixel;  // what both paths make of its top-left pixel
};

// Works on its own by-value copy and hands that to colorAt for every pixel, so the callback writes
// in whichever way suits the image's format.
QImage Filled(QImage image, auto colorAt) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) colorAt(image, x, y);
  return image;
}

QImage Grey16() {
  // 0x4040 is 25 % grey: 64 in eight bits, whatever the light is.
  return Filled(QImage(5, 3, QImage::Format_Grayscale16), [](QImage& image, int x, int y) {
    // The largest value, at x = 4 and y = 2, is 16448 + 3908 + 6002 = 26358, so the 16-bit sum
    // never wraps.
    reinterpret_cast<quint16*>(image.scanLine(y))[x] = static_cast<quint16>(0x4040 + 977 * x + 3001 * y);
  });
}

QImage Rgba64() {
  // Alpha is 0x3000 * x + 0x1111 * y, so it is 0 at the top-left pixel and 0xE222 at most.
  return Filled(QImage(5, 3, QImage::Format_RGBA64), [](QImage& image, int x, int y) {
    image.setPixelColor(
        x, y,
        QColor::fromRgba64(static_cast<quint16>(0x1234 * (x + 1)), static_cast<quint16>(0xFFFF - 0x2000 * y),
                           0x8000, static_cast<quint16>(0x3000 * x + 0x1111 * y)));
  });
}

QImage HalfTransparentBlack() {
  return Filled(QImage(5, 3, QImage::Format_ARGB32), [](QImage& image, int x, int y) {
    // Alpha 127 over white leaves 255 - 127 = 128 of each channel in the black top-left pixel.
    image.setPixel(x, y, qRgba(0, 40 * x, 60 * y, 127 + 20 * x));
  });
}

QImage Palette() {
  QImage image(5, 3, QImage::Format_Indexed8);
  // The table has to be set before the pixels: setPixel refuses an index that the table does not
  // hold.
  image.setColorTable({qRgba(255, 0, 0, 255), qRgba(0, 0, 0, 64), qRgba(10, 200, 30, 0), qRgb(90, 90, 250)});
  return Filled(image, [](QImage& i, int x, int y) { i.setPixel(x, y, (x + y) % 4); });
}

QImage Grey8() {
  return Filled(QImage(5, 3, QImage::Format_Grayscale8), [](QImage& image, int x, int y) {
    image.scanLine(y)[x] = static_cast<uchar>(17 * x + 80 * y);
  });
}

const ReadCase kCases[] = {
    {"Grey16", Grey16(), qRgb(64, 64, 64)},
    {"Rgba64", Rgba64(), qRgb(255, 255, 255)},  // wholly transparent: white
    {"HalfTransparentBlack", HalfTransparentBlack(), qRgb(128, 128, 128)},
    {"PaletteWithTransparency", Palette(), qRgb(255, 0, 0)},
    {"Grey8", Grey8(), qRgb(0, 0, 0)},
};

// GoogleTest finds this by argument-dependent lookup, so it stays in ReadCase's namespace; without
// it a failure prints the raw bytes of the case.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class PictureFileTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PictureFileTest, ReadsThePixelsTheProgramTakesFromTheClipboard) {
  QByteArray png;
  QBuffer buffer(&png);
  // The writer opens the buffer itself, and the PNG bytes end up in png, which feeds both paths
  // below.
  ASSERT_TRUE(QImageWriter(&buffer, "png").write(GetParam().picture));

  test::OfferPngOnClipboard(png);
  TQtClipboard clipboard;
  clipboard.Take();
  ASSERT_FALSE(clipboard.Picture().Empty());
  const TBitmap program = clipboard.TakePicture();
  // The picture is already taken, and an emptied clipboard cannot pass this case's picture on to
  // the next one.
  QGuiApplication::clipboard()->clear();

  const TBitmap tool =
      ReadPicture({reinterpret_cast<const uint8_t*>(png.constData()), static_cast<std::size_t>(png.size())});
  EXPECT_EQ(test::ToRgb(tool), test::ToRgb(program));
  // Comparing the two paths alone would miss an error they share, so one pixel is also held
  // against a fixed value. Bitmap rows store blue, green, red, hence the index order 2, 1, 0.
  const QRgb first = GetParam().firstPixel;
  const uint8_t* topLeft = tool.ScanLine(0);
  EXPECT_EQ(qRgb(topLeft[2], topLeft[1], topLeft[0]), first);
}

// The names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Kinds, PictureFileTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pixolet
