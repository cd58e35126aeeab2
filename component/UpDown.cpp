#include "component/UpDown.h"

#include <QApplication>
#include <QToolButton>
#include <algorithm>

namespace pixolet {
namespace {

QToolButton* MakeArrow(QWidget* parent) {
  auto* arrow = new QToolButton(parent);
  arrow->setAutoRepeat(true);
  // A click steps the edit it belongs to, which takes the focus itself.
  arrow->setFocusPolicy(Qt::NoFocus);
  return arrow;
}

}  // namespace

TUpDown::TUpDown(QWidget* parent) : QWidget(parent), next_(MakeArrow(this)), prev_(MakeArrow(this)) {
  connect(next_, &QToolButton::clicked, this, [this] { Step(TUDBtnType::btNext); });
  connect(prev_, &QToolButton::clicked, this, [this] { Step(TUDBtnType::btPrev); });
  LayOut();
}

void TUpDown::SetPosition(int position) { position_ = std::clamp(position, kMin, kMax); }

void TUpDown::SetOrientation(TUDOrientation orientation) {
  orientation_ = orientation;
  LayOut();
}

QToolButton* TUpDown::Arrow(TUDBtnType button) const { return button == TUDBtnType::btNext ? next_ : prev_; }

void TUpDown::Step(TUDBtnType button) {
  // A window opened above ours (an error box) keeps the release from the
  // arrow: let go of it, or it would go on stepping behind the box.
  if (const QWidget* modal = QApplication::activeModalWidget(); modal && modal != window()) {
    Arrow(button)->setDown(false);
    return;
  }
  const int to = position_ + (button == TUDBtnType::btNext ? 1 : -1);
  if (to < kMin || to > kMax) return;
  position_ = to;
  emit Click(button);
}

void TUpDown::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOut();
}

void TUpDown::LayOut() {
  const bool horizontal = orientation_ == TUDOrientation::udHorizontal;
  next_->setArrowType(horizontal ? Qt::RightArrow : Qt::UpArrow);
  prev_->setArrowType(horizontal ? Qt::LeftArrow : Qt::DownArrow);
  if (horizontal) {
    const int half = width() / 2;
    prev_->setGeometry(0, 0, half, height());
    next_->setGeometry(half, 0, width() - half, height());
  } else {
    const int half = height() / 2;
    next_->setGeometry(0, 0, width(), half);
    prev_->setGeometry(0, half, width(), height() - half);
  }
}

}  // namespace pixolet
