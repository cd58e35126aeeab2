#pragma once

#include <array>
#include <cstdint>
#include <optional>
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

// The picture as libpng's own reading gives it, every kind expanded to 16-bit
// RGBA and laid onto white in exact arithmetic, to the nearest 8-bit value:
// red, green, blue, top row first. Throws std::runtime_error with libpng's
// message where libpng refuses the file, reading on to IEND. What follows
// the last whole chunk (a chunk cut short, bytes after IEND) is left unread:
// as libpng's simplified reader, it takes a file that ends before IEND. A
// CRC error in IEND is refused whatever libpng's version.
std::vector<uint8_t> RgbOntoWhiteByLibpng(std::span<const uint8_t> file);

// A picture as PNG stores it before its rows are packed, for libpng to write:
// Samples holds width x height pixels of the colour type's channels (grey;
// RGB; an index; grey and alpha; RGBA), each below 2 to the bit depth.
struct PngSamples {
  uint32_t width = 0, height = 0;
  int colorType = 2, bitDepth = 8;
  bool interlaced = false;
  std::vector<uint16_t> samples;
  std::vector<std::array<uint8_t, 3>> palette;         // PLTE
  std::vector<uint8_t> paletteAlpha;                   // tRNS of a palette picture
  std::optional<std::array<uint16_t, 3>> transparent;  // tRNS of grey (the first) or RGB
  // Colour and background chunks, which change no sample.
  std::optional<double> gamma;
  bool chromaticities = false, srgb = false, background = false;
};

// The file libpng writes of it; throws std::runtime_error with libpng's message.
std::vector<uint8_t> EncodeWithLibpng(const PngSamples& picture);

// The file with one more chunk right after IHDR, its CRC computed by zlib:
// a chunk libpng checks too closely to write, an iCCP say.
std::vector<uint8_t> WithChunkAfterHeader(std::span<const uint8_t> file, const char (&type)[5],
                                          std::span<const uint8_t> data);

// data as one zlib stream, by zlib.
std::vector<uint8_t> ZlibCompress(std::span<const uint8_t> data);

}  // namespace pixolet::test
