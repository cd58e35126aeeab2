#pragma once

#include <QString>
#include <exception>
#include <new>

class QWidget;

namespace pixolet {

// The application's standard error box, behind an interface so that tests
// can see what would have been shown without a modal loop.
class TErrorBox {
 public:
  virtual ~TErrorBox() = default;
  virtual void Show(QWidget* parent, const QString& message) = 0;
};

// A critical message box with the application's title.
class TQtErrorBox final : public TErrorBox {
 public:
  void Show(QWidget* parent, const QString& message) override;
};

// The text the error box shows for the exception in flight.
QString CurrentErrorMessage();

// text with a zero-width space after every slash and every 20 characters
// without a space: a long path or name has nowhere else to wrap, and ran
// past the box's edge.
QString Breakable(const QString& text);

// Runs action; any exception ends in the error box instead of unwinding
// through Qt's frames, which Qt does not allow.
template <class Action>
void Guarded(TErrorBox& box, QWidget* parent, Action&& action) noexcept {
  try {
    action();
  } catch (...) {
    try {
      box.Show(parent, CurrentErrorMessage());
    } catch (...) {
      // The box itself failed (no memory left): nothing more can be shown.
    }
  }
}

}  // namespace pixolet
