// The refresh scheduler without a window: which states' work runs, which
// ends on show and which is dropped, however fast the states change. A
// latch holds the work where a test acts while it runs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/Error.h"
#include "dialog/ErrorBox.h"
#include "dialog/RefreshScheduler.h"

namespace pixolet {
namespace {

// States told apart by their tab alone.
TRefreshInputs State(int n) {
  TRefreshInputs inputs;
  inputs.Tab = n;
  return inputs;
}

class TRecordingClient final : public TRefreshClient {
 public:
  void RefreshStarting(const TRefreshInputs& inputs, TRefreshOutcome&) override {
    Started.push_back(inputs.Tab);
  }
  void RefreshWork(const TRefreshInputs& inputs, const std::stop_token& stop,
                   TRefreshOutcome& outcome) override {
    if (Work) Work(inputs, stop);
    outcome.AutoQuality = inputs.Tab;  // what shows which work it came from
    WorkThreads.push_back(std::this_thread::get_id());
  }
  void RefreshEnded(const TRefreshInputs& inputs, TRefreshOutcome&& outcome,
                    std::exception_ptr failure) override {
    Ended.push_back(inputs.Tab);
    if (!failure) {
      EXPECT_EQ(outcome.AutoQuality, inputs.Tab);
    }
  }
  void RefreshFailed(std::exception_ptr failure) override {
    try {
      std::rethrow_exception(failure);
    } catch (...) {
      Failures << CurrentErrorMessage();
    }
  }
  void RefreshDropped(TRefreshOutcome&&) override { ++Dropped; }
  void RefreshesBusy(bool busy) override { Busy.push_back(busy); }
  void Forget() {
    Started.clear();
    Ended.clear();
    Dropped = 0;
    Busy.clear();
  }

  std::function<void(const TRefreshInputs&, const std::stop_token&)> Work;  // on the work's thread
  std::vector<int> Started;
  std::vector<int> Ended;
  int Dropped = 0;
  std::vector<bool> Busy;
  QStringList Failures;
  std::vector<std::thread::id> WorkThreads;  // read once the work has ended
};

// Holds the work of the states it is told at the gate, until released or
// stopped.
class TLatch {
 public:
  void Wait(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    released_.wait(lock, stop, [this] { return open_; });
  }
  void Release() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    released_.notify_all();
  }
  void Close() {
    const std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any released_;
  bool open_ = false;
};

class RefreshSchedulerTest : public ::testing::Test {
 protected:
  RefreshSchedulerTest() {
    QObject::connect(scheduler_.get(), &TRefreshScheduler::Settled, [this] { ++settled_; });
  }
  ~RefreshSchedulerTest() override {
    latch_.Release();
    Settle();
  }

  // The states whose work waits for the latch.
  void Hold(std::vector<int> states) {
    scheduler_->SetGate([this, states](const TRefreshInputs& inputs, const std::stop_token& stop) {
      if (std::ranges::find(states, inputs.Tab) != states.end()) latch_.Wait(stop);
    });
  }

