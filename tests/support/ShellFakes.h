#pragma once

#include <QCoreApplication>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

#include "app/Services.h"
#include "dialog/ErrorBox.h"

// Stand-ins for the desktop services, so the shell runs without a person.
namespace pixolet::test {

// Handles every event posted so far, and those that handling them posts.
inline void Settle() {
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

class TRecordingErrorBox final : public TErrorBox {
 public:
  void Show(QWidget*, const QString& message) override { Messages << message; }
  QStringList Messages;
};

// Hands over what it holds only when taken, as a desktop that shows the
// clipboard only to a program with an active window.
class TFakeClipboard final : public TClipboardService {
 public:
  TFakeClipboard() = default;
  explicit TFakeClipboard(QImage picture) : Announces(true), Image(std::move(picture)) {}
  void Take() override {
    ++Taken;
    takenAnnounces_ = Announces;
    takenImage_ = Image;
  }
  bool HasPicture() const override { return takenAnnounces_; }
  QImage Picture() const override { return takenImage_; }
  bool Announces = false;
  QImage Image;
  int Taken = 0;

 private:
  bool takenAnnounces_ = false;
  QImage takenImage_;
};

class TFakeSaveDialog final : public TSaveDialogService {
 public:
  std::optional<QString> AskFileName(const TSaveFileType& type) override {
    Asked.push_back(type);
    return Answer;
  }
  std::optional<QString> Answer;  // none: the user cancels
  std::vector<TSaveFileType> Asked;
};

class TFakeSplash final : public TSplashService {
 public:
  void ShowSplash(TClipboardService& clipboard) override {
    ++Shown;
    if (WhileShown) WhileShown();
    clipboard.Take();
  }
  int Shown = 0;
  std::function<void()> WhileShown;
};

class TFakeUrlOpener final : public TUrlOpener {
 public:
  void Open(const QUrl& url) override { Opened.push_back(url); }
  std::vector<QUrl> Opened;
};

}  // namespace pixolet::test
