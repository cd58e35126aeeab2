#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

#include "app/SelectionSource.h"
#include "core/Bitmap.h"
#include "dialog/DialogServices.h"

class QFileDialog;
class QObject;
class QWidget;

// The desktop services the capture flow uses, behind small interfaces so
// that the flow runs in tests without a clipboard or a person at the keyboard.
namespace pixolet {

class TClipboardService {
 public:
  virtual ~TClipboardService() = default;
  // Looks at the clipboard now and keeps what it offers. A look that gets
  // no answer at all (the desktop hides the clipboard from a program whose
  // window is not active) keeps what an earlier look saw.
  virtual void Take() = 0;
  // Whether what was taken is a picture in any format Qt reads.
  virtual bool HasPicture() const = 0;
  // The picture taken, already the 24-bit bitmap that the dialog works on
  // (made when it was taken, so while the splash is up); empty when it was
  // offered but could not be had.
  virtual const TBitmap& Picture() const = 0;
  // Hands the picture over; the service keeps nothing of it.
  virtual TBitmap TakePicture() = 0;
  // The size of a picture taken that is larger than the program takes on
  // (Picture() is empty then); none for any other.
  virtual std::optional<QSize> OversizedPicture() const = 0;
  // Calls changed whenever the clipboard changes, while context lives.
  virtual void WatchChanges(QObject& context, std::function<void()> changed);
};

// What the save dialog offers: one file type and the extension a bare name gets.
struct TSaveFileType {
  QString Filter;         // "Jpeg Compression File(*.jpg)"
  QString DefaultSuffix;  // "jpg"
  friend bool operator==(const TSaveFileType&, const TSaveFileType&) = default;
};

class TSaveDialogService {
 public:
  virtual ~TSaveDialogService() = default;
  // Asks for a file name, opening in folder with name in the name field;
  // none when the user cancels. The chooser asks before the name it confirms
  // replaces a file; a name it returns without the type's extension is
  // completed by the caller (CompletedName), who asks about that one.
  virtual std::optional<QString> AskFileName(const TSaveFileType& type, const QString& folder,
                                             const QString& name) = 0;
};

class TNotificationService {
 public:
  virtual ~TNotificationService() = default;
  // Tells the desktop that a file was saved, naming it, its size and its
  // folder. Never waits for an answer and never fails: where no
  // notification service runs, nothing happens.
  virtual void FileSaved(const QString& fileName, qint64 size) = 0;
};

class TSplashService {
 public:
  virtual ~TSplashService() = default;
  // Shows the splash modally and returns when it has closed itself. While it
  // is up, the program has an active window, which some desktops require
  // before they hand over the clipboard: clipboard takes its content then,
  // as soon as it is up, when it becomes active, on every change and once
  // more as the splash closes.
  // As it closes, still shown and active, it calls whileClosing with what
  // another start's dialog may come forward with (an ActivationToken): with
  // a picture taken, where the desktop gives one; else empty.
  virtual void ShowSplash(TClipboardService& clipboard,
                          const std::function<void(const QByteArray& activation)>& whileClosing) = 0;
};

// On a connection of its own, with deadlines (TSelectionSource): through the
// compositor's data-control protocol where there is one, else through the X
// server's selection; on a Wayland desktop without data-control (mutter),
// through Qt's clipboard.
class TQtClipboard final : public TClipboardService {
 public:
  TQtClipboard();
  ~TQtClipboard() override;
  void Take() override;
  bool HasPicture() const override { return hasPicture_; }
  const TBitmap& Picture() const override { return picture_; }
  TBitmap TakePicture() override;
  std::optional<QSize> OversizedPicture() const override { return oversized_; }
  // The bytes of the picture last read, kept until it is handed over.
  qsizetype KeptBytes() const { return takenBytes_.size(); }
  void WatchChanges(QObject& context, std::function<void()> changed) override;
  // How long a look may wait for the owner's bytes: until this long after
  // the first look, or a second after the look began, whichever is later.
  // An owner that serves once, goes or hangs holds the splash no longer.
  static constexpr int kFirstLookMilliseconds = 3000;
  static constexpr int kLookMilliseconds = 1000;

 private:
  void TakeSelection();

  std::unique_ptr<TSelectionSource> selection_;
  std::optional<quint64> takenSelection_;  // the selection the picture was read from
  std::optional<QDeadlineTimer> firstLook_;
  bool hasPicture_ = false;
  TBitmap picture_;
  std::optional<QSize> oversized_;
  // The bytes the picture was read from, so that a look that finds the very
  // same bytes again (the one as the splash closes, say) reads nothing.
  QString takenType_;
  QByteArray takenBytes_;
};

class TQtSaveDialog final : public TSaveDialogService {
 public:
  std::optional<QString> AskFileName(const TSaveFileType& type, const QString& folder,
                                     const QString& name) override;
};

// The save dialog as it is asked for: the desktop's own file chooser where
// the platform offers one, titled "Save As" in Qt's words, asking before it
// replaces a file, resizable, with no read-only box; Qt's own dialog, where
// it is used, completes names with the extension before it asks, and opens
// at a size that shows its columns whole.
void SetUpSaveDialog(QFileDialog& dialog, const TSaveFileType& type, const QString& folder,
                     const QString& name = {});

// Through the freedesktop notification service on the session bus.
class TDesktopNotifications final : public TNotificationService {
 public:
  void FileSaved(const QString& fileName, qint64 size) override;
};

// The notification's texts: "Saved shot.jpg, 838 KB", and the folder.
struct TSavedNotice {
  QString Summary;
  QString Body;
};
TSavedNotice SavedNotice(const QString& fileName, qint64 size);
// The arguments of the notification service's Notify call for a save: the
// notice, its body escaped as markup, the launcher as a hint, the server's
// own expiry.
QVariantList SavedNotification(const QString& fileName, qint64 size);

class TQtSplash final : public TSplashService {
 public:
  void ShowSplash(TClipboardService& clipboard,
                  const std::function<void(const QByteArray& activation)>& whileClosing) override;
};

class TQtUrlOpener final : public TUrlOpener {
 public:
  void Open(const QUrl& url) override;
};

}  // namespace pixolet
