#include "core/WorkerPool.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pixolet {
namespace {

TEST(WorkerPoolTest, WorkersRunTasksOnOtherThreadsAndNoneRunsThemAtOnce) {
  for (const int workers : {0, 1, 3}) {
    TWorkerPool pool(workers);
    EXPECT_EQ(pool.Lanes(), workers + 1);
    std::vector<std::future<std::thread::id>> ids;
    for (int i = 0; i < 8; ++i) ids.push_back(pool.Run([] { return std::this_thread::get_id(); }));
    for (auto& id : ids) {
      if (workers == 0)
        EXPECT_EQ(id.get(), std::this_thread::get_id());
      else
        EXPECT_NE(id.get(), std::this_thread::get_id());
    }
  }
}

TEST(WorkerPoolTest, FailuresReachTheCallerAndAGroupWaitsWhateverTheWayOut) {
  TWorkerPool pool(1);
  EXPECT_THROW(pool.Run([]() -> int { throw std::runtime_error("x"); }).get(), std::runtime_error);

  std::atomic<int> finished = 0;
  try {
    TTaskGroup group;
    for (int i = 0; i < 4; ++i)
      group.Run(pool, [&finished] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++finished;
      });
    throw std::runtime_error("the caller's share failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(finished, 4);  // none was left running on the way out

  TTaskGroup group;
  group.Run(pool, [] { throw std::logic_error("a worker's share failed"); });
  EXPECT_THROW(group.Wait(), std::logic_error);
}

TEST(WorkerPoolTest, SharedPoolHasAWorkerForEveryCoreButOne) {
  // The cores the process may use: pinned to one, it counts one.
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(TWorkerPool::UsableCores(), static_cast<unsigned>(CPU_COUNT(&all)));
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(TWorkerPool::UsableCores(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(TWorkerPool::Shared().Lanes(), std::max(CPU_COUNT(&all), 1));
  // One core, or a count the system cannot tell: the caller alone.
  for (const auto& [machine, workers] : {std::pair{0U, 0}, {1U, 0}, {2U, 1}, {16U, 15}})
    EXPECT_EQ(TWorkerPool::WorkersForCores(machine), workers) << machine << " cores";
}

// What is still queued when the pool goes runs before it has gone.
TEST(WorkerPoolTest, DestructionRunsWhatIsStillQueued) {
  std::atomic<int> ran = 0;
  std::promise<void> release;
  std::thread releaser;
  {
    TWorkerPool pool(1);
    std::shared_future<void> released = release.get_future().share();
    pool.Run([released] { released.wait(); });  // holds the only worker
    for (int i = 0; i < 5; ++i) pool.Run([&ran] { ++ran; });
    // Let the worker go only once the destructor has begun.
    releaser = std::thread([&release] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      release.set_value();
    });
  }
  releaser.join();
  EXPECT_EQ(ran, 5);
}

}  // namespace
}  // namespace pixolet
