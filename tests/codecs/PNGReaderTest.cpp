// The program's PNG reader on files libpng writes: every colour type, bit
// depth, kind of transparency and interlacing, checked pixel for pixel
// against the picture laid onto white, computed here in real numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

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

// Damaged files are refused with the reason, and a header that asks for
// more rows than the file's bytes can inflate to is refused before the
// picture is allocated.
TEST(PNGReaderErrorsTest, DamagedFilesAreRefusedWithTheirReason) {
  test::PngSamples png;
  png.width = 40;
  png.height = 30;
  for (int i = 0; i < 40 * 30 * 3; ++i) png.samples.push_back(static_cast<uint16_t>(i * 7 % 256));
  const std::vector<uint8_t> good = test::EncodeWithLibpng(png);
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

}  // namespace
}  // namespace pixolet
