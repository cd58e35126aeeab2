#pragma once

#include <QImage>
#include <QString>
#include <QUrl>
#include <optional>

class QWidget;

// The desktop services the capture flow uses, behind small interfaces so
// that the flow runs in tests without a clipboard or a person at the keyboard.
namespace pixolet {

class TClipboardService {
 public:
  virtual ~TClipboardService() = default;
  // Whether the clipboard offers a picture in any format Qt reads.
  virtual bool HasPicture() const = 0;
  // The picture; a null image when it could not be had after all.
  virtual QImage Picture() const = 0;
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
  // Asks for a file name, with an empty name field; none when the user cancels.
  // The dialog asks before an existing file is replaced.
  virtual std::optional<QString> AskFileName(const TSaveFileType& type) = 0;
};

class TSplashService {
 public:
  virtual ~TSplashService() = default;
  // Shows the splash modally; returns when it has closed itself.
  virtual void ShowSplash() = 0;
};

class TUrlOpener {
 public:
  virtual ~TUrlOpener() = default;
  // Hands the address to the desktop's browser; a failure is not reported.
  virtual void Open(const QUrl& url) = 0;
};

class TQtClipboard final : public TClipboardService {
 public:
  bool HasPicture() const override;
  QImage Picture() const override;
};

class TQtSaveDialog final : public TSaveDialogService {
 public:
  std::optional<QString> AskFileName(const TSaveFileType& type) override;
};

class TQtSplash final : public TSplashService {
 public:
  void ShowSplash() override;
};

class TQtUrlOpener final : public TUrlOpener {
 public:
  void Open(const QUrl& url) override;
};

}  // namespace pixolet
