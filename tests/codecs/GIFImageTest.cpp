#include "codecs/GIFImage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>

#include "component/MedianCut.h"
#include "core/Error.h"
#include "core/Stream.h"
#include "support/ByteBuilder.h"
#include "support/Files.h"
#include "support/GifReader.h"
#include "support/Pictures.h"
#include "support/PngReader.h"

namespace pixolet {
namespace {

using test::Indexes;
using ::testing::ElementsAre;

// The dialog's order of calls.
std::vector<uint8_t> WriteGif(TGIFImage& gif, TBitmap bitmap) {
  gif.AssignBitmap(std::move(bitmap));
  // Drops unused colours, sorts the rest by use and rewrites the bitmap's indexes to match, so
  // gif.Bitmap() can differ from the input afterwards.
  gif.BuildGlobalColorTable();
  gif.PromoteColorMap();
  gif.SetCompression(TGIFCompression::gcLZW);
  TMemoryStream s;
  gif.SaveToStream(s);
  return {s.Bytes().begin(), s.Bytes().end()};
}

std::vector<uint8_t> WriteGif(TBitmap bitmap) {
  TGIFImage gif;
  return WriteGif(gif, std::move(bitmap));
}

// The same with the LZW codes made ahead, of codesOf (the bitmap itself unless given).
std::vector<uint8_t> WriteGifAhead(TBitmap bitmap, const TBitmap* codesOf = nullptr) {
  const TBitmap& of = codesOf ? *codesOf : bitmap;
  TGIFCodes ahead = MakeGIFCodes(of, static_cast<int>(of.Palette().size()), {}, {});
  TGIFImage gif;
  gif.AssignBitmap(std::move(bitmap), std::move(ahead));
  gif.BuildGlobalColorTable();
  gif.PromoteColorMap();
  TMemoryStream s;
  gif.SaveToStream(s);
  return {s.Bytes().begin(), s.Bytes().end()};
}

TBitmap Row8(TPalette palette, std::vector<uint8_t> indexes) {
  return test::MakeBitmap8(static_cast<int>(indexes.size()), 1, std::move(palette),
                           [&](int x, int) { return indexes[x]; });
}

// Where the parts of a one-frame file written without a local table lie.
struct GifLayout {
  // Bit 7 says that a global table follows; the low three bits n give its size, 2^(n + 1) entries.
  uint8_t screenPacked = 0;
  std::vector<uint8_t> globalTable;
  std::vector<uint8_t> descriptor;
  int minCodeSize = 0;
  std::vector<std::size_t> blockSizes;
  std::vector<uint8_t> data;  // the sub-blocks joined
  std::size_t end = 0;        // just past the terminator
};

GifLayout Parse(const std::vector<uint8_t>& f) {
  GifLayout l;
  // 6 bytes of signature and 7 of screen descriptor come before the global table.
  std::size_t p = 13;
  // Cuts off the next n bytes and moves p past them; a file that is too short throws, which fails
  // the test and keeps the parser from reading beyond the end.
  const auto take = [&](std::size_t n) {
    if (p + n > f.size()) throw std::runtime_error("GIF ends early");
    p += n;
    return std::vector<uint8_t>(f.begin() + static_cast<std::ptrdiff_t>(p - n),
                                f.begin() + static_cast<std::ptrdiff_t>(p));
  };
  l.screenPacked = f.at(10);
  // For 0x99 the low bits are 1, so the table has 4 entries and takes 3 << 2 = 12 bytes.
  if (l.screenPacked & 0x80) l.globalTable = take(3u << ((l.screenPacked & 7) + 1));
  // Takes for granted that the image descriptor comes straight after the table, with no extension
  // block in between.
  l.descriptor = take(10);
  l.minCodeSize = take(1)[0];
  while (const std::size_t n = take(1)[0]) {
    l.blockSizes.push_back(n);
    const std::vector<uint8_t> block = take(n);
    l.data.insert(l.data.end(), block.begin(), block.end());
  }
  l.end = p;
  return l;
}

struct Code {
  uint32_t value;
  int width;
};

// Reads the codes as a standard decoder does: widen when the next code the
// decoder would assign reaches 2^width, below 12 bits.
std::vector<Code> ReadCodes(const std::vector<uint8_t>& data, int minCodeSize) {
  const uint32_t clear = 1u << minCodeSize, end = clear + 1;
  std::vector<Code> codes;
  int width = minCodeSize + 1;
  uint32_t next = clear + 2;
  // The first code after a clear has no code before it to extend, so the decoder adds no entry for
  // it.
  bool firstAfterClear = true;
  std::size_t bit = 0;
  while (bit + width <= data.size() * 8) {
    uint32_t code = 0;
    // Codes are packed from the lowest bit up and may cross bytes. With a minimum size of 2, the
    // bytes 0x44 0x01 give three bits each for 4 (clear), 0 (the pixel) and 5 (end).
    for (int i = 0; i < width; ++i, ++bit) code |= uint32_t{(data[bit / 8] >> (bit % 8)) & 1u} << i;
    codes.push_back({code, width});
    if (code == end) break;
    if (code == clear) {
      width = minCodeSize + 1;
      next = clear + 2;
      firstAfterClear = true;
      continue;
    }
    if (!firstAfterClear && next < 4096) ++next;
    firstAfterClear = false;
    // Comes after the count so that the new width holds from the following code on. With a minimum
    // size of 8, next goes from 258 to 512 over 255 data codes, and the 256th is read with 10
    // bits.
    if (next == (1u << width) && width < 12) ++width;
  }
  return codes;
}

TEST(GIFImageTest, OneBlackPixelThroughTheReducerIsTheKnownFile) {
  const TBitmap black = test::MakeBitmap24(1, 1, [](int, int) { return TPaletteColor{0, 0, 0}; });
  // 0x88 is a global table of 2 entries marked as sorted. The code size is 2, not 1, since that is
  // the least the format allows.
  EXPECT_THAT(WriteGif(QuantizeBitmap(black, 8)),
              ElementsAre(0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x88, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00,  // black, then the filler entry
                          0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,  //
                          0x02, 0x02, 0x44, 0x01, 0x00, 0x3B));
}

TEST(GIFImageTest, EmptyPictureIsAGif87aScreenAndTheTrailer) {
  const std::vector<uint8_t> expected =
      test::Bytes().U8({'G', 'I', 'F', '8', '7', 'a'}).Le16(0).Le16(0).U8({0x77, 0, 0, 0x3B});
  EXPECT_EQ(WriteGif(QuantizeBitmap(TBitmap(), 8)), expected);
  EXPECT_EQ(WriteGif(TBitmap(0, 0, TPixelFormat::pf8bit)), expected);
}

TEST(GIFImageTest, BitsForColors) {
  // The result is the smallest n with 2^n >= count, except that one colour takes 1 bit, as the
  // smallest table has 2 entries.
  const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 1},   {3, 2},   {4, 2},  {5, 3},
                                       {8, 3}, {9, 4}, {128, 7}, {129, 8}, {256, 8}};
  for (const auto& [count, bits] : cases) EXPECT_EQ(BitsForColors(count), bits) << count;
}

