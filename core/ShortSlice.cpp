#include "core/ShortSlice.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pixolet {

namespace {

// The kernel's struct sched_attr as of its first size, which every kernel
// with the call takes; glibc declares it only from 2.41.
struct TSchedAttr {
  uint32_t Size;
  uint32_t Policy;
  uint64_t Flags;
  int32_t Nice;
  uint32_t Priority;
  uint64_t Runtime;  // a normal thread's slice, where the kernel has them
  uint64_t Deadline;
  uint64_t Period;
};

bool Get(TSchedAttr& attr) {
  attr = {};
  return syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) == 0;
}

bool Set(TSchedAttr attr) {
  attr.Size = sizeof attr;
  return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

bool Fair(uint32_t policy) { return policy == SCHED_OTHER || policy == SCHED_BATCH || policy == SCHED_IDLE; }

}  // namespace

TShortSlice::TShortSlice() {
  TSchedAttr attr;
  if (!Get(attr) || !Fair(attr.Policy) || attr.Runtime == kSliceNanoseconds) return;
  before_ = attr.Runtime;
  attr.Runtime = kSliceNanoseconds;
  changed_ = Set(attr);
}

TShortSlice::~TShortSlice() {
  if (!changed_) return;
  TSchedAttr attr;
  if (Get(attr) && Fair(attr.Policy)) {
    attr.Runtime = before_;
    Set(attr);
  }
}

}  // namespace pixolet
