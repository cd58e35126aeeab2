#include "component/MedianCut.h"

#include <atomic>
#include <limits>
#include <thread>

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
  const auto value = channel == kRed     ? &TColorCell::Red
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

void TMedianCut::AddCounts(const TMedianCut& other) {
  for (int i = 0; i < kCellCount; ++i) {
    TColorCell& cell = cells_[i];
    const TColorCell& more = other.cells_[i];
    cell.PixelCount += more.PixelCount;
    cell.Red += more.Red;
    cell.Green += more.Green;
    cell.Blue += more.Blue;
  }
}

namespace {

// Per palette index: its colour, and the index that colour itself looks up
// (a palette colour's own cell may belong to another box).
struct TTarget {
  std::array<int, 3> Color{};  // blue, green, red
  uint8_t Index = 0;
};
using TTargets = std::array<TTarget, TMedianCut::kMaxPaletteCount>;

TTargets MakeTargets(const TMedianCut& builder) {
  TTargets targets{};
  const TPalette palette = builder.MakePalette();
  for (std::size_t k = 0; k < palette.size(); ++k) {
    const TColorTriple c{palette[k].Blue, palette[k].Green, palette[k].Red};
    targets[k] = {{c.Blue, c.Green, c.Red}, builder.ColorIndex(PackColor(c))};
  }
  return targets;
}

// Pixels dithered between two looks at the progress of the row above.
constexpr int kChunk = 64;

// One row of DitherBitmap through a TMedianCutQuantizeColor, with each
// dithered colour's cell index taken at once. The same arithmetic as
// DitherPixel in BitmapFilterRows, but the pixel being dithered and the next
// row's three pending neighbours stay in registers, so a pixel waits only on
// the error of the one before it, not on a store and a reload; this loop is
// most of the reducer's time. The next row takes the updates below-right,
// below, then below-left, each clamped at once, as there.
//
// here is the row with the errors from above carried in; below, the next
// row, takes this row's. Pixel x reads here up to x + 1, so before the
// pixels up to end are dithered, waitAbove(n) must see here[0, n) final with
// n = end + 1 (the whole row at its end). Below entry x is final once pixel
// x + 1 is done; publish(n) says below[0, n) is.
template <class WaitAbove, class Publish>
void DitherRow(const TTargets& targets, const TMedianCut& builder, const uint8_t* here, uint8_t* below,
               uint8_t* out, int width, WaitAbove waitAbove, Publish publish) {
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
  waitAbove(std::min(1, width));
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
  for (int x = 0; x < width;) {
    const int end = std::min(x + kChunk, width);
    waitAbove(std::min(end + 1, width));
    for (; x < end; ++x, right += 3, under += 3) {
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
    publish(end - 1);
  }
  // The last pixel's neighbour below gets no update from its right.
  below[rowBytes - 3] = static_cast<uint8_t>(lb);
  below[rowBytes - 2] = static_cast<uint8_t>(lg);
  below[rowBytes - 1] = static_cast<uint8_t>(lr);
  publish(width);
}

// A lane's progress: row * (width + 1) + final entries of the row below, so
// that it only grows while the lane moves from row to row.
struct alignas(64) TLaneProgress {
  std::atomic<int64_t> Value{-1};
};

// The dithering as a wavefront: lane l dithers rows l, l + L, l + 2L, ...,
// each a few pixels behind the row above, so every pixel sees exactly the
// errors that one pass gives it. Row r works in buffer r mod (L + 1) and
// carries its errors into the next; the lane that finishes a row reloads
// its buffer with the row L + 1 further down, which only that lane's next
// row writes into before the row's own lane reads it.
void DitherToIndexes(const TBitmap& bitmap, const TMedianCut& builder, TBitmap& result, TWorkerPool& workers,
                     const std::stop_token& stop) {
  const int width = bitmap.Width();
  const int height = bitmap.Height();
  if (width == 0 || height == 0) return;
  const TTargets targets = MakeTargets(builder);
  const int lanes = std::min(workers.Lanes(), height);

  const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
  // Each working row has one spare pixel at either end where the updates
  // that fall outside the picture are lost.
  const std::size_t slotBytes = rowBytes + 6;
  const auto slots = static_cast<std::size_t>(lanes) + 1;
  std::vector<uint8_t> rows(slots * slotBytes);
  const auto slot = [&](int row) {
    return rows.data() + static_cast<std::size_t>(row) % slots * slotBytes + 3;
  };
  const auto load = [&](int row) {
    // The last row's updates below go to a row that nobody reads.
    if (row >= height) return;
    uint8_t* buffer = slot(row);
    std::fill_n(buffer - 3, 3, uint8_t{0});
    std::copy_n(bitmap.ScanLine(row), rowBytes, buffer);
    std::fill_n(buffer + rowBytes, 3, uint8_t{0});
  };
  for (int row = 0; row <= lanes; ++row) load(row);

  std::vector<TLaneProgress> progress(static_cast<std::size_t>(lanes));
  const int64_t rowSpan = int64_t{width} + 1;
  const auto lane = [&](int l) {
    TLaneProgress& mine = progress[static_cast<std::size_t>(l)];
    for (int row = l; row < height; row += lanes) {
      ThrowIfStopped(stop);
      const auto waitAbove = [&](int entries) {
        if (row == 0) return;
        const std::atomic<int64_t>& above = progress[static_cast<std::size_t>((row - 1) % lanes)].Value;
        const int64_t wanted = (row - 1) * rowSpan + entries;
        for (int spins = 0; above.load(std::memory_order_acquire) < wanted; ++spins) {
          if (spins < 64) continue;
          // The lane above may have stopped for good.
          ThrowIfStopped(stop);
          std::this_thread::yield();
        }
      };
      const auto publish = [&](int entries) {
        mine.Value.store(row * rowSpan + entries, std::memory_order_release);
      };
      DitherRow(targets, builder, slot(row), slot(row + 1), result.ScanLine(row), width, waitAbove, publish);
      load(row + lanes + 1);
    }
  };
  TTaskGroup group;
  for (int l = 1; l < lanes; ++l) group.Run(workers, [&lane, l] { lane(l); });
  lane(0);
  group.Wait();
}

// Counts the colours of rows [first, last) into builder.
void CountRows(const TBitmap& bitmap, int first, int last, TMedianCut& builder, const std::stop_token& stop) {
  const int width = bitmap.Width();
  for (int y = first; y < last; ++y) {
    if ((y - first) % 64 == 0) ThrowIfStopped(stop);
    const uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x) builder.AddColor(PackColor(row + std::ptrdiff_t{3} * x));
  }
}

}  // namespace

