#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <tuple>
#include <utility>
#include <vector>

#include "core/Bitmap.h"
#include "core/Error.h"
#include "core/HugePageAllocator.h"
#include "core/WorkerPool.h"

namespace pixolet {

// Red in bits 16-23, green in 8-15, blue in 0-7, zero above.
using TPackedColor = uint32_t;

// One pixel of a 24-bit row, in its stored order.
struct TColorTriple {
  uint8_t Blue = 0;
  uint8_t Green = 0;
  uint8_t Red = 0;
  friend bool operator==(const TColorTriple&, const TColorTriple&) = default;
};

inline TPackedColor PackColor(const uint8_t* bgr) {
  return TPackedColor{bgr[0]} | TPackedColor{bgr[1]} << 8 | TPackedColor{bgr[2]} << 16;
}
inline TPackedColor PackColor(const TColorTriple& c) {
  return TPackedColor{c.Blue} | TPackedColor{c.Green} << 8 | TPackedColor{c.Red} << 16;
}

// One histogram cell: 6 bits of red, 6 of green, 5 of blue.
struct TColorCell {
  int32_t PaletteIndex;
  int32_t CellNumber;  // the cell's identity; records move while the boxes are cut
  int32_t PixelCount;
  // While counting, the sums of the bits below the cell's corner; after
  // Build, the cell's representative colour.
  uint32_t Red;
  uint32_t Green;
  uint32_t Blue;
};

// Builds a palette of at most 2^depth colours by cutting the colour cells,
// empty ones included, into boxes at their pixel-weighted means; then maps
// any colour to the palette entry of its cell's box. One object per picture:
// AddColor for every pixel, Build once, then ColorIndex and MakePalette.
class TMedianCut {
 public:
  static constexpr int kCellCount = 131072;
  static constexpr int kMaxDepth = 8;
  static constexpr int kMaxPaletteCount = 1 << kMaxDepth;

  TMedianCut();

  static int CellNumber(TPackedColor color) {
    return static_cast<int>((color >> 18 & 63) << 11 | (color >> 10 & 63) << 5 | (color >> 3 & 31));
  }

  void AddColor(TPackedColor color) {
    TColorCell& cell = cells_[CellNumber(color)];
    ++cell.PixelCount;
    cell.Red += color >> 16 & 3;
    cell.Green += color >> 8 & 3;
    cell.Blue += color & 7;
  }

  // Adds another builder's counts, as if its colours had been added here;
  // both must not be built yet.
  void AddCounts(const TMedianCut& other);

  // depth is 0 to 8; anything else fails with TAssertionFailed. The second
  // form shares the cutting out over the workers: the same palette.
  void Build(int depth);
  void Build(int depth, TWorkerPool& workers);
  // The same palette and table, by cutting every cell's record, empty ones
  // included; Build does so only for pictures of many colours.
  void BuildOverEveryCell(int depth, TWorkerPool& workers);
  // Up to this many cells with pixels, Build cuts a list of those alone.
  static constexpr int kListedCells = 2048;
  // Adds cells [first, last) of other's counts only, so that lanes may add
  // their shares of the cells side by side.
  void AddCounts(const TMedianCut& other, int first, int last);

  uint8_t ColorIndex(TPackedColor color) const { return indexTable_[CellNumber(color)]; }
  uint8_t ColorIndexOfCell(int cell) const { return indexTable_[cell]; }

  // PaletteCount() colours in palette order, for an 8-bit bitmap to take over.
  TPalette MakePalette() const;

  int PaletteCount() const { return paletteCount_; }
  // Entry k at bytes 4k to 4k+3: blue, green, red, 0.
  const std::array<uint8_t, std::size_t{4} * kMaxPaletteCount>& PaletteEntries() const {
    return paletteEntries_;
  }

 private:
  // A box of cells, or a palette entry once it is cut no further.
  struct TBox {
    int First;
    int Last;
    int Depth;
    bool Leaf;
    std::array<uint8_t, 3> Color;  // blue, green, red of a leaf
  };
  // Cuts box [first, last) once: into the two boxes behind and in front of
  // its mean, those behind first, or into a leaf.
  void Cut(const TBox& box, std::vector<TBox>& into);
  // Cuts box into its leaves, in palette order.
  void Split(const TBox& box, std::vector<TBox>& leaves);
  // Build for the cells listed, which hold every pixel.
  void BuildListed(std::vector<int> listed);

