#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace pixolet {

// Threads that run tasks beside the calling thread, which always does a
// share of the work itself: so a machine with n cores wants n - 1 workers,
// and with none every task runs on the caller as it did on one core.
// Whoever hands out tasks waits for them before returning (TTaskGroup), so
// no work outlives the call that started it.
class TWorkerPool {
 public:
  explicit TWorkerPool(int workers);
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;
  // Runs what is still queued, then joins.
  ~TWorkerPool();

  int Workers() const { return static_cast<int>(threads_.size()); }
  // The threads that work on a task split across the pool: the workers and the caller.
  int Lanes() const { return Workers() + 1; }

  // Queues task for a worker; without workers, runs it at once on this thread.
  template <class Task>
  std::future<std::invoke_result_t<Task>> Run(Task task) {
    auto job = std::make_shared<std::packaged_task<std::invoke_result_t<Task>()>>(std::move(task));
    std::future<std::invoke_result_t<Task>> result = job->get_future();
    Queue([job] { (*job)(); });
    return result;
  }

  // One worker per core beyond the first, for the whole program.
  static TWorkerPool& Shared();
  // The cores the process may run on (its affinity), at least 1.
  static unsigned UsableCores();
  // The workers for a machine of that many cores (0: unknown): none on one.
  static int WorkersForCores(unsigned cores);

 private:
  void Queue(std::function<void()> job);
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

// Futures that must be waited for before their inputs go out of scope: the
// destructor waits for any still pending, whatever the way out, so a throw
// on the caller's side never leaves a worker on freed memory.
class TTaskGroup {
 public:
  TTaskGroup() = default;
  TTaskGroup(const TTaskGroup&) = delete;
  TTaskGroup& operator=(const TTaskGroup&) = delete;
  ~TTaskGroup() {
    for (std::future<void>& f : tasks_)
      if (f.valid()) f.wait();
  }

  template <class Task>
  void Run(TWorkerPool& pool, Task task) {
    tasks_.push_back(pool.Run(std::move(task)));
  }
  // Waits for every task and rethrows the first failure.
  void Wait() {
    for (std::future<void>& f : tasks_) f.wait();
    for (std::future<void>& f : tasks_) f.get();
    tasks_.clear();
  }

 private:
  std::vector<std::future<void>> tasks_;
};

}  // namespace pixolet
