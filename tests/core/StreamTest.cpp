/*
 * Checks TMemoryStream as a growable run of bytes with one position that reads and writes share,
 * which is why the tests move it back before reading what they wrote. Contents looks at all the
 * bytes regardless of the position.
 */
#include "core/Stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/Error.h"

namespace pixolet {
namespace {

using ::testing::ElementsAre;

std::vector<uint8_t> Contents(const TMemoryStream& s) { return {s.Bytes().begin(), s.Bytes().end()}; }

TEST(MemoryStreamTest, WritesAtThePositionAndReadsBack) {
  TMemoryStream s;
  s.Write(std::vector<uint8_t>{1, 2, 3, 4});
  EXPECT_EQ(s.Position(), 4);
  s.SetPosition(1);
  s.Write(std::vector<uint8_t>{9, 9, 9, 9});  // overwrites and extends
  EXPECT_THAT(Contents(s), ElementsAre(1, 9, 9, 9, 9));
  s.SetPosition(7);
  s.Write(std::vector<uint8_t>{5});  // past the end: the gap is zeros
  EXPECT_THAT(Contents(s), ElementsAre(1, 9, 9, 9, 9, 0, 0, 5));

  s.SetPosition(6);
  uint8_t buffer[4] = {};
  // Only two of the eight bytes remain from position 6, so Read returns 2 and leaves the rest of
  // the buffer alone. At the end it returns 0 without throwing, unlike ReadBuffer.
  EXPECT_EQ(s.Read(buffer, 4), 2u);
  EXPECT_THAT(buffer, ElementsAre(0, 5, 0, 0));
  EXPECT_EQ(s.Read(buffer, 4), 0u);
}

TEST(MemoryStreamTest, ReadBufferFailsOnAShortRead) {
  TMemoryStream s;
  s.Write(std::vector<uint8_t>{1, 2});
  s.SetPosition(0);
  uint8_t buffer[3];
  try {
    s.ReadBuffer(buffer, 3);
    FAIL() << "no exception";
  } catch (const TError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
}

TEST(MemoryStreamTest, ClearAndSetSize) {
  TMemoryStream s;
  s.Write(std::vector<uint8_t>{1, 2, 3});
  s.SetSize(5);
  EXPECT_THAT(Contents(s), ElementsAre(1, 2, 3, 0, 0));
  // Growing adds zeros but leaves the position where the write ended.
  EXPECT_EQ(s.Position(), 3);
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_THROW(s.SetPosition(-1), TError);
}

}  // namespace
}  // namespace pixolet
