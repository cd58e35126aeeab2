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
    const std::size_t at = std::size_t{4} * k;
    paletteEntries_[at] = static_cast<uint8_t>(mean[kBlue]);
    paletteEntries_[at + 1] = static_cast<uint8_t>(mean[kGreen]);
    paletteEntries_[at + 2] = static_cast<uint8_t>(mean[kRed]);
    paletteEntries_[at + 3] = 0;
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
  else if (wR > wG || 2 * spread[kBlue] > 3 * spread[kGreen])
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
  for (int k = 0; k < paletteCount_; ++k) {
    const std::size_t at = std::size_t{4} * k;
    palette[k] = {paletteEntries_[at + 2], paletteEntries_[at + 1], paletteEntries_[at]};
  }
  return palette;
}

TMedianCutQuantizeColor::TMedianCutQuantizeColor(const TMedianCut& builder) : Builder(builder) {
  const TPalette palette = builder.MakePalette();
  for (std::size_t k = 0; k < palette.size() && k < PaletteCopy.size(); ++k)
    PaletteCopy[k] = {palette[k].Red, palette[k].Green, palette[k].Blue, 0};
}

namespace {

// DitherBitmap through a TMedianCutQuantizeColor, with each dithered colour's
// cell index taken at once. The same arithmetic as DitherPixel in
// BitmapFilterRows, but the pixel being dithered and the next row's three
// pending neighbours stay in registers, so a pixel waits only on the error of
// the one before it, not on a store and a reload; this loop is most of the
// reducer's time. The next row takes the updates below-right, below, then
// below-left, each clamped at once, as there.
void DitherToIndexes(const TBitmap& bitmap, const TMedianCut& builder, TBitmap& result) {
  const int width = bitmap.Width();
  const int height = bitmap.Height();
  if (width == 0 || height == 0) return;

  // Per palette index: its colour, and the index that colour itself looks
  // up (a palette colour's own cell may belong to another box).
  struct TTarget {
    std::array<int, 3> Color{};  // blue, green, red
    uint8_t Index = 0;
  };
  std::array<TTarget, TMedianCut::kMaxPaletteCount> targets{};
  const TPalette palette = builder.MakePalette();
  for (std::size_t k = 0; k < palette.size(); ++k) {
    const TColorTriple c{palette[k].Blue, palette[k].Green, palette[k].Red};
    targets[k] = {{c.Blue, c.Green, c.Red}, builder.ColorIndex(PackColor(c))};
  }

  const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
  // Two working rows, each with one spare pixel at either end where the
  // updates that fall outside the picture are lost.
  std::vector<uint8_t> rows(2 * (rowBytes + 6));
  uint8_t* here = rows.data() + 3;
  uint8_t* below = here + rowBytes + 6;
  std::copy_n(bitmap.ScanLine(0), rowBytes, here);

  for (int y = 0; y < height; ++y) {
    // The last row's updates below go to a row that nobody reads.
    if (y + 1 < height) std::copy_n(bitmap.ScanLine(y + 1), rowBytes, below);
    here[rowBytes] = here[rowBytes + 1] = here[rowBytes + 2] = 0;
    below[rowBytes] = below[rowBytes + 1] = below[rowBytes + 2] = 0;
    uint8_t* out = result.ScanLine(y);
    // The pixel being dithered, its neighbour below-left still waiting for
    // its last update, and its neighbour below.
    int cb = here[0], cg = here[1], cr = here[2];
    int lb = 0, lg = 0, lr = 0;
    int hb = below[0], hg = below[1], hr = below[2];
    const uint8_t* right = here + 3;
    uint8_t* under = below;
    // Neighbours often share a cell, and the table lookup is the slowest
    // step between one pixel and the next.
    int lastCell = -1;
    const TTarget* target = nullptr;
    for (int x = 0; x < width; ++x, right += 3, under += 3) {
      const int cell =
          TMedianCut::CellNumber(TPackedColor(cb) | TPackedColor(cg) << 8 | TPackedColor(cr) << 16);
      if (cell != lastCell) {
        lastCell = cell;
        target = &targets[builder.ColorIndexOfCell(cell)];
      }
      const TTarget& t = *target;
      out[x] = t.Index;
      const int eb = t.Color[0] - cb, eg = t.Color[1] - cg, er = t.Color[2] - cr;
      cb = ClampByte(right[0] - eb * 7 / 16);
      cg = ClampByte(right[1] - eg * 7 / 16);
      cr = ClampByte(right[2] - er * 7 / 16);
      under[-3] = static_cast<uint8_t>(ClampByte(lb - eb * 3 / 16));
      under[-2] = static_cast<uint8_t>(ClampByte(lg - eg * 3 / 16));
      under[-1] = static_cast<uint8_t>(ClampByte(lr - er * 3 / 16));
      lb = ClampByte(hb - eb * 5 / 16);
      lg = ClampByte(hg - eg * 5 / 16);
      lr = ClampByte(hr - er * 5 / 16);
      hb = ClampByte(under[3] - eb / 16);
      hg = ClampByte(under[4] - eg / 16);
      hr = ClampByte(under[5] - er / 16);
    }
    // The last pixel's neighbour below gets no update from its right.
    below[rowBytes - 3] = static_cast<uint8_t>(lb);
    below[rowBytes - 2] = static_cast<uint8_t>(lg);
    below[rowBytes - 1] = static_cast<uint8_t>(lr);
    std::swap(here, below);
  }
}

}  // namespace

TBitmap QuantizeBitmap(const TBitmap& bitmap, int depth) {
  PIXOLET_ASSERT(depth >= 0);
  PIXOLET_ASSERT(bitmap.PixelFormat() == TPixelFormat::pf24bit);
  const int width = bitmap.Width();
  const int height = bitmap.Height();

  // The builder holds its 128 KiB index table inline: too big for the stack.
  const auto builder = std::make_unique<TMedianCut>();
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x) builder->AddColor(PackColor(row + std::ptrdiff_t{3} * x));
  }
  builder->Build(depth);

  TBitmap result(width, height, TPixelFormat::pf8bit);
  result.SetPalette(builder->MakePalette());
  DitherToIndexes(bitmap, *builder, result);
  return result;
}

}  // namespace pixolet
