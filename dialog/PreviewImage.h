#pragma once

#include <QImage>
#include <QWidget>

namespace pixolet {

// The preview: shows one picture at its own size, one picture pixel to one
// device pixel, and lets every mouse event through to the dialog beneath.
class TPreviewImage final : public QWidget {
  Q_OBJECT

 public:
  explicit TPreviewImage(QWidget* parent);

  const QImage& Picture() const { return picture_; }
  // Takes the picture and sizes itself to it; its top-left corner stays.
  void SetPicture(QImage picture);
  // Hands the picture back, so that its pixels can be written again. What
  // is on screen stays until the next SetPicture or paint, which shows nothing.
  QImage TakePicture();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage picture_;
};

}  // namespace pixolet
