#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "support/Pictures.h"

namespace pixolet::test {

// One marker of a JPEG file and its segment's data (without the length).
struct JpegSegment {
  uint8_t marker = 0;  // the byte after 0xFF
  std::vector<uint8_t> data;
};

// The markers of a file in order: every segment up to and including SOS, then
// EOI when the entropy-coded data ends in it as the last two bytes. Throws
// std::runtime_error when the file is not laid out so.
std::vector<JpegSegment> SplitSegments(std::span<const uint8_t> file);

// Decodes with libjpeg's default settings into red, green, blue; throws
// std::runtime_error with libjpeg's message.
DecodedImage DecodeWithLibjpeg(std::span<const uint8_t> file);

}  // namespace pixolet::test
