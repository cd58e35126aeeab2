/*
 * Runs refreshes one at a time, each on a thread of its own, and hands the results to the client
 * on the scheduler's thread. Request notes the newest inputs and starts a job when idle. The job's
 * thread posts its end as a queued event; WorkEnded then joins it, Conclude delivers or drops the
 * outcome, and the newest inputs start next or Settle reports idle. RunHere does the work inline
 * instead. No lock guards the members, so the public methods need calls on the scheduler's thread.
 */
#include "dialog/RefreshScheduler.h"

#include <QScopeGuard>
#include <utility>

#include "core/Error.h"

namespace pixolet {
namespace {

// An exception_ptr tells its type only by being rethrown and caught. Null, meaning no failure, is
// no cancel.
bool IsCancel(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const TCancelled&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

struct TRefreshScheduler::TJob {
  uint64_t Id = 0;
  TRefreshInputs Inputs;
  std::stop_source Stop;
  TGate Gate;
  TRefreshOutcome Outcome;
  std::exception_ptr Failure;
  // Last, so that it is joined before the rest goes.
  std::jthread Thread;
};

TRefreshScheduler::TRefreshScheduler(TRefreshClient& client, QObject* parent)
    : QObject(parent), client_(client) {}

TRefreshScheduler::~TRefreshScheduler() {
  // The jthread's own destructor would not reach this separate stop source. The join comes when
  // running_ is destroyed.
  if (running_) running_->Stop.request_stop();
}

const TRefreshInputs* TRefreshScheduler::Running() const { return running_ ? &running_->Inputs : nullptr; }

void TRefreshScheduler::Request(const TRefreshInputs& inputs) {
  newest_ = inputs;
  if (running_) {
    // With A running, a request for B stops A. Asking for A again leaves the stopped work to end;
    // its cancel does not set done_, so WorkEnded starts A anew.
    if (running_->Inputs != inputs) running_->Stop.request_stop();
    return;  // the newest state runs once this work has ended
  }
  if (done_ != inputs) Start(inputs);
}

void TRefreshScheduler::StopAll() {
  // With no newest state, Conclude drops the outcome even if the work finishes without noticing
  // the stop.
  newest_.reset();
  if (running_) running_->Stop.request_stop();
}

void TRefreshScheduler::Start(const TRefreshInputs& inputs) {
  auto job = std::make_unique<TJob>();
  job->Id = ++jobs_;
  job->Inputs = inputs;
  job->Gate = gate_;
  if (!busy_) {
    busy_ = true;
    client_.RefreshesBusy(true);
  }
  TJob& work = *job;
  // Set before the client is called, so that a Request made from RefreshStarting finds work
  // running and only notes its inputs.
  running_ = std::move(job);
  client_.RefreshStarting(work.Inputs, work.Outcome);
  // The id goes by value because RunHere may have reaped the job before this event is handled.
  const auto ended = [this, id = work.Id] {
    const auto handle = [this, id] { WorkEnded(id); };
    QMetaObject::invokeMethod(this, handle, Qt::QueuedConnection);
  };
  try {
    work.Thread = std::jthread([this, &work, ended] {
      try {
        if (work.Gate) work.Gate(work.Inputs, work.Stop.get_token());
        // A stop that came while the gate held the thread ends the job before RefreshWork is
        // called.
        ThrowIfStopped(work.Stop.get_token());
        client_.RefreshWork(work.Inputs, work.Stop.get_token(), work.Outcome);
      } catch (...) {
        work.Failure = std::current_exception();
      }
      ended();
    });
  } catch (...) {
    work.Failure = std::current_exception();  // no thread to be had
    // Queued like a normal end, so that a failed thread start reaches the client through WorkEnded
    // too.
    ended();
  }
}

std::unique_ptr<TRefreshScheduler::TJob> TRefreshScheduler::Reap() {
  std::unique_ptr<TJob> job = std::move(running_);
  // There is nothing to join when the thread could not be started.
  if (job->Thread.joinable()) job->Thread.join();
  return job;
}

void TRefreshScheduler::WorkEnded(uint64_t id) {
  if (!running_ || running_->Id != id) return;  // already reaped by RunHere
  std::unique_ptr<TJob> job = Reap();
  Conclude(*job);
  // The client may have handled events meanwhile, and a request started work.
  if (running_) return;
  if (newest_ && newest_ != done_) {
    Start(*newest_);
    return;
  }
  Settle();
}

void TRefreshScheduler::Conclude(TJob& job) {
  // Work for a state left behind, or stopped, shows nothing: a stop that
  // came after its last check must not put another state's bytes on show.
  if (newest_ != job.Inputs || IsCancel(job.Failure)) {
    client_.RefreshDropped(std::move(job.Outcome));
    return;
  }
  // A failed state counts as done as well, so the same request does not retry it.
  done_ = job.Inputs;
  doneFailed_ = job.Failure != nullptr;
  client_.RefreshEnded(job.Inputs, std::move(job.Outcome), job.Failure);
  if (job.Failure) client_.RefreshFailed(job.Failure);
}

void TRefreshScheduler::RunHere(const TRefreshInputs& inputs) {
  if (running_) {
    running_->Stop.request_stop();
    client_.RefreshDropped(std::move(Reap()->Outcome));
  }
  newest_ = inputs;
  if (!busy_) {
    busy_ = true;
    client_.RefreshesBusy(true);
  }
  // Settles on the rethrow below as well as on a normal return.
  const auto settle = qScopeGuard([this] { Settle(); });
  TRefreshOutcome outcome;
  client_.RefreshStarting(inputs, outcome);
  std::exception_ptr failure;
  try {
    client_.RefreshWork(inputs, std::stop_token(), outcome);
  } catch (...) {
    failure = std::current_exception();
  }
  done_ = inputs;
  doneFailed_ = failure != nullptr;
  client_.RefreshEnded(inputs, std::move(outcome), failure);
  if (failure) std::rethrow_exception(failure);
}

void TRefreshScheduler::Settle() {
  if (busy_) {
    busy_ = false;
    client_.RefreshesBusy(false);
  }
  emit Settled();
}

}  // namespace pixolet
