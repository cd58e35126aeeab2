#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/Bitmap.h"
#include "core/ByteOrder.h"
#include "core/Stream.h"
#include "support/ByteBuilder.h"
#include "support/Pictures.h"

namespace pixolet {
namespace {

using test::Bytes;
using test::MakeBitmap24;
using test::MakeBitmap8;

std::vector<uint8_t> WriteBmp(const TBitmap& b) {
  TMemoryStream s;
  b.SaveToStream(s);
  return {s.Bytes().begin(), s.Bytes().end()};
}

// Golden bytes keep one field or row a line, its name aligned.
// clang-format off
Bytes Headers(uint32_t fileSize, uint32_t offBits, int32_t w, int32_t h, uint16_t bitCount, uint32_t imageSize,
              uint32_t clrUsed) {
  Bytes b;
  b.U8({'B', 'M'})                       // bfType
      .Le32(fileSize)                    // bfSize
      .Le16(0)                           // bfReserved1
      .Le16(0)                           // bfReserved2
      .Le32(offBits)                     // bfOffBits
      .Le32(40)                          // biSize
      .Le32(static_cast<uint32_t>(w))    // biWidth
      .Le32(static_cast<uint32_t>(h))    // biHeight, positive: bottom-up
      .Le16(1)                           // biPlanes
      .Le16(bitCount)                    // biBitCount
      .Le32(0)                           // biCompression: uncompressed RGB
      .Le32(imageSize)                   // biSizeImage
      .Le32(0)                           // biXPelsPerMeter
      .Le32(0)                           // biYPelsPerMeter
      .Le32(clrUsed)                     // biClrUsed
      .Le32(0);                          // biClrImportant
  return b;
}

TEST(BMPWriterTest, OnePixel24BitFileIsExactly58Bytes) {
  const TBitmap b = MakeBitmap24(1, 1, [](int, int) { return TPaletteColor{1, 2, 3}; });
  Bytes expected = Headers(58, 54, 1, 1, 24, 4, 0);
  expected.U8({3, 2, 1})  // blue, green, red
      .Zeros(1);          // row padding to 4 bytes
  EXPECT_EQ(WriteBmp(b), expected.Get());
}

TEST(BMPWriterTest, TwentyFourBitRowsArePaddedAndBottomRowFirst) {
  // 3 x 2: stride 12, 9 pixel bytes and 3 zeros per row.
  const TBitmap b = MakeBitmap24(3, 2, [](int x, int y) {
    return TPaletteColor{static_cast<uint8_t>(10 * y + x), 0, 0};
  });
  Bytes expected = Headers(54 + 24, 54, 3, 2, 24, 24, 0);
  expected.U8({0, 0, 10, 0, 0, 11, 0, 0, 12}).Zeros(3)  // bottom row (y = 1) first
      .U8({0, 0, 0, 0, 0, 1, 0, 0, 2}).Zeros(3);         // then the top row
  EXPECT_EQ(WriteBmp(b), expected.Get());
}

TEST(BMPWriterTest, EightBitFileHasA256EntryColourTable) {
  // 5 x 2 with a 2-colour palette: stride 8, biSizeImage 16, bfSize 1094.
  const TBitmap b = MakeBitmap8(5, 2, {{255, 0, 0}, {0, 0, 255}}, [](int x, int y) {
    return static_cast<uint8_t>((x + y) % 2);
  });
  Bytes expected = Headers(1094, 1078, 5, 2, 8, 16, 256);
  expected.U8({0, 0, 255, 0})  // entry 0: blue, green, red, reserved
      .U8({255, 0, 0, 0})      // entry 1
      .Zeros(4 * 254)          // entries 2 to 255
      .U8({1, 0, 1, 0, 1}).Zeros(3)   // bottom row (y = 1)
      .U8({0, 1, 0, 1, 0}).Zeros(3);  // top row
  EXPECT_EQ(WriteBmp(b), expected.Get());
}
// clang-format on

TEST(BMPWriterTest, EmptyBitmapWritesNothing) {
  EXPECT_TRUE(WriteBmp(TBitmap()).empty());
  EXPECT_TRUE(WriteBmp(TBitmap(0, 3)).empty());
}

TEST(BMPWriterTest, WritesAtTheStreamPositionWithNothingAfter) {
  const TBitmap b = MakeBitmap24(7, 3, test::Noise);
  TMemoryStream s;
  s.Write(std::vector<uint8_t>{0xEE, 0xEE});
  b.SaveToStream(s);
  const std::vector<uint8_t> alone = WriteBmp(b);
  ASSERT_EQ(s.Size(), 2 + static_cast<int64_t>(alone.size()));
  EXPECT_TRUE(std::equal(alone.begin(), alone.end(), s.Bytes().begin() + 2));
  EXPECT_EQ(GetLe32(alone.data() + 2), alone.size());  // bfSize is the whole file
}

}  // namespace
}  // namespace pixolet