// Colours a, b, c, d with keys (red + 256 green + 65536 blue) in that order.
const TPaletteColor a{10, 0, 0}, b{20, 0, 0}, c{30, 0, 0}, d{40, 0, 0};
// Unused only in the first case: in fiveColours it is index 4 and has four pixels.
const TPaletteColor unused{99, 99, 99};

struct TableCase {
  const char* name;
  TPalette palette;
  std::vector<uint8_t> pixels;
  TPalette table;  // the global table, most used first
  std::vector<uint8_t> newPixels;
  uint8_t packed;
  int minCodeSize;
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class GIFColorTableTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(GIFColorTableTest, TableHoldsTheUsedColoursMostUsedFirst) {
  const TableCase& t = GetParam();
  TGIFImage gif;
  const std::vector<uint8_t> file = WriteGif(gif, Row8(t.palette, t.pixels));
  const GifLayout l = Parse(file);

  EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GIF89a");
  EXPECT_EQ(l.screenPacked, t.packed);
  std::vector<uint8_t> table;
  for (const TPaletteColor& col : t.table) table.insert(table.end(), {col.Red, col.Green, col.Blue});
  table.resize(3u << BitsForColors(static_cast<int>(t.table.size())), 0);
  EXPECT_EQ(l.globalTable, table);
  EXPECT_EQ(l.descriptor.back(), 0x00);  // no local table
  EXPECT_EQ(l.minCodeSize, t.minCodeSize);
  EXPECT_EQ(file.at(l.end), 0x3B);
  EXPECT_EQ(l.end + 1, file.size());

  const test::GifFrame decoded = test::DecodeWithGiflib(file);
  EXPECT_EQ(decoded.indexes, t.newPixels);
  EXPECT_EQ(decoded.image.rgb, test::ToRgb(Row8(t.palette, t.pixels)));
  EXPECT_EQ(Indexes(gif.Bitmap()), t.newPixels);
  EXPECT_EQ(gif.Bitmap().Palette(), t.table);
  EXPECT_EQ(WriteGifAhead(Row8(t.palette, t.pixels)), file) << "codes made ahead";
}

// 256 colours, colour i used i + 1 times: the table comes out reversed.
TableCase AllColours() {
  TableCase t{"all256", test::Ramp(256), {}, {}, {}, 0xFF, 8};
  for (int i = 0; i < 256; ++i) {
    t.pixels.insert(t.pixels.end(), i + 1, static_cast<uint8_t>(i));
    t.newPixels.insert(t.newPixels.end(), i + 1, static_cast<uint8_t>(255 - i));
    t.table.insert(t.table.begin(), t.palette[i]);
  }
  return t;
}

// In duplicatesMerged indexes 0 and 2 are the same colour, so a counts 3 pixels against 1 for b,
// and both indexes become 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, GIFColorTableTest,
    ::testing::Values(
        TableCase{"unusedDropped",
                  {a, unused, b, unused, c},
                  {0, 4, 0, 2, 4, 0},
                  {a, c, b},
                  {0, 1, 0, 2, 1, 0},
                  0x99,
                  2},
        TableCase{"duplicatesMerged", {a, b, a}, {0, 2, 1, 2}, {a, b}, {0, 0, 1, 0}, 0x88, 2},
        // Equal counts: the list quicksort's own order, worked through by hand.
        // A stable sort would give d, c, b, a.
        TableCase{"tiesInQuicksortOrder", {a, b, c, d}, {0, 1, 2, 3}, {b, a, d, c}, {1, 0, 3, 2}, 0x99, 2},
        TableCase{"fiveColours",
                  {a, b, c, d, unused},
                  {4, 4, 3, 3, 3, 2, 1, 1, 0, 4, 4, 3},
                  {d, unused, b, a, c},
                  {1, 1, 0, 0, 0, 4, 2, 2, 3, 1, 1, 0},
                  0xAA,
                  3},
        AllColours()),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GIFImageTest, IndexPastThePaletteIsCountedAsZeroWithAWarning) {
  TGIFImage gif;
  std::vector<std::string> warnings;
  gif.OnWarning = [&](const std::string& w) { warnings.push_back(w); };
  // Index 5 lies past the two entries and counts as 0: a has 2 pixels, b has 3, so b comes first
  // and the pixels become 1, 0, 0, 0, 1.
  const std::vector<uint8_t> file = WriteGif(gif, Row8({a, b}, {0, 1, 1, 1, 5}));
  EXPECT_THAT(warnings, ElementsAre("Color not in color table"));
  EXPECT_EQ(Parse(file).globalTable, (std::vector<uint8_t>{20, 0, 0, 10, 0, 0}));
  EXPECT_EQ(test::DecodeWithGiflib(file).indexes, (std::vector<uint8_t>{1, 0, 0, 0, 1}));
}

