#include "component/MedianCut.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "support/Files.h"
#include "support/Pictures.h"
#include "support/PngReader.h"

namespace pixolet {
namespace {

using test::Indexes;
using ::testing::ElementsAreArray;
using ::testing::MatchesRegex;

struct Pixels {
  int count;
  TPaletteColor color;
};

// A one-row picture of the runs in order.
TBitmap Row(const std::vector<Pixels>& runs) {
  std::vector<TPaletteColor> row;
  for (const Pixels& r : runs) row.insert(row.end(), r.count, r.color);
  return test::MakeBitmap24(static_cast<int>(row.size()), row.empty() ? 0 : 1,
                            [&](int x, int) { return row[x]; });
}

// Every pixel counted, then built, as the reducer does it.
std::unique_ptr<TMedianCut> BuiltCut(const TBitmap& picture, int depth) {
  auto cut = std::make_unique<TMedianCut>();
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x) cut->AddColor(PackColor(picture.ScanLine(y) + 3 * x));
  cut->Build(depth);
  return cut;
}

TPackedColor Pack(const TPaletteColor& c) { return PackColor(TColorTriple{c.Blue, c.Green, c.Red}); }

const TPaletteColor kBlack{0, 0, 0};
const TPaletteColor kWhite{255, 255, 255};

// Row 0 black; row 1 (0, 8, 24) then (0, 24, 24).
TPaletteColor BlueAndGreenTied(int x, int y) {
  if (y == 0) return kBlack;
  return {0, static_cast<uint8_t>(x == 0 ? 8 : 24), 24};
}

struct PaletteCase {
  const char* name;
  std::vector<Pixels> picture;
  int depth;
  TPalette palette;
  std::vector<std::pair<TPaletteColor, int>> lookups;  // colour, expected index
};

class TMedianCutTest : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(TMedianCutTest, BuildsThePaletteAndTheCellTable) {
  const PaletteCase& c = GetParam();
  const auto cut = std::make_unique<TMedianCut>();
  for (const Pixels& run : c.picture)
    for (int i = 0; i < run.count; ++i) cut->AddColor(Pack(run.color));
  cut->Build(c.depth);

