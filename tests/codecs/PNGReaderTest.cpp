// The program's PNG reader on files libpng writes: every colour type, bit
// depth, kind of transparency and interlacing, checked pixel for pixel
// against the picture laid onto white, computed here in real numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <zlib.h>

#include "codecs/PNGReader.h"
#include "core/Error.h"
#include "support/Pictures.h"
#include "support/PngReader.h"

namespace pixolet {
namespace {

enum class TTransparency { kNone, kAlpha, kTrns };

struct ReadCase {
  const char* name;
  int colorType;
  int bitDepth;
  TTransparency transparency = TTransparency::kNone;
  bool interlaced = false;
  bool colourChunks = false;  // gAMA and cHRM or sRGB, and bKGD, which change no pixel
};

// Every colour type at every depth it allows, each also interlaced.
const ReadCase kCases[] = {
    {"Grey1", 0, 1},
    {"Grey2", 0, 2},
    {"Grey4", 0, 4},
    {"Grey8", 0, 8, TTransparency::kNone, false, true},
    {"Grey16", 0, 16},
    {"Grey1Trns", 0, 1, TTransparency::kTrns},
    {"Grey4Trns", 0, 4, TTransparency::kTrns},
    {"Grey8Trns", 0, 8, TTransparency::kTrns},
    {"Grey16Trns", 0, 16, TTransparency::kTrns},
    {"Rgb8", 2, 8, TTransparency::kNone, false, true},
    {"Rgb16", 2, 16},
    {"Rgb8Trns", 2, 8, TTransparency::kTrns},
    {"Rgb16Trns", 2, 16, TTransparency::kTrns, false, true},
    {"Palette1", 3, 1},
    {"Palette2", 3, 2},
    {"Palette4", 3, 4},
    {"Palette8", 3, 8},
    {"Palette2Trns", 3, 2, TTransparency::kTrns},
    {"Palette8Trns", 3, 8, TTransparency::kTrns, false, true},
    {"GreyAlpha8", 4, 8, TTransparency::kAlpha},
    {"GreyAlpha16", 4, 16, TTransparency::kAlpha},
    {"Rgba8", 6, 8, TTransparency::kAlpha, false, true},
    {"Rgba16", 6, 16, TTransparency::kAlpha},
};

std::vector<ReadCase> AlsoInterlaced() {
  std::vector<ReadCase> cases;
  for (ReadCase c : kCases) {
    cases.push_back(c);
    c.interlaced = true;
    cases.push_back(c);
  }
  return cases;
}

// The colour over white, to the nearest 8-bit value: the reference the
// reader's integer arithmetic must meet exactly.
uint8_t OverWhite(double colour, double alpha) {
  return static_cast<uint8_t>(std::lround((colour * alpha + (1 - alpha)) * 255));
}

class PNGReaderTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PNGReaderTest, ReadsEveryPixelOntoWhite) {
  const ReadCase& c = GetParam();
  test::PngSamples png;
  png.width = 13;  // odd sizes leave every interlace pass a ragged edge
  png.height = 11;
  png.colorType = c.colorType;
  png.bitDepth = c.bitDepth;
  png.interlaced = c.interlaced;
  if (c.colourChunks) {
    // libpng writes sRGB only beside its own gamma.
    if (c.colorType == 6) {
      png.srgb = true;
    } else {
      png.gamma = 1.0;  // far from the display's: applied, it would change every mid-tone
      png.chromaticities = true;
    }
    png.background = c.colorType != 3;
  }
  static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  const int channels = kChannels[c.colorType];
  const uint32_t top = (1u << c.bitDepth) - 1;
  std::mt19937 random(static_cast<unsigned>(c.colorType * 100 + c.bitDepth));
  const auto sample = [&] { return static_cast<uint16_t>(random() % (top + 1)); };
  if (c.colorType == 3) {
    for (uint32_t i = 0; i <= top; ++i)
      png.palette.push_back(
          {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), static_cast<uint8_t>(random())});
    if (c.transparency == TTransparency::kTrns)
      for (uint32_t i = 0; i + 1 <= top; ++i)
        png.paletteAlpha.push_back(static_cast<uint8_t>(i == 0 ? 0 : random()));
  }
  if (c.transparency == TTransparency::kTrns && c.colorType != 3)
    png.transparent = {sample(), sample(), sample()};
  for (uint32_t i = 0; i < png.width * png.height; ++i) {
    // Every third pixel the transparent colour, where there is one.
    const bool clear = png.transparent && i % 3 == 0;
    for (int k = 0; k < channels; ++k) png.samples.push_back(clear ? (*png.transparent)[k] : sample());
  }
  if (c.transparency == TTransparency::kAlpha)
    for (uint32_t i = 0; i < png.width * png.height; i += 5) png.samples[i * channels + channels - 1] = 0;

