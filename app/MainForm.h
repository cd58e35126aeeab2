#pragma once

#include <QWidget>
#include <optional>

#include "app/ExtensionQuestion.h"
#include "app/InstanceCheck.h"
#include "app/ReplaceQuestion.h"
#include "app/SaveFolder.h"
#include "app/Services.h"
#include "app/SettingsStore.h"

namespace pixolet {

class TErrorBox;
class TForm4;

// The main form: never seen, it owns the capture flow. Shown, it posts
// WM_RUN_CAPTURE to itself, and RunCapture takes the clipboard's picture
// through the dialog to the saved file, then closes the form.
class TForm3 final : public QWidget {
  Q_OBJECT

 public:
  TForm3(TSettingsStore& settings, TSplashService& splash, TClipboardService& clipboard,
         TSaveDialogService& saveDialog, const TSaveFolder& saveFolder, TNotificationService& notifications,
         TErrorBox& errorBox, TReplaceQuestion& replaceQuestion, TExtensionQuestion& extensionQuestion,
         TInstanceCheck& instances);

  // The dialog the flow loads and shows; set before the form is shown.
  void SetDialog(TForm4* dialog) { dialog_ = dialog; }

  // The whole run. Never throws: the dialog part ends quietly on failure.
  void RunCapture();

  // The file type and extension that OK on the dialog's tab offers, with
  // the tab's choices put into settings; none for a tab that saves nothing.
  static std::optional<TSaveFileType> TabOutcome(const TForm4& dialog, TCaptureSettings& settings);

 signals:
  // The flow has ended; the program ends with it.
  void Closed();

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormShow();
  // asked: what the other dialogs said of the picture, where they were asked.
  void RunDialog(TCaptureSettings& settings, TBitmap picture, std::optional<TOtherDialogs> asked);
  // Asks for a name and writes the encoded bytes to it, asking again after
  // a No to replacing a file or a write that failed, until a write succeeds
  // or the user cancels. The bytes may still be on their way when the name
  // is asked for: they are waited for once it is known, and an encode that
  // failed is reported and nothing is written.
  void SaveEncodedFile(const TSaveFileType& fileType);
  bool WriteEncodedFile(const QString& fileName);

  TSettingsStore& settings_;
  TSplashService& splash_;
  TClipboardService& clipboard_;
  TSaveDialogService& saveDialog_;
  const TSaveFolder& saveFolder_;
  TNotificationService& notifications_;
  TErrorBox& errorBox_;
  TReplaceQuestion& replaceQuestion_;
  TExtensionQuestion& extensionQuestion_;
  TInstanceCheck& instances_;
  TForm4* dialog_ = nullptr;
};

}  // namespace pixolet