  std::vector<TColorCell, THugePageAllocator<TColorCell>> cells_;
  std::array<uint8_t, kCellCount> indexTable_{};
  int paletteCount_ = 0;
  std::array<uint8_t, std::size_t{4} * kMaxPaletteCount> paletteEntries_{};
  int depth_ = 0;
};

// Maps a colour to its representative colour.
class TQuantizeColor {
 public:
  virtual ~TQuantizeColor() = default;
  virtual void Quantize(TColorTriple color, TColorTriple& result) const = 0;
};

// The palette colour of the colour's cell in a built TMedianCut, which must
// outlive the quantizer.
class TMedianCutQuantizeColor final : public TQuantizeColor {
 public:
  struct TEntry {
    uint8_t Red = 0;
    uint8_t Green = 0;
    uint8_t Blue = 0;
    uint8_t Flags = 0;
  };

  explicit TMedianCutQuantizeColor(const TMedianCut& builder);

  void Quantize(TColorTriple color, TColorTriple& result) const override {
    const TEntry& e = PaletteCopy[Builder.ColorIndex(PackColor(color))];
    result = {e.Blue, e.Green, e.Red};
  }

  const TMedianCut& Builder;
  std::array<TEntry, TMedianCut::kMaxPaletteCount> PaletteCopy{};
};

// Pointer k points at pixel X - 5 of the working row Y - 5 + k, so pixel
// (X + dx, Y + dy) lies 3 * (dx + 5) bytes after pointer dy + 5.
using TFilterWindow = std::array<uint8_t*, 11>;

// Moves every pointer on by a pixel. Unrolled by hand: as a loop, the adds
// went through memory and cost a fifth of the dithering's time.
template <std::size_t... k>
void StepWindow(TFilterWindow& window, std::index_sequence<k...> /*pointers*/) {
  ((window[k] += 3), ...);
}

// Called once per pixel, rows top to bottom and each left to right. It may
// write into the window: pixels not yet visited see the change.
using TPixelFilterProc = void (*)(int x, int y, TFilterWindow& window, const void* data,
                                  TColorTriple& result);

inline int ClampByte(int v) { return std::min(std::max(v, 0), 255); }

inline void CheckFilterInput(const TBitmap& bitmap) {
  if (bitmap.PixelFormat() != TPixelFormat::pf24bit) throw TError("BitmapFiletr accepts only 24Bit DIB");
}

// Runs proc over every pixel of a 24-bit bitmap and hands each finished row
// of its results to emit(y, row), row being 3 * width bytes (blue, green,
// red). Proc is a TPixelFilterProc or any function object called the same way
// (that one inlines). The working rows carry 5 zero pixels on each side, and
// rows beyond the picture are zeros, so writes there are lost.
// Throws TError "BitmapFiletr accepts only 24Bit DIB" for any other format.
template <class Proc, class Emit>
void BitmapFilterRows(const TBitmap& bitmap, Proc proc, const void* data, Emit emit) {
  CheckFilterInput(bitmap);
  constexpr int kReach = 5;
  constexpr std::size_t kMargin = std::size_t{3} * kReach;
  const int width = bitmap.Width();
  const int height = bitmap.Height();
  if (width <= 0) return;

  const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
  const std::size_t bufferBytes = rowBytes + 2 * kMargin;
  // The 11 row buffers and the result row live in one block, reused as the
  // window moves down; a buffer is zeroed again where the filter may have
  // written.
  std::vector<uint8_t> storage(bufferBytes * 11 + rowBytes);
  TFilterWindow slots;
  for (std::size_t k = 0; k < slots.size(); ++k) slots[k] = storage.data() + k * bufferBytes;
  uint8_t* const results = storage.data() + 11 * bufferBytes;
  const auto load = [&](uint8_t* buffer, int row) {
    if (row < 0 || row >= height) {
      std::fill_n(buffer, bufferBytes, uint8_t{0});
      return;
    }
    std::fill_n(buffer, kMargin, uint8_t{0});
    std::copy_n(bitmap.ScanLine(row), rowBytes, buffer + kMargin);
    std::fill_n(buffer + kMargin + rowBytes, kMargin, uint8_t{0});
  };
  for (int k = 0; k < 11; ++k) load(slots[k], k - kReach);

  for (int y = 0; y < height; ++y) {
    TFilterWindow window = slots;
    uint8_t* out = results;
    for (int x = 0; x < width; ++x) {
      TColorTriple pixel;
      proc(x, y, window, data, pixel);
      out[0] = pixel.Blue;
      out[1] = pixel.Green;
      out[2] = pixel.Red;
      out += 3;
      StepWindow(window, std::make_index_sequence<std::tuple_size_v<TFilterWindow>>());
    }
    emit(y, static_cast<const uint8_t*>(results));
    std::rotate(slots.begin(), slots.begin() + 1, slots.end());
    load(slots[10], y + kReach + 1);
  }
}

// A new 24-bit bitmap of proc's results for every pixel; see BitmapFilterRows.
template <class Proc>
TBitmap BitmapFilter(const TBitmap& bitmap, Proc proc, const void* data) {
  CheckFilterInput(bitmap);  // before the result exists
  TBitmap result(bitmap.Width(), bitmap.Height(), TPixelFormat::pf24bit);
  BitmapFilterRows(bitmap, proc, data, [&result](int y, const uint8_t* row) {
    std::copy_n(row, 3 * static_cast<std::size_t>(result.Width()), result.ScanLine(y));
  });
  return result;
}

// Floyd-Steinberg: the current pixel, with the error carried into it, becomes
// its quantized colour, and the difference goes to four neighbours in
// sixteenths (7 right; 3, 5, 1 below), truncated toward zero and clamped
// neighbour by neighbour. data points at a Quantizer.
template <std::derived_from<TQuantizeColor> Quantizer = TQuantizeColor>
void DitherPixel(int /*x*/, int /*y*/, TFilterWindow& window, const void* data, TColorTriple& result) {
  uint8_t* here = window[5] + 15;
  const TColorTriple c{here[0], here[1], here[2]};
  TColorTriple q;
  static_cast<const Quantizer*>(data)->Quantize(c, q);
  result = q;
  const int error[3] = {q.Blue - c.Blue, q.Green - c.Green, q.Red - c.Red};
  const auto diffuse = [&error](uint8_t* n, int weight) {
    for (int i = 0; i < 3; ++i) n[i] = static_cast<uint8_t>(ClampByte(n[i] - error[i] * weight / 16));
  };
  diffuse(here + 3, 7);
  uint8_t* below = window[6] + 15;
  diffuse(below - 3, 3);
  diffuse(below, 5);
  diffuse(below + 3, 1);
}

// DitherPixel<Quantizer> as a function object, so that the filter inlines it.
template <std::derived_from<TQuantizeColor> Quantizer>
auto DitherProc() {
  return [](int x, int y, TFilterWindow& window, const void* data, TColorTriple& result) {
    DitherPixel<Quantizer>(x, y, window, data, result);
  };
}

// A new 24-bit bitmap of bitmap dithered through quantizer. Given the final
// TMedianCutQuantizeColor, every call inlines.
template <std::derived_from<TQuantizeColor> Quantizer>
TBitmap DitherBitmap(const TBitmap& bitmap, const Quantizer& quantizer) {
  return BitmapFilter(bitmap, DitherProc<Quantizer>(), &quantizer);
}

// A new 8-bit bitmap of the 24-bit bitmap's size: a median-cut palette of at
// most 2^depth colours (depth 0 to 8), Floyd-Steinberg dithering, and each
// dithered colour's index looked up in the cell table. Throws
// TAssertionFailed for a negative depth or a bitmap that is not 24-bit.
// The counting and the dithering share out over the pool's lanes; the bytes
// are the same whatever their number. Once stop is requested it gives up
// with TCancelled within a band of rows.
TBitmap QuantizeBitmap(const TBitmap& bitmap, int depth, TWorkerPool& workers = TWorkerPool::Shared(),
                       const std::stop_token& stop = {});

// Takes QuantizeBitmap's rows, top first, while the rows below are still
// being dithered, so that work on them overlaps the dithering. Follow runs
// on the thread that called QuantizeBitmap, where the palette is set, and
// only when some lane works beside that thread (a worker and more than one
// band of rows); otherwise it is not called. wait(rows) returns once the
// first rows are final; where no lane has taken them yet it dithers them
// itself, so it never waits on a pool with no worker free. Follow's
// exceptions end the call as the lanes' do.
class TRowFollower {
 public:
  virtual void Follow(const TBitmap& result, const std::function<void(int rows)>& wait) = 0;

 protected:
  ~TRowFollower() = default;
};

TBitmap QuantizeBitmap(const TBitmap& bitmap, int depth, TWorkerPool& workers, const std::stop_token& stop,
                       TRowFollower& follower);

}  // namespace pixolet
