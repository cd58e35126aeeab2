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
  uint32_t crc = 0;          // as stored
  uint32_t expectedCrc = 0;  // zlib's CRC-32 over type and data
};

// Splits a PNG file into its chunks; throws std::runtime_error on a bad
// signature or a chunk that runs past the end.
std::vector<PngChunk> SplitChunks(std::span<const uint8_t> file);

// The concatenated data of every IDAT chunk, inflated by zlib; throws unless
// it is exactly one complete zlib stream.
std::vector<uint8_t> InflateIdat(const std::vector<PngChunk>& chunks);

// A PNG that is only a header: its signature, IHDR (8-bit, of the colour
// type given, not interlaced), an IDAT holding the given bytes and IEND. All
// a reader needs to learn the size of a picture, the pixels missing or not.
std::vector<uint8_t> PngOfHeader(uint32_t width, uint32_t height, uint8_t colorType = 2,
                                 std::span<const uint8_t> idat = {});

// Decodes a whole file with libpng; throws std::runtime_error with libpng's message.
DecodedImage DecodeWithLibpng(std::span<const uint8_t> file);

}  // namespace pixolet::test
