#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QRect>
#include <QString>
#include <functional>
#include <vector>

#include "app/WindowActivation.h"
#include "core/Bitmap.h"

class QLocalSocket;
class QWidget;

namespace pixolet {

// What the program's other dialogs in this desktop session said of a picture.
struct TOtherDialogs {
  // One of them shows the very picture, and was brought to the front.
  bool ShowThisPicture = false;
  // The outer frames of the others, for a new dialog to keep clear of.
  std::vector<QRect> Frames;
};

// Finds the program's dialog that already shows a picture, so that a second
// start (a launcher key pressed twice) brings it to the front instead of
// stacking a twin on top of it.
class TInstanceCheck {
 public:
  virtual ~TInstanceCheck() = default;
  // Asks the other dialogs about picture (a PictureFingerprint), passing on
  // activation (an ActivationToken) for the one that shows it to come
  // forward with. Unless one shows it, this program answers later starts
  // for window from now on, until Leave.
  virtual TOtherDialogs Join(const QByteArray& picture, QWidget& window, const QByteArray& activation) = 0;
  virtual void Leave() = 0;
};

// Through local sockets in the user's runtime folder, one name per display
// and dialog: nothing is left behind that a crash could make stale, as a
// socket that no program listens on any more is refused at once and taken
// over. A dialog that does not answer within half a second counts as gone.
class TLocalInstanceCheck final : public TInstanceCheck {
 public:
  // The session's sockets in runtimeFolder, by default the user's runtime
  // folder; none (every start opens its dialog) where there is none.
  // bringForward brings the window forward for a later start on its
  // picture, with that start's activation token.
  using TBringForward = std::function<void(QWidget& window, const QByteArray& activation)>;
  explicit TLocalInstanceCheck(QString runtimeFolder = DefaultFolder(),
                               TBringForward bringForward = BringForward);
  ~TLocalInstanceCheck() override;

  TOtherDialogs Join(const QByteArray& picture, QWidget& window, const QByteArray& activation) override;
  void Leave() override;

  static constexpr int kDialogs = 4;
  static constexpr int kAnswerMilliseconds = 500;
  // The socket of the n-th dialog; empty where there is no runtime folder.
  QString SocketName(int n) const;

 private:
  static QString DefaultFolder();
  void Answer(QLocalSocket& socket);

  QString folder_;
  TBringForward bringForward_;
  QLocalServer server_;
  QByteArray picture_;
  QWidget* window_ = nullptr;
};

// A short text that tells two pictures apart: their size and a hash of every pixel.
QByteArray PictureFingerprint(const TBitmap& picture);

}  // namespace pixolet
