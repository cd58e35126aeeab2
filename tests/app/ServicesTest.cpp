// The clipboard as the program takes it: what a look keeps, and that the
// splash takes it while it is up.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/Services.h"
#include "dialog/BitmapAdapter.h"
#include "support/PngReader.h"
#include "support/ShellFakes.h"

namespace pixolet {
namespace {

QImage Solid(int width, QRgb colour) {
  QImage image(width, 10, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override { AllowLargePictures(); }  // as the program does first
  void TearDown() override {
    clipboard()->blockSignals(false);
    clipboard()->clear();
  }
  static QClipboard* clipboard() { return QGuiApplication::clipboard(); }
  TQtClipboard taken_;
};

TEST_F(ClipboardTest, TakesWhatIsOfferedAndKeepsItThroughALookThatGetsNoAnswer) {
  const QImage picture = Solid(20, qRgb(10, 200, 30));
  clipboard()->setImage(picture);
  taken_.Take();
  ASSERT_TRUE(taken_.HasPicture());
  EXPECT_EQ(ToQImage(taken_.Picture()).convertToFormat(QImage::Format_RGB32), picture);
  // Nothing offered at all is a clipboard the desktop hides from us.
  clipboard()->setMimeData(new QMimeData);  // the clipboard owns it
  taken_.Take();
  ASSERT_TRUE(taken_.HasPicture());
  EXPECT_EQ(ToQImage(taken_.Picture()).convertToFormat(QImage::Format_RGB32), picture);

  // Text is an answer: no picture.
  clipboard()->setText(QStringLiteral("no picture here"));
  taken_.Take();
  EXPECT_FALSE(taken_.HasPicture());
  EXPECT_TRUE(taken_.Picture().Empty());
}

QByteArray Png(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  EXPECT_TRUE(QImageWriter(&buffer, "png").write(image));
  return png;
}

// The look as the splash closes usually finds the bytes already taken.
TEST_F(ClipboardTest, TheSameBytesAreNotReadTwice) {
  test::OfferPngOnClipboard(Png(Solid(20, qRgb(10, 200, 30))));
  taken_.Take();
  const uint8_t* pixels = taken_.Picture().Bits().data();
  ASSERT_NE(pixels, nullptr);
  test::OfferPngOnClipboard(Png(Solid(20, qRgb(10, 200, 30))));
  taken_.Take();
  EXPECT_EQ(taken_.Picture().Bits().data(), pixels);

  test::OfferPngOnClipboard(Png(Solid(20, qRgb(1, 2, 3))));
  taken_.Take();
  EXPECT_EQ(ToQImage(taken_.Picture()).pixel(0, 0), qRgb(1, 2, 3));

  // Once handed over, the same bytes are read again: the service has nothing left of them.
  EXPECT_GT(taken_.KeptBytes(), 0);
  ASSERT_EQ(taken_.TakePicture().Width(), 20);
  EXPECT_EQ(taken_.KeptBytes(), 0);
  test::OfferPngOnClipboard(Png(Solid(20, qRgb(1, 2, 3))));
  taken_.Take();
  EXPECT_EQ(taken_.Picture().Width(), 20);
}

// 8192 x 4608: 151 MB as 32-bit pixels, beyond the 128 MB that Qt decodes by default.
TEST_F(ClipboardTest, TakesAPictureLargerThanQtsDefaultLimit) {
  QImage large(8192, 4608, QImage::Format_RGB32);
  large.fill(qRgb(40, 90, 160));
  QByteArray png;
  QBuffer buffer(&png);
  ASSERT_TRUE(QImageWriter(&buffer, "png").write(large));
  large = QImage();
  test::OfferPngOnClipboard(png);
  taken_.Take();
  ASSERT_TRUE(taken_.HasPicture());
  EXPECT_FALSE(taken_.OversizedPicture());
  const TBitmap picture = taken_.TakePicture();
  ASSERT_EQ(picture.Width(), 8192);
  ASSERT_EQ(picture.Height(), 4608);
  const uint8_t* last = picture.ScanLine(4607) + 3 * 8191;
  EXPECT_EQ(qRgb(last[2], last[1], last[0]), qRgb(40, 90, 160));
  EXPECT_TRUE(taken_.Picture().Empty());  // handed over, not kept
}

// Named from its header alone: nothing of its 40 GB is decoded or allocated.
TEST_F(ClipboardTest, NamesAPictureTooLargeToTakeOn) {
  const std::vector<uint8_t> header = test::PngOfHeader(100000, 100000);
  ASSERT_FALSE(PictureFits({100000, 100000}));
  test::OfferPngOnClipboard(
      QByteArray(reinterpret_cast<const char*>(header.data()), static_cast<qsizetype>(header.size())));
  taken_.Take();
  EXPECT_TRUE(taken_.HasPicture());
  EXPECT_TRUE(taken_.Picture().Empty());
  EXPECT_EQ(taken_.OversizedPicture(), QSize(100000, 100000));

  clipboard()->setImage(Solid(20, qRgb(1, 2, 3)));  // the next picture is taken as usual
  taken_.Take();
  EXPECT_FALSE(taken_.OversizedPicture());
  EXPECT_EQ(taken_.Picture().Width(), 20);
}

QByteArray Encoded(const QImage& image, const char* format) {
  QByteArray file;
  QBuffer buffer(&file);
  EXPECT_TRUE(QImageWriter(&buffer, format).write(image));
  return file;
}

// Bytes of other kinds than a PNG under image/png: each type offered is read
// by its content, in Qt's order, until one gives a picture.
TEST_F(ClipboardTest, TakesPicturesInTheOtherTypesOwnersOffer) {
  const QImage picture = Solid(20, qRgb(10, 200, 30));
  const QByteArray png = Encoded(picture, "png"), bmp = Encoded(picture, "bmp"),
                   jpeg = Encoded(picture, "jpeg");
  const QString asPng = QStringLiteral("image/png"), asBmp = QStringLiteral("image/bmp");
  const std::vector<uint8_t> hugePng = test::PngOfHeader(100000, 100000);
  const struct {
    const char* what;
    std::vector<std::pair<QString, QByteArray>> offered;
    bool taken;  // the picture, exactly (JPEG: within a few levels)
    std::optional<QSize> oversized;
  } cases[] = {
      {"a BMP labelled PNG", {{asPng, bmp}}, true, {}},
      {"a BMP", {{asBmp, bmp}}, true, {}},
      {"a JPEG", {{QStringLiteral("image/jpeg"), jpeg}}, true, {}},
      {"a damaged PNG, and a BMP", {{asPng, png.left(png.size() - 20)}, {asBmp, bmp}}, true, {}},
      {"an empty PNG, and a BMP", {{asPng, {}}, {asBmp, bmp}}, true, {}},
      {"bytes of no picture", {{asPng, "not a picture"}}, false, {}},
      {"a damaged PNG alone", {{asPng, png.left(png.size() - 20)}}, false, {}},
      {"a PNG too large, and a BMP",
       {{asPng,
         QByteArray(reinterpret_cast<const char*>(hugePng.data()), static_cast<qsizetype>(hugePng.size()))},
        {asBmp, bmp}},
       false,
       QSize(100000, 100000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::OfferOnClipboard(c.offered);
    taken_.Take();
    EXPECT_TRUE(taken_.HasPicture());
    EXPECT_EQ(taken_.OversizedPicture(), c.oversized);
    const TBitmap bitmap = taken_.TakePicture();
    ASSERT_EQ(bitmap.Empty(), !c.taken);
    if (!c.taken) continue;
    const QImage got = ToQImage(bitmap).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(got.size(), picture.size());
    for (int y = 0; y < got.height(); ++y)
      for (int x = 0; x < got.width(); ++x) {
        const QRgb a = got.pixel(x, y), b = picture.pixel(x, y);
        const int most = c.offered[0].first == u"image/jpeg" ? 3 : 0;
        ASSERT_LE(
            std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)),
            most)
            << x << "," << y;
      }
  }
}

// A change during the splash is taken when it is announced; one that is
// never announced is still taken as the splash closes.
TEST_F(ClipboardTest, SplashTakesAtOnceOnEveryChangeAndOnceMoreAsItCloses) {
  const QImage announced = Solid(20, qRgb(200, 10, 10));
  const QImage unannounced = Solid(30, qRgb(10, 10, 200));
  bool tookAnnounced = false;
  QTimer::singleShot(200, [&] { clipboard()->setImage(announced); });
  QTimer::singleShot(600, [&] {
    tookAnnounced = taken_.HasPicture() && taken_.Picture().Width() == announced.width();
    clipboard()->blockSignals(true);
    clipboard()->setImage(unannounced);
  });
  // What was there before the splash was taken as soon as it was up, not
  // as it closes: the bitmap is made while the splash shows anyway.
  clipboard()->setImage(Solid(10, qRgb(1, 2, 3)));
  bool tookAtOnce = false;
  QTimer::singleShot(100, [&] { tookAtOnce = taken_.Picture().Width() == 10; });
  TQtSplash().ShowSplash(taken_, [](const QByteArray&) {});
  EXPECT_TRUE(tookAtOnce);
  EXPECT_TRUE(tookAnnounced);
  ASSERT_TRUE(taken_.HasPicture());
  EXPECT_EQ(ToQImage(taken_.Picture()).convertToFormat(QImage::Format_RGB32), unannounced);
}

// A desktop may never make the splash the active window: the look made as
// soon as it is up takes the picture all the same. (Qt's signals are held
// back, which is how the offscreen platform shows no activation.)
TEST_F(ClipboardTest, SplashTakesAtOnceWithoutEverBecomingActive) {
  clipboard()->setImage(Solid(10, qRgb(1, 2, 3)));
  bool tookAtOnce = false;
  QTimer::singleShot(100, [&] { tookAtOnce = taken_.Picture().Width() == 10; });
  qApp->blockSignals(true);
  TQtSplash().ShowSplash(taken_, [](const QByteArray&) {});
  qApp->blockSignals(false);
  EXPECT_TRUE(tookAtOnce);
}

}  // namespace
}  // namespace pixolet
