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

class TFakeClipboard final : public TClipboardService {
 public:
  TFakeClipboard() = default;
  explicit TFakeClipboard(QImage picture) : Announces(true), Image(std::move(picture)) {}
  bool HasPicture() const override { return Announces; }
  QImage Picture() const override { return Image; }
  bool Announces = false;
  QImage Image;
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
  void ShowSplash() override {
    ++Shown;
    if (WhileShown) WhileShown();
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