TBitmap QuantizeBitmap(const TBitmap& bitmap, int depth, TWorkerPool& workers, const std::stop_token& stop) {
  PIXOLET_ASSERT(depth >= 0);
  PIXOLET_ASSERT(bitmap.PixelFormat() == TPixelFormat::pf24bit);
  const int width = bitmap.Width();
  const int height = bitmap.Height();

  // Each lane counts a band of rows into a builder of its own; the counts
  // add up exactly, so the order does not matter. The builder holds its
  // 128 KiB index table inline: too big for the stack.
  const auto builder = std::make_unique<TMedianCut>();
  const int lanes = std::max(std::min(workers.Lanes(), height), 1);
  const int band = (height + lanes - 1) / lanes;
  std::vector<std::unique_ptr<TMedianCut>> partial(static_cast<std::size_t>(lanes - 1));
  {
    TTaskGroup group;
    for (int l = 1; l < lanes; ++l)
      group.Run(workers, [&, l] {
        auto& mine = partial[static_cast<std::size_t>(l - 1)];
        mine = std::make_unique<TMedianCut>();
        CountRows(bitmap, std::min(l * band, height), std::min((l + 1) * band, height), *mine, stop);
      });
    CountRows(bitmap, 0, std::min(band, height), *builder, stop);
    group.Wait();
  }
  for (const auto& counts : partial) builder->AddCounts(*counts);
  builder->Build(depth);

  TBitmap result(width, height, TPixelFormat::pf8bit);
  result.SetPalette(builder->MakePalette());
  DitherToIndexes(bitmap, *builder, result, workers, stop);
  return result;
}

}  // namespace pixolet
