#pragma once

#include <QWidget>

class QToolButton;

namespace pixolet {

enum class TUDBtnType { btNext, btPrev };
enum class TUDOrientation { udHorizontal, udVertical };

// A pair of arrow buttons over a counter from -32768 to 32767 that starts at
// 0. Each click moves the counter by one and reports the direction; a click
// that would move it past its end reports nothing. Held down, an arrow repeats.
class TUpDown final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMin = -32768;
  static constexpr int kMax = 32767;

  explicit TUpDown(QWidget* parent);

  int Position() const { return position_; }
  void SetPosition(int position);
  TUDOrientation Orientation() const { return orientation_; }
  // Horizontal: left is btPrev, right btNext. Vertical: up is btNext.
  void SetOrientation(TUDOrientation orientation);
  QToolButton* Arrow(TUDBtnType button) const;

 signals:
  void Click(TUDBtnType button);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Step(TUDBtnType button);
  void LayOut();

  QToolButton* next_;
  QToolButton* prev_;
  int position_ = 0;
  TUDOrientation orientation_ = TUDOrientation::udHorizontal;
};

}  // namespace pixolet
