/*
 * Checks how TBitmap lays out and changes its pixels: padded rows stored bottom-up, palettes,
 * conversion, copying and moving, size limits and CopyRect. Pictures come mostly from MakeBitmap24
 * and MakeBitmap8, and ToRgb reads them back as red, green, blue with the top row first, so those
 * expectations don't depend on storage order or padding. The layout tests look at the raw bytes
 * through Bits and ScanLine instead. Requests the bitmap refuses must raise TError.
 */
#include "core/Bitmap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "core/Error.h"
#include "support/Pictures.h"

namespace pixolet {
namespace {

using test::MakeBitmap24;
using test::MakeBitmap8;
using test::ToRgb;
using ::testing::ElementsAre;

TEST(BitmapTest, StrideIsPaddedToFourBytes) {
  struct Case {
    int width, stride24, stride8;
  };
  // A row takes its pixel bytes rounded up to a multiple of four: width 5 needs 15 bytes in
  // 24-bit, so 16, and 5 bytes in 8-bit, so 8. Width 1920 is already a multiple in both formats
  // and gains nothing.
  for (const Case c : {Case{1, 4, 4}, Case{2, 8, 4}, Case{3, 12, 4}, Case{4, 12, 4}, Case{5, 16, 8},
                       Case{1920, 5760, 1920}}) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(TBitmap(c.width, 2).Stride(), c.stride24);
    EXPECT_EQ(TBitmap(c.width, 2, TPixelFormat::pf8bit).Stride(), c.stride8);
    // Bits covers the padding too: width 5 with two rows gives 32 bytes, not 30.
    EXPECT_EQ(TBitmap(c.width, 2).Bits().size(), static_cast<std::size_t>(c.stride24) * 2);
  }
}

TEST(BitmapTest, RowsAreStoredBottomRowFirst) {
  // The red value spells out the position, so 21 can only be x = 1, y = 2. With green and blue at
  // zero, it also shows that red is the third byte of a stored pixel.
  const auto red = [](int x, int y) { return TPaletteColor{static_cast<uint8_t>(10 * y + x), 0, 0}; };
  TBitmap b = MakeBitmap24(2, 3, red);
  const auto bits = b.Bits();
  // The first stored row is the bottom row (y = 2); its padding bytes are zero.
  EXPECT_THAT(std::vector<uint8_t>(bits.begin(), bits.begin() + 8), ElementsAre(0, 0, 20, 0, 0, 21, 0, 0));
  // ScanLine counts from the top while storage starts at the bottom, so row 0 of three comes after
  // two strides of 8 bytes.
  EXPECT_EQ(b.ScanLine(0), bits.data() + 2 * 8);
  EXPECT_THROW(b.ScanLine(3), TError);
  EXPECT_THROW(b.ScanLine(-1), TError);
}

TEST(BitmapTest, EightBitConvertsToTwentyFourBitThroughPalette) {
  TBitmap b = MakeBitmap8(3, 2, {{255, 0, 0}, {0, 128, 255}}, [](int x, int y) {
    return static_cast<uint8_t>((x + y) % 3);  // index 2 lies past the palette
  });
  // The indices are 0, 1, 2 in the top row and 1, 2, 0 below. Index 2 has no entry in the
  // two-colour palette and must come out black instead of failing.
  b.SetPixelFormat(TPixelFormat::pf24bit);
  EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_TRUE(b.Palette().empty());
  EXPECT_THAT(ToRgb(b), ElementsAre(255, 0, 0, 0, 128, 255, 0, 0, 0,  //
                                    0, 128, 255, 0, 0, 0, 255, 0, 0));
}

TEST(BitmapTest, TwentyFourBitPixelsCannotBecomeEightBitHere) {
  TBitmap b(2, 2);
  EXPECT_THROW(b.SetPixelFormat(TPixelFormat::pf8bit), TError);
  TBitmap empty;
  // With no pixels to convert, the change of format is allowed, and the bitmap gets a one-entry
  // palette because an 8-bit bitmap's palette may not be empty.
  empty.SetPixelFormat(TPixelFormat::pf8bit);
  EXPECT_EQ(empty.Palette().size(), 1u);
}

TEST(BitmapTest, PaletteHoldsOneTo256Colours) {
  TBitmap b(1, 1, TPixelFormat::pf8bit);
  EXPECT_THROW(b.SetPalette({}), TError);
  // An 8-bit index reaches 255 at most, so a 257th entry could never be used.
  EXPECT_THROW(b.SetPalette(TPalette(257)), TError);
  b.SetPalette(TPalette(256));
  EXPECT_EQ(b.Palette().size(), 256u);
  TBitmap rgb(1, 1);
  // Two entries are a valid count, so this refusal comes from the 24-bit format alone.
  EXPECT_THROW(rgb.SetPalette(TPalette(2)), TError);
}

TEST(BitmapTest, CopyIsDeepAndMoveLeavesAnEmptyBitmap) {
  TBitmap a = MakeBitmap24(2, 2, test::Noise);
  TBitmap b = a;
  // Flipping all eight bits changes the byte whatever the noise put there; if the copy shared its
  // buffer, both pictures would change and still compare equal.
  b.ScanLine(0)[0] ^= 0xFF;
  EXPECT_NE(ToRgb(a), ToRgb(b));
  a = b;
  EXPECT_EQ(ToRgb(a), ToRgb(b));

  TBitmap moved = std::move(a);
  EXPECT_EQ(ToRgb(moved), ToRgb(b));
  EXPECT_TRUE(a.Empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the claim
  EXPECT_EQ(a.Width(), 0);
  EXPECT_THROW(a.ScanLine(0), TError);
}

TEST(BitmapTest, PictureSizedPixelsAreZeroedAlignedAndCopiedLikeSmallOnes) {
  // 3 MiB: the size class that is offered for huge pages.
  TBitmap big(1024, 1024);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(big.Bits().data()) % (std::size_t{2} << 20), 0u);
  EXPECT_TRUE(std::ranges::all_of(big.Bits(), [](uint8_t v) { return v == 0; }));
  // The last byte of a 3072-byte row, so the copy below must reach the end of the row.
  big.ScanLine(1023)[3071] = 7;
  const TBitmap copy = big;
  EXPECT_EQ(copy.ScanLine(1023)[3071], 7);
  // Across the size classes both ways, each buffer going back where it came from.
  big.SetSize(3, 3);
  EXPECT_TRUE(std::ranges::all_of(big.Bits(), [](uint8_t v) { return v == 0; }));
  // 2000 x 400 takes 2,400,000 bytes, again more than 2 MiB, after the 36 bytes of the 3 x 3
  // bitmap.
  big.SetSize(2000, 400);
  EXPECT_TRUE(std::ranges::all_of(big.Bits(), [](uint8_t v) { return v == 0; }));
}

TEST(BitmapTest, RejectsSizesItCannotHold) {
  EXPECT_THROW(TBitmap(-1, 2), TError);
  // Each side is acceptable alone, but 150,000 bytes a row times 50,000 rows is 7.5 billion bytes.
  EXPECT_THROW(TBitmap(50000, 50000), TError);
  EXPECT_THROW(TBitmap(800'000'000, 1), TError);  // one row past 2 GiB
  EXPECT_THROW(TBitmap(0x7FFFFFFF, 0), TError);   // a row no bitmap can hold, even with no rows
  TBitmap b;
  EXPECT_THROW(b.SetSize(2, -1), TError);
  EXPECT_TRUE(TBitmap(0, 5).Empty());
}

TEST(BitmapTest, CopyRectPlacesEveryPixelWithoutScaling) {
  const TBitmap source24 = MakeBitmap24(6, 5, test::Noise);
  const TBitmap source8 =
      MakeBitmap8(6, 5, test::Ramp(30), [](int x, int y) { return static_cast<uint8_t>(6 * y + x); });
  struct Case {
    const char* name;
    const TBitmap& source;
    TPixelFormat destFormat;
  };
  for (const Case& c :
       {Case{"24 to 24", source24, TPixelFormat::pf24bit}, Case{"8 to 8", source8, TPixelFormat::pf8bit},
        Case{"8 to 24", source8, TPixelFormat::pf24bit}}) {
    SCOPED_TRACE(c.name);
    TBitmap dest(5, 4, c.destFormat);
    // ToRgb looks indices up in the target's own palette, so the colours can only match if it
    // equals the source's.
    if (c.destFormat == TPixelFormat::pf8bit) dest.SetPalette(c.source.Palette());
    const auto before = ToRgb(dest);
    // The 3 x 2 block at (1, 2) of the source lands at (2, 1) of the target.
    dest.CopyRect({2, 1, 5, 3}, c.source, {1, 2, 4, 4});
    const auto after = ToRgb(dest), source = ToRgb(c.source);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 5; ++x) {
        const bool inside = x >= 2 && y >= 1 && y < 3;
        // Target (x, y) comes from source (x - 1, y + 1): target (2, 1) is at 21 and its source
        // pixel (1, 2) at 39. Outside the block, the value of from is not used.
        const std::size_t at = 3 * (5 * y + x), from = 3 * (6 * (y + 1) + (x - 1));
        for (int k = 0; k < 3; ++k)
          ASSERT_EQ(after[at + k], inside ? source[from + k] : before[at + k]) << x << "," << y;
      }
    }
  }
}

TEST(BitmapTest, CopyRectRejectsScalingAndOutsideRectangles) {
  const TBitmap source(4, 4);
  TBitmap dest(2, 2);
  EXPECT_THROW(dest.CopyRect({0, 0, 2, 2}, source, {0, 0, 3, 2}), TError);
  // Right and bottom edges are exclusive, so 5 reaches one column past the width of 4. The sizes
  // match here, which leaves the bounds as the only reason to refuse.
  EXPECT_THROW(dest.CopyRect({0, 0, 2, 2}, source, {3, 0, 5, 2}), TError);
  EXPECT_THROW(dest.CopyRect({1, 1, 3, 3}, source, {0, 0, 2, 2}), TError);
  TBitmap dest8(2, 2, TPixelFormat::pf8bit);
  EXPECT_THROW(dest8.CopyRect({0, 0, 2, 2}, source, {0, 0, 2, 2}), TError);
}

}  // namespace
}  // namespace pixolet