TEST(GIFImageTest, FailuresKeepWhatWasWritten) {
  TMemoryStream s;
  try {
    TGIFImage().SaveToStream(s);
    ADD_FAILURE() << "no frame was written";
  } catch (const TError& e) {
    EXPECT_STREQ(e.what(), "Unsupported GIF version");
  }
  EXPECT_EQ(s.Size(), 0);

  // Without the optimiser the palette's own table is written: 2 entries,
  // 1 bit, so index 3 cannot be coded.
  TGIFImage gif;
  gif.AssignBitmap(Row8({a, b}, {0, 1, 3}));
  gif.PromoteColorMap();
  try {
    gif.SaveToStream(s);
    ADD_FAILURE() << "index 3 was written";
  } catch (const TError& e) {
    EXPECT_STREQ(e.what(), "Color not in color table");
  }
  ASSERT_GE(s.Size(), 13 + 6 + 10 + 1);
  EXPECT_EQ(std::string(s.Memory(), s.Memory() + 6), "GIF87a");  // palette order, not sorted

  // The same with the codes made ahead: they hold index 3 too, and are not written.
  const TBitmap past = Row8({a, b}, {0, 1, 3});
  TGIFImage ahead;
  ahead.AssignBitmap(TBitmap(past), MakeGIFCodes(past, 2, {}, {}));
  ahead.PromoteColorMap();
  TMemoryStream t;
  try {
    ahead.SaveToStream(t);
    ADD_FAILURE() << "index 3 was written from the codes made ahead";
  } catch (const TError& e) {
    EXPECT_STREQ(e.what(), "Color not in color table");
  }
}

