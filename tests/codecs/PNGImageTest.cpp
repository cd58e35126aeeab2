#include "codecs/PNGImage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <algorithm>
#include <memory>

#include "core/ByteOrder.h"
#include "core/Error.h"
#include "core/Stream.h"
#include "core/WorkerPool.h"
#include "support/Pictures.h"
#include "support/PngReader.h"

namespace pixolet {
namespace {

using test::MakeBitmap24;
using test::MakeBitmap8;
using test::PngChunk;
using test::ToRgb;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Level 9 is the default of this helper; a new TPNGObject starts at 7.
std::vector<uint8_t> WritePng(const TBitmap& b, uint8_t level = 9) {
  TPNGObject png;
  png.SetDeflateLevel(level);
  png.AssignBitmap(b);
  TMemoryStream s;
  png.SaveToStream(s);
  return {s.Bytes().begin(), s.Bytes().end()};
}

std::vector<std::string> Types(const std::vector<PngChunk>& chunks) {
  std::vector<std::string> t;
  for (const auto& c : chunks) t.push_back(c.type);
  return t;
}

std::vector<std::size_t> IdatSizes(const std::vector<PngChunk>& chunks) {
  std::vector<std::size_t> sizes;
  for (const auto& c : chunks)
    if (c.type == "IDAT") sizes.push_back(c.data.size());
  return sizes;
}

// Undoes the Sub filter; checks every row's filter byte on the way.
std::vector<uint8_t> Unfilter(const std::vector<uint8_t>& inflated, int width, int height,
                              int bytesPerPixel) {
  // Widened before multiplying, so the product is not computed in int.
  const std::size_t rowLen = static_cast<std::size_t>(width) * bytesPerPixel;
  // Each row is stored as one filter byte and then its pixels, without padding.
  EXPECT_EQ(inflated.size(), (rowLen + 1) * height);
  std::vector<uint8_t> raw;
  for (int y = 0; y < height; ++y) {
    const uint8_t* f = &inflated[y * (rowLen + 1)];
    // Filter type 1 is Sub: each byte is stored as its difference from the same channel of the
    // pixel to the left.
    EXPECT_EQ(f[0], 1) << "row " << y;
    for (std::size_t i = 0; i < rowLen; ++i) {
      // The first pixel of a row has no left neighbour and counts it as 0; without this test it
      // would pick up the end of the row above. Since raw holds finished bytes only, the neighbour
      // is bytesPerPixel back from its end.
      const uint8_t left = i < static_cast<std::size_t>(bytesPerPixel) ? 0 : raw[raw.size() - bytesPerPixel];
      // The sum wraps at 256, as the filter requires: after 250, a stored 11 gives 261, which is
      // 5.
      raw.push_back(static_cast<uint8_t>(f[1 + i] + left));
    }
  }
  return raw;
}

TEST(PNGImageTest, TruecolourFraming) {
  // The rows take (300 * 3 + 1) * 7 = 6307 bytes, so one IDAT chunk is enough. The width, 1 * 256
  // + 44, needs two bytes and so shows the byte order.
  const std::vector<uint8_t> file = WritePng(MakeBitmap24(300, 7, test::Noise));
  EXPECT_THAT(std::vector<uint8_t>(file.begin(), file.begin() + 8),
              ElementsAre(0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A));
  const auto chunks = test::SplitChunks(file);
  EXPECT_THAT(Types(chunks), ElementsAre("IHDR", "IDAT", "IEND"));
  for (const auto& c : chunks) EXPECT_EQ(c.crc, c.expectedCrc) << c.type;

  EXPECT_THAT(chunks[0].data, ElementsAre(0, 0, 1, 44,  // width 300
                                          0, 0, 0, 7,   // height 7
                                          8,            // bit depth
                                          2,            // colour type: truecolour
                                          0, 0, 0));    // compression, filter, interlace
  // IEND is always the same last 12 bytes.
  EXPECT_THAT(std::vector<uint8_t>(file.end() - 12, file.end()),
              ElementsAre(0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82));
}

TEST(PNGImageTest, PaletteChunkAlwaysHas256Entries) {
  // The indexes run from 0 to 14, all within the 16 palette entries.
  const TBitmap b =
      MakeBitmap8(5, 3, test::Ramp(16), [](int x, int y) { return static_cast<uint8_t>(x + 5 * y); });
  const auto chunks = test::SplitChunks(WritePng(b));
  ASSERT_THAT(Types(chunks), ElementsAre("IHDR", "PLTE", "IDAT", "IEND"));
  EXPECT_EQ(chunks[0].data[8], 8);  // bit depth
  EXPECT_EQ(chunks[0].data[9], 3);  // colour type: indexed
  const auto& plte = chunks[1].data;
  ASSERT_EQ(plte.size(), 768u);
  for (int i = 0; i < 256; ++i) {
    // Entries past the bitmap's own palette are filled up with the default colour.
    const TPaletteColor c = i < 16 ? test::Ramp(16)[i] : TPaletteColor{};
    EXPECT_THAT(std::vector<uint8_t>(plte.begin() + 3 * i, plte.begin() + 3 * i + 3),
                ElementsAre(c.Red, c.Green, c.Blue))
        << "entry " << i;
  }
  EXPECT_EQ(chunks[1].crc, chunks[1].expectedCrc);
}

TEST(PNGImageTest, SmallPicturesInflateToKnownRows) {
  const auto rows = [](int width, TPaletteColor color) {
    return test::InflateIdat(
        test::SplitChunks(WritePng(MakeBitmap24(width, 1, [&](int, int) { return color; }))));
  };
  // The filter byte 1, then the pixel itself, as there is nothing to its left.
  const auto red = rows(1, {255, 0, 0});
  EXPECT_THAT(red, ElementsAre(0x01, 0xFF, 0x00, 0x00));

  // Only the first pixel keeps its values; the next two equal their left neighbour, so their
  // differences are 0.
  const auto flat = rows(3, {10, 20, 30});
  EXPECT_THAT(flat, ElementsAre(0x01, 0x0A, 0x14, 0x1E, 0, 0, 0, 0, 0, 0));
}

TEST(PNGImageTest, EveryRowIsSubFilteredAndUnfiltersToThePicture) {
  struct Case {
    const char* name;
    TBitmap bitmap;
    // The distance the Sub filter looks back: 3 for RGB, 1 for palette indexes.
    int bytesPerPixel;
  };
  const Case cases[] = {
      {"24-bit", MakeBitmap24(13, 9, test::Noise), 3},
      {"8-bit",
       MakeBitmap8(13, 9, test::Ramp(200), [](int x, int y) { return static_cast<uint8_t>(x * y % 200); }),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto inflated = test::InflateIdat(test::SplitChunks(WritePng(c.bitmap)));
    // Rows of an indexed file hold palette indexes, so they are compared with indexes and not with
    // colours.
    const auto expected = c.bytesPerPixel == 3 ? ToRgb(c.bitmap) : test::Indexes(c.bitmap);
    EXPECT_EQ(Unfilter(inflated, c.bitmap.Width(), c.bitmap.Height(), c.bytesPerPixel), expected);
  }
}

TEST(PNGImageTest, LibpngDecodesOurFilesToThePicture) {
  struct Case {
    const char* name;
    TBitmap bitmap;
  };
  // The first two pictures fit in one IDAT chunk. The others have 769 * 200 = 153,800 and 701 *
  // 300 = 210,300 bytes of rows, and as noise does not compress, libpng has to read on across
  // chunk borders.
  const Case cases[] = {
      {"24-bit", MakeBitmap24(61, 17, test::Noise)},
      {"8-bit", MakeBitmap8(61, 17, test::Ramp(256), [](int x, int y) { return test::Noise(x, y).Red; })},
      {"24-bit, several IDAT chunks", MakeBitmap24(256, 200, test::Noise)},
      {"8-bit, several IDAT chunks",
       MakeBitmap8(700, 300, test::Ramp(256), [](int x, int y) { return test::Noise(x, y).Green; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = WritePng(c.bitmap);
    const auto decoded = test::DecodeWithLibpng(file);
    EXPECT_EQ(decoded.width, c.bitmap.Width());
    EXPECT_EQ(decoded.height, c.bitmap.Height());
    EXPECT_TRUE(decoded.rgb == ToRgb(c.bitmap));
  }
}

TEST(PNGImageTest, IdatChunksAreFull65535BytesButTheLast) {
  // Noise keeps the stream near its raw 153,800 bytes, which is more than two full chunks.
  const auto sizes = IdatSizes(test::SplitChunks(WritePng(MakeBitmap24(256, 200, test::Noise))));
  ASSERT_GE(sizes.size(), 3u);
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 65535u);
  // The last chunk takes the rest, which may fill it but may not be empty.
  EXPECT_GE(sizes.back(), 1u);
  EXPECT_LE(sizes.back(), 65535u);
}

TEST(PNGImageTest, StreamOfExactlyTwoFullChunksGetsNoEmptyThird) {
  // Level 0 stores the rows, so the stream length follows the width; find the
  // width whose stream is exactly 2 * 65,535 bytes.
  for (int width = 131000; width < 131100; ++width) {
    const auto sizes = IdatSizes(test::SplitChunks(
        WritePng(MakeBitmap8(width, 1, test::Ramp(1), [](int, int) { return uint8_t{0}; }), 0)));
    std::size_t total = 0;
    for (auto s : sizes) total += s;
    if (total == 2 * 65535u) {
      // A writer that emits a chunk when its buffer is full, and another at the end regardless,
      // would add a third one of size 0 here.
      EXPECT_THAT(sizes, ElementsAre(65535u, 65535u));
      return;
    }
  }
  // Without this the test would pass without having checked anything.
  FAIL() << "no width in the range gave a stream of 131,070 bytes";
}

TEST(PNGImageTest, EveryDeflateLevelGivesAValidStream) {
  const TBitmap b = MakeBitmap24(40, 30, test::Noise);
  for (uint8_t level = 0; level <= 9; ++level) {
    // Cast because a uint8_t would be printed as a character.
    SCOPED_TRACE(static_cast<int>(level));
    const auto file = WritePng(b, level);
    EXPECT_TRUE(test::DecodeWithLibpng(file).rgb == ToRgb(b));
    // 8 + 25 + 8 = 41 is where the zlib header starts. 0x78 stands for deflate with a 32K window,
    // and 0xDA carries the flag for the highest compression level.
    if (level == 9) {
      // IDAT data starts after signature 8, IHDR 25 and the IDAT length and type.
      EXPECT_THAT(std::vector<uint8_t>(file.begin() + 41, file.begin() + 43), ElementsAre(0x78, 0xDA));
    }
  }
}

TEST(PNGImageTest, WritesAreRepeatableAndCopiesIndependent) {
  TPNGObject png;
  png.AssignBitmap(MakeBitmap24(20, 20, test::Noise));
  EXPECT_EQ(png.DeflateLevel(), 7);
  TMemoryStream first, second;
  png.SaveToStream(first);
  png.SaveToStream(second);
  // Saving uses nothing up: a second save gives the same file.
  EXPECT_TRUE(std::ranges::equal(first.Bytes(), second.Bytes()));

  // The copy must keep its own 20x20 picture when png gets another one below.
  TPNGObject copy = png;
  png.AssignBitmap(MakeBitmap24(3, 3, test::Noise));
  TMemoryStream fromCopy;
  copy.SaveToStream(fromCopy);
  EXPECT_TRUE(std::ranges::equal(first.Bytes(), fromCopy.Bytes()));
}

TEST(PNGImageTest, BadInputThrowsAndLeavesTheObjectAsItWas) {
  TPNGObject png;
  TMemoryStream s;
  // Without a picture there is nothing to save, and the throw must come before the signature is
  // written.
  EXPECT_THROW(png.SaveToStream(s), TError);
  EXPECT_EQ(s.Size(), 0);
  EXPECT_THROW(png.AssignBitmap(TBitmap()), TError);
  // One zero side is enough to be refused, as PNG does not allow a width or height of 0.
  EXPECT_THROW(png.AssignBitmap(TBitmap(0, 4, TPixelFormat::pf8bit)), TError);
  EXPECT_THROW(png.SetDeflateLevel(10), TError);
  // The refused level has not replaced the default.
  EXPECT_EQ(png.DeflateLevel(), 7);

  png.AssignBitmap(MakeBitmap24(2, 2, test::Noise));
  EXPECT_THROW(png.AssignBitmap(TBitmap()), TError);
  // The failed assignment must leave the 2x2 picture in place, header included, so that it can
  // still be saved.
  EXPECT_EQ(png.Header().Width, 2u);
  // The stream is still empty from the failed save above, so it now holds this file alone.
  png.SaveToStream(s);
  EXPECT_EQ(test::DecodeWithLibpng(s.Bytes()).width, 2);
}

// A picture lent (a pointer that owns nothing) writes the file an owned copy
// does; once let go of, nothing is written, not the stale chunks.
TEST(PNGImageTest, LentPixelsWriteTheSameFileUntilLetGo) {
  const TBitmap picture = MakeBitmap24(70, 30, test::Noise);
  TPNGObject owned, lent;
  owned.AssignBitmap(picture);
  lent.AssignBitmap(std::shared_ptr<const TBitmap>(std::shared_ptr<const TBitmap>(), &picture));
  TMemoryStream a, b;
  owned.SaveToStream(a);
  lent.SaveToStream(b);
  EXPECT_TRUE(std::ranges::equal(a.Bytes(), b.Bytes()));
  EXPECT_EQ(&lent.Header().PixelStore(), &picture);

  lent.ReleaseBitmap();
  TMemoryStream none;
  EXPECT_THROW(lent.SaveToStream(none), TError);
  EXPECT_EQ(none.Size(), 0);
}

// Like WritePng(), with the size of a part and the pool chosen by the caller, who owns the pool
// and so keeps it alive until the save is done.
std::vector<uint8_t> WritePngInParts(const TBitmap& b, std::size_t partBytes, TWorkerPool& workers) {
  TPNGObject png;
  png.SetDeflateLevel(9);
  png.SetPartBytes(partBytes);
  png.SetWorkers(workers);
  png.AssignBitmap(b);
  TMemoryStream s;
  png.SaveToStream(s);
  return {s.Bytes().begin(), s.Bytes().end()};
}

// The zlib stream of the IDAT chunks, inflated by libdeflate.
std::vector<uint8_t> InflateWithLibdeflate(const std::vector<PngChunk>& chunks, std::size_t size) {
  // Chunk borders mean nothing to the zlib stream, so the data is joined before inflating.
  std::vector<uint8_t> z;
  for (const auto& c : chunks)
    if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  std::vector<uint8_t> out(size);
  std::size_t got = 0;
  // Passing &got allows an output shorter than the buffer; with a null pointer libdeflate would
  // demand exactly out.size() bytes.
  EXPECT_EQ(libdeflate_zlib_decompress(d.get(), z.data(), z.size(), out.data(), out.size(), &got),
            LIBDEFLATE_SUCCESS);
  out.resize(got);
  return out;
}

// Colours in bands seven pixels wide, a row of each: compresses well.
TPaletteColor Bands(int x, int y) { return {static_cast<uint8_t>(x / 7), static_cast<uint8_t>(y), 9}; }

// Stays below 200, the size of the palette it is used with: x = 60, y = 16 gives 960 % 200 = 160.
uint8_t Products(int x, int y) { return static_cast<uint8_t>((x * y) % 200); }

// Rows deflated in parts and joined: zlib, libdeflate and libpng all read the
// one stream back to the rows of the whole picture, whatever the parts: one
// row each, parts that end in a stored block (noise does not compress), a
// last part of a single row.
// Noise on one pixel in five, smooth colours between.
TPaletteColor Speckled(int x, int y) {
  return (x + y) % 5 == 0 ? test::Noise(x, y) : TPaletteColor{uint8_t(x), uint8_t(y * 2), 40};
}

TEST(PNGImagePartsTest, JoinedPartsDecodeToTheRowsWithEveryDecoder) {
  TWorkerPool workers(2);
  const struct {
    const char* what;
    TBitmap picture;
    std::size_t partBytes;
  } cases[] = {
      {"one row a part", MakeBitmap24(37, 23, test::Noise), 1},
      {"stored blocks, a last part of one row", MakeBitmap24(301, 41, test::Noise), 4 * (301 * 3 + 1)},
      {"compressible rows", MakeBitmap24(500, 64, Bands), 3000},
      {"8-bit, one row a part", MakeBitmap8(61, 17, test::Ramp(200), Products), 1},
      {"one part", MakeBitmap24(64, 48, test::Noise), TPNGObject::kPartBytes},
      // About a megabyte a part, as a 1080p picture has: several deflate
      // blocks each, of which only the last may lose its final-block bit.
      {"parts of several blocks", MakeBitmap24(1000, 1200, Speckled), TPNGObject::kPartBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = WritePngInParts(c.picture, c.partBytes, workers);
    const auto chunks = test::SplitChunks(file);
    const auto whole = WritePngInParts(c.picture, std::size_t{1} << 30, workers);
    const std::vector<uint8_t> rows = test::InflateIdat(test::SplitChunks(whole));  // one stream, by zlib
    EXPECT_EQ(test::InflateIdat(chunks), rows);
    EXPECT_EQ(InflateWithLibdeflate(chunks, rows.size() + 1), rows);
    const test::DecodedImage decoded = test::DecodeWithLibpng(file);
    EXPECT_EQ(decoded.rgb, ToRgb(c.picture));
    for (const auto& chunk : chunks) EXPECT_EQ(chunk.crc, chunk.expectedCrc) << chunk.type;
  }
}

// The file depends on the picture alone: the same bytes on no worker and on
// one to seven, for a picture of several parts and for one smaller than a part.
TEST(PNGImagePartsTest, SameBytesOnAnyNumberOfWorkers) {
  const TBitmap picture = MakeBitmap24(203, 97, Speckled);
  for (const std::size_t partBytes : {std::size_t{5000}, TPNGObject::kPartBytes}) {
    TWorkerPool none(0);
    const auto expected = WritePngInParts(picture, partBytes, none);
    for (int n = 1; n <= 7; ++n) {
      TWorkerPool workers(n);
      EXPECT_EQ(WritePngInParts(picture, partBytes, workers), expected)
          << n << " workers, parts of " << partBytes;
    }
  }
}

}  // namespace
}  // namespace pixolet
