#include "core/WorkerPool.h"

#include <sched.h>

#include <algorithm>

#include "core/ShortSlice.h"

namespace pixolet {

TWorkerPool::TWorkerPool(int workers) {
  for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
}

TWorkerPool::~TWorkerPool() {
  {
    const std::scoped_lock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  threads_.clear();  // joins
}

void TWorkerPool::Queue(std::function<void()> job) {
  if (threads_.empty()) {
    job();
    return;
  }
  {
    const std::scoped_lock lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void TWorkerPool::Work() {
  // The workers' tasks are shares of one encode, and some wait on others.
  const TShortSlice slice;
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

int TWorkerPool::WorkersForCores(unsigned cores) { return std::max(static_cast<int>(cores), 1) - 1; }

unsigned TWorkerPool::UsableCores() {
  // The cores this process may run on, not all the machine has: a program
  // pinned to one core (taskset, a container's CPU set) gets no worker to
  // take turns with it on that core.
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) return static_cast<unsigned>(CPU_COUNT(&cores));
  return std::thread::hardware_concurrency();
}

TWorkerPool& TWorkerPool::Shared() {
  static TWorkerPool pool(WorkersForCores(UsableCores()));
  return pool;
}

}  // namespace pixolet
