#pragma once

#include <QImage>
#include <QObject>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "core/Stream.h"
#include "dialog/PreviewPipeline.h"

namespace pixolet {

// What a refresh makes its file and preview from. A choice the tab does
// not read is 0, so that two states that give the same output are equal.
struct TRefreshInputs {
  int Tab = 0;
  int Quality = 0;        // JPEG
  int ColorBits = 0;      // PNG and BMP: 24 or 8
  int64_t SizeLimit = 0;  // Automatic
  TTrimMargins Margins;   // every tab but About
  const uint8_t* Source = nullptr;
  int SourceWidth = 0;
  int SourceHeight = 0;
  friend bool operator==(const TRefreshInputs&, const TRefreshInputs&) = default;
};

// What one refresh made: the file (empty on the tabs that encode nothing)
// and the picture the preview shows.
struct TRefreshOutcome {
  TMemoryStream Encoded;
  QImage Shown;
  int AutoQuality = 0;
};

// The dialog's side of its refreshes. Every call but RefreshWork comes on
// the scheduler's thread.
class TRefreshClient {
 public:
  virtual ~TRefreshClient() = default;
  // Before the work for inputs starts; outcome is what it writes into.
  virtual void RefreshStarting(const TRefreshInputs& inputs, TRefreshOutcome& outcome) = 0;
  // The work itself, on a thread of its own, or here for RunHere. Gives up
  // with TCancelled at its next check once stop is requested.
  virtual void RefreshWork(const TRefreshInputs& inputs, const std::stop_token& stop,
                           TRefreshOutcome& outcome) = 0;
  // The work for the newest state ended; failure is what it threw, if it threw.
  virtual void RefreshEnded(const TRefreshInputs& inputs, TRefreshOutcome&& outcome,
                            std::exception_ptr failure) = 0;
  // The newest state's work threw, where no caller waits to hear of it.
  virtual void RefreshFailed(std::exception_ptr failure) = 0;
  // Work ended that nobody wants any more: its outcome, for its pixels.
  virtual void RefreshDropped(TRefreshOutcome&& outcome) = 0;
  // Work started while none ran, or the last of it ended.
  virtual void RefreshesBusy(bool busy) = 0;
};

// One refresh at a time, always of the newest state the controls are in.
// A state asked for while work runs takes the place of any that waited,
// and stops the running work at its next check when that is for another
// state; a state equal to the one done last (however its work ended) does
// nothing. The work runs on a thread of its own, so the window goes on
// with its events meanwhile.
class TRefreshScheduler final : public QObject {
  Q_OBJECT

 public:
  explicit TRefreshScheduler(TRefreshClient& client, QObject* parent = nullptr);
  // Stops the work and waits for it.
  ~TRefreshScheduler() override;

  // The controls now say inputs.
  void Request(const TRefreshInputs& inputs);
  // The work for inputs here and now, whatever was done before, once any
  // work running has been stopped and has ended. Throws what the work
  // throws, after RefreshEnded.
  void RunHere(const TRefreshInputs& inputs);
  // Stops the work at its next check and forgets the state asked for:
  // nothing more is shown.
  void StopAll();

  // Whether work runs (perhaps stopped, and not yet ended).
  bool Busy() const { return running_ != nullptr; }
  // The state the running work is for; none when idle.
  const TRefreshInputs* Running() const;
  // The newest state asked for; none after StopAll.
  const std::optional<TRefreshInputs>& Newest() const { return newest_; }
  // Whether the newest state's work has ended, and ended without failure.
  bool NewestDone() const { return newest_ && newest_ == done_ && !doneFailed_; }
  bool NewestFailed() const { return newest_ && newest_ == done_ && doneFailed_; }

  // What runs on the work's thread before each work that starts from now
  // on: a test holds the work there to act while it runs, or throws to make
  // it fail. Work stopped meanwhile is given up without starting.
  using TGate = std::function<void(const TRefreshInputs&, const std::stop_token&)>;
  void SetGate(TGate gate) { gate_ = std::move(gate); }

 signals:
  // No work runs and none waits.
  void Settled();

 private:
  struct TJob;
  void Start(const TRefreshInputs& inputs);
  void WorkEnded(uint64_t id);
  // Ends the running work, waiting for it, and hands it back.
  std::unique_ptr<TJob> Reap();
  void Conclude(TJob& job);
  void Settle();

  TRefreshClient& client_;
  TGate gate_;
  std::unique_ptr<TJob> running_;
  uint64_t jobs_ = 0;
  bool busy_ = false;
  std::optional<TRefreshInputs> newest_;
  std::optional<TRefreshInputs> done_;
  bool doneFailed_ = false;
};

}  // namespace pixolet
