#pragma once

#include <QColor>
#include <QDialog>
#include <QImage>

class QTimer;

namespace pixolet {

// Pixels of this exact colour in the splash picture are see-through.
inline constexpr QRgb kSplashKeyColour = qRgb(128, 128, 128);

// The splash: the program's picture, borderless and on top in the middle of
// the desktop, shaped so that the key colour lets the desktop show through.
// Shown modally, it closes itself two seconds later. It is a dialog, not a
// splash type, because some desktops never activate a splash and then keep
// the clipboard from the program.
class TVersionWindow final : public QDialog {
  Q_OBJECT

 public:
  TVersionWindow();

  // The picture as painted: the key colour made fully transparent.
  const QImage& Picture() const { return picture_; }

  QTimer* Timer1;

 signals:
  // The splash is about to close, still shown and active.
  void Closing();

 public slots:
  // Escape and the window manager's close do nothing: the splash closes itself.
  void reject() override {}

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void FormCreate();
  void FormShow();
  void Timer1Timer();

  QImage picture_;
};

}  // namespace pixolet
