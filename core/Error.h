#pragma once

#include <atomic>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace pixolet {

// The one base of every failure the program raises; what() is the text the
// user sees in the error box.
class TError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A caller broke a routine's precondition. The message names the source file,
// relative to the tree, and the line of the check.
class TAssertionFailed : public TError {
 public:
  TAssertionFailed(const char* file, int line)
      : TError("Assertion failed (" + std::string(file) + ", line " + std::to_string(line) + ")") {}
};

// Work given up because a stop was requested: the window it was for has
// gone, so nobody is told.
class TCancelled : public TError {
 public:
  TCancelled() : TError("Cancelled") {}
};

// Runs at every check of ThrowIfStopped, where set: a test stops work from
// inside it at a chosen check, the same point on any machine, or holds up
// the lane that comes to it. Never set in the program.
inline std::atomic<void (*)()> StopCheckProbe = nullptr;

// Long work calls this between its parts, bands and row groups.
inline void ThrowIfStopped(const std::stop_token& stop) {
  if (const auto probe = StopCheckProbe.load(std::memory_order_relaxed)) probe();
  if (stop.stop_requested()) throw TCancelled();
}

}  // namespace pixolet

// Checked in every build, unlike assert(): the check guards memory, not a debugging aid.
#define PIXOLET_ASSERT(condition) \
  ((condition) ? void() : throw ::pixolet::TAssertionFailed(__FILE__, __LINE__))
