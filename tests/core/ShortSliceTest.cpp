#include "core/ShortSlice.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <thread>

namespace pixolet {
namespace {

// The calling thread's slice as the kernel reports it (0 where it has none),
// or nothing where the call is not allowed (a container's filter).
std::optional<uint64_t> Slice() {
  struct {
    uint32_t Size, Policy;
    uint64_t Flags;
    int32_t Nice;
    uint32_t Priority;
    uint64_t Runtime, Deadline, Period;
  } attr{};
  if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return std::nullopt;
  return attr.Runtime;
}

int Nice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

// A thread set back as it was, its niceness kept throughout: a niced encode
// must not get its share of the machine back through a slice.
TEST(ShortSliceTest, KeepsTheNicenessAndSetsTheSliceBack) {
  if (!Slice()) GTEST_SKIP() << "sched_getattr is not allowed here";
  std::jthread([] {
    ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 7), 0);
    const std::optional<uint64_t> before = Slice();
    {
      const TShortSlice slice;
      EXPECT_EQ(Nice(), 7);
      // Kernels before the fair scheduler's slices keep none.
      if (*before != 0) {
        EXPECT_EQ(Slice(), TShortSlice::kSliceNanoseconds);
      }
    }
    EXPECT_EQ(Nice(), 7);
    EXPECT_EQ(Slice(), before);
  });
}

}  // namespace
}  // namespace pixolet
