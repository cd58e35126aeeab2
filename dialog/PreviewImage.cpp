#include "dialog/PreviewImage.h"

#include <QPainter>
#include <utility>

namespace pixolet {

TPreviewImage::TPreviewImage(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TPreviewImage::SetPicture(QImage picture) {
  picture_ = std::move(picture);
  // On a scaled screen the picture keeps its pixels: what is seen is what is saved.
  picture_.setDevicePixelRatio(devicePixelRatioF());
  resize(picture_.deviceIndependentSize().toSize());
  update();
}

QImage TPreviewImage::TakePicture() { return std::exchange(picture_, QImage()); }

void TPreviewImage::paintEvent(QPaintEvent*) { QPainter(this).drawImage(0, 0, picture_); }

}  // namespace pixolet
