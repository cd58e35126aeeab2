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
// Shown modally, it closes itself two seconds later.
class TVersionWindow final : public QDialog {
  Q_OBJECT

 public:
  TVersionWindow();

  // The picture as painted: the key colour made fully transparent.
  const QImage& Picture() const { return picture_; }

  QTimer* Timer1;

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