  EXPECT_EQ(cut->PaletteCount(), static_cast<int>(c.palette.size()));
  EXPECT_EQ(cut->MakePalette(), c.palette);
  for (int k = 0; k < cut->PaletteCount(); ++k) {
    const uint8_t* entry = &cut->PaletteEntries()[4 * k];
    EXPECT_THAT(std::vector<uint8_t>(entry, entry + 4),
                ElementsAreArray({c.palette[k].Blue, c.palette[k].Green, c.palette[k].Red, uint8_t{0}}));
  }
  for (const auto& [color, index] : c.lookups)
    EXPECT_EQ(cut->ColorIndex(Pack(color)), index)
        << int{color.Red} << "," << int{color.Green} << "," << int{color.Blue};
}

const PaletteCase kPaletteCases[] = {
    {"Empty", {}, 8, {{128, 128, 128}}, {{kBlack, 0}, {kWhite, 0}, {{10, 200, 30}, 0}}},
    // The boxes above the colour hold only empty cells and average their centres.
    {"OneColour", {{5, {10, 200, 30}}}, 8, {{134, 128, 128}, {10, 200, 30}}, {{{10, 200, 30}, 1}}},
    {"Black", {{3, kBlack}}, 8, {{128, 128, 128}, kBlack}, {{kBlack, 1}, {kWhite, 0}}},
    // Nothing lies above red 252 in red, so the first cut's upper part is empty.
    {"Red254", {{2, {254, 3, 9}}}, 8, {{254, 3, 9}}, {{{254, 3, 9}, 0}, {kBlack, 0}}},
    {"Red255", {{2, {255, 0, 0}}}, 8, {{255, 0, 0}}, {{{255, 0, 0}, 0}}},
    // Green's weight 4 wins the first cut; the empty cells with red above 0 on
    // the dark side make the middle entry.
    {"HalfBlackHalfWhite",
     {{4, kBlack}, {4, kWhite}},
     8,
     {kWhite, {128, 64, 128}, kBlack},
     {{kWhite, 0}, {kBlack, 2}, {{100, 10, 10}, 1}}},
    // (8,8,8) and (11,11,15) share a cell: its colour is the truncated mean
    // of the bits below the corner, (8+3/2, 8+3/2, 8+7/2). The cut at red 9
    // leaves the cell's empty neighbours (centre red 10) above, so the
    // empty box averages a little lower than 134.
    {"TwoShadesInOneCell",
     {{1, {8, 8, 8}}, {1, {11, 11, 15}}},
     8,
     {{132, 128, 128}, {9, 9, 11}},
     {{{8, 8, 8}, 1}, {{11, 11, 15}, 1}, {{9, 9, 11}, 1}}},
    // First cut: spreads 3972.5, 4511.5, 6889, so wG is largest, yet blue wins
    // because 2 * 6889 > 3 * 4511.5: green weighs 3 in that last test, not 4.
    {"GreenWeighsThreeInTheLastTest",
     {{1, {252, 23, 12}}, {1, {129, 156, 178}}},
     8,
     {{192, 127, 175}, {129, 156, 178}, {254, 128, 48}, {252, 23, 12}},
     {{{129, 156, 178}, 1}, {{252, 23, 12}, 3}}},
    // The third box holds only empty cells whose plain mean of blue lies
    // above 127.5: it is truncated to 127, not rounded.
    {"EmptyBoxMeanTruncates",
     {{1, {182, 174, 188}}, {1, {213, 50, 244}}},
     8,
     {{220, 184, 128}, {182, 174, 188}, {234, 56, 127}, {213, 50, 244}},
     {{{182, 174, 188}, 1}, {{213, 50, 244}, 3}}},
    // One box: the pixel-weighted mean, truncated: (0+0+255)/3.
    {"DepthZero", {{2, kBlack}, {1, kWhite}}, 0, {{85, 85, 85}}, {{kBlack, 0}, {kWhite, 0}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, TMedianCutTest, ::testing::ValuesIn(kPaletteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A picture of few colours is cut as a list of its cells, the empty ones
// counted by where they lie; it must give the palette and the table that
// cutting every cell's record gives. Colours spread wide, packed in one
// corner (so that most boxes hold empty cells only), on the grid's edges,
// two shades in one cell, up to the most cells the list takes.
TEST(TMedianCutListedTest, GivesThePaletteAndTableOfTheCutOverEveryCell) {
  std::mt19937 random(17);
  const auto color = [&](int spread, int edge) {
    const auto channel = [&] {
      const int v = static_cast<int>(random() % static_cast<unsigned>(spread));
      return static_cast<uint8_t>(edge < 0 ? v : edge == 0 ? 255 - v : (random() % 2 ? v : 255 - v));
    };
    return TPaletteColor{channel(), channel(), channel()};
  };
  TWorkerPool none(0), three(3);
  for (int trial = 0; trial < 120; ++trial) {
    const int colors = std::array{1, 2, 3, 7, 40, 300, 2500}[trial % 7];
    const int spread = std::array{256, 12, 3}[trial / 7 % 3];
    const int edge = trial / 21 % 3 - 1;
    const int depth = trial % 9;
    SCOPED_TRACE(::testing::Message() << "colours " << colors << ", spread " << spread << ", edge " << edge
                                      << ", depth " << depth);
    auto listed = std::make_unique<TMedianCut>(), everyCell = std::make_unique<TMedianCut>();
    for (int i = 0; i < colors; ++i) {
      const TPackedColor c = Pack(color(spread, edge));
      for (unsigned n = 1 + random() % 3; n > 0; --n) listed->AddColor(c), everyCell->AddColor(c);
    }
    listed->Build(depth, trial % 2 ? three : none);
    everyCell->BuildOverEveryCell(depth, none);
    ASSERT_EQ(listed->PaletteCount(), everyCell->PaletteCount());
    ASSERT_EQ(listed->MakePalette(), everyCell->MakePalette());
    for (int cell = 0; cell < TMedianCut::kCellCount; ++cell)
      ASSERT_EQ(listed->ColorIndexOfCell(cell), everyCell->ColorIndexOfCell(cell)) << "cell " << cell;
  }
}

// A quantizer whose colour is the given one moved by a fixed amount, so that
// the diffused error is known; also drives the virtual path.
class TShiftQuantizer : public TQuantizeColor {
 public:
  explicit TShiftQuantizer(int shift) : shift_(shift) {}
  void Quantize(TColorTriple c, TColorTriple& result) const override {
    const auto move = [this](uint8_t v) { return static_cast<uint8_t>(ClampByte(v + shift_)); };
    result = {move(c.Blue), move(c.Green), move(c.Red)};
  }

 private:
  int shift_;
};

TEST(DitherPixelTest, DiffusesSixteenthsTruncatedTowardZeroAndClampsEachNeighbour) {
  struct Case {
    int error;      // quantized minus current, every channel
    uint8_t start;  // every neighbour's byte before
    uint8_t right, belowLeft, below, belowRight;
  };
  const Case cases[] = {
      {+5, 100, 98, 100, 99, 100},    // 35/16 = 2, 15/16 = 0, 25/16 = 1, 5/16 = 0
      {-5, 100, 102, 100, 101, 100},  // -35/16 = -2, not -3
      {+5, 1, 0, 1, 0, 1},            // 1 - 2 clamps to 0
      {-5, 254, 255, 254, 255, 254},  // 254 + 2 clamps to 255
      {+80, 200, 165, 185, 175, 195},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Two rows of 11 pixels, the current pixel in the middle of the first;
    // its own value is 128 so that the shift never clamps.
    std::vector<uint8_t> rows(2 * 33, c.start);
    std::fill_n(rows.begin() + 15, 3, uint8_t{128});
    TFilterWindow window{};
    window[5] = rows.data();
    window[6] = rows.data() + 33;
    const TShiftQuantizer quantizer(c.error);
    TColorTriple result;
    DitherPixel(0, 0, window, &quantizer, result);
    const uint8_t q = static_cast<uint8_t>(128 + c.error);
    EXPECT_EQ(result, (TColorTriple{q, q, q}));
    const auto at = [&](int row, int dx) {
      return std::vector<uint8_t>(&rows[row * 33 + 15 + 3 * dx], &rows[row * 33 + 18 + 3 * dx]);
    };
    EXPECT_THAT(at(0, 1), ::testing::Each(c.right));
    EXPECT_THAT(at(1, -1), ::testing::Each(c.belowLeft));
    EXPECT_THAT(at(1, 0), ::testing::Each(c.below));
    EXPECT_THAT(at(1, 1), ::testing::Each(c.belowRight));
    EXPECT_THAT(at(0, -1), ::testing::Each(c.start));  // behind: untouched
  }
}

TEST(BitmapFilterTest, WindowReachesFivePixelsWithZerosBeyondThePicture) {
  const TBitmap picture = test::MakeBitmap24(9, 7, test::Noise);
  for (const auto& [dx, dy] : {std::pair{0, 0}, {-5, -5}, {5, 5}, {5, -5}, {-5, 5}, {-1, 1}}) {
    SCOPED_TRACE(testing::Message() << dx << "," << dy);
    const std::pair offset{dx, dy};
    const TBitmap out = BitmapFilter(
        picture,
        [](int, int, TFilterWindow& w, const void* data, TColorTriple& r) {
          const auto* o = static_cast<const decltype(offset)*>(data);
          const uint8_t* p = w[o->second + 5] + 3 * (o->first + 5);
          r = {p[0], p[1], p[2]};
        },
        &offset);
    ASSERT_EQ(out.Width(), 9);
    ASSERT_EQ(out.Height(), 7);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x) {
        const int sx = x + dx, sy = y + dy;
        const bool inside = sx >= 0 && sx < 9 && sy >= 0 && sy < 7;
        const TPaletteColor want = inside ? test::Noise(sx, sy) : kBlack;
        const uint8_t* got = out.ScanLine(y) + 3 * x;
        ASSERT_EQ((TPaletteColor{got[2], got[1], got[0]}), want) << x << "," << y;
      }
  }
}

TEST(BitmapFilterTest, WritesIntoTheMarginsNeverReachAnotherRow) {
  // At each row's ends the proc returns the margin pixel beside it, then
  // scribbles over that margin pixel in the row leaving the window; a new row
  // must still start with zero margins.
  const int w = 4, h = 30;
  const TBitmap out = BitmapFilter(
      test::MakeBitmap24(w, h, test::Noise),
      [](int x, int, TFilterWindow& win, const void*, TColorTriple& r) {
        r = {};
        if (x != 0 && x != w - 1) return;
        const int dx = x == 0 ? -5 : 5;
        const uint8_t* side = win[5] + 3 * (dx + 5);
        r = {side[0], side[1], side[2]};
        std::fill_n(win[0] + 3 * (dx + 5), 3, uint8_t{0xFF});
      },
      nullptr);
  for (int y = 0; y < h; ++y)
    EXPECT_THAT(std::vector<uint8_t>(out.ScanLine(y), out.ScanLine(y) + 3 * w), ::testing::Each(0)) << y;
}

// Floyd-Steinberg over a whole padded frame, the plain way: the filter's
// moving window and reused row buffers must give the same picture.
TBitmap DitherReference(const TBitmap& picture, const TQuantizeColor& quantizer) {
  const int w = picture.Width(), h = picture.Height(), pw = w + 10;
  std::vector<uint8_t> frame(static_cast<std::size_t>(pw) * (h + 10) * 3, 0);
  const auto at = [&](int x, int y) { return &frame[((y + 5) * static_cast<std::size_t>(pw) + x + 5) * 3]; };
  for (int y = 0; y < h; ++y) std::copy_n(picture.ScanLine(y), 3 * w, at(0, y));
  TBitmap out(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* c = at(x, y);
      TColorTriple q;
      quantizer.Quantize({c[0], c[1], c[2]}, q);
      const int e[3] = {q.Blue - c[0], q.Green - c[1], q.Red - c[2]};
      uint8_t* o = out.ScanLine(y) + 3 * x;
      o[0] = q.Blue;
      o[1] = q.Green;
      o[2] = q.Red;
      for (const auto& [dx, dy, weight] : {std::tuple{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}})
        for (int k = 0; k < 3; ++k) {
          uint8_t& n = at(x + dx, y + dy)[k];
          n = static_cast<uint8_t>(std::clamp(n - e[k] * weight / 16, 0, 255));
        }
    }
  return out;
}

TEST(DitherBitmapTest, EqualsAWholeFrameDitherAsDoTheReducersIndexes) {
  // Sizes where the bottom rows, the first and last columns and a one-pixel
  // width matter.
  for (const auto& [w, h] : {std::pair{37, 29}, {1, 12}, {13, 1}, {2, 2}, {64, 3}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const TBitmap picture = test::MakeBitmap24(w, h, test::Noise);
    const auto cut = BuiltCut(picture, 3);  // few colours, large errors
    const TMedianCutQuantizeColor quantizer(*cut);
    const TBitmap reference = DitherReference(picture, quantizer);
    EXPECT_TRUE(std::ranges::equal(DitherBitmap(picture, quantizer).Bits(), reference.Bits()));
    const TQuantizeColor& base = quantizer;  // the same through the virtual call
    EXPECT_TRUE(std::ranges::equal(DitherBitmap(picture, base).Bits(), reference.Bits()));
    // QuantizeBitmap dithers in a loop of its own.
    const TBitmap reduced = QuantizeBitmap(picture, 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(reduced.ScanLine(y)[x], cut->ColorIndex(PackColor(reference.ScanLine(y) + 3 * x)))
            << x << "," << y;
  }
}

TEST(QuantizeBitmapTest, SmallPicturesGiveThePaletteAndIndexesExactly) {
  struct Case {
    const char* name;
    TBitmap picture;
    int depth;
    TPalette palette;
    std::vector<uint8_t> indexes;
  };
  const Case cases[] = {
      {"no pixels", TBitmap(0, 0), 8, {{128, 128, 128}}, {}},
      // Every pixel quantizes to itself, so no error moves.
      {"one colour",
       Row({{6, {10, 200, 30}}}),
       8,
       {{134, 128, 128}, {10, 200, 30}},
       std::vector<uint8_t>(6, 1)},
      {"black and white", Row({{2, kBlack}, {2, kWhite}}), 8, {kWhite, {128, 64, 128}, kBlack}, {2, 2, 0, 0}},
      {"depth 0", Row({{2, kBlack}, {1, kWhite}}), 0, {{85, 85, 85}}, {0, 0, 0}},
      // Blue's spread, doubled, equals green's, tripled: a tie, which is green's.
      {"blue and green tied",
       test::MakeBitmap24(2, 2, BlueAndGreenTied),
       1,
       {{0, 24, 24}, {0, 2, 8}},  // cut on green at its mean, 8; blue's cut would give {0, 0, 0}, {0, 16, 24}
       {1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TBitmap out = QuantizeBitmap(c.picture, c.depth);
    EXPECT_EQ(out.PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(out.Width(), c.picture.Width());
    EXPECT_EQ(out.Height(), c.picture.Height());
    EXPECT_EQ(out.Palette(), c.palette);
    EXPECT_EQ(Indexes(out), c.indexes);
  }
}

TEST(QuantizeBitmapTest, FinalIndexIsLookedUpFromTheDitheredColour) {
  // In this noise picture a few palette colours lie in cells of another box,
  // and the dithering lands on them: the result must be the cell table's
  // answer for each dithered pixel, not the entry the dithering chose.
  const int w = 28, h = 11;
  const TBitmap picture = test::MakeBitmap24(w, h, [](int x, int y) { return test::Noise(x + 2000, y); });
  const TBitmap out = QuantizeBitmap(picture, 8);
  const auto cut = BuiltCut(picture, 8);
  const TBitmap dithered = DitherBitmap(picture, TMedianCutQuantizeColor(*cut));
  EXPECT_EQ(out.Palette(), cut->MakePalette());
  int carriedOverDiffers = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* d = dithered.ScanLine(y) + 3 * x;
      ASSERT_EQ(out.ScanLine(y)[x], cut->ColorIndex(PackColor(d)));
      const TPaletteColor shown = out.Palette()[out.ScanLine(y)[x]];
      carriedOverDiffers += shown != TPaletteColor{d[2], d[1], d[0]};
    }
  EXPECT_EQ(carriedOverDiffers, 3);
}

TEST(QuantizeBitmapTest, RejectsWhatItCannotReduce) {
  const TBitmap eightBit(4, 4, TPixelFormat::pf8bit);
  const TBitmap picture(4, 4);
  const auto assertion = MatchesRegex(R"(Assertion failed \(component/MedianCut\.cpp, line [0-9]+\))");
  EXPECT_THROW(
      try { QuantizeBitmap(eightBit, 8); } catch (const TAssertionFailed& e) {
        EXPECT_THAT(e.what(), assertion);
        throw;
      },
      TAssertionFailed);
  EXPECT_THROW(
      try { QuantizeBitmap(picture, -1); } catch (const TAssertionFailed& e) {
        EXPECT_THAT(e.what(), assertion);
        throw;
      },
      TAssertionFailed);
  // Past 8 the palette would overflow its 256 slots.
  EXPECT_THROW(QuantizeBitmap(picture, 9), TAssertionFailed);
  try {
    BitmapFilter(eightBit, DitherPixel<>, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const TError& e) {
    EXPECT_STREQ(e.what(), "BitmapFiletr accepts only 24Bit DIB");
  }
}

// The indexes of the picture dithered in one pass, the reducer's palette
// looked up from each dithered colour.
TBitmap OnePassIndexes(const TBitmap& picture) {
  const auto cut = BuiltCut(picture, 8);
  const TBitmap dithered = DitherBitmap(picture, TMedianCutQuantizeColor(*cut));
  TBitmap indexes(picture.Width(), picture.Height(), TPixelFormat::pf8bit);
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x)
      indexes.ScanLine(y)[x] = cut->ColorIndex(PackColor(dithered.ScanLine(y) + 3 * x));
  return indexes;
}

// While it lives, a lane that comes to a check of the stop sleeps there now
// and then, as a lane taken off its core does.
class TLanesHeldUp {
 public:
  TLanesHeldUp() { StopCheckProbe = &Probe; }
  TLanesHeldUp(const TLanesHeldUp&) = delete;
  TLanesHeldUp& operator=(const TLanesHeldUp&) = delete;
  ~TLanesHeldUp() { StopCheckProbe = nullptr; }

 private:
  static void Probe() {
    thread_local std::minstd_rand random(std::hash<std::thread::id>()(std::this_thread::get_id()));
    if (random() % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
  }
};

// Copies each row of the result as soon as it is said to be final.
class TRowCopier final : public TRowFollower {
 public:
  void Follow(const TBitmap& result, const std::function<void(int rows)>& wait) override {
    Copy = TBitmap(result.Width(), result.Height(), TPixelFormat::pf8bit);
    for (int y = 0; y < result.Height(); ++y) {
      wait(y + 1);
      std::copy_n(result.ScanLine(y), result.Width(), Copy.ScanLine(y));
    }
  }
  TBitmap Copy;  // empty unless followed
};

// Lanes dither bands of rows side by side in steps of columns, each band a
// step behind the one above: sizes around a band's 32 rows and a step's 64
// pixels, rows fewer than a band, single pixels and single columns. On any
// number of workers, also with lanes held up at random, every index is the
// one-pass one, and so is every row a follower takes once told it is final;
// it is asked to follow wherever a worker and a second band are there.
TEST(QuantizeBitmapTest, AnyNumberOfWorkersGivesTheOnePassBytes) {
  const auto check = [](const TBitmap& picture, const TBitmap& expected, TWorkerPool& pool,
                        const auto& what) {
    EXPECT_TRUE(std::ranges::equal(QuantizeBitmap(picture, 8, pool).Bits(), expected.Bits())) << what;
    TRowCopier follower;
    EXPECT_TRUE(std::ranges::equal(QuantizeBitmap(picture, 8, pool, {}, follower).Bits(), expected.Bits()))
        << what << ", followed";
    EXPECT_EQ(follower.Copy.Empty(), pool.Workers() == 0 || picture.Height() <= 32) << what;
    if (!follower.Copy.Empty()) {
      EXPECT_TRUE(std::ranges::equal(follower.Copy.Bits(), expected.Bits())) << what << ", rows followed";
    }
  };
  const std::pair<int, int> sizes[] = {{1, 1},   {1, 70},  {9, 1},   {2, 2},    {63, 33},
                                       {64, 32}, {65, 31}, {66, 64}, {130, 65}, {300, 97}};
  for (const auto& [width, height] : sizes) {
    const TBitmap picture = test::MakeBitmap24(width, height, test::Noise);
    const TBitmap expected = OnePassIndexes(picture);
    for (int workers = 0; workers <= 7; ++workers) {
      TWorkerPool pool(workers);
      check(
          picture, expected, pool,
          std::to_string(width) + "x" + std::to_string(height) + ", " + std::to_string(workers) + " workers");
    }
  }
  const TBitmap picture = test::MakeBitmap24(700, 300, test::Noise);
  const TBitmap expected = OnePassIndexes(picture);
  const TLanesHeldUp heldUp;
  for (const int workers : {1, 3, 7}) {
    TWorkerPool pool(workers);
    for (int run = 0; run < 3; ++run)
      check(picture, expected, pool,
            std::to_string(workers) + " workers held up, run " + std::to_string(run));
  }
}

// A follower that fails ends the call with its exception once the lanes are
// done, also when it fails while they still work.
TEST(QuantizeBitmapTest, AFailingFollowerEndsTheCall) {
  struct TFailing final : TRowFollower {
    void Follow(const TBitmap&, const std::function<void(int rows)>& wait) override {
      wait(40);
      throw TError("follower failed");
    }
  } follower;
  const TBitmap picture = test::MakeBitmap24(700, 300, test::Noise);
  TWorkerPool pool(3);
  EXPECT_THROW(QuantizeBitmap(picture, 8, pool, {}, follower), TError);
}

// One lane held at a check of the stop until the lanes below it are asleep,
// then giving up there.
struct THoldThenStop {
  static void Probe() {
    if (calls.fetch_add(1) != kHeldCall) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.load()->request_stop();
  }
  static constexpr int kHeldCall = 12;  // in the dithering, past the counting's five
  static inline std::atomic<int> calls = 0;
  static inline std::atomic<std::stop_source*> stop = nullptr;
};

// A lane that gives up wakes the lanes asleep on it: the reduction ends
// rather than hangs.
TEST(QuantizeBitmapTest, ALaneThatGivesUpWakesTheLanesAsleepOnIt) {
  std::stop_source stop;
  THoldThenStop::stop = &stop;
  THoldThenStop::calls = 0;
  StopCheckProbe = &THoldThenStop::Probe;
  const TBitmap picture = test::MakeBitmap24(700, 300, test::Noise);
  TWorkerPool pool(3);
  EXPECT_THROW(QuantizeBitmap(picture, 8, pool, stop.get_token()), TCancelled);
  StopCheckProbe = nullptr;
}

class QuantizeCorpusTest : public ::testing::TestWithParam<const char*> {};

TEST_P(QuantizeCorpusTest, RealPicturesReduceToAValidDeterministicPalettePicture) {
  const auto path = std::filesystem::path(PIXOLET_CORPUS_DIR) / (std::string(GetParam()) + ".png");
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus picture missing: " << path;
  const TBitmap picture = test::ToBitmap(test::DecodeWithLibpng(test::ReadFileBytes(path)));
  const TBitmap out = QuantizeBitmap(picture, 8);
  ASSERT_EQ(out.PixelFormat(), TPixelFormat::pf8bit);
  ASSERT_EQ(out.Width(), picture.Width());
  ASSERT_EQ(out.Height(), picture.Height());
  const int count = static_cast<int>(out.Palette().size());
  EXPECT_GE(count, 1);
  EXPECT_LE(count, 256);
  for (const uint8_t index : Indexes(out)) ASSERT_LT(index, count);
  // The same bytes from one lane (the one-core path) as from several.
  for (const int workers : {0, 1, 3}) {
    TWorkerPool pool(workers);
    const TBitmap again = QuantizeBitmap(picture, 8, pool);
    EXPECT_TRUE(std::ranges::equal(again.Bits(), out.Bits())) << workers << " workers";
    EXPECT_EQ(again.Palette(), out.Palette()) << workers << " workers";
  }
  // The indexes are made row by row as the dithering goes; they must be those
  // of the whole dithered picture.
  const auto cut = BuiltCut(picture, 8);
  const TBitmap dithered = DitherBitmap(picture, TMedianCutQuantizeColor(*cut));
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x)
      ASSERT_EQ(out.ScanLine(y)[x], cut->ColorIndex(PackColor(dithered.ScanLine(y) + 3 * x)))
          << x << "," << y;
  // A gross fault (a channel swapped, errors added the wrong way) costs far more.
  EXPECT_GT(test::Psnr(test::ToRgb(out), test::ToRgb(picture)), 25.0);
}

INSTANTIATE_TEST_SUITE_P(Corpus, QuantizeCorpusTest,
                         ::testing::Values("pub-ui-400x300", "pub-thin-4000x3", "pub-photo-1920x1200",
                                           "pub-desktop-3840x2160"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::erase_if(name,
                                         [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                           return name;
                         });

}  // namespace
}  // namespace pixolet
