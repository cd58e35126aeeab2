// Any bytes as a PNG for the program's reader and for libpng: both refuse
// them, or both give the same pixels laid onto white.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "codecs/PNGReader.h"
#include "core/Error.h"
#include "support/Pictures.h"
#include "support/PngReader.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> file(data, size);
  // libpng would allocate a picture whatever its data holds: past this, only
  // the program's reader is tried, and it must refuse (the data cannot hold
  // so many pixels) or read them all.
  constexpr int64_t kMostPixels = int64_t{1} << 22;
  std::optional<std::vector<uint8_t>> ours, theirs;
  try {
    ours = pixolet::test::ToRgb(pixolet::ReadPng(file));
  } catch (const pixolet::TError&) {
    // refused
  }
  try {
    const pixolet::TPngSize picture = pixolet::ReadPngSize(file);
    if (picture.Width * picture.Height > kMostPixels) return 0;
  } catch (const pixolet::TError&) {
    FUZZ_CHECK(!ours);
    return 0;
  }
  try {
    theirs = pixolet::test::RgbOntoWhiteByLibpng(file);
  } catch (const std::runtime_error&) {
    // refused
  }
  FUZZ_CHECK(ours.has_value() == theirs.has_value());
  if (ours) FUZZ_CHECK(*ours == *theirs);
  return 0;
}
