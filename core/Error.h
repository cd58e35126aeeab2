#pragma once

#include <stdexcept>

namespace pixolet {

// The one base of every failure the program raises; what() is the text the
// user sees in the error box.
class TError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace pixolet
