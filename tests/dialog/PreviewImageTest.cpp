// The preview on a scaled screen: ctest runs this once more with
// QT_SCALE_FACTOR=2, where a resampled preview would show other pixels.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include "dialog/BitmapAdapter.h"
#include "dialog/PreviewImage.h"
#include "support/Pictures.h"

namespace pixolet {
namespace {

TEST(PreviewImageTest, ShowsOnePicturePixelPerDevicePixel) {
  const qreal scale =
      qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble() : 1.0;
  QWidget window;
  window.resize(200, 200);
  TPreviewImage preview(&window);
  window.show();
  ASSERT_EQ(preview.devicePixelRatioF(), scale);
  // Odd sizes: half pixels at a ratio of 2.
  const QImage picture =
      ToQImage(test::MakeBitmap24(61, 41, test::Noise)).convertToFormat(QImage::Format_RGB32);
  preview.SetPicture(picture);
  const QImage shown = preview.grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_GE(shown.width(), picture.width());
  ASSERT_GE(shown.height(), picture.height());
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      ASSERT_EQ(shown.pixel(x, y), picture.pixel(x, y)) << x << "," << y;
}

}  // namespace
}  // namespace pixolet