  const TBitmap read = ReadPng(test::EncodeWithLibpng(png));
  ASSERT_EQ(read.Width(), 13);
  ASSERT_EQ(read.Height(), 11);
  ASSERT_EQ(read.PixelFormat(), TPixelFormat::pf24bit);
  int wrong = 0;
  for (uint32_t y = 0; y < png.height; ++y)
    for (uint32_t x = 0; x < png.width; ++x) {
      const uint16_t* p = &png.samples[(y * png.width + x) * channels];
      double rgb[3], alpha = 1;
      if (c.colorType == 3) {
        for (int k = 0; k < 3; ++k) rgb[k] = png.palette[p[0]][k] / 255.0;
        if (p[0] < png.paletteAlpha.size()) alpha = png.paletteAlpha[p[0]] / 255.0;
      } else {
        const bool grey = c.colorType == 0 || c.colorType == 4;
        for (int k = 0; k < 3; ++k) rgb[k] = p[grey ? 0 : k] / double(top);
        if (c.transparency == TTransparency::kAlpha) alpha = p[channels - 1] / double(top);
        if (png.transparent && (grey ? p[0] == (*png.transparent)[0]
                                     : p[0] == (*png.transparent)[0] && p[1] == (*png.transparent)[1] &&
                                           p[2] == (*png.transparent)[2]))
          alpha = 0;
      }
      const uint8_t* got = read.ScanLine(static_cast<int>(y)) + 3 * x;  // blue, green, red
      for (int k = 0; k < 3; ++k) {
        const uint8_t want = OverWhite(rgb[k], alpha);
        if (got[2 - k] != want && ++wrong <= 5)
          ADD_FAILURE() << "pixel " << x << "," << y << " channel " << k << ": " << int{got[2 - k]}
                        << ", not " << int{want};
      }
    }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PNGReaderTest, ::testing::ValuesIn(AlsoInterlaced()), [](const auto& info) {
  return std::string(info.param.name) + (info.param.interlaced ? "Interlaced" : "");
});

// A profile is only kept, never applied: the pixels read as stored.
TEST(PNGReaderProfileTest, AnIccProfileChangesNoPixel) {
  test::PngSamples png;
  png.width = 4;
  png.height = 2;
  png.samples = {10,  20,  30,  40,  50,  60,  70,  80,  90,  100, 110, 120,
                 130, 140, 150, 160, 170, 180, 190, 200, 210, 220, 230, 240};
  const std::vector<uint8_t> plain = test::EncodeWithLibpng(png);
  std::vector<uint8_t> iccp = {'i', 'c', 'c', 0, 0};  // name, its end, compression method
  const std::vector<uint8_t> profile = test::ZlibCompress(std::vector<uint8_t>(400, 0x42));
  iccp.insert(iccp.end(), profile.begin(), profile.end());
  const TBitmap read = ReadPng(test::WithChunkAfterHeader(plain, "iCCP", iccp));
  EXPECT_EQ(test::ToRgb(read), test::ToRgb(ReadPng(plain)));
  EXPECT_EQ(test::ToRgb(read)[0], 10);
}

// The file with its byte at offset from the end (1: the last) flipped.
std::vector<uint8_t> FlippedFromTheEnd(std::vector<uint8_t> file, std::size_t offset) {
  file[file.size() - offset] ^= 0x01;
  return file;
}

// The file with one more chunk just before IEND, its CRC broken where asked.
std::vector<uint8_t> WithChunkBeforeEnd(const std::vector<uint8_t>& file, const char (&type)[5],
                                        std::span<const uint8_t> data, bool badCrc = false) {
  // The chunk is made after IHDR by the helper, then moved to its place.
  const std::vector<uint8_t> made = test::WithChunkAfterHeader(file, type, data);
  const auto at = made.begin() + 33;
  const std::ptrdiff_t length = 12 + static_cast<std::ptrdiff_t>(data.size());
  std::vector<uint8_t> out(made.begin(), at);
  out.insert(out.end(), at + length, made.end() - 12);
  out.insert(out.end(), at, at + length);
  if (badCrc) out.back() ^= 0x01;
  out.insert(out.end(), made.end() - 12, made.end());
  return out;
}

