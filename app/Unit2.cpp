#include "app/Unit2.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include "app/X11Compositing.h"

namespace pixolet {

TVersionWindow::TVersionWindow()
    : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("VersionWindow"));
  setWindowTitle(QStringLiteral("Pixolet"));
  setFixedSize(280, 100);
  // Whatever shows before the first paint is see-through too.
  QPalette colours = palette();
  colours.setColor(QPalette::Window, QColor(kSplashKeyColour));
  setPalette(colours);
  setAutoFillBackground(true);
  QRect place(QPoint(), size());
  place.moveCenter(QGuiApplication::primaryScreen()->geometry().center());
  move(place.topLeft());

  Timer1 = new QTimer(this);
  Timer1->setInterval(2000);
  Timer1->setSingleShot(true);
  connect(Timer1, &QTimer::timeout, this, &TVersionWindow::Timer1Timer);
  FormCreate();
}

void TVersionWindow::FormCreate() {
  // The shape always comes from the 1x picture: a mask is in points, not
  // pixels. The 2x picture's panel is exactly the 1x panel doubled.
  QImage picture(QStringLiteral(":/SPLASHBMP"));
  if (picture.isNull()) {
    // Built into the program, so only a broken build gets here: the splash
    // then stays a plain rectangle and still closes on time.
    qWarning("The splash picture could not be loaded");
    return;
  }
  // The window system cuts the key colour out of the window, clicks included.
  // Where it cannot shape windows the mask does nothing and the grey shows.
  // (The "in colour" image mask makes a bitmap whose clear pixels are the key.)
  setMask(QBitmap::fromImage(picture.createMaskFromColor(kSplashKeyColour, Qt::MaskInColor)));
  if (devicePixelRatioF() > 1) {
    // The file name's @2x tells the reader to draw it at half size in points.
    QImage sharp(QStringLiteral(":/SPLASHBMP@2x"));
    if (!sharp.isNull()) picture = sharp;
  }
  picture_ = picture.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < picture_.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(picture_.scanLine(y));
    for (int x = 0; x < picture_.width(); ++x)
      if (row[x] == kSplashKeyColour) row[x] = qRgba(0, 0, 0, 0);
  }
  // A Wayland compositor shapes only the input, not what is seen; it blends
  // every window, so transparent pixels do the rest there. So does an X
  // compositing manager, and XWayland's on sway draws no shape at all. The
  // shape stays for clicks, and for an X server that blends nothing.
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) || X11CompositorRuns()) {
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
  }
}

void TVersionWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TVersionWindow::FormShow() { Timer1->start(); }

void TVersionWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Only a scale between 1 and 2 resamples the picture; there, smoothly.
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(0, 0, picture_);
}

void TVersionWindow::Timer1Timer() {
  emit Closing();
  done(QDialog::Accepted);
}

}  // namespace pixolet
