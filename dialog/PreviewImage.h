#pragma once

#include <QImage>
#include <QWidget>

namespace pixolet {

// The preview: shows one picture at its own size, one picture pixel to one
// device pixel, and lets every mouse event through to the dialog beneath.
// The picture it showed before stays as its spare, so that the next one of
// the same size and format can be written into those pixels while this one
// stays on screen.
class TPreviewImage final : public QWidget {
  Q_OBJECT

 public:
  explicit TPreviewImage(QWidget* parent);

  const QImage& Picture() const { return picture_; }
  // Shows picture and sizes itself to it; its top-left corner stays. The
  // picture shown until now becomes the spare.
  void SetPicture(QImage picture);
  // The spare when it has this size and format, else a null image; either
  // way the preview keeps no spare.
  QImage TakeSpare(QSize size, QImage::Format format);
  // Pixels handed back unshown, kept as the spare when there is none.
  void KeepSpare(QImage spare);
  void DropSpare() { spare_ = QImage(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage picture_;
  QImage spare_;
};

}  // namespace pixolet
