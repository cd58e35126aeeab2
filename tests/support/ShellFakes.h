#pragma once

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/ExtensionQuestion.h"
#include "app/InstanceCheck.h"
#include "app/ReplaceQuestion.h"
#include "app/Services.h"
#include "core/Error.h"
#include "dialog/BitmapAdapter.h"
#include "dialog/ErrorBox.h"
#include "dialog/MainDialog.h"
#include "dialog/RefreshScheduler.h"

// Stand-ins for the desktop services, so the shell runs without a person.
namespace pixolet::test {

// Handles every event posted so far, and those that handling them posts.
inline void Settle() {
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

// Handles events until the dialog's refresh work has ended, each end
// handled, and then every event posted so far. Waits for events, not for a
// time: the work's end is one.
inline void Settle(TForm4& dialog) {
  Settle();
  while (dialog.Refreshes().Busy()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Settle();
  }
}

// Holds the refresh work of the states that holds picks at its start, on
// the work's thread, until Release, and unless told to hold on, until the
// work is stopped; then, unless stopped, makes it fail with failure when
// one is given. Every state whose work starts from now on is counted in
// Passed.
class TRefreshHold {
 public:
  enum class TOnStop { kLetGo, kHoldOn };
  TRefreshHold(TRefreshScheduler& refreshes, std::function<bool(const TRefreshInputs&)> holds,
               TOnStop onStop = TOnStop::kLetGo, std::string failure = {})
      : refreshes_(refreshes) {
    refreshes.SetGate(
        [state = state_, holds, onStop, failure](const TRefreshInputs& inputs, const std::stop_token& stop) {
          std::unique_lock lock(state->Mutex);
          state->Passed.push_back(inputs);
          if (!holds(inputs)) return;
          const auto open = [&state] { return state->Open; };
          if (onStop == TOnStop::kHoldOn)
            state->Released.wait(lock, open);
          else
            state->Released.wait(lock, stop, open);
          if (!failure.empty() && !stop.stop_requested()) throw TError(failure);
        });
  }
  TRefreshHold(const TRefreshHold&) = delete;
  TRefreshHold& operator=(const TRefreshHold&) = delete;
  ~TRefreshHold() {
    Release();
    refreshes_.SetGate({});
  }
  void Release() {
    {
      const std::lock_guard lock(state_->Mutex);
      state_->Open = true;
    }
    state_->Released.notify_all();
  }
  std::vector<TRefreshInputs> Passed() const {
    const std::lock_guard lock(state_->Mutex);
    return state_->Passed;
  }

 private:
  struct TState {
    std::mutex Mutex;
    std::condition_variable_any Released;
    bool Open = false;
    std::vector<TRefreshInputs> Passed;
  };
  TRefreshScheduler& refreshes_;
  std::shared_ptr<TState> state_ = std::make_shared<TState>();
};

// Puts bytes on the clipboard as another program offers them, in each of
// the types given, which Qt counts as a picture.
inline void OfferOnClipboard(const std::vector<std::pair<QString, QByteArray>>& offered) {
  class TForeignPicture final : public QMimeData {
   public:
    bool hasFormat(const QString& type) const override {
      return type == u"application/x-qt-image" || QMimeData::hasFormat(type);
    }
  };
  auto data = std::make_unique<TForeignPicture>();
  for (const auto& [type, bytes] : offered) data->setData(type, bytes);
  QGuiApplication::clipboard()->setMimeData(data.release());  // the clipboard owns it
}

inline void OfferPngOnClipboard(const QByteArray& png) {
  OfferOnClipboard({{QStringLiteral("image/png"), png}});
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
    takenImage_ = Image.isNull() ? TBitmap() : pixolet::ToBitmap(Image);
    takenOversized_ = Oversized;
  }
  bool HasPicture() const override { return takenAnnounces_; }
  const TBitmap& Picture() const override { return takenImage_; }
  TBitmap TakePicture() override { return std::exchange(takenImage_, TBitmap()); }
  std::optional<QSize> OversizedPicture() const override { return takenOversized_; }
  bool Announces = false;
  QImage Image;
  std::optional<QSize> Oversized;
  int Taken = 0;

 private:
  bool takenAnnounces_ = false;
  TBitmap takenImage_;
  std::optional<QSize> takenOversized_;
};

// Answers with Answers in turn, then cancels.
class TFakeSaveDialog final : public TSaveDialogService {
 public:
  std::optional<QString> AskFileName(const TSaveFileType& type, const QString& folder,
                                     const QString& name) override {
    Asked.push_back(type);
    Folders.push_back(folder);
    Names.push_back(name);
    if (WhileAsking) WhileAsking();
    if (Answers.empty()) return std::nullopt;
    std::optional<QString> answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  std::deque<std::optional<QString>> Answers;  // none: the user cancels
  std::vector<TSaveFileType> Asked;
  QStringList Folders;                // where each dialog opened
  QStringList Names;                  // what each one's name field held
  std::function<void()> WhileAsking;  // the person typing a name
};

class TFakeReplaceQuestion final : public TReplaceQuestion {
 public:
  // Answers with Answers in turn, then No.
  bool MayReplace(const QString& fileName) override {
    Asked << fileName;
    if (Answers.empty()) return false;
    const bool yes = Answers.front();
    Answers.pop_front();
    return yes;
  }
  std::deque<bool> Answers;
  QStringList Asked;
};

class TFakeExtensionQuestion final : public TExtensionQuestion {
 public:
  // Answers with Answers in turn (whether to take the suggested name), then takes it.
  QString ChosenName(const QString& typed, const QString& suggested) override {
    Asked.emplace_back(typed, suggested);
    bool take = true;
    if (!Answers.empty()) take = Answers.front(), Answers.pop_front();
    return take ? suggested : typed;
  }
  std::deque<bool> Answers;
  std::vector<std::pair<QString, QString>> Asked;  // typed, suggested
};

// The other dialogs of the session as the test sets them.
class TFakeInstanceCheck final : public TInstanceCheck {
 public:
  TOtherDialogs Join(const QByteArray& picture, QWidget& window, const QByteArray& activation) override {
    Pictures.push_back(picture);
    Activations.push_back(activation);
    Joined = &window;
    return Others;
  }
  void Leave() override { Joined = nullptr; }
  TOtherDialogs Others;
  std::vector<QByteArray> Pictures;
  std::vector<QByteArray> Activations;
  QWidget* Joined = nullptr;
};

class TRecordingNotifications final : public TNotificationService {
 public:
  void FileSaved(const QString& fileName, qint64 size) override { Saved.emplace_back(fileName, size); }
  std::vector<std::pair<QString, qint64>> Saved;
};

class TFakeSplash final : public TSplashService {
 public:
  void ShowSplash(TClipboardService& clipboard,
                  const std::function<void(const QByteArray& activation)>& whileClosing) override {
    ++Shown;
    if (WhileShown) WhileShown();
    clipboard.Take();
    whileClosing(clipboard.HasPicture() ? ActivationGiven : QByteArray());
  }
  int Shown = 0;
  QByteArray ActivationGiven;
  std::function<void()> WhileShown;
};

class TFakeUrlOpener final : public TUrlOpener {
 public:
  void Open(const QUrl& url) override { Opened.push_back(url); }
  std::vector<QUrl> Opened;
};

}  // namespace pixolet::test