TEST(GIFImageTest, RefusesPicturesTheFormatCannotHold) {
  TGIFImage gif;
  // A good picture goes in first, so that the width of 1 below shows that the refused ones changed
  // nothing.
  gif.AssignBitmap(Row8({a}, {0}));
  EXPECT_THROW(gif.AssignBitmap(test::MakeBitmap24(2, 2, test::Noise)), TAssertionFailed);
  EXPECT_THROW(gif.AssignBitmap(TBitmap(65536, 1, TPixelFormat::pf8bit)), TError);
  EXPECT_EQ(gif.Header().Width, 1);  // left as it was
  EXPECT_NO_THROW(gif.AssignBitmap(TBitmap(65535, 1, TPixelFormat::pf8bit)));
}

TEST(GIFImageTest, EachLoadReplacesTheWholeContent) {
  const TBitmap first = Row8(test::Ramp(200), {5, 9, 199, 5});
  const TBitmap second = test::MakeBitmap8(9, 7, test::Ramp(3), [](int x, int y) { return (x * y) % 3; });
  TGIFImage reused;
  WriteGif(reused, first);
  // A table or frame left from the 200-colour picture would make the bytes differ from those of a
  // fresh object.
  EXPECT_EQ(WriteGif(reused, second), WriteGif(second));
  EXPECT_EQ(reused.Images().size(), 1u);
}

// 256 colours of noise: about one code per pixel, so the table fills quickly.
TBitmap NoiseRow(int width, int height = 1) {
  return test::MakeBitmap8(width, height, test::Ramp(256),
                           [](int x, int y) { return test::Noise(x, y).Red; });
}

TEST(GIFImageTest, SubBlocksAreFullButTheLastAndNeverEmpty) {
  bool exactMultipleSeen = false;
  for (int width = 1; width <= 1500; ++width) {
    const std::vector<uint8_t> file = WriteGif(NoiseRow(width));
    const GifLayout l = Parse(file);
    ASSERT_FALSE(l.blockSizes.empty());
    for (std::size_t i = 0; i + 1 < l.blockSizes.size(); ++i) ASSERT_EQ(l.blockSizes[i], 255u) << width;
    ASSERT_GE(l.blockSizes.back(), 1u);
    // A full last block has to be followed by the terminator at once; the flag proves that the
    // widths tried really reach this case.
    if (l.data.size() % 255 == 0) {
      exactMultipleSeen = true;
      EXPECT_EQ(l.blockSizes.back(), 255u);
      EXPECT_THAT(std::vector(file.end() - 2, file.end()), ElementsAre(0x00, 0x3B)) << width;
      EXPECT_EQ(test::DecodeWithGiflib(file).image.rgb, test::ToRgb(NoiseRow(width)));
    }
  }
  EXPECT_TRUE(exactMultipleSeen);
}

TEST(GIFImageTest, FullTableEmitsPrefixThenClearAt12Bits) {
  const TBitmap picture = NoiseRow(120, 90);
  const std::vector<uint8_t> file = WriteGif(picture);
  const GifLayout l = Parse(file);
  ASSERT_EQ(l.minCodeSize, 8);
  const std::vector<Code> codes = ReadCodes(l.data, 8);
  // Entries 258 to 4094 follow the codes 1 to 3837; code 3838 finds the table full.
  const std::size_t clearAt = 1 + (4096 - 258);
  // codes[0] is the opening clear and codes 1 to 3838 are data, so the second clear is
  // codes[3839]. It is still written with 12 bits; the return to 9 holds from the code after it.
  ASSERT_GT(codes.size(), clearAt + 2);
  EXPECT_EQ(codes[0].value, 256u);
  EXPECT_EQ(codes[0].width, 9);
  for (std::size_t i = 1; i < clearAt; ++i) ASSERT_NE(codes[i].value, 256u) << i;
  EXPECT_EQ(codes[clearAt - 1].width, 12);
  EXPECT_LT(codes[clearAt - 1].value, 4095u);
  EXPECT_EQ(codes[clearAt].value, 256u);
  EXPECT_EQ(codes[clearAt].width, 12);
  EXPECT_EQ(codes[clearAt + 1].width, 9);
  EXPECT_EQ(codes.back().value, 257u);
  EXPECT_EQ(test::DecodeWithGiflib(file).image.rgb, test::ToRgb(picture));
}