// A 40 x 30 RGB picture as libpng writes it.
std::vector<uint8_t> GoodFile() {
  test::PngSamples png;
  png.width = 40;
  png.height = 30;
  for (int i = 0; i < 40 * 30 * 3; ++i) png.samples.push_back(static_cast<uint16_t>(i * 7 % 256));
  return test::EncodeWithLibpng(png);
}

// Damaged files are refused with the reason, and a header that asks for
// more rows than the file's image data can inflate to is refused before the
// picture is allocated, however large the file.
TEST(PNGReaderErrorsTest, DamagedFilesAreRefusedWithTheirReason) {
  const std::vector<uint8_t> good = GoodFile();
  const std::vector<test::PngChunk> chunks = test::SplitChunks(good);
  std::size_t idatAt = 8;  // the first IDAT chunk's length field
  for (const auto& chunk : chunks) {
    if (chunk.type == "IDAT") break;
    idatAt += 12 + chunk.data.size();
  }
  ASSERT_NO_THROW(ReadPng(good));

  std::vector<uint8_t> badCrc = good;
  badCrc[idatAt + 8] ^= 0x40;  // the first byte of the compressed data
  std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(idatAt + 8 + 20));
  std::vector<uint8_t> longChunk = good;
  longChunk[idatAt] = 0x7F;  // IDAT's length far past the end of the file
  const std::vector<uint8_t> huge = test::PngOfHeader(20000, 35000, 2, std::vector<uint8_t>(12, 0));
  // 64 MB of grey rows and no pixel data, padded out to 80 KB: the file
  // would inflate to that much, its IDAT chunk not.
  const std::vector<uint8_t> padded =
      test::WithChunkAfterHeader(test::PngOfHeader(8000, 8000, 0, std::vector<uint8_t>{0x78, 0x9C}), "tEXt",
                                 std::vector<uint8_t>(80000, 'x'));
  // A filter type that does not exist, in row 20 of 30.
  std::vector<uint8_t> rows;
  for (int y = 0; y < 30; ++y) {
    rows.push_back(y == 20 ? 5 : 0);
    for (int i = 0; i < 40 * 3; ++i) rows.push_back(static_cast<uint8_t>(i * y));
  }
  const std::vector<uint8_t> badFilter = test::PngOfHeader(40, 30, 2, test::ZlibCompress(rows));
  std::vector<uint8_t> damagedHeader = good;
  damagedHeader[18] ^= 0x01;  // the width's third byte
  test::PngSamples indexed;
  indexed.width = 2;
  indexed.height = 1;
  indexed.colorType = 3;
  indexed.palette = {{1, 2, 3}, {4, 5, 6}};
  indexed.samples = {0, 1};
  const std::vector<uint8_t> twoPalettes = test::WithChunkAfterHeader(
      test::EncodeWithLibpng(indexed), "PLTE", std::vector<uint8_t>{7, 8, 9, 10, 11, 12});
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    const char* says;
  } cases[] = {
      {"a CRC error", badCrc, "bad PNG data: "},
      {"a truncated stream", truncated, "bad PNG data: "},
      {"a chunk longer than the file", longChunk, "bad PNG data: "},
      {"not a PNG", std::vector<uint8_t>(40, 'x'), "bad PNG header"},
      {"more rows than its bytes inflate to", huge, "PNG pixel data is truncated"},
      {"more rows than its image data inflates to", padded, "PNG pixel data is truncated"},
      {"a CRC error in the last IDAT", FlippedFromTheEnd(good, 13), "bad PNG data: invalid chunk checksum"},
      {"a CRC error in IEND", FlippedFromTheEnd(good, 1), "bad PNG data: invalid chunk checksum"},
      {"a bad filter in a later row", badFilter, "bad PNG data: "},
      {"a damaged header", damagedHeader, "bad PNG header: the IHDR chunk is damaged (CRC error)"},
      {"a second PLTE", twoPalettes, "bad PNG data: more than one PLTE chunk"},
      {"a chunk type that is not four letters",
       test::WithChunkAfterHeader(good, "$LTE", std::vector<uint8_t>(6)),
       "bad PNG data: a chunk type that is not four letters"},
      {"a PLTE after IDAT with a CRC error", WithChunkBeforeEnd(good, "PLTE", std::vector<uint8_t>(6), true),
       "bad PNG data: invalid chunk checksum"},
      {"larger than the program takes on", test::PngOfHeader(100000, 100000),
       "the picture is too large: 100000 x 100000 pixels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      ReadPng(c.file);
      ADD_FAILURE() << "read";
    } catch (const TError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.says)) << e.what();
    }
  }
}

