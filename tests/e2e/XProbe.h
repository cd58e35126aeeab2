#pragma once

#include <string>
#include <vector>

#include "support/Pictures.h"

struct _XDisplay;

namespace pixolet::test {

// Looks at the X server of $DISPLAY from inside the test, quicker than a
// screenshot tool: fast enough to catch a window in the middle of its work.
class XProbe {
 public:
  XProbe();
  ~XProbe();
  XProbe(const XProbe&) = delete;
  XProbe& operator=(const XProbe&) = delete;

  // The pointer's shape as the server shows it, read through XFixes: size,
  // hot spot and pixels, so that two shapes compare whatever drew them.
  // Empty when there is no server to ask.
  std::vector<unsigned long> PointerShape() const;
  // The window's pixels as they are on the screen now; empty when it cannot be read.
  DecodedImage Grab(const std::string& windowId) const;

 private:
  ::_XDisplay* display_;
};

}  // namespace pixolet::test