// Codes made before the table is settled write the file made after it,
// whether they stand (every used colour kept apart, the code size kept) or
// are dropped: the table full several times over, used colours that take
// the code size down, two used entries of one colour, an index past the
// table, a code size of 2 for a 1-bit table.
TEST(GIFImageTest, CodesMadeAheadWriteTheSameFile) {
  TPalette twins = test::Ramp(256);
  twins[200] = twins[7];
  const TBitmap pictures[] = {
      NoiseRow(300, 200),
      test::MakeBitmap8(300, 200, test::Ramp(256), [](int x, int y) { return (x / 3 + y / 2) % 129; }),
      test::MakeBitmap8(300, 200, test::Ramp(256), [](int x, int y) { return (x / 3 + y / 2) % 128; }),
      test::MakeBitmap8(90, 60, twins,
                        [](int x, int y) {
                          return x % 3 ? (x + 90 * y) % 256 : test::Noise(x, y).Red < 128 ? 7 : 200;
                        }),
      Row8({a, b}, {0, 1, 1, 1, 5}),
      test::MakeBitmap8(50, 40, test::Ramp(2), [](int x, int y) { return (x ^ y) & 1; }),
  };
  for (std::size_t i = 0; i < std::size(pictures); ++i)
    EXPECT_EQ(WriteGifAhead(pictures[i]), WriteGif(pictures[i])) << "picture " << i;

  // Where they stand they are what is written: another picture's codes on
  // the same palette give that picture.
  const TBitmap noise = NoiseRow(120, 90);
  const TBitmap shifted =
      test::MakeBitmap8(120, 90, test::Ramp(256), [](int x, int y) { return test::Noise(x, y + 1).Red; });
  ASSERT_NE(WriteGif(noise), WriteGif(shifted));
  EXPECT_EQ(WriteGifAhead(noise, &shifted), WriteGif(shifted));
}

// A requested stop ends the write and the codes made ahead.
TEST(GIFImageTest, AStopEndsTheLZW) {
  std::stop_source stop;
  stop.request_stop();
  const TBitmap picture = NoiseRow(300, 200);
  EXPECT_THROW(MakeGIFCodes(picture, 256, {}, stop.get_token()), TCancelled);
  for (const bool ahead : {false, true}) {
    TGIFImage gif;
    if (ahead)
      gif.AssignBitmap(TBitmap(picture), MakeGIFCodes(picture, 256, {}, {}));
    else
      gif.AssignBitmap(TBitmap(picture));
    gif.BuildGlobalColorTable();
    gif.PromoteColorMap();
    gif.SetStop(stop.get_token());
    TMemoryStream s;
    EXPECT_THROW(gif.SaveToStream(s), TCancelled) << (ahead ? "codes made ahead" : "LZW");
  }
}

// Real pictures through the reducer and the writer, read back by giflib:
// every pixel shows the colour the 8-bit bitmap gave it.
class GIFCorpusTest : public ::testing::TestWithParam<const char*> {};

TEST_P(GIFCorpusTest, GiflibReadsTheReducedPicture) {
  const auto path = std::filesystem::path(PIXOLET_CORPUS_DIR) / (std::string(GetParam()) + ".png");
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus picture missing: " << path;
  const TBitmap reduced =
      QuantizeBitmap(test::ToBitmap(test::DecodeWithLibpng(test::ReadFileBytes(path))), 8);
  TGIFImage gif;
  const std::vector<uint8_t> file = WriteGif(gif, reduced);
  const test::GifFrame decoded = test::DecodeWithGiflib(file);
  EXPECT_EQ(decoded.width, reduced.Width());
  EXPECT_EQ(decoded.height, reduced.Height());
  // A plain == keeps a mismatch from printing the pixel data.
  EXPECT_TRUE(decoded.image.rgb == test::ToRgb(reduced));
  EXPECT_TRUE(test::ToRgb(gif.Bitmap()) == test::ToRgb(reduced));
  EXPECT_LE(Parse(file).globalTable.size(), 768u);
}

INSTANTIATE_TEST_SUITE_P(Corpus, GIFCorpusTest,
                         ::testing::Values("pub-ui-400x300", "pub-thin-4000x3", "pub-text-1920x1080"),
                         [](const auto& info) {
                           std::string name = info.param;
                           // Test names may hold only letters, digits and underscores, so
                           // pub-ui-400x300 becomes pubui400x300.
                           std::erase_if(
                               name, [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); });
                           return name;
                         });

}  // namespace
}  // namespace pixolet
