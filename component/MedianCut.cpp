#include "component/MedianCut.h"

#include <limits>

namespace pixolet {

// The box spreads are compared in the x87 extended type; a wider or narrower
// type breaks ties differently and so changes palettes.
static_assert(std::numeric_limits<long double>::digits == 64,
              "the colour reducer needs the 80-bit extended long double");

TMedianCut::TMedianCut() : cells_(kCellCount) {
  for (int i = 0; i < kCellCount; ++i) cells_[i].CellNumber = i;
}

void TMedianCut::Build(int depth) {
  PIXOLET_ASSERT(depth >= 0 && depth <= kMaxDepth);
  depth_ = depth;
  for (int i = 0; i < kCellCount; ++i) {
    TColorCell& cell = cells_[i];
    const auto r = static_cast<uint32_t>(i >> 11) * 4;
    const auto g = static_cast<uint32_t>(i >> 5 & 63) * 4;
    const auto b = static_cast<uint32_t>(i & 31) * 8;
    if (cell.PixelCount > 0) {
      const auto n = static_cast<uint32_t>(cell.PixelCount);
      cell.Red = cell.Red / n + r;
      cell.Green = cell.Green / n + g;
      cell.Blue = cell.Blue / n + b;
    } else {
      cell.Red = r + 2;
      cell.Green = g + 2;
      cell.Blue = b + 4;
    }
  }
  paletteCount_ = 0;
  Split(0, kCellCount, 0);
  indexTable_.fill(0);
  for (int i = 0; i < kCellCount; ++i)
    indexTable_[cells_[i].CellNumber] = static_cast<uint8_t>(cells_[i].PaletteIndex);
}

void TMedianCut::Split(int first, int last, int depth) {
  if (first >= last) return;

  // Integer sums are exact; value^2 * count summed over one picture's pixels
  // stays far below 2^64, so converting the squares' sum afterwards equals
  // summing in the extended type.
  int64_t total = 0;
  std::array<uint64_t, 3> sum{}, squares{}, plain{};
  for (int i = first; i < last; ++i) {
    const TColorCell& c = cells_[i];
    const auto n = static_cast<uint64_t>(c.PixelCount);
    const std::array<uint64_t, 3> v{c.Red, c.Green, c.Blue};
    total += c.PixelCount;
    for (int k = 0; k < 3; ++k) {
      sum[k] += v[k] * n;
      squares[k] += v[k] * v[k] * n;
      plain[k] += v[k];
    }
  }

  std::array<int64_t, 3> mean{};
  std::array<long double, 3> spread{};
  for (int k = 0; k < 3; ++k) {
    if (total > 0) {
      mean[k] = static_cast<int64_t>(sum[k]) / total;
      // The truncated mean keeps this at or above the true variance.
      spread[k] = static_cast<long double>(squares[k]) / static_cast<long double>(total) -
                  static_cast<long double>(mean[k] * mean[k]);
    } else {
      // Only empty cells: the plain mean of their centres.
      mean[k] = static_cast<int64_t>(plain[k]) / (last - first);
    }
  }
  enum { kRed, kGreen, kBlue };

  if (depth == depth_ || total == 0) {
    const int k = paletteCount_;
    paletteEntries_[4 * k] = static_cast<uint8_t>(mean[kBlue]);
    paletteEntries_[4 * k + 1] = static_cast<uint8_t>(mean[kGreen]);
    paletteEntries_[4 * k + 2] = static_cast<uint8_t>(mean[kRed]);
    paletteEntries_[4 * k + 3] = 0;
    for (int i = first; i < last; ++i) cells_[i].PaletteIndex = k;
    ++paletteCount_;
    return;
  }

  // Green weighs 4 against red's 3 and blue's 2, except in the last test,
  // where it weighs 3.
  const long double wR = 3 * spread[kRed];
  const long double wG = 4 * spread[kGreen];
  const long double wB = 2 * spread[kBlue];
  int channel = kGreen;
  if (wG <= wR && wB <= wR)
    channel = kRed;
  else if (wR > wG)
    channel = kBlue;
  else if (2 * spread[kBlue] > 3 * spread[kGreen])
    channel = kBlue;
  uint32_t TColorCell::*const value = channel == kRed     ? &TColorCell::Red
                                      : channel == kGreen ? &TColorCell::Green
                                                          : &TColorCell::Blue;

  // In place: values at most the mean to the front, the rest behind.
  const auto m = static_cast<uint32_t>(mean[channel]);
  int i = first;
  int j = last;
  while (i < j) {
    while (i < j && cells_[i].*value <= m) ++i;
    while (i < j && cells_[j - 1].*value > m) --j;
    if (i != j) std::swap(cells_[i], cells_[j - 1]);
  }
  Split(i, last, depth + 1);
  Split(first, i, depth + 1);
}

TPalette TMedianCut::MakePalette() const {
  TPalette palette(static_cast<std::size_t>(paletteCount_));
  for (int k = 0; k < paletteCount_; ++k)
    palette[k] = {paletteEntries_[4 * k + 2], paletteEntries_[4 * k + 1], paletteEntries_[4 * k]};
  return palette;
}

TMedianCutQuantizeColor::TMedianCutQuantizeColor(const TMedianCut& builder) : Builder(builder) {
  const TPalette palette = builder.MakePalette();
  for (std::size_t k = 0; k < palette.size() && k < PaletteCopy.size(); ++k)
    PaletteCopy[k] = {palette[k].Red, palette[k].Green, palette[k].Blue, 0};
}

TBitmap QuantizeBitmap(const TBitmap& bitmap, int depth) {
  PIXOLET_ASSERT(depth >= 0);
  PIXOLET_ASSERT(bitmap.PixelFormat() == TPixelFormat::pf24bit);
  const int width = bitmap.Width();
  const int height = bitmap.Height();

  // The builder holds its 128 KiB index table inline: too big for the stack.
  const auto builder = std::make_unique<TMedianCut>();
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x) builder->AddColor(PackColor(row + 3 * x));
  }
  builder->Build(depth);

  TBitmap result(width, height, TPixelFormat::pf8bit);
  result.SetPalette(builder->MakePalette());
  // Each dithered row is turned into indexes as soon as it is done, so no
  // dithered picture is ever held. The index is looked up again from the
  // dithered colour: a palette colour's own cell may belong to another box.
  const TMedianCutQuantizeColor quantizer(*builder);
  BitmapFilterRows(bitmap, DitherProc<TMedianCutQuantizeColor>(), &quantizer,
                   [&](int y, const uint8_t* dithered) {
                     uint8_t* out = result.ScanLine(y);
                     for (int x = 0; x < width; ++x)
                       out[x] = builder->ColorIndex(PackColor(dithered + 3 * x));
                   });
  return result;
}

}  // namespace pixolet