// What libpng reads with a warning at most is read as the plain file: an
// ancillary chunk after the image with a CRC error (dropped), empty ancillary
// chunks before it (an eXIf, which libspng refuses) and after it, a file
// that ends before IEND or in a chunk cut short, a PLTE after the image, a
// compressed text chunk that inflates far past the file (libspng refuses
// the file once it passes its limits).
TEST(PNGReaderErrorsTest, WhatLibpngForgivesIsRead) {
  const std::vector<uint8_t> good = GoodFile();
  const std::vector<uint8_t> text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
  std::vector<uint8_t> bomb = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};  // keyword, compression method
  const std::vector<uint8_t> zeros = test::ZlibCompress(std::vector<uint8_t>(std::size_t{16} << 20, 0));
  bomb.insert(bomb.end(), zeros.begin(), zeros.end());
  const struct {
    const char* what;
    std::vector<uint8_t> file;
  } cases[] = {
      {"a tEXt with a CRC error after IDAT", WithChunkBeforeEnd(good, "tEXt", text, true)},
      {"an empty eXIf before IDAT", test::WithChunkAfterHeader(good, "eXIf", {})},
      {"an empty tEXt after IDAT", WithChunkBeforeEnd(good, "tEXt", {})},
      {"no IEND", std::vector<uint8_t>(good.begin(), good.end() - 12)},
      {"IEND cut short", std::vector<uint8_t>(good.begin(), good.end() - 8)},
      {"a PLTE after IDAT", WithChunkBeforeEnd(good, "PLTE", std::vector<uint8_t>(6))},
      {"a zTXt that inflates to 16 MiB", test::WithChunkAfterHeader(good, "zTXt", bomb)},
  };
  const std::vector<uint8_t> expected = test::ToRgb(ReadPng(good));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_THROW(test::DecodeWithLibpng(c.file));
    try {
      EXPECT_EQ(test::ToRgb(ReadPng(c.file)), expected);
    } catch (const TError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// A file larger than libspng's default chunk cache, in one IDAT chunk of
// stored blocks, as a noisy 8K screenshot stored with light compression is.
TEST(PNGReaderLargeTest, AFileOfMoreThan64MiBIsReadExactly) {
  constexpr uint32_t kWidth = 4800, kHeight = 4800;
  std::vector<uint8_t> rows;
  rows.reserve(std::size_t{kHeight} * (kWidth * 3 + 1));
  std::minstd_rand random(7);
  for (uint32_t y = 0; y < kHeight; ++y) {
    rows.push_back(0);
    for (uint32_t i = 0; i < kWidth * 3; ++i) rows.push_back(static_cast<uint8_t>(random()));
  }
  std::vector<uint8_t> stored(compressBound(rows.size()));
  uLongf length = stored.size();
  ASSERT_EQ(compress2(stored.data(), &length, rows.data(), rows.size(), 0), Z_OK);
  stored.resize(length);
  const std::vector<uint8_t> file = test::PngOfHeader(kWidth, kHeight, 2, stored);
  ASSERT_GT(file.size(), std::size_t{64} << 20);
  const TBitmap read = ReadPng(file);
  ASSERT_EQ(read.Width(), static_cast<int>(kWidth));
  ASSERT_EQ(read.Height(), static_cast<int>(kHeight));
  for (uint32_t y = 0; y < kHeight; y += 997) {
    const uint8_t* row = &rows[std::size_t{y} * (kWidth * 3 + 1) + 1];
    const uint8_t* got = read.ScanLine(static_cast<int>(y));
    for (uint32_t x = 0; x < kWidth; ++x)
      ASSERT_TRUE(got[3 * x] == row[3 * x + 2] && got[3 * x + 1] == row[3 * x + 1] &&
                  got[3 * x + 2] == row[3 * x])
          << x << "," << y;
  }
}

}  // namespace
}  // namespace pixolet
