// The splash on the offscreen platform: its shape, its place and that it
// closes by itself.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QRegion>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "app/Unit2.h"

namespace pixolet {
namespace {

// Also run at scale 2, where the painted picture is the 2x artwork and the
// shape still comes from the 1x picture: every pixel the shape keeps must be
// artwork, every pixel it cuts must be key colour.
TEST(VersionWindowTest, MaskLeavesOutExactlyTheKeyColourAtThisScale) {
  const QImage picture(":/SPLASHBMP");
  ASSERT_EQ(picture.size(), QSize(280, 100));
  TVersionWindow window;
  const int scale = window.devicePixelRatioF() > 1 ? 2 : 1;
  const QImage& painted = window.Picture();
  ASSERT_EQ(painted.size(), picture.size() * scale);
  EXPECT_EQ(painted.devicePixelRatio(), scale);
  const QImage artwork =
      QImage(scale == 1 ? ":/SPLASHBMP" : ":/SPLASHBMP@2x").convertToFormat(QImage::Format_RGB32);
  const QRegion shape = window.mask();
  int seeThrough = 0;
  for (int y = 0; y < painted.height(); ++y)
    for (int x = 0; x < painted.width(); ++x) {
      const QPoint point(x / scale, y / scale);
      const bool key = picture.pixel(point) == kSplashKeyColour;
      seeThrough += key;
      ASSERT_EQ(shape.contains(point), !key) << x << "," << y;
      ASSERT_EQ(painted.pixel(x, y), key ? qRgba(0, 0, 0, 0) : artwork.pixel(x, y)) << x << "," << y;
    }
  for (const QPoint corner : {QPoint(0, 0), QPoint(279, 0), QPoint(0, 99), QPoint(279, 99)})
    EXPECT_FALSE(shape.contains(corner));
  EXPECT_GT(seeThrough, 0);
  EXPECT_LT(seeThrough, painted.width() * painted.height() / 2);  // the artwork is most of it
}

TEST(VersionWindowTest, BorderlessOnTopAndCentred) {
  TVersionWindow window;
  EXPECT_EQ(window.size(), QSize(280, 100));
  EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
  // A type that every desktop activates, so that the clipboard is ours to read.
  EXPECT_EQ(window.windowType(), Qt::Dialog);
  const QRect desktop = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(window.pos(),
            desktop.topLeft() + QPoint((desktop.width() - 280) / 2, (desktop.height() - 100) / 2));
  EXPECT_FALSE(window.Timer1->isActive());  // until shown
}

// Neither Escape nor the window manager's close ends it early.
TEST(VersionWindowTest, ModalRunEndsByItselfAfterTwoSeconds) {
  TVersionWindow window;
  bool modal = false;
  int closings = 0;
  QObject::connect(&window, &TVersionWindow::Closing, [&] { closings += window.isVisible(); });
  QTimer::singleShot(100, [&] {
    QTest::keyClick(&window, Qt::Key_Escape);
    window.close();
    modal = window.isModal() && window.isVisible();
  });
  QTimer::singleShot(10000, &window, [&] { window.done(QDialog::Rejected); });  // fail, not hang
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(window.exec(), QDialog::Accepted);
  EXPECT_GE(clock.elapsed(), 1900);
  EXPECT_LT(clock.elapsed(), 10000);
  EXPECT_TRUE(modal);
  EXPECT_EQ(closings, 1);
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace pixolet
