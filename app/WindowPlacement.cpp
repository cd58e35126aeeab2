#include "app/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

namespace pixolet {
namespace {

// Squared distance from a point to a rectangle, 0 inside it.
int64_t DistanceSquared(const QRect& area, const QPoint& point) {
  const int64_t x = point.x(), y = point.y();
  const int64_t dx = std::max({area.left() - x, int64_t{0}, x - area.right()});
  const int64_t dy = std::max({area.top() - y, int64_t{0}, y - area.bottom()});
  return dx * dx + dy * dy;
}

const QScreen* NearestScreen(const QPoint& point) {
  const QScreen* nearest = nullptr;
  int64_t best = std::numeric_limits<int64_t>::max();
  for (const QScreen* screen : QGuiApplication::screens()) {
    const int64_t distance = DistanceSquared(screen->geometry(), point);
    if (distance < best) best = distance, nearest = screen;
  }
  return nearest;
}

// The screen that holds most of the rectangle; the nearest one when it lies
// on none.
const QScreen* LandingScreen(const QRect& frame) {
  const QScreen* landing = nullptr;
  int64_t most = 0;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect common = screen->geometry().intersected(frame);
    const int64_t area = int64_t{common.width()} * common.height();
    if (area > most) most = area, landing = screen;
  }
  return landing != nullptr ? landing : NearestScreen(frame.center());
}

void MoveInto(QWidget& dialog, const QRect& area) {
  const QRect frame = dialog.frameGeometry();
  dialog.move(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - frame.width())),
              std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height())));
}

void KeepOnSomeScreen(QWidget& dialog) {
  const QRect frame = dialog.frameGeometry();
  for (const QScreen* screen : QGuiApplication::screens())
    if (screen->geometry().intersects(frame)) return;  // partly visible is visible enough
  if (const QScreen* nearest = NearestScreen(frame.center())) MoveInto(dialog, nearest->availableGeometry());
}

}  // namespace

// Before a window is first mapped, Qt cannot know its frame. Until it does,
// this keeps the stored outer width and height in mind and fits the window to
// them once the frame is known, so that the dialog does not grow by a frame
// every run.
class TOuterSizeKeeper final : public QObject {
 public:
  TOuterSizeKeeper(QWidget& window, std::optional<int> outerWidth, std::optional<int> outerHeight,
                   std::function<void(QSize)> fitShown)
      : QObject(&window),
        window_(window),
        outerWidth_(outerWidth),
        outerHeight_(outerHeight),
        fitShown_(std::move(fitShown)) {
    window.installEventFilter(this);
  }

  bool eventFilter(QObject*, QEvent* event) override {
    // A window manager's frame shows up as a move; a Wayland client's own
    // frame is there once the window is shown to the compositor.
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::ShowToParent:
        break;
      default:
        return false;
    }
    const QSize frame = window_.frameGeometry().size() - window_.size();
    if (window_.isVisible() && !frame.isNull()) {
      window_.removeEventFilter(this);
      const QSize client(outerWidth_ ? *outerWidth_ - frame.width() : window_.width(),
                         outerHeight_ ? *outerHeight_ - frame.height() : window_.height());
      if (fitShown_)
        fitShown_(client);
      else
        window_.resize(client);
      deleteLater();
    }
    return false;
  }

 private:
  QWidget& window_;
  std::optional<int> outerWidth_;
  std::optional<int> outerHeight_;
  std::function<void(QSize)> fitShown_;
};

void ApplyDialogGeometry(QWidget& dialog, const TDialogGeometry& geometry,
                         std::function<void(QSize)> fitShown) {
  QPoint position = dialog.pos();
  if (geometry.Top) position.setY(*geometry.Top);
  if (geometry.Left) position.setX(*geometry.Left);
  // Stored sizes are outer sizes; the frame is what Qt knows of it so far.
  const QSize frame = dialog.frameGeometry().size() - dialog.size();
  QSize outer = dialog.size() + frame;
  if (geometry.Width) outer.setWidth(*geometry.Width);
  if (geometry.Height) outer.setHeight(*geometry.Height);
  // A size beyond the free area of the screen it lands on is cut to it: a
  // window larger than any screen cannot be used, or even painted.
  const QScreen* screen = LandingScreen(QRect(position, outer));
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(position, outer);
  const bool cut = outer.width() > area.width() || outer.height() > area.height();
  outer = outer.boundedTo(area.size());
  dialog.move(position);
  dialog.resize(outer - frame);  // within the dialog's minimum size
  if (cut) MoveInto(dialog, area);
  if ((geometry.Width || geometry.Height) && frame.isNull())
    new TOuterSizeKeeper(dialog, geometry.Width ? std::optional(dialog.width()) : std::nullopt,
                         geometry.Height ? std::optional(dialog.height()) : std::nullopt,
                         std::move(fitShown));  // owned by the dialog
  KeepOnSomeScreen(dialog);
}

void KeepClearOf(QWidget& dialog, const std::vector<QRect>& frames) {
  // About a title bar and a half: enough to see and grab the one behind.
  constexpr int kStep = 40;
  QPoint place = dialog.pos();  // the outer frame's corner
  const auto taken = [&frames](QPoint corner) {
    return std::ranges::any_of(frames, [corner](const QRect& frame) {
      return std::abs(frame.left() - corner.x()) < kStep && std::abs(frame.top() - corner.y()) < kStep;
    });
  };
  const QScreen* screen = LandingScreen(QRect(place, dialog.frameGeometry().size()));
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const QSize outer = dialog.frameGeometry().size();
  for (std::size_t tries = 0; taken(place) && tries <= 2 * frames.size() + 2; ++tries) {
    place += QPoint(kStep, kStep);
    if (place.x() + outer.width() > area.right() + 1 || place.y() + outer.height() > area.bottom() + 1)
      place = area.topLeft();
  }
  dialog.move(place);
}

}  // namespace pixolet
