/*
 * Encodes generated bitmaps with TJPEGImage and checks the outcome at three levels: the marker
 * segments and tables in the bytes, the pixels that libjpeg and the class's own drawing give back,
 * and the state an object keeps between calls. Encode() is the usual path from a bitmap and a
 * quality to the bytes of a file, and QuantTables() takes such a file apart again. Several tests
 * use a fresh Encode() as the expected value, so they rely on equal input giving equal bytes. The
 * comparison with cjpeg also needs the PIXOLET_TEST_PICTURE and PIXOLET_CJPEG macros, which name a
 * PNG picture and the program to run.
 */
#include "codecs/JPEGImage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/JpegReader.h"
#include "support/Pictures.h"
#include "support/PngReader.h"

namespace pixolet {
namespace {

using Table = std::array<int, 64>;

// ITU-T T.81 Annex K.1 and K.2, in natural (row by row) order.
constexpr Table kLuminanceK1 = {
    16, 11, 10, 16, 24,  40,  51,  61,   //
    12, 12, 14, 19, 26,  58,  60,  55,   //
    14, 13, 16, 24, 40,  57,  69,  56,   //
    14, 17, 22, 29, 51,  87,  80,  62,   //
    18, 22, 37, 56, 68,  109, 103, 77,   //
    24, 35, 55, 64, 81,  104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 101,  //
    72, 92, 95, 98, 112, 100, 103, 99,
};
constexpr Table kChrominanceK2 = {
    17, 18, 24, 47, 99, 99, 99, 99,  //
    18, 21, 26, 66, 99, 99, 99, 99,  //
    24, 26, 56, 99, 99, 99, 99, 99,  //
    47, 66, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,
};
// Natural position of the k-th coefficient in zigzag order, as DQT stores them.
constexpr std::array<int, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,   //
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,  //
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,  //
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Smooth, so that JPEG loses little of it, and different in each channel. Up to 64x48, the largest
// size checked by PSNR, nothing wraps: red ends at 63 * 3 + 47 = 236. At width 300 red does wrap
// (x = 86 gives 258, stored as 2), but that test reads only the segments.
TPaletteColor Gradient(int x, int y) {
  return {static_cast<uint8_t>(x * 3 + y), static_cast<uint8_t>(200 - y * 3),
          static_cast<uint8_t>(60 + x * 2 + y)};
}

// Copies the bytes, so the result outlives the stream.
std::vector<uint8_t> Bytes(const TMemoryStream& stream) {
  return {stream.Bytes().begin(), stream.Bytes().end()};
}

// Quality is narrowed to a byte, so 255 is the highest value that arrives unchanged; 256 would
// turn into 0.
std::vector<uint8_t> Encode(const TBitmap& bitmap, int quality) {
  TJPEGImage image;
  image.AssignBitmap(bitmap);
  image.SetQuality(static_cast<uint8_t>(quality));
  image.Encode();
  TMemoryStream stream;
  image.SaveToStream(stream);
  return Bytes(stream);
}

// The two quantisation tables of a file, back in natural order.
std::array<Table, 2> QuantTables(const std::vector<uint8_t>& file) {
  // Zero-filled: a table absent from the file stays all 0 and cannot match an expected table,
  // whose entries are at least 1.
  std::array<Table, 2> tables{};
  for (const test::JpegSegment& s : test::SplitSegments(file)) {
    if (s.marker != 0xDB) continue;
    // One id byte and 64 entries. ASSERT_EQ would not compile in a function that returns a value,
    // so a short segment goes on to at(), which throws.
    EXPECT_EQ(s.data.size(), 65u) << "one 8-bit table per DQT";
    // The low four bits are the table id; the high four give the precision, 0 for 8-bit entries.
    const int id = s.data.at(0) & 0x0F;
    // For k = 2 the zigzag position is 8, so the third stored entry lands in row 1, column 0,
    // where K.1 has 12.
    for (int k = 0; k < 64; ++k) tables.at(id)[kZigzag[k]] = s.data.at(1 + k);
  }
  return tables;
}

Table Filled(int value) {
  Table t;
  t.fill(value);
  return t;
}

TEST(JPEGImageTest, QuantisationTablesFollowTheQuality) {
  const TBitmap picture = test::MakeBitmap24(16, 16, Gradient);
  // Only the quality matters to the tables, so any small picture will do. Each call encodes anew.
  const auto at = [&](int quality) { return QuantTables(Encode(picture, quality)); };

  // Quality 50 means scale 100, (16 * 100 + 50) / 100 = 16, so the standard tables come out
  // unchanged.
  EXPECT_EQ(at(50)[0], kLuminanceK1);
  EXPECT_EQ(at(50)[1], kChrominanceK2);
  // Quality 100 means scale 0, and every entry would become 0; a divisor of 0 is not allowed, so
  // each is raised to 1. Higher values count as 100.
  for (int quality : {100, 101, 255}) {
    SCOPED_TRACE(quality);
    EXPECT_EQ(at(quality)[0], Filled(1));
    EXPECT_EQ(at(quality)[1], Filled(1));
  }
  // Quality 1 means scale 5000. Even the smallest entry, 10, would become 500, so all are cut to
  // 255, the most an 8-bit table holds. Quality 0 counts as 1.
  for (int quality : {1, 0}) {
    SCOPED_TRACE(quality);
    EXPECT_EQ(at(quality)[0], Filled(255));
    EXPECT_EQ(at(quality)[1], Filled(255));
  }
  // Scale 50: (16 * 50 + 50) / 100 = 8, and likewise for every entry.
  const auto q75 = at(75);
  EXPECT_EQ(q75[0][0], 8);
  // The division drops the remainder after adding 50, which rounds to nearest: 17 gives (850 + 50)
  // / 100 = 9.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(q75[1][i], (kChrominanceK2[i] * 50 + 50) / 100) << i;
}

TEST(JPEGImageTest, BaselineJfifLayout) {
  // A width of 300 (0x012C) fills both bytes of its SOF0 field, so swapped bytes would show.
  const std::vector<uint8_t> file = Encode(test::MakeBitmap24(300, 20, Gradient), 80);
  const auto segments = test::SplitSegments(file);
  std::vector<int> markers;
  for (const auto& s : segments) markers.push_back(s.marker);
  // SOI APP0 DQT DQT SOF0 DHT x4 SOS EOI: no APP14, no restart interval.
  EXPECT_THAT(markers,
              ::testing::ElementsAre(0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9));

  // JFIF 1.01, aspect ratio only, density 1:1, no thumbnail.
  EXPECT_THAT(segments[1].data, ::testing::ElementsAre('J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0));
  EXPECT_EQ(segments[2].data[0], 0x00);
  EXPECT_EQ(segments[3].data[0], 0x01);
  // 8-bit samples, 20 rows of 300; Y 2x2 with table 0, Cb and Cr 1x1 with table 1.
  EXPECT_THAT(segments[4].data,
              ::testing::ElementsAre(8, 0, 20, 0x01, 0x2C, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1));

  // The typical tables of T.81 K.3: code-length counts in full, the first symbols.
  struct Huffman {
    // High four bits: 0 for DC, 1 for AC. Low four bits: the table id.
    uint8_t classAndId;
    // How many codes there are of each length from 1 to 16 bits; they add up to symbols.
    std::array<uint8_t, 16> counts;
    std::size_t symbols;
    std::array<uint8_t, 8> firstSymbols;
  };
  // In the order of the file: DC then AC for luminance, then the same for chrominance.
  const Huffman expected[] = {
      {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, 12, {0, 1, 2, 3, 4, 5, 6, 7}},
      {0x10,
       {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D},
       162,
       {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12}},
      {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, 12, {0, 1, 2, 3, 4, 5, 6, 7}},
      {0x11,
       {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
       162,
       {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21}},
  };
  // The four DHT segments follow SOI, APP0, two DQT and SOF0, so the first is at index 5.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t>& d = segments[5 + i].data;
    // The id byte and 16 counts come first, so the symbols start at offset 17: 29 bytes for a DC
    // table, 179 for an AC table. The size is asserted because the comparisons below read that
    // far.
    ASSERT_EQ(d.size(), 1 + 16 + expected[i].symbols);
    EXPECT_EQ(d[0], expected[i].classAndId);
    EXPECT_TRUE(std::equal(expected[i].counts.begin(), expected[i].counts.end(), d.begin() + 1));
    EXPECT_TRUE(std::equal(expected[i].firstSymbols.begin(), expected[i].firstSymbols.end(), d.begin() + 17));
  }
  // One interleaved scan of components 1, 2, 3, full spectral range.
  EXPECT_THAT(segments[9].data, ::testing::ElementsAre(3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0));
}

// On the same libjpeg build the files match byte for byte; the floating-point
// DCT may round differently on another build, and then this says where.
TEST(JPEGImageTest, SameBytesAsCjpegOnARealPicture) {
  const std::filesystem::path source = PIXOLET_TEST_PICTURE;
  const test::DecodedImage decoded = test::DecodeWithLibpng(test::ReadFileBytes(source));
  const TBitmap picture = test::ToBitmap(decoded);
  const test::ScopedTempDir dir("pixolet-jpeg-cjpeg");
  // cjpeg reads the PPM made from the same TBitmap that Encode() gets, so both encoders start from
  // equal pixels.
  test::WriteFileBytes(dir / "in.ppm", test::ToPpm(picture));

  for (int quality : {5, 50, 80, 100}) {
    SCOPED_TRACE(quality);
    // The options must match what TJPEGImage does, or the bytes differ. At quality 5 the scale is
    // 1000 and an entry of 99 would become 990; -baseline limits it to 255.
    const test::CommandRun run = test::RunCommand(
        std::string(PIXOLET_CJPEG) + " -dct float -quality " + std::to_string(quality) +
        " -baseline -outfile " + (dir / "cjpeg.jpg").string() + " " + (dir / "in.ppm").string());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::vector<uint8_t> theirs = test::ReadFileBytes(dir / "cjpeg.jpg");
    const std::vector<uint8_t> ours = Encode(picture, quality);
    // With both ends given, mismatch stops at the shorter file. Both iterators must reach their
    // end, otherwise a file that is only the beginning of the other would pass.
    const auto [a, b] = std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end());
    EXPECT_TRUE(a == ours.end() && b == theirs.end())
        << "first difference at byte " << (a - ours.begin()) << " of " << ours.size() << " (cjpeg wrote "
        << theirs.size() << ")";
  }
}

// Partial 16x16 units are filled from the edge; every size decodes back to
// the picture, with another decoder and with our drawing decode.
class JPEGImageSizeTest : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(JPEGImageSizeTest, DecodesToThePicture) {
  const auto [width, height] = GetParam();
  const TBitmap picture = test::MakeBitmap24(width, height, Gradient);
  const std::vector<uint8_t> file = Encode(picture, 90);

  const test::DecodedImage theirs = test::DecodeWithLibjpeg(file);
  ASSERT_EQ(theirs.width, width);
  ASSERT_EQ(theirs.height, height);
  // JPEG is lossy, so the pixels are compared by signal-to-noise ratio in dB and not for equality.
  EXPECT_GT(test::Psnr(theirs.rgb, test::ToRgb(picture)), 35.0);

  TJPEGImage image;
  TMemoryStream stream;
  stream.Write(file);
  // Loading starts at the current position, which the write has left at the end.
  stream.SetPosition(0);
  image.LoadFromStream(stream);
  const TBitmap& drawn = image.Bitmap();
  ASSERT_EQ(drawn.Width(), width);
  ASSERT_EQ(drawn.Height(), height);
  EXPECT_EQ(drawn.PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_GT(test::Psnr(test::ToRgb(drawn), test::ToRgb(picture)), 35.0);
}

// The first four sizes leave partial units: 17x9 takes two units side by side, with 15 columns and
// 7 rows filled in. 64x48 is exactly 4 by 3 units.
INSTANTIATE_TEST_SUITE_P(Sizes, JPEGImageSizeTest,
                         ::testing::Values(std::pair{1, 1}, std::pair{37, 1}, std::pair{1, 29},
                                           std::pair{17, 9}, std::pair{64, 48}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, hence
                           // "17x9".
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

// libjpeg's own limit is 65500 a side, below the 65535 that the two-byte fields of the header
// could hold.
TEST(JPEGImageTest, PastTheLargestDimensionFailsWithCode41AndLeavesNoFile) {
  for (const auto& [width, height] : {std::pair{65501, 1}, std::pair{1, 65501}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    TJPEGImage image;
    // Assigning such a bitmap is allowed; the failure comes only with Encode().
    image.AssignBitmap(TBitmap(width, height));
    EXPECT_THAT([&] { image.Encode(); }, ::testing::ThrowsMessage<EJPEG>("JPEG エラー #41"));
    // No partial file is kept to be saved as if it were whole.
    EXPECT_FALSE(image.Data()->Data.has_value());
    TMemoryStream stream;
    // With no data kept, saving tries to encode again and throws before it writes anything.
    EXPECT_THROW(image.SaveToStream(stream), EJPEG);
    EXPECT_EQ(stream.Size(), 0);
  }
  // The limit itself still works.
  EXPECT_EQ(test::DecodeWithLibjpeg(Encode(TBitmap(65500, 1), 90)).width, 65500);
}

TEST(JPEGImageTest, NoPictureGivesNoBytes) {
  TJPEGImage fresh;
  TMemoryStream stream;
  fresh.SaveToStream(stream);
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(fresh.Bitmap().Width(), 0);

  for (const TBitmap& empty : {TBitmap(0, 5), TBitmap(5, 0), TBitmap(0, 0, TPixelFormat::pf8bit)}) {
    TJPEGImage image;
    image.AssignBitmap(empty);
    image.Encode();
    // An empty picture gives data of size 0, which is not the same as the missing data after a
    // failed Encode().
    ASSERT_TRUE(image.Data()->Data.has_value());
    EXPECT_EQ(image.Data()->Data->Size(), 0);
    image.SaveToStream(stream);
    EXPECT_EQ(stream.Size(), 0);
  }

  // Encoding nothing before a picture arrives changes nothing later.
  const TBitmap picture = test::MakeBitmap24(20, 20, Gradient);
  TJPEGImage image;
  // This leaves an empty encoding behind. AssignBitmap must drop it, or the save below would write
  // nothing.
  image.EnsureEncoded();
  image.AssignBitmap(picture);
  image.SaveToStream(stream);
  // Nothing was written to the stream before, so it holds this one file only.
  EXPECT_EQ(Bytes(stream), Encode(picture, TJPEGImage::kDefaultQuality));
}

TEST(JPEGImageTest, EncodedBytesStayUntilTheNextEncode) {
  const TBitmap picture = test::MakeBitmap24(40, 30, Gradient);
  TJPEGImage image;
  image.AssignBitmap(picture);
  TMemoryStream first, second, third;
  image.SaveToStream(first);
  // Kept to compare with later: the same pointer after the second save means that nothing was
  // compressed again.
  const auto data = image.Data();
  image.SaveToStream(second);
  EXPECT_EQ(image.Data(), data) << "the second save compressed again";
  EXPECT_EQ(Bytes(first), Bytes(second));
  EXPECT_EQ(Bytes(first), Encode(picture, 90));

  image.SetQuality(30);
  image.SaveToStream(third);
  EXPECT_EQ(Bytes(third), Bytes(first)) << "a new quality alone must not re-encode";
  // Unlike saving, an explicit Encode() compresses again, now with quality 30.
  image.Encode();
  TMemoryStream fourth;
  image.SaveToStream(fourth);
  EXPECT_EQ(Bytes(fourth), Encode(picture, 30));
}

TEST(JPEGImageTest, PaletteBitmapEncodesInItsTrueColours) {
  const TPalette palette = {{255, 0, 0}, {0, 0, 255}, {20, 200, 40}};
  // Squares of 16 pixels match the 16x16 units, so each unit has one flat colour even with the
  // chroma halved. The square at (32, 16) has index (2 + 1) % 3 = 0.
  const TBitmap indexed = test::MakeBitmap8(
      48, 32, palette, [](int x, int y) { return static_cast<uint8_t>((x / 16 + y / 16) % 3); });
  TBitmap truecolour = indexed;
  truecolour.SetPixelFormat(TPixelFormat::pf24bit);

  const std::vector<uint8_t> file = Encode(indexed, 95);
  EXPECT_EQ(file, Encode(truecolour, 95));
  // Away from the edges each block decodes to its palette colour.
  const test::DecodedImage decoded = test::DecodeWithLibjpeg(file);
  // Steps through the centres of the six squares, as far as possible from the colour edges.
  for (int y = 8; y < 32; y += 16) {
    for (int x = 8; x < 48; x += 16) {
      const TPaletteColor want = palette[(x / 16 + y / 16) % 3];
      // Decoded rows are packed without padding: pixel (8, 8) starts at byte (8 * 48 + 8) * 3 =
      // 1176.
      const uint8_t* got = &decoded.rgb[static_cast<std::size_t>(y * 48 + x) * 3];
      EXPECT_NEAR(got[0], want.Red, 8) << x << "," << y;
      EXPECT_NEAR(got[1], want.Green, 8) << x << "," << y;
      EXPECT_NEAR(got[2], want.Blue, 8) << x << "," << y;
    }
  }
}

TEST(JPEGImageTest, LoadFromStreamReadsTheHeaderFromThePosition) {
  struct Case {
    bool grayscale;
    bool progressive;
  };
  for (const Case& c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(testing::Message() << "grayscale " << c.grayscale << " progressive " << c.progressive);
    TJPEGImage writer;
    writer.AssignBitmap(test::MakeBitmap24(33, 17, Gradient));
    writer.SetGrayscale(c.grayscale);
    writer.SetProgressiveEncoding(c.progressive);
    TMemoryStream stream;
    // Four bytes that are no JPEG: a reader that started at 0 instead of the position would fail.
    stream.Write("junk", 4);
    writer.SaveToStream(stream);
    stream.SetPosition(4);

    TJPEGImage reader;
    reader.LoadFromStream(stream);
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_EQ(reader.Data()->Data->Size(), stream.Size() - 4);
    EXPECT_EQ(reader.Width(), 33);
    EXPECT_EQ(reader.Height(), 17);
    // Data()->Grayscale tells what the file holds, while Grayscale() is the setting for the next
    // encoding and stays off. ProgressiveEncoding(), in contrast, is taken over from the file.
    EXPECT_EQ(reader.Data()->Grayscale, c.grayscale);
    EXPECT_EQ(reader.ProgressiveEncoding(), c.progressive);
    EXPECT_EQ(reader.Grayscale(), false) << "the switch is the writer's, not the file's";
    const TBitmap& drawn = reader.Bitmap();
    EXPECT_EQ(drawn.Width(), 33);
    // A grayscale file draws with three equal channels.
    const uint8_t* row = drawn.ScanLine(5);
    // The first pixel of row 5 is (5, 185, 65) in the source, far enough from grey that the colour
    // files cannot pass for grayscale.
    EXPECT_EQ(c.grayscale, row[0] == row[1] && row[1] == row[2]);
  }
}

TEST(JPEGImageTest, BytesThatAreNotJpegBecomeTheContentAndThrow) {
  TMemoryStream stream;
  stream.Write("not a JPEG file", 15);
  stream.SetPosition(0);
  TJPEGImage image;
  // The image holds a good picture first, so the test shows that the failed load replaces it.
  image.AssignBitmap(test::MakeBitmap24(4, 4, Gradient));
  EXPECT_THROW(image.LoadFromStream(stream), EJPEG);
  ASSERT_TRUE(image.Data()->Data.has_value());
  EXPECT_EQ(Bytes(*image.Data()->Data), Bytes(stream));
  EXPECT_THROW(image.Bitmap(), EJPEG);

  // A file cut short still draws: libjpeg's warning is ignored.
  std::vector<uint8_t> cut = Encode(test::MakeBitmap24(64, 64, test::Noise), 90);
  cut.resize(cut.size() / 2);
  TMemoryStream truncated;
  truncated.Write(cut);
  truncated.SetPosition(0);
  // Uses the object whose last load threw: it must still accept new data.
  image.LoadFromStream(truncated);
  EXPECT_EQ(image.Bitmap().Width(), 64);
}

TEST(JPEGImageTest, CopiesShareTheEncodingAndKeepItWhenTheOriginalChanges) {
  const TBitmap picture = test::MakeBitmap24(24, 24, Gradient);
  TJPEGImage original;
  original.AssignBitmap(picture);
  original.Encode();
  TJPEGImage copy;
  copy = original;
  EXPECT_EQ(copy.Data(), original.Data());
  // Equal sizes also keep the std::equal below, which has no end for the picture, within bounds.
  EXPECT_EQ(copy.Bitmap().Bits().size(), picture.Bits().size());

  const std::vector<uint8_t> before = Bytes(*copy.Data()->Data);
  // Encoding again must give the original new data and leave the shared data as it is, since the
  // copy still uses it.
  original.SetQuality(10);
  original.Encode();
  original.AssignBitmap(TBitmap(2, 2));
  EXPECT_EQ(Bytes(*copy.Data()->Data), before);
  EXPECT_TRUE(std::equal(copy.Bitmap().Bits().begin(), copy.Bitmap().Bits().end(), picture.Bits().begin()));

  // A move copies, so the source can still save.
  const TJPEGImage moved = std::move(copy);
  TMemoryStream again;
  copy.SaveToStream(again);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(Bytes(again), before);
  EXPECT_EQ(moved.Data(), copy.Data());
}

}  // namespace
}  // namespace pixolet