  // Until no work runs, each work's end handled.
  void Settle() {
    while (scheduler_ && scheduler_->Busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
  }

  TRecordingClient client_;
  std::unique_ptr<TRefreshScheduler> scheduler_ = std::make_unique<TRefreshScheduler>(client_);
  TLatch latch_;
  int settled_ = 0;
};

TEST_F(RefreshSchedulerTest, StatesAskedForDuringWorkLeaveOnlyTheNewestToRun) {
  Hold({1});
  scheduler_->Request(State(1));
  ASSERT_TRUE(scheduler_->Busy());
  for (const int n : {2, 3, 4, 5}) scheduler_->Request(State(n));
  latch_.Release();
  Settle();
  EXPECT_EQ(client_.Started, (std::vector<int>{1, 5}));
  EXPECT_EQ(client_.Ended, std::vector<int>{5});
  EXPECT_EQ(client_.Dropped, 1);
  EXPECT_EQ(client_.Busy, (std::vector<bool>{true, false}));
  EXPECT_EQ(settled_, 1);
  EXPECT_TRUE(scheduler_->NewestDone());
}

TEST_F(RefreshSchedulerTest, TheStateDoneLastAsksForNothing) {
  scheduler_->Request(State(1));
  Settle();
  scheduler_->Request(State(1));
  EXPECT_FALSE(scheduler_->Busy());
  // Away and back while the work for the other state is held: that work
  // stops, and nothing runs after it.
  Hold({2});
  scheduler_->Request(State(2));
  scheduler_->Request(State(1));
  latch_.Release();
  Settle();
  EXPECT_EQ(client_.Started, (std::vector<int>{1, 2}));
  EXPECT_EQ(client_.Ended, std::vector<int>{1});
  EXPECT_EQ(client_.Dropped, 1);
}

// The stop comes after the work's last check: what it made is another
// state's, and never goes on show.
TEST_F(RefreshSchedulerTest, WorkThatEndsAfterItsStopIsDropped) {
  client_.Work = [this](const TRefreshInputs& inputs, const std::stop_token&) {
    if (inputs.Tab == 2) latch_.Wait({});  // no check for the stop
  };
  for (const int back : {3, 1}) {
    SCOPED_TRACE(back);
    client_.Forget();
    scheduler_->Request(State(1));
    Settle();
    latch_.Close();
    scheduler_->Request(State(2));
    scheduler_->Request(State(back));
    latch_.Release();
    Settle();
    EXPECT_EQ(client_.Dropped, 1);
    EXPECT_EQ(client_.Ended.back(), back);
  }
}

TEST_F(RefreshSchedulerTest, FailureCountsAsDoneAndIsReportedOnce) {
  scheduler_->SetGate([](const TRefreshInputs& inputs, const std::stop_token&) {
    if (inputs.Tab == 7) throw TError("broken");
  });
  scheduler_->Request(State(7));
  Settle();
  EXPECT_EQ(client_.Ended, std::vector<int>{7});
  EXPECT_EQ(client_.Failures, QStringList{"broken"});
  EXPECT_TRUE(scheduler_->NewestFailed());
  scheduler_->Request(State(7));  // a resize, say: the same failure again is not shown
  EXPECT_FALSE(scheduler_->Busy());
  scheduler_->Request(State(8));
  Settle();
  EXPECT_EQ(client_.Ended, (std::vector<int>{7, 8}));
  EXPECT_EQ(client_.Failures.size(), 1);
}

TEST_F(RefreshSchedulerTest, StopAllShowsNothingMore) {
  Hold({1});
  scheduler_->Request(State(1));
  scheduler_->StopAll();
  EXPECT_TRUE(scheduler_->Busy()) << "stopped, the work has still to end";
  Settle();
  EXPECT_TRUE(client_.Ended.empty());
  EXPECT_EQ(client_.Dropped, 1);
  EXPECT_FALSE(scheduler_->Newest());
  EXPECT_EQ(client_.Busy, (std::vector<bool>{true, false}));
  EXPECT_EQ(settled_, 1);
}

// The first refresh, before the window is on screen, runs on the calling
// thread; work in flight is stopped first and never shows.
TEST_F(RefreshSchedulerTest, RunHereStopsTheWorkInFlightAndWorksOnThisThread) {
  Hold({1});
  scheduler_->Request(State(1));
  scheduler_->RunHere(State(2));
  EXPECT_FALSE(scheduler_->Busy());
  ASSERT_EQ(client_.WorkThreads.size(), 1u);
  EXPECT_EQ(client_.WorkThreads[0], std::this_thread::get_id());
  EXPECT_EQ(client_.Ended, std::vector<int>{2});
  EXPECT_EQ(client_.Dropped, 1);
  Settle();  // the stopped work's end, already handled
  EXPECT_EQ(client_.Ended, std::vector<int>{2});

  client_.Work = [](const TRefreshInputs& inputs, const std::stop_token&) {
    if (inputs.Tab == 3) throw TError("too wide");
  };
  EXPECT_THROW(scheduler_->RunHere(State(3)), TError);
  EXPECT_EQ(client_.Ended, (std::vector<int>{2, 3}));
  EXPECT_TRUE(client_.Failures.isEmpty()) << "the caller hears of it";
  scheduler_->RunHere(State(2));  // whatever was done before
  EXPECT_EQ(client_.Ended, (std::vector<int>{2, 3, 2}));
}

TEST_F(RefreshSchedulerTest, GoingAwayStopsTheWorkAndWaitsForIt) {
  Hold({1});
  scheduler_->Request(State(1));
  scheduler_.reset();
  EXPECT_TRUE(client_.Ended.empty());
  QCoreApplication::processEvents();  // the work's end, posted to nobody
}

}  // namespace
}  // namespace pixolet
