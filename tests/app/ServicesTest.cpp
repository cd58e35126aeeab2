// The clipboard as the program takes it: what a look keeps, and that the
// splash takes it while it is up.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include "app/Services.h"

namespace pixolet {
namespace {

QImage Solid(int width, QRgb colour) {
  QImage image(width, 10, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

class ClipboardTest : public ::testing::Test {
 protected:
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
  EXPECT_EQ(taken_.Picture().convertToFormat(QImage::Format_RGB32), picture);

  // Nothing offered at all is a clipboard the desktop hides from us.
  clipboard()->setMimeData(new QMimeData);  // the clipboard owns it
  taken_.Take();
  ASSERT_TRUE(taken_.HasPicture());
  EXPECT_EQ(taken_.Picture().convertToFormat(QImage::Format_RGB32), picture);

  // Text is an answer: no picture.
  clipboard()->setText(QStringLiteral("no picture here"));
  taken_.Take();
  EXPECT_FALSE(taken_.HasPicture());
  EXPECT_TRUE(taken_.Picture().isNull());
}

// A change during the splash is taken when it is announced; one that is
// never announced is still taken as the splash closes.
TEST_F(ClipboardTest, SplashTakesEveryChangeAndOnceMoreAsItCloses) {
  const QImage announced = Solid(20, qRgb(200, 10, 10));
  const QImage unannounced = Solid(30, qRgb(10, 10, 200));
  bool tookAnnounced = false;
  QTimer::singleShot(200, [&] { clipboard()->setImage(announced); });
  QTimer::singleShot(600, [&] {
    tookAnnounced = taken_.HasPicture() && taken_.Picture().width() == announced.width();
    clipboard()->blockSignals(true);
    clipboard()->setImage(unannounced);
  });
  TQtSplash().ShowSplash(taken_);
  EXPECT_TRUE(tookAnnounced);
  ASSERT_TRUE(taken_.HasPicture());
  EXPECT_EQ(taken_.Picture().convertToFormat(QImage::Format_RGB32), unannounced);
}

}  // namespace
}  // namespace pixolet
