#include "app/MainForm.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSlider>
#include <cerrno>
#include <system_error>

#include "app/WindowPlacement.h"
#include "dialog/BitmapAdapter.h"
#include "dialog/ErrorBox.h"
#include "dialog/MainDialog.h"
#include "dialog/TabFacts.h"
#include "dialog/WindowMessages.h"

namespace pixolet {
TForm3::TForm3(TSettingsStore& settings, TSplashService& splash, TClipboardService& clipboard,
               TSaveDialogService& saveDialog, const TSaveFolder& saveFolder,
               TNotificationService& notifications, TErrorBox& errorBox, TReplaceQuestion& replaceQuestion,
               TExtensionQuestion& extensionQuestion, TInstanceCheck& instances)
    : QWidget(nullptr, Qt::FramelessWindowHint),
      settings_(settings),
      splash_(splash),
      clipboard_(clipboard),
      saveDialog_(saveDialog),
      saveFolder_(saveFolder),
      notifications_(notifications),
      errorBox_(errorBox),
      replaceQuestion_(replaceQuestion),
      extensionQuestion_(extensionQuestion),
      instances_(instances) {
  setWindowTitle(QStringLiteral("Pixolet"));
  // Shown so that its show event fires, but never put on the screen.
  setAttribute(Qt::WA_DontShowOnScreen);
  setGeometry(-100, -100, 37, 33);
}

bool TForm3::event(QEvent* event) {
  if (event->type() == WM_RUN_CAPTURE) {
    RunCapture();
    return true;
  }
  return QWidget::event(event);
}

void TForm3::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FormShow();
}

// Only posts, so that the splash and the dialog run from event() after the show event has
// returned, not inside it.
void TForm3::FormShow() { PostWindowMessage(this, WM_RUN_CAPTURE); }

void TForm3::closeEvent(QCloseEvent* event) {
  event->accept();
  emit Closed();
}

void TForm3::RunCapture() {
  Guarded(errorBox_, nullptr, [this] {
    TCaptureSettings captureSettings = settings_.LoadCaptureSettings();
    // At every start, picture or not; takes the clipboard. The other dialogs
    // are asked about the picture while the splash still has the keyboard:
    // some desktops let the one that shows it come forward with the splash's
    // token only then.
    std::optional<TOtherDialogs> others;
    splash_.ShowSplash(clipboard_, [this, &others](const QByteArray& activation) {
      if (dialog_ != nullptr && clipboard_.HasPicture() && !clipboard_.Picture().Empty())
        others = instances_.Join(PictureFingerprint(clipboard_.Picture()), *dialog_, activation);
    });
    if (dialog_ != nullptr && clipboard_.HasPicture()) {
      TBitmap picture = clipboard_.TakePicture();
      if (const std::optional<QSize> size = clipboard_.OversizedPicture()) {
        errorBox_.Show(nullptr, QStringLiteral("The picture on the clipboard is too large: %1 x %2 pixels.")
                                    .arg(size->width())
                                    .arg(size->height()));
      } else if (picture.Empty()) {
        errorBox_.Show(nullptr, QStringLiteral("The picture on the clipboard could not be read."));
      } else {
        try {
          RunDialog(captureSettings, std::move(picture), std::move(others));
        } catch (...) {
          // From loading the dialog to storing the settings, a failure ends the run quietly.
        }
      }
    }
  });
  close();
}

void TForm3::RunDialog(TCaptureSettings& captureSettings, TBitmap picture,
                       std::optional<TOtherDialogs> asked) {
  TForm4& dialog = *dialog_;
  // A second start on the picture that a dialog shows already brings that
  // one forward and ends here, storing nothing.
  const TOtherDialogs others =
      asked ? *std::move(asked) : instances_.Join(PictureFingerprint(picture), dialog, {});
  if (others.ShowThisPicture) return;
  const auto leave = qScopeGuard([this] { instances_.Leave(); });
  dialog.Updating = true;
  dialog.SelectTab(TForm4::kJpegTab);
  ApplyDialogGeometry(dialog, settings_.LoadDialogGeometry(),
                      [&dialog](QSize client) { dialog.FitToFrame(client); });
  const QPoint ownPlace = dialog.pos();
  KeepClearOf(dialog, others.Frames);
  if (dialog.pos() != ownPlace) dialog.MovedAsideFrom(ownPlace);
  for (int tab = 0; tab < kTabCount; ++tab) {
    const char* name = kTabs[static_cast<std::size_t>(tab)].StoredName;
    if (name != nullptr && captureSettings.CompressionType == QLatin1String(name)) dialog.SelectTab(tab);
  }
  dialog.ComboBox1->setCurrentIndex(captureSettings.AutoCompressType);
  dialog.TrackBar1->setValue(captureSettings.JpegCompressLevel);
  dialog.ComboBox2->setCurrentIndex(ColorDepthItem(captureSettings.ColorBits));
  dialog.SourceBitmap = std::move(picture);
  dialog.Updating = false;

  const bool accepted = dialog.exec() == QDialog::Accepted;
  instances_.Leave();  // a later start on the same picture gets a dialog of its own
  if (accepted) {
    if (const std::optional<TSaveFileType> fileType = TabOutcome(dialog, captureSettings))
      SaveEncodedFile(*fileType);
  }
  settings_.StoreCaptureSettings(captureSettings);
}

