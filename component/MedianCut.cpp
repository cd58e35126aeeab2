#include "component/MedianCut.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "core/ShortSlice.h"

namespace pixolet {

// The box spreads are compared in the x87 extended type; a wider or narrower
// type breaks ties differently and so changes palettes.
static_assert(std::numeric_limits<long double>::digits == 64,
              "the colour reducer needs the 80-bit extended long double");

TMedianCut::TMedianCut() : cells_(kCellCount) {
  for (int i = 0; i < kCellCount; ++i) cells_[i].CellNumber = i;
}

void TMedianCut::Build(int depth) {
  TWorkerPool none(0);
  Build(depth, none);
}

void TMedianCut::Build(int depth, TWorkerPool& workers) {
  PIXOLET_ASSERT(depth >= 0 && depth <= kMaxDepth);
  std::vector<int> listed;
  for (int i = 0; i < kCellCount && listed.size() <= kListedCells; ++i)
    if (cells_[i].PixelCount > 0) listed.push_back(i);
  if (listed.size() > kListedCells) {
    BuildOverEveryCell(depth, workers);
    return;
  }
  depth_ = depth;
  BuildListed(std::move(listed));
}

void TMedianCut::BuildOverEveryCell(int depth, TWorkerPool& workers) {
  PIXOLET_ASSERT(depth >= 0 && depth <= kMaxDepth);
  depth_ = depth;
  // Runs work(i) for i in [0, n), on the workers and this thread.
  const auto inParallel = [&workers](std::size_t n, const auto& work) {
    TTaskGroup group;
    for (std::size_t i = 1; i < n; ++i) group.Run(workers, [&work, i] { work(i); });
    if (n > 0) work(0);
    group.Wait();
  };
  constexpr int kSlices = 16;
  inParallel(kSlices, [this](std::size_t slice) {
    const int first = static_cast<int>(slice) * (kCellCount / kSlices);
    for (int i = first; i < first + kCellCount / kSlices; ++i) {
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
  });

  // The boxes are cut a level at a time, those of a level side by side,
  // until there are enough for every lane to take one and cut it into its
  // leaves; the leaves are then put in order: the palette is the one that
  // cutting the boxes one by one gives.
  std::vector<TBox> top = {{0, kCellCount, 0, false, {}}};
  while (static_cast<int>(top.size()) < 2 * workers.Lanes() &&
         std::ranges::any_of(top, [](const TBox& b) { return !b.Leaf; })) {
    std::vector<std::vector<TBox>> cut(top.size());
    inParallel(top.size(), [&](std::size_t i) {
      if (top[i].Leaf)
        cut[i].push_back(top[i]);
      else
        Cut(top[i], cut[i]);
    });
    top.clear();
    for (const std::vector<TBox>& boxes : cut) top.insert(top.end(), boxes.begin(), boxes.end());
  }
  std::vector<std::vector<TBox>> leaves(top.size());
  inParallel(top.size(), [&](std::size_t i) { Split(top[i], leaves[i]); });

  paletteCount_ = 0;
  for (const std::vector<TBox>& part : leaves)
    for (const TBox& leaf : part) {
      const int k = paletteCount_++;
      const std::size_t at = std::size_t{4} * k;
      paletteEntries_[at] = leaf.Color[0];
      paletteEntries_[at + 1] = leaf.Color[1];
      paletteEntries_[at + 2] = leaf.Color[2];
      paletteEntries_[at + 3] = 0;
      for (int i = leaf.First; i < leaf.Last; ++i) cells_[i].PaletteIndex = k;
    }
  indexTable_.fill(0);
  for (int i = 0; i < kCellCount; ++i)
    indexTable_[cells_[i].CellNumber] = static_cast<uint8_t>(cells_[i].PaletteIndex);
}

void TMedianCut::Split(const TBox& box, std::vector<TBox>& leaves) {
  if (box.Leaf) {
    leaves.push_back(box);
    return;
  }
  std::vector<TBox> cut;
  Cut(box, cut);
  for (const TBox& part : cut) Split(part, leaves);
}

namespace {

// A box's pixel-weighted sums. Integer sums are exact; value^2 * count
// summed over one picture's pixels stays far below 2^64, so converting the
// squares' sum afterwards equals summing in the extended type.
struct TSums {
  int64_t Total = 0;
  std::array<uint64_t, 3> Sum{}, Squares{};

  void Add(const TColorCell& c) {
    const auto n = static_cast<uint64_t>(c.PixelCount);
    const std::array<uint64_t, 3> v{c.Red, c.Green, c.Blue};
    Total += c.PixelCount;
    for (int k = 0; k < 3; ++k) {
      Sum[k] += v[k] * n;
      Squares[k] += v[k] * v[k] * n;
    }
  }
  // Total must not be 0.
  int64_t Mean(int k) const { return static_cast<int64_t>(Sum[k]) / Total; }
  // The truncated mean keeps this at or above the true variance.
  long double Spread(int k) const {
    const int64_t mean = Mean(k);
    return static_cast<long double>(Squares[k]) / static_cast<long double>(Total) -
           static_cast<long double>(mean * mean);
  }
};

enum { kRed, kGreen, kBlue };

// The channel a box of these sums is cut along. Green weighs 4 against red's
// 3 and blue's 2, except in the last test, where it weighs 3.
int ChannelToCut(const TSums& sums) {
  const std::array<long double, 3> spread{sums.Spread(kRed), sums.Spread(kGreen), sums.Spread(kBlue)};
  const long double wR = 3 * spread[kRed];
  const long double wG = 4 * spread[kGreen];
  const long double wB = 2 * spread[kBlue];
  if (wG <= wR && wB <= wR) return kRed;
  if (wR > wG || 2 * spread[kBlue] > 3 * spread[kGreen]) return kBlue;
  return kGreen;
}

// Each channel's value in a cell, by channel.
constexpr std::array kValueOf = {&TColorCell::Red, &TColorCell::Green, &TColorCell::Blue};

}  // namespace

void TMedianCut::Cut(const TBox& box, std::vector<TBox>& into) {
  const int first = box.First, last = box.Last;
  if (first >= last) return;

  TSums sums;
  std::array<uint64_t, 3> plain{};
  for (int i = first; i < last; ++i) {
    const TColorCell& c = cells_[i];
    sums.Add(c);
    plain[0] += c.Red;
    plain[1] += c.Green;
    plain[2] += c.Blue;
  }
  std::array<int64_t, 3> mean{};
  for (int k = 0; k < 3; ++k)
    // Only empty cells: the plain mean of their centres.
    mean[k] = sums.Total > 0 ? sums.Mean(k) : static_cast<int64_t>(plain[k]) / (last - first);

  if (box.Depth == depth_ || sums.Total == 0) {
    into.push_back({first,
                    last,
                    box.Depth,
                    true,
                    {static_cast<uint8_t>(mean[kBlue]), static_cast<uint8_t>(mean[kGreen]),
                     static_cast<uint8_t>(mean[kRed])}});
    return;
  }

  const int channel = ChannelToCut(sums);
  const auto value = kValueOf[static_cast<std::size_t>(channel)];
  // In place: values at most the mean to the front, the rest behind.
  const auto m = static_cast<uint32_t>(mean[channel]);
  int i = first;
  int j = last;
  while (i < j) {
    while (i < j && cells_[i].*value <= m) ++i;
    while (i < j && cells_[j - 1].*value > m) --j;
    if (i != j) std::swap(cells_[i], cells_[j - 1]);
  }
  into.push_back({i, last, box.Depth + 1, false, {}});
  into.push_back({first, i, box.Depth + 1, false, {}});
}

namespace {

// The cells' grid: 64 reds, 64 greens, 32 blues. An empty cell's value is
// the middle of its span: step * coordinate + middle.
constexpr std::array<int64_t, 3> kStep = {4, 4, 8};
constexpr std::array<int64_t, 3> kMiddle = {2, 2, 4};

std::array<int, 3> GridOf(int cell) { return {cell >> 11, cell >> 5 & 63, cell & 31}; }

// Where a box's empty cells lie: the cells without pixels in a range of the
// grid on each channel (red, green, blue; inclusive). A cut at a value keeps
// each a range, as an empty cell's value grows with its coordinate.
struct TRegion {
  std::array<int, 3> Low{0, 0, 0};
  std::array<int, 3> High{63, 63, 31};

  bool Holds(const std::array<int, 3>& at) const {
    for (int k = 0; k < 3; ++k)
      if (at[k] < Low[k] || at[k] > High[k]) return false;
    return true;
  }
  int64_t Side(int k) const { return std::max(High[k] - Low[k] + 1, 0); }
  int64_t Volume() const { return Side(0) * Side(1) * Side(2); }
  // The values on channel k of every cell in the range.
  int64_t ValueSum(int k) const {
    if (Side(k) == 0) return 0;
    const int64_t along = kStep[k] * (Low[k] + High[k]) * Side(k) / 2 + kMiddle[k] * Side(k);
    return along * (Volume() / Side(k));
  }
};

}  // namespace

// As BuildOverEveryCell cuts the records, but the empty cells, whose values
// follow from where they lie, are counted by their region: a picture of
// few colours costs its colours, not the whole grid at every level.
void TMedianCut::BuildListed(std::vector<int> listed) {
  for (const int n : listed) {
    TColorCell& cell = cells_[n];
    const auto count = static_cast<uint32_t>(cell.PixelCount);
    const std::array<int, 3> at = GridOf(n);
    cell.Red = cell.Red / count + static_cast<uint32_t>(kStep[0] * at[0]);
    cell.Green = cell.Green / count + static_cast<uint32_t>(kStep[1] * at[1]);
    cell.Blue = cell.Blue / count + static_cast<uint32_t>(kStep[2] * at[2]);
  }
  struct TListedBox {
    int First, Last, Depth;  // in listed, which the cuts reorder
    TRegion Region;
  };
  struct TLeaf {
    int First, Last;
    TRegion Region;
    std::array<uint8_t, 3> Color;  // blue, green, red
  };
  std::vector<TLeaf> leaves;
  const auto split = [&](const auto& self, const TListedBox& box) -> void {
    const int first = box.First, last = box.Last;
    TSums sums;
    for (int i = first; i < last; ++i) sums.Add(cells_[listed[i]]);
    std::array<int64_t, 3> mean{};
    const auto leaf = [&] {
      leaves.push_back({first,
                        last,
                        box.Region,
                        {static_cast<uint8_t>(mean[kBlue]), static_cast<uint8_t>(mean[kGreen]),
                         static_cast<uint8_t>(mean[kRed])}});
    };
    if (sums.Total == 0) {
      // Only empty cells: the plain mean of their values, unless there are none.
      int64_t count = box.Region.Volume();
      std::array<int64_t, 3> plain{};
      for (int k = 0; k < 3; ++k) plain[k] = box.Region.ValueSum(k);
      for (const int n : listed) {
        const std::array<int, 3> at = GridOf(n);
        if (!box.Region.Holds(at)) continue;
        --count;
        for (int k = 0; k < 3; ++k) plain[k] -= kStep[k] * at[k] + kMiddle[k];
      }
      if (count == 0) return;
      for (int k = 0; k < 3; ++k) mean[k] = plain[k] / count;
      leaf();
      return;
    }
    for (int k = 0; k < 3; ++k) mean[k] = sums.Mean(k);
    if (box.Depth == depth_) {
      leaf();
      return;
    }
    const int channel = ChannelToCut(sums);
    const auto value = kValueOf[static_cast<std::size_t>(channel)];
    const auto m = static_cast<uint32_t>(mean[channel]);
    const auto below = std::partition(listed.begin() + first, listed.begin() + last,
                                      [&](int n) { return cells_[n].*value <= m; });
    const int i = static_cast<int>(below - listed.begin());
    // The last coordinate whose empty cell's value is at most m.
    const int64_t top = m >= kMiddle[channel] ? (m - kMiddle[channel]) / kStep[channel] : -1;
    TListedBox upper{i, last, box.Depth + 1, box.Region}, lower{first, i, box.Depth + 1, box.Region};
    upper.Region.Low[channel] = static_cast<int>(std::max<int64_t>(upper.Region.Low[channel], top + 1));
    lower.Region.High[channel] = static_cast<int>(std::min<int64_t>(lower.Region.High[channel], top));
    self(self, upper);
    self(self, lower);
  };
  split(split, {0, static_cast<int>(listed.size()), 0, {}});

  paletteCount_ = static_cast<int>(leaves.size());
  for (std::size_t k = 0; k < leaves.size(); ++k) {
    const TLeaf& leaf = leaves[k];
    std::copy(leaf.Color.begin(), leaf.Color.end(),
              paletteEntries_.begin() + 4 * static_cast<std::ptrdiff_t>(k));
    paletteEntries_[4 * k + 3] = 0;
    const TRegion& r = leaf.Region;
    for (int red = r.Low[0]; red <= r.High[0]; ++red)
      for (int green = r.Low[1]; green <= r.High[1]; ++green) {
        uint8_t* const row = indexTable_.data() + (red << 11 | green << 5);
        std::fill(row + r.Low[2], row + r.High[2] + 1, static_cast<uint8_t>(k));
      }
  }
  // The regions cover the grid; the cells with pixels are their boxes'.
  for (std::size_t k = 0; k < leaves.size(); ++k)
    for (int i = leaves[k].First; i < leaves[k].Last; ++i) indexTable_[listed[i]] = static_cast<uint8_t>(k);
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

void TMedianCut::AddCounts(const TMedianCut& other) { AddCounts(other, 0, kCellCount); }

void TMedianCut::AddCounts(const TMedianCut& other, int first, int last) {
  for (int i = first; i < last; ++i) {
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

// One span [from, to) of a row of DitherBitmap through a
// TMedianCutQuantizeColor, with each dithered colour's cell index taken at
// once. The same arithmetic as DitherPixel in BitmapFilterRows, but the pixel
// being dithered and the next row's three pending neighbours stay in
// registers, so a pixel waits only on the error of the one before it, not on
// a store and a reload; this loop is most of the reducer's time. The next
// row takes the updates below-right, below, then below-left, each clamped at
// once, as there.
//
// here is the row with the errors from above carried in; below, the next
// row, takes this row's. Pixel x reads here up to x + 1, so here[0, to + 1)
// must be final before the span starts. Below entry x is final once pixel
// x + 1 is done. A span that ends inside the row leaves its registers where
// the next span of the row picks them up: the pixel to come in here, its
// two pending neighbours below in below; none of them is read by anyone
// else before then.
void DitherSpan(const TTargets& targets, const TMedianCut& builder, uint8_t* here, uint8_t* below,
                uint8_t* out, int from, int to, int width) {
  const std::size_t at = 3 * static_cast<std::size_t>(from);
  // The pixel being dithered, its neighbour below-left still waiting for
  // its last update, and its neighbour below.
  int cb = here[at], cg = here[at + 1], cr = here[at + 2];
  int lb = 0, lg = 0, lr = 0;
  if (from > 0) lb = below[at - 3], lg = below[at - 2], lr = below[at - 1];
  int hb = below[at], hg = below[at + 1], hr = below[at + 2];
  const uint8_t* right = here + at + 3;
  uint8_t* under = below + at;
  // Neighbours often share a cell, and the table lookup is the slowest
  // step between one pixel and the next.
  int lastCell = -1;
  const TTarget* target = nullptr;
  for (int x = from; x < to; ++x, right += 3, under += 3) {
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
  under[-3] = static_cast<uint8_t>(lb);
  under[-2] = static_cast<uint8_t>(lg);
  under[-1] = static_cast<uint8_t>(lr);
  if (to == width) return;
  under[0] = static_cast<uint8_t>(hb);
  under[1] = static_cast<uint8_t>(hg);
  under[2] = static_cast<uint8_t>(hr);
  here[3 * static_cast<std::size_t>(to)] = static_cast<uint8_t>(cb);
  here[3 * static_cast<std::size_t>(to) + 1] = static_cast<uint8_t>(cg);
  here[3 * static_cast<std::size_t>(to) + 2] = static_cast<uint8_t>(cr);
}

// The dithering is cut into bands of kBandRows rows, each worked by one lane
// in steps of kStepPixels columns; within a step each row stops two pixels
// before the one above, which is all a pixel needs of the row above, so a
// band's rows never wait for one another. A band waits only on the last
// row of the band above, once a step, which stays a step ahead of it: the
// lanes meet a few thousand pixels apart, not every few dozen, and a lane off
// its core holds up only the bands below its own.
constexpr int kBandRows = 32;
constexpr int kStepPixels = 2 * kBandRows;

// A band's progress: the pixels of its last row dithered, and its final
// entries below with them (the whole row once the band is done). A lane that
// has waited long for it sleeps until it reaches WakeAt: on a busy machine
// the lane it waits on may be off its core for a whole time slice, and a
// spinning lane would spend its own share of the core on nothing.
struct alignas(64) TBandProgress {
  static constexpr int kNobody = std::numeric_limits<int>::max();
  std::atomic<int> Done{0};
  std::atomic<int> WakeAt{kNobody};
  std::atomic<uint32_t> Calls{0};

  void Publish(int done) {
    Done.store(done);
    if (done >= WakeAt.load()) Call();
  }
  void Call() {
    WakeAt.store(kNobody);
    Calls.fetch_add(1);
    Calls.notify_one();
  }
};

// Looks this many times before sleeping: about a step's time on a quiet
// machine, where the band above is rarely further behind.
constexpr int kSpins = 4000;

// The dithering as a wavefront of bands: every pixel sees exactly the errors
// that one pass gives it, on any number of lanes. Lanes take the next band
// left; the rows between bands live in L + 1 shared buffers, band b's first
// row in buffer b mod (L + 1), which the lane that takes band b - 1 loads
// before it writes into it. Bands are taken in order and each waits for the
// one above, so the bands at work are always consecutive, at most L of them:
// band b - L - 1, the last to use that buffer, has ended by then.
void DitherToIndexes(const TBitmap& bitmap, const TMedianCut& builder, TBitmap& result, TWorkerPool& workers,
                     const std::stop_token& stop, TRowFollower* follower) {
  const int width = bitmap.Width();
  const int height = bitmap.Height();
  if (width == 0 || height == 0) return;
  const TTargets targets = MakeTargets(builder);
  const int bands = (height + kBandRows - 1) / kBandRows;
  const int lanes = std::min(workers.Lanes(), bands);

  const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
  // Each working row has one spare pixel at either end where the updates
  // that fall outside the picture are lost.
  const std::size_t slotBytes = rowBytes + 6;
  const auto shared = static_cast<std::size_t>(lanes) + 1;
  std::vector<uint8_t> edges(shared * slotBytes);
  const auto edge = [&](int band) {
    return edges.data() + static_cast<std::size_t>(band) % shared * slotBytes + 3;
  };
  const auto load = [&](int row, uint8_t* buffer) {
    // The last row's updates below go to a row that nobody reads.
    if (row >= height) return;
    std::fill_n(buffer - 3, 3, uint8_t{0});
    std::copy_n(bitmap.ScanLine(row), rowBytes, buffer);
    std::fill_n(buffer + rowBytes, 3, uint8_t{0});
  };
  load(0, edge(0));

  std::vector<TBandProgress> progress(static_cast<std::size_t>(bands));
  // Set by a lane that gave up, so that none waits for it for ever.
  std::atomic<bool> failed = false;
  // Bands ended, for the follower; it sleeps on this when it has waited long.
  std::atomic<uint32_t> ended = 0;
  std::atomic<bool> followerAsleep = false;
  const auto endBand = [&] {
    ended.fetch_add(1);
    if (followerAsleep.load()) ended.notify_all();
  };
  std::atomic<int> next = 0;
  const int steps = (width + 2 * (kBandRows - 1) + kStepPixels - 1) / kStepPixels;

  const auto waitFor = [&](TBandProgress& above, int wanted) {
    for (int spins = 0; spins < kSpins; ++spins)
      if (above.Done.load(std::memory_order_acquire) >= wanted) return;
    const int wakeAt = std::min(wanted + kStepPixels, width);
    for (;;) {
      const uint32_t calls = above.Calls.load();
      above.WakeAt.store(wakeAt);
      if (above.Done.load() >= wanted) break;
      if (failed.load()) {
        ThrowIfStopped(stop);
        throw TCancelled();
      }
      above.Calls.wait(calls);
    }
    above.WakeAt.store(TBandProgress::kNobody);
  };

  // Each lane's own rows, those of its band below the first: one block for
  // all lanes, which goes back to the system at the end, where many small
  // ones would stay in the workers' heaps.
  const std::size_t ownBytes = static_cast<std::size_t>(kBandRows - 1) * slotBytes;
  std::vector<uint8_t> owned(static_cast<std::size_t>(lanes) * ownBytes);
  const auto work = [&](int l, int band) {
    uint8_t* const own = owned.data() + static_cast<std::size_t>(l) * ownBytes;
    std::array<uint8_t*, kBandRows + 1> buffers{};
    {
      ThrowIfStopped(stop);
      const int first = band * kBandRows;
      const int rows = std::min(kBandRows, height - first);
      buffers[0] = edge(band);
      for (int k = 1; k < rows; ++k) {
        buffers[static_cast<std::size_t>(k)] = own + static_cast<std::size_t>(k - 1) * slotBytes + 3;
        load(first + k, buffers[static_cast<std::size_t>(k)]);
      }
      buffers[static_cast<std::size_t>(rows)] = edge(band + 1);
      load(first + rows, edge(band + 1));
      TBandProgress& mine = progress[static_cast<std::size_t>(band)];
      for (int step = 0; step < steps; ++step) {
        if (band > 0) {
          // The first row's span needs the last row above two pixels past its end.
          const int end = std::min((step + 1) * kStepPixels, width);
          waitFor(progress[static_cast<std::size_t>(band - 1)], std::min(end + 2, width));
        }
        int to = 0;
        for (int k = 0; k < rows; ++k) {
          const int from = std::clamp(step * kStepPixels - 2 * k, 0, width);
          to = std::clamp((step + 1) * kStepPixels - 2 * k, 0, width);
          if (from == to) continue;
          const auto kk = static_cast<std::size_t>(k);
          DitherSpan(targets, builder, buffers[kk], buffers[kk + 1], result.ScanLine(first + k), from, to,
                     width);
        }
        mine.Publish(to);
        if (step % 8 == 7) ThrowIfStopped(stop);
      }
      endBand();
    }
  };
  const auto guarded = [&](auto&& what) {
    try {
      what();
    } catch (...) {
      failed = true;
      for (TBandProgress& p : progress) p.Call();
      ended.fetch_add(1);
      ended.notify_all();
      throw;
    }
  };
  const auto lane = [&](int l) {
    guarded([&] {
      for (int band = next++; band < bands; band = next++) work(l, band);
    });
  };
  // This thread is a lane like the workers, which ask for short slices all their lives.
  const TShortSlice slice;
  TTaskGroup group;
  for (int l = 1; l < lanes; ++l) group.Run(workers, [&lane, l] { lane(l); });
  // With no lane beside it, the follower would only slow this thread's own dithering.
  if (follower && lanes > 1) {
    const auto wait = [&](int rows) {
      if (rows <= 0) return;
      const int band = std::min(rows - 1, height - 1) / kBandRows;
      const auto over = [&] { return progress[static_cast<std::size_t>(band)].Done.load() >= width; };
      for (int spins = 0; !over(); ++spins) {
        if (failed.load()) {
          ThrowIfStopped(stop);
          throw TCancelled();
        }
        // A band that no lane has taken yet, or the one after the band awaited,
        // which ends soon after it: this thread's own lane takes it. One further
        // on would hold the follower up for the bands in between.
        if (int untaken = next.load();
            untaken <= band + 1 && untaken < bands && next.compare_exchange_strong(untaken, untaken + 1)) {
          guarded([&] { work(0, untaken); });
          continue;
        }
        if (spins < kSpins) continue;
        const uint32_t seen = ended.load();
        followerAsleep.store(true);
        if (!over() && !failed.load()) ended.wait(seen);
        followerAsleep.store(false);
      }
    };
    follower->Follow(result, wait);
  }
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

namespace {

TBitmap Quantize(const TBitmap& bitmap, int depth, TWorkerPool& workers, const std::stop_token& stop,
                 TRowFollower* follower) {
  PIXOLET_ASSERT(depth >= 0);
  PIXOLET_ASSERT(bitmap.PixelFormat() == TPixelFormat::pf24bit);
  const int width = bitmap.Width();
  const int height = bitmap.Height();

  // Each lane counts the next band of rows still left into a builder of its
  // own, so a lane off its core holds up no other; the counts add up
  // exactly, so the order does not matter. The builder holds its 128 KiB
  // index table inline: too big for the stack.
  const auto builder = std::make_unique<TMedianCut>();
  constexpr int kBand = 64;
  const int bands = (height + kBand - 1) / kBand;
  const int lanes = std::max(std::min(workers.Lanes(), bands), 1);
  std::vector<std::unique_ptr<TMedianCut>> partial(static_cast<std::size_t>(lanes - 1));
  {
    std::atomic<int> next = 0;
    const auto count = [&](TMedianCut& into) {
      for (int b = next++; b < bands; b = next++)
        CountRows(bitmap, b * kBand, std::min((b + 1) * kBand, height), into, stop);
    };
    TTaskGroup group;
    for (int l = 1; l < lanes; ++l)
      group.Run(workers, [&, l] {
        auto& mine = partial[static_cast<std::size_t>(l - 1)];
        mine = std::make_unique<TMedianCut>();
        count(*mine);
      });
    count(*builder);
    group.Wait();
  }
  {
    // The lanes add up slices of the cells side by side.
    constexpr int kSlices = 16;
    constexpr int kSlice = TMedianCut::kCellCount / kSlices;
    std::atomic<int> next = 0;
    const auto add = [&] {
      for (int s = next++; s < kSlices; s = next++)
        for (const auto& counts : partial) builder->AddCounts(*counts, s * kSlice, (s + 1) * kSlice);
    };
    TTaskGroup group;
    for (int l = 1; l < lanes && !partial.empty(); ++l) group.Run(workers, add);
    add();
    group.Wait();
  }
  partial.clear();  // 3 MiB each: gone before the dithering's rows come
  builder->Build(depth, workers);

  TBitmap result(width, height, TPixelFormat::pf8bit);
  result.SetPalette(builder->MakePalette());
  DitherToIndexes(bitmap, *builder, result, workers, stop, follower);
  return result;
}

}  // namespace

TBitmap QuantizeBitmap(const TBitmap& bitmap, int depth, TWorkerPool& workers, const std::stop_token& stop) {
  return Quantize(bitmap, depth, workers, stop, nullptr);
}

TBitmap QuantizeBitmap(const TBitmap& bitmap, int depth, TWorkerPool& workers, const std::stop_token& stop,
                       TRowFollower& follower) {
  return Quantize(bitmap, depth, workers, stop, &follower);
}

}  // namespace pixolet
