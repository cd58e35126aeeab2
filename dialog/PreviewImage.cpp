#include "dialog/PreviewImage.h"

#include <QPainter>
#include <utility>

namespace pixolet {

TPreviewImage::TPreviewImage(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TPreviewImage::SetPicture(QImage picture) {
  spare_ = std::exchange(picture_, std::move(picture));
  // On a scaled screen the picture keeps its pixels: what is seen is what is saved.
  picture_.setDevicePixelRatio(devicePixelRatioF());
  resize(picture_.deviceIndependentSize().toSize());
  update();
}

QImage TPreviewImage::TakeSpare(QSize size, QImage::Format format) {
  QImage spare = std::exchange(spare_, QImage());
  if (spare.size() != size || spare.format() != format) return {};
  return spare;
}

void TPreviewImage::KeepSpare(QImage spare) {
  if (spare_.isNull()) spare_ = std::move(spare);
}

void TPreviewImage::paintEvent(QPaintEvent*) { QPainter(this).drawImage(0, 0, picture_); }

}  // namespace pixolet
