#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/Pictures.h"

namespace pixolet::test {

struct PngChunk {
  std::string type;
  std::vector<uint8_t> data;
  uint32_t crc = 0;         // as stored
  uint32_t expectedCrc = 0; // zlib's CRC-32 over type and data
};

// Splits a PNG file into its chunks; throws std::runtime_error on a bad
// signature or a chunk that runs past the end.
std::vector<PngChunk> SplitChunks(std::span<const uint8_t> file);

// The concatenated data of every IDAT chunk, inflated by zlib; throws unless
// it is exactly one complete zlib stream.
std::vector<uint8_t> InflateIdat(const std::vector<PngChunk>& chunks);

// Decodes a whole file with libpng; throws std::runtime_error with libpng's message.
DecodedImage DecodeWithLibpng(std::span<const uint8_t> file);

}  // namespace pixolet::test