void TForm3::SaveEncodedFile(const TSaveFileType& fileType) {
  QString folder = saveFolder_.Initial();
  QString name;  // the name field starts empty
  for (;;) {
    const std::optional<QString> confirmed = saveDialog_.AskFileName(fileType, folder, name);
    if (!confirmed) {
      dialog_->StopRefreshes();
      return;
    }
    // The name is completed first and compared second. With suffix "jpg", "shot" becomes
    // "shot.jpg" and raises no question, while "shot.png" keeps its dot and extension and leads to
    // the suggestion "shot.jpg".
    QString fileName = CompletedName(*confirmed, fileType.DefaultSuffix);
    if (const std::optional<QString> suggested = NameWithExtension(fileName, fileType.DefaultSuffix))
      fileName = extensionQuestion_.ChosenName(fileName, *suggested);
    const QFileInfo file(fileName);
    // Kept for the next round, so that a repeated question opens where the user had gone, not in
    // the initial folder.
    folder = file.absolutePath();
    // The chooser asked about the name it confirmed, not about one
    // completed or changed here.
    if (fileName != *confirmed && file.exists() && !replaceQuestion_.MayReplace(fileName)) {
      // The next round offers the name as it was confirmed, "shot" and not "shot.jpg". After a
      // failed write, below, it offers the final name.
      name = QFileInfo(*confirmed).fileName();
      continue;
    }
    try {
      // Must come before WriteEncodedFile reads EncodedStream. A failed encode ends the loop, as
      // another name would not give it bytes to write.
      dialog_->AwaitEncoded();
    } catch (...) {
      errorBox_.Show(nullptr, CurrentErrorMessage());
      return;
    }
    if (WriteEncodedFile(fileName)) {
      saveFolder_.Remember(fileName);
      notifications_.FileSaved(fileName, dialog_->EncodedStream.Size());
      return;
    }
    name = file.fileName();
  }
}

std::optional<TSaveFileType> TForm3::TabOutcome(const TForm4& dialog, TCaptureSettings& settings) {
  const TTabFacts* tab = TabFacts(dialog.SelectedTab());
  if (tab == nullptr || !tab->Saves()) return std::nullopt;
  settings.CompressionType = QLatin1String(tab->StoredName);
  // A setting the tab does not store keeps its loaded value, so saving from a tab without a
  // quality leaves the stored JPEG quality alone.
  if (tab->StoresQuality) settings.JpegCompressLevel = dialog.TrackBar1->value();
  if (tab->StoresSizeTarget) settings.AutoCompressType = dialog.ComboBox1->currentIndex();
  // kChosenDepth marks a tab whose depth comes from ComboBox2; the other saving tabs bring a fixed
  // depth.
  settings.ColorBits = tab->StoredColorBits != kChosenDepth
                           ? tab->StoredColorBits
                           : ColorDepthBits(dialog.ComboBox2->currentIndex());
  return TSaveFileType{QLatin1String(tab->FileFilter), QLatin1String(tab->FileSuffix)};
}

namespace {

// Qt's text for the failure, or the system's where Qt gives none of its own:
// a full disk reads "Unknown error" from Qt.
QString FailureReason(const QFileDevice& file, int systemError) {
  QString text = file.errorString();
  // A fresh QFile yields Qt's generic text in the current translation, so the comparison works in
  // every language.
  if (systemError != 0 && (text.isEmpty() || text == QFile().errorString()))
    return QString::fromStdString(std::system_category().message(systemError));
  return text;
}

}  // namespace

bool TForm3::WriteEncodedFile(const QString& fileName) {
  // Written aside and renamed into place: a failure never leaves a half-written file.
  QSaveFile file(fileName);
  const auto bytes = dialog_->EncodedStream.Bytes();
  // Cleared so that a value left by an earlier call is not taken for the reason of this failure.
  errno = 0;
  // The order matters: commit() runs only after every byte was accepted. Without it, QSaveFile
  // drops its temporary file and the old file stays.
  if (file.open(QIODevice::WriteOnly) &&
      file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) ==
          static_cast<qint64>(bytes.size()) &&
      file.commit())
    return true;
  // Read at once, before building the message or showing the box can change it.
  const int systemError = errno;
  errorBox_.Show(nullptr, QStringLiteral("The file \"%1\" could not be written: %2")
                              .arg(fileName, FailureReason(file, systemError)));
  return false;
}

}  // namespace pixolet
