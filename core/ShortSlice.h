#pragma once

#include <cstdint>

namespace pixolet {

// While it lives, the calling thread asks the kernel for the shortest time
// slices it grants a normal thread. Lanes that hand work to each other sleep
// and wake many times an encode; on a busy machine the kernel's fair
// scheduler (Linux 6.6 on) otherwise lets the other program on a core run out
// its whole slice, a few milliseconds, before a woken lane gets the core back,
// and every lane below it waits that long too. The thread's share of the
// core stays what it was. A kernel without the request (older ones, other
// scheduling policies) leaves the thread as it is.
class TShortSlice {
 public:
  TShortSlice();
  TShortSlice(const TShortSlice&) = delete;
  TShortSlice& operator=(const TShortSlice&) = delete;
  ~TShortSlice();

  // The kernel's smallest slice a thread may ask for.
  static constexpr uint64_t kSliceNanoseconds = 100'000;

 private:
  bool changed_ = false;
  uint64_t before_ = 0;
};

}  // namespace pixolet
