// The Automatic tab's search: the qualities it tries, and its encodes on any
// number of workers against the one-core search.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/WorkerPool.h"
#include "dialog/PreviewPipeline.h"
#include "support/JpegReader.h"
#include "support/Pictures.h"

namespace pixolet {
namespace {

TEST(SizeLimitOfTargetTest, EachItemAndNone) {
  const std::pair<int, int64_t> cases[] = {{0, 2097152}, {1, 1572864}, {2, 1048576},  {3, 524288},
                                           {4, 262144},  {5, 131072},  {-1, 1048576}, {6, 1048576}};
  for (const auto& [item, limit] : cases) EXPECT_EQ(SizeLimitOfTarget(item), limit) << item;
}

struct SearchCase {
  const char* name;
  int64_t limit;
  std::function<int64_t(int)> size;
  std::vector<int> tried;
};

std::vector<int> Range(int from, int to) {  // from down to to
  std::vector<int> r;
  for (int q = from; q >= to; --q) r.push_back(q);
  return r;
}

std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<int> kCoarse{90, 80, 70, 60, 50, 40, 30, 20, 10, 1};
const auto kThousandPerStep = [](int quality) { return int64_t{1000} * quality; };

// 90 and 95 fit; 91 gives the smallest file.
int64_t SmallestAt91(int quality) {
  if (quality == 91) return 10;
  return quality == 90 || quality == 95 ? 50 : 500;
}

const SearchCase kSearches[] = {
    {"FitsAt90", 95000, kThousandPerStep, {90, 99, 98, 97, 96, 95, 94}},  // 95,000 equals the limit: no fit
    {"FitsAt70", 75500, kThousandPerStep, {90, 80, 70, 79, 78, 77, 76, 75}},
    {"EverythingFits", 1 << 30, kThousandPerStep, {90, 99}},
    {"NothingFits", 1, kThousandPerStep, Join(kCoarse, Range(10, 1))},
    {"OnlyOneFits", 2, [](int q) { return q == 1 ? 1 : 5; }, Join(kCoarse, Range(10, 1))},
    // Not the smallest file: the first fit from the top of the stretch.
    {"FirstFitWins", 100, SmallestAt91, {90, 99, 98, 97, 96, 95}},
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class SearchQualityTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchQualityTest, TriesQualitiesInOrder) {
  const SearchCase& c = GetParam();
  std::vector<int> tried;
  const int quality = SearchQuality(c.limit, [&](int q) {
    tried.push_back(q);
    return c.size(q);
  });
  EXPECT_EQ(tried, c.tried);
  EXPECT_EQ(quality, c.tried.back());
  EXPECT_LE(tried.size(), 20u);
  // What it names beside a quality is what it asks for next, as long as
  // each one asked for does not fit.
  std::vector<std::vector<int>> ahead;
  EXPECT_EQ(SearchQualityAhead(c.limit,
                               [&](int q, std::span<const int> next) {
                                 ahead.emplace_back(next.begin(), next.end());
                                 return c.size(q);
                               }),
            quality);
  ASSERT_EQ(ahead.size(), tried.size());
  for (std::size_t i = 0; i < ahead.size(); ++i) {
    for (std::size_t k = 0; k < ahead[i].size() && i + 1 + k < tried.size(); ++k) {
      if (c.size(tried[i + k]) < c.limit) break;
      EXPECT_EQ(ahead[i][k], tried[i + 1 + k]) << "ask " << i << ", " << k << " ahead";
    }
  }
  EXPECT_TRUE(ahead.back().empty() || c.size(tried.back()) < c.limit);
}

INSTANTIATE_TEST_SUITE_P(Cases, SearchQualityTest, ::testing::ValuesIn(kSearches),
                         [](const auto& info) { return std::string(info.param.name); });

// Noise, which fits late, and a smooth picture, which fits early; each with
// every number of workers, whose search must take the one-core search's
// quality and bytes.
struct AutomaticCase {
  const char* name;
  TBitmap source;
  TTrimMargins trim;
};

void PrintTo(const AutomaticCase& c, std::ostream* os) { *os << c.name; }

class EncodeAutomaticTest : public ::testing::TestWithParam<AutomaticCase> {};

TEST_P(EncodeAutomaticTest, KeepsTheLastEncodeOfTheSearchOnAnyNumberOfWorkers) {
  const AutomaticCase& c = GetParam();
  std::vector<std::vector<uint8_t>> byQuality(101);
  for (int q = 1; q <= 100; ++q) {
    TJPEGImage jpeg;
    TMemoryStream s;
    EncodeJpeg(c.source, c.trim, q, jpeg, s);
    byQuality[q].assign(s.Bytes().begin(), s.Bytes().end());
  }
  const auto size = [&](int q) { return static_cast<int64_t>(byQuality[q].size()); };
  for (const int workers : {0, 1, 2}) {
    TWorkerPool pool(workers);
    TJPEGImage jpeg;
    TMemoryStream encoded;
    for (const int64_t limit :
         {size(99) + 1, size(95), size(73) + 1, size(40), size(10), size(1) + 1, size(1), int64_t{1}}) {
      SCOPED_TRACE(testing::Message() << workers << " workers, limit " << limit);
      const int quality = EncodeAutomatic(c.source, c.trim, limit, jpeg, encoded, pool);
      ASSERT_GE(quality, 1);
      ASSERT_LE(quality, 99);
      // The stream holds the encode at the quality found, from offset 0, and
      // the next quality up was tried and did not fit.
      EXPECT_TRUE(std::ranges::equal(encoded.Bytes(), byQuality[quality]));
      EXPECT_TRUE(encoded.Size() < limit || quality == 1);
      if (quality < 99) {
        EXPECT_GE(size(quality + 1), limit);
      }
      // The first fit from the top of its stretch, as the one-core scan finds it.
      EXPECT_EQ(quality, SearchQuality(limit, [&](int q) { return size(q); }));
      EXPECT_EQ(jpeg.Data()->Data->Size(), encoded.Size());
    }
    EXPECT_EQ(test::DecodeWithLibjpeg(encoded.Bytes()).width, c.source.Width() - c.trim.Left - c.trim.Right);
    EXPECT_EQ(test::DecodeWithLibjpeg(encoded.Bytes()).height,
              c.source.Height() - c.trim.Top - c.trim.Bottom);
  }
}

TPaletteColor Gradient(int x, int y) { return {static_cast<uint8_t>(x), static_cast<uint8_t>(2 * y), 90}; }

INSTANTIATE_TEST_SUITE_P(
    Pictures, EncodeAutomaticTest,
    ::testing::Values(AutomaticCase{"Noise", test::MakeBitmap24(160, 120, test::Noise), {4, 0, 0, 10}},
                      AutomaticCase{"Gradient", test::MakeBitmap24(200, 90, Gradient), {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EncodeAutomaticFailureTest, AnEncodeThatFailsFailsTheSearchOnAnyNumberOfWorkers) {
  const TBitmap tooWide(65501, 1);  // past libjpeg's 65,500 pixels
  for (const int workers : {0, 1, 2}) {
    TWorkerPool pool(workers);
    TJPEGImage jpeg;
    TMemoryStream encoded;
    EXPECT_THROW(EncodeAutomatic(tooWide, {}, 1 << 20, jpeg, encoded, pool), EJPEG) << workers;
  }
}

}  // namespace
}  // namespace pixolet
