#include "codecs/GIFImage.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "core/ByteOrder.h"
#include "core/Error.h"
#include "core/Stream.h"

namespace pixolet {

namespace {

constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
// The logical screen descriptor's packed byte: global table present, colour
// resolution (3 bits, less one), table sorted, table size (3 bits).
constexpr uint8_t kScreenHasGlobalTable = 0x80;
constexpr int kColorResolutionShift = 4;
constexpr uint8_t kScreenTableSorted = 0x08;
// The image descriptor's packed byte: local table present, interlaced, table
// sorted, two reserved bits, table size (3 bits).
constexpr uint8_t kImageHasLocalTable = 0x80;
constexpr uint8_t kImageInterlaced = 0x40;
constexpr uint8_t kImageTableSorted = 0x20;
constexpr uint8_t kImageReservedBits = 0x18;
constexpr uint8_t kInterlaceAndReservedBits = kImageInterlaced | kImageReservedBits;
constexpr int kMaxSide = std::numeric_limits<uint16_t>::max();

// ---- Colour table optimiser ----

struct THistogramEntry {
  uint32_t Count = 0;
  int Index = 0;     // in the frame's own table
  uint32_t Key = 0;  // red + 256 green + 65536 blue
  int Head = -1;     // for a merged duplicate: the Index of the entry it joined
};

// The list quicksort whose handling of equal entries fixes the order of
// colours used equally often, and so the file's bytes: not std::sort.
// compare(a, b) < 0 puts a first.
template <class Compare>
void QuickSort(std::vector<THistogramEntry>& list, int left, int right, Compare compare) {
  int i;
  do {
    i = left;
    int j = right;
    const THistogramEntry pivot = list[(left + right) / 2];
    do {
      while (compare(list[i], pivot) < 0) ++i;
      while (compare(list[j], pivot) > 0) --j;
      if (i <= j) {
        std::swap(list[i], list[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (left < j) QuickSort(list, left, j, compare);
    left = i;
  } while (i < right);
}

void SortList(std::vector<THistogramEntry>& list, auto compare) {
  if (!list.empty()) QuickSort(list, 0, static_cast<int>(list.size()) - 1, compare);
}

// 64-bit differences: one count may exceed 2^31 in a picture of 65,535 x 65,535.
int64_t ByCountDescending(const THistogramEntry& a, const THistogramEntry& b) {
  return int64_t{b.Count} - int64_t{a.Count};
}
int64_t ByKeyDescending(const THistogramEntry& a, const THistogramEntry& b) {
  return int64_t{b.Key} - int64_t{a.Key};
}

// How many pixels use each entry of a frame's table. An index past the table
// is rewritten to 0 and counted there.
class THistogram {
 public:
  // Counted in four interleaved tables: runs of one index, common in
  // screenshots, would otherwise wait on their own previous increment.
  // counted: the pixels' counts where already known.
  THistogram(TGIFSubImage& frame, const std::array<uint32_t, 256>* counted) {
    const int width = frame.Width;
    std::array<uint32_t, 256> counts{};
    if (counted) {
      counts = *counted;
    } else {
      std::array<std::array<uint32_t, 256>, 4> partial{};
      for (int y = 0; y < frame.Height; ++y) {
        const uint8_t* row = frame.Pixels.ScanLine(y);
        int x = 0;
        for (; x + 4 <= width; x += 4) {
          ++partial[0][row[x]];
          ++partial[1][row[x + 1]];
          ++partial[2][row[x + 2]];
          ++partial[3][row[x + 3]];
        }
        for (; x < width; ++x) ++partial[0][row[x]];
      }
      for (int c = 0; c < 256; ++c) counts[c] = partial[0][c] + partial[1][c] + partial[2][c] + partial[3][c];
    }
    Counts = counts;

    const int tableCount = frame.ColorMap.Count();
    OutOfTable = std::any_of(counts.begin() + tableCount, counts.end(), [](uint32_t n) { return n != 0; });
    if (OutOfTable) {
      for (int y = 0; y < frame.Height; ++y) {
        uint8_t* row = frame.Pixels.ScanLine(y);
        for (int x = 0; x < width; ++x)
          if (row[x] >= tableCount) row[x] = 0;
      }
      for (int c = tableCount; c < 256; ++c) counts[0] += std::exchange(counts[c], 0);
    }

    for (int i = 0; i < tableCount; ++i) {
      const TPaletteColor color = frame.ColorMap.Colors()[i];
      Entries.push_back({counts[i], i, uint32_t{color.Red} + 256u * color.Green + 65536u * color.Blue, -1});
    }
  }

  std::vector<THistogramEntry> Entries;  // in table order until sorted
  std::array<uint32_t, 256> Counts;      // of each index as the pixels stood
  // Some pixel had an index past the table.
  bool OutOfTable = false;
};

// Builds the one global table of a single-frame image from its frame's local
// table: unused colours dropped, duplicates merged, most used first.
class TColorMapOptimizer {
 public:
  struct TResult {
    // The new index of every old one; the frame's pixels are not yet
    // renumbered. Indexes that no pixel uses map to 0.
    std::array<uint8_t, 256> NewIndex;
    // Some pixel had an index past the table, and now has 0.
    bool OutOfTable;
    // The pixels of each old index, before any was rewritten to 0.
    std::array<uint32_t, 256> Counts;
  };

  static TResult Optimize(TGIFSubImage& frame, TGIFGlobalColorMap& global,
                          const std::array<uint32_t, 256>* counted) {
    THistogram histogram(frame, counted);
    std::vector<THistogramEntry>& list = histogram.Entries;

    SortList(list, ByCountDescending);
    list.erase(std::find_if(list.begin(), list.end(), [](const auto& e) { return e.Count == 0; }),
               list.end());

    SortList(list, ByKeyDescending);
    for (std::size_t head = 0, i = 1; i < list.size(); ++i) {
      if (list[i].Key != list[head].Key) {
        head = i;
        continue;
      }
      list[head].Count += std::exchange(list[i].Count, 0);
      list[i].Head = list[head].Index;
    }

    SortList(list, ByCountDescending);
    const auto used = std::find_if(list.begin(), list.end(), [](const auto& e) { return e.Count == 0; });
    const int n = std::min(static_cast<int>(used - list.begin()), TGIFColorMap::kMaxCount);

    std::array<uint8_t, 256> newIndex{};
    const std::vector<TPaletteColor>& oldColors = frame.ColorMap.Colors();  // cleared only below
    global.Clear();
    for (int i = 0; i < n; ++i) {
      newIndex[list[i].Index] = static_cast<uint8_t>(i);
      global.Add(oldColors[list[i].Index]);
    }
    for (const THistogramEntry& e : list)
      if (e.Head >= 0) newIndex[e.Index] = newIndex[e.Head];
    global.Sorted = true;
    frame.ColorMap.Clear();
    return {newIndex, histogram.OutOfTable, histogram.Counts};
  }
};

// ---- LZW image data ----

// The sub-block packer (its name is the one the program's documents give):
// collects the compressed bytes into sub-blocks of up to 255, each written to
// the stream in one piece after its length byte. Never writes an empty one.
class TGIFWriter {
 public:
  explicit TGIFWriter(TStream& stream) : stream_(stream) {}

  void Put(uint8_t byte) {
    block_[++used_] = byte;
    if (used_ == kMaxBlock) Flush();
  }

  // The last, partly filled sub-block and the zero-length terminator.
  void Finish() {
    Flush();
    const uint8_t terminator = 0;
    stream_.Write(&terminator, 1);
  }

 private:
  static constexpr uint8_t kMaxBlock = 255;

  void Flush() {
    if (used_ == 0) return;
    block_[0] = used_;
    stream_.Write(block_.data(), used_ + 1u);
    used_ = 0;
  }

  TStream& stream_;
  std::array<uint8_t, kMaxBlock + 1> block_;
  uint8_t used_ = 0;
};

// Packs codes least significant bit first into the writer's sub-blocks.
class TBitPacker {
 public:
  explicit TBitPacker(TGIFWriter& writer) : writer_(writer) {}

  void operator()(uint32_t code, int width) {
    bitBuffer_ |= uint64_t{code} << bitCount_;
    bitCount_ += width;
    while (bitCount_ >= 8) {
      writer_.Put(static_cast<uint8_t>(bitBuffer_));
      bitBuffer_ >>= 8;
      bitCount_ -= 8;
    }
  }
  void Finish() {
    if (bitCount_ > 0) writer_.Put(static_cast<uint8_t>(bitBuffer_));
  }

 private:
  TGIFWriter& writer_;
  uint64_t bitBuffer_ = 0;
  int bitCount_ = 0;
};

constexpr int kMaxCodeBits = 12;
constexpr uint32_t kCodeMask = (1u << kMaxCodeBits) - 1;

// Hands each code and its width to sink(code, width); with kCount, also
// counts the pixels of each index.
template <class Sink, bool kCount = false>
class TLZWEncoder {
 public:
  TLZWEncoder(Sink& sink, int minCodeSize)
      : sink_(sink),
        minCodeSize_(minCodeSize),
        clearCode_(1u << minCodeSize),
        endCode_(clearCode_ + 1),
        slots_(kSlotCount) {}

  // Indexes at or past limit throw "Color not in color table". wait, where
  // set, is called before each row is read.
  void Encode(const TBitmap& pixels, int width, int height, uint32_t limit, const std::stop_token& stop,
              const std::function<void(int)>& wait = {}, std::array<uint32_t, 256>* counts = nullptr) {
    Reset();
    Emit(clearCode_);
    if (wait) wait(1);
    uint32_t prefix = Checked(pixels.ScanLine(0)[0], limit);
    if constexpr (kCount) ++(*counts)[prefix];
    for (int y = 0; y < height; ++y) {
      if (y % 64 == 0) ThrowIfStopped(stop);
      if (wait && y > 0) wait(y + 1);
      const uint8_t* row = pixels.ScanLine(y);
      for (int x = y == 0 ? 1 : 0; x < width; ++x) {
        const uint32_t pixel = Checked(row[x], limit);
        if constexpr (kCount) ++(*counts)[pixel];
        const uint32_t key = prefix << 8 | pixel;
        uint32_t slot = (key * 0x9E3779B1u) >> (32 - kSlotBits);
        uint32_t entry;
        while ((entry = slots_[slot]) != kEmptySlot && entry >> kMaxCodeBits != key)
          slot = (slot + 1) & (kSlotCount - 1);
        if (entry != kEmptySlot) {
          prefix = entry & kCodeMask;
          continue;
        }
        Emit(prefix);
        if (nextCode_ >= kTableFull) {
          Emit(clearCode_);
          Reset();
        } else {
          slots_[slot] = key << kMaxCodeBits | nextCode_++;
        }
        prefix = pixel;
      }
    }
    Emit(prefix);
    Emit(endCode_);
  }

 private:
  // Clear once 4094 has been given out: 4095 never is.
  static constexpr uint32_t kTableFull = 4095;
  // Each slot holds (prefix * 256 + pixel) * 4096 + code. No key reaches the
  // empty pattern, and at most 3,837 entries keep the table under half full.
  static constexpr int kSlotBits = 13;
  static constexpr uint32_t kSlotCount = 1u << kSlotBits;
  static constexpr uint32_t kEmptySlot = 0xFFFFFFFF;

  static uint32_t Checked(uint8_t pixel, uint32_t limit) {
    if (pixel >= limit) throw TError("Color not in color table");
    return pixel;
  }

  void Reset() {
    std::fill(slots_.begin(), slots_.end(), kEmptySlot);
    nextCode_ = clearCode_ + 2;
  }

  // The width changes right after a code goes out, before the entry that
  // follows it is made, so a decoder that widens when its own next code
  // reaches 2^width keeps in step.
  void Emit(uint32_t code) {
    sink_(code, codeSize_);
    if (code == clearCode_)
      codeSize_ = minCodeSize_ + 1;
    else if (nextCode_ > (1u << codeSize_) - 1 && codeSize_ < kMaxCodeBits)
      ++codeSize_;
  }

  Sink& sink_;
  const int minCodeSize_;
  const uint32_t clearCode_;
  const uint32_t endCode_;
  int codeSize_ = minCodeSize_ + 1;
  uint32_t nextCode_ = clearCode_ + 2;
  std::vector<uint32_t> slots_;
};

// The code size a frame of a table of that many entries is written with.
int MinCodeSize(int frameBits) { return std::max(frameBits, 2); }

// Writes count colours, then zero entries up to 2^bits.
void WriteColorTable(TStream& stream, const TGIFColorMap& table, int bits) {
  std::vector<uint8_t> bytes(3u << bits, 0);
  for (std::size_t i = 0; i < table.Colors().size(); ++i) {
    const TPaletteColor c = table.Colors()[i];
    bytes[3 * i] = c.Red;
    bytes[3 * i + 1] = c.Green;
    bytes[3 * i + 2] = c.Blue;
  }
  stream.Write(bytes);
}

}  // namespace

int BitsForColors(int count) {
  int bits = count > 0 ? 1 : 0;
  while ((1 << bits) < count) ++bits;
  return bits;
}

void TGIFColorMap::Add(TPaletteColor color) {
  PIXOLET_ASSERT(Count() < kMaxCount);
  colors_.push_back(color);
}

void TGIFColorMap::Clear() {
  colors_.clear();
  Sorted = false;
}

void TGIFImage::Warning(const std::string& message) const {
  if (OnWarning) OnWarning(message);
}

TGIFCodes MakeGIFCodes(const TBitmap& pixels, int colors, const std::function<void(int rows)>& wait,
                       const std::stop_token& stop) {
  PIXOLET_ASSERT(pixels.PixelFormat() == TPixelFormat::pf8bit && colors > 0 && colors <= 256);
  TGIFCodes made;
  made.Colors = colors;
  made.MinCodeSize = MinCodeSize(BitsForColors(colors));
  if (pixels.Empty()) return made;
  // About one code in four pixels on a screenshot, so that the vector grows seldom.
  made.Codes.reserve(static_cast<std::size_t>(pixels.Width()) * static_cast<std::size_t>(pixels.Height()) /
                     4);
  auto record = [&made](uint32_t code, int width) {
    made.Codes.push_back(static_cast<uint16_t>(code | static_cast<uint32_t>(width) << kMaxCodeBits));
  };
  TLZWEncoder<decltype(record), true>(record, made.MinCodeSize)
      .Encode(pixels, pixels.Width(), pixels.Height(), 256, stop, wait, &made.Counts);
  return made;
}

void TGIFImage::AssignBitmap(TBitmap&& bitmap, TGIFCodes ahead) {
  AssignBitmap(std::move(bitmap));
  if (images_[0].ColorMap.Count() == ahead.Colors) ahead_ = std::move(ahead);
}

void TGIFImage::AssignBitmap(TBitmap&& bitmap) {
  PIXOLET_ASSERT(bitmap.Empty() || bitmap.PixelFormat() == TPixelFormat::pf8bit);
  if (bitmap.Width() > kMaxSide || bitmap.Height() > kMaxSide)
    throw TError("A GIF picture is at most 65535 x 65535 pixels");

  header_ = TGIFHeader();
  images_.clear();
  ahead_.reset();
  TGIFSubImage frame;
  if (!bitmap.Empty()) {
    frame.Width = static_cast<uint16_t>(bitmap.Width());
    frame.Height = static_cast<uint16_t>(bitmap.Height());
    header_.Width = std::max<uint16_t>(header_.Width, frame.Left + frame.Width);
    header_.Height = std::max<uint16_t>(header_.Height, frame.Top + frame.Height);
    for (const TPaletteColor& c : bitmap.Palette()) frame.ColorMap.Add(c);
    frame.Pixels = std::move(bitmap);
  }
  images_.push_back(std::move(frame));
}

void TGIFImage::BuildGlobalColorTable() {
  // Only AssignBitmap loads frames, so there is at most one.
  if (images_.size() != 1 || images_[0].Empty() || images_[0].ColorMap.Count() == 0) return;
  TGIFSubImage& frame = images_[0];
  const auto [newIndex, outOfTable, counts] =
      TColorMapOptimizer::Optimize(frame, header_.ColorMap, ahead_ ? &ahead_->Counts : nullptr);
  if (outOfTable) Warning("Color not in color table");
  if (ahead_) {
    // The codes stand for the renumbered pixels too where the parse is the
    // same: every used colour keeps an index of its own, so equal runs stay
    // equal. (The code size, which sets when the table fills, is checked as
    // the file is written.)
    std::array<bool, 256> taken{};
    std::array<uint32_t, 256> newCounts{};
    bool same = !outOfTable;
    for (int i = 0; i < 256 && same; ++i) {
      if (counts[i] == 0) continue;
      same = !std::exchange(taken[newIndex[i]], true);
      newCounts[newIndex[i]] = counts[i];
    }
    if (same) {
      const uint32_t clear = 1u << ahead_->MinCodeSize;
      for (uint16_t& code : ahead_->Codes)
        if ((code & kCodeMask) < clear)
          code = static_cast<uint16_t>((code & ~kCodeMask) | newIndex[code & kCodeMask]);
      ahead_->Counts = newCounts;
      ahead_->Colors = header_.ColorMap.Count();
    } else {
      ahead_.reset();
    }
  }
  for (int y = 0; y < frame.Height; ++y) {
    uint8_t* row = frame.Pixels.ScanLine(y);
    for (int x = 0; x < frame.Width; ++x) row[x] = newIndex[row[x]];
  }
}

void TGIFImage::PromoteColorMap() {
  if (header_.ColorMap.Count() != 0 || images_.size() != 1) return;
  TGIFLocalColorMap& local = images_[0].ColorMap;
  for (const TPaletteColor& c : local.Colors()) header_.ColorMap.Add(c);
  header_.ColorMap.Sorted = local.Sorted;
  local.Clear();
}

void TGIFImage::SaveToStream(TStream& stream) const {
  if (images_.empty()) throw TError("Unsupported GIF version");

  const TGIFGlobalColorMap& global = header_.ColorMap;
  bool version89a = global.Sorted || header_.AspectRatio != 0;
  int bits = BitsForColors(global.Count());
  for (const TGIFSubImage& frame : images_) {
    version89a = version89a || frame.ColorMap.Sorted;
    bits = std::max(bits, BitsForColors(frame.ColorMap.Count()));
  }

  std::array<uint8_t, 13> head{'G', 'I', 'F', '8', version89a ? uint8_t{'9'} : uint8_t{'7'}, 'a'};
  PutLe16(&head[6], header_.Width);
  PutLe16(&head[8], header_.Height);
  const bool hasGlobal = global.Count() > 0;
  const auto sizeBits = static_cast<uint8_t>((bits - 1) & 7);
  head[10] =
      static_cast<uint8_t>((hasGlobal ? kScreenHasGlobalTable : 0) | sizeBits << kColorResolutionShift |
                           (hasGlobal && global.Sorted ? kScreenTableSorted : 0) | sizeBits);
  head[11] = header_.BackgroundColorIndex;
  head[12] = header_.AspectRatio;
  stream.Write(head);
  // Padded to the size the packed byte declares, which a decoder reads.
  if (hasGlobal) WriteColorTable(stream, global, bits);

  for (const TGIFSubImage& frame : images_) {
    if (frame.Empty()) continue;
    const TGIFLocalColorMap& local = frame.ColorMap;
    const int frameBits = local.Count() > 0 ? BitsForColors(local.Count()) : bits;
    std::array<uint8_t, 10> descriptor{kImageSeparator};
    PutLe16(&descriptor[1], frame.Left);
    PutLe16(&descriptor[3], frame.Top);
    PutLe16(&descriptor[5], frame.Width);
    PutLe16(&descriptor[7], frame.Height);
    descriptor[9] = frame.Packed & kInterlaceAndReservedBits;
    if (local.Count() > 0)
      descriptor[9] |= static_cast<uint8_t>(kImageHasLocalTable | (local.Sorted ? kImageTableSorted : 0) |
                                            (frameBits - 1));
    stream.Write(descriptor);
    if (local.Count() > 0) WriteColorTable(stream, local, frameBits);

    const int minCodeSize = MinCodeSize(frameBits);
    const auto minCodeSizeByte = static_cast<uint8_t>(minCodeSize);
    stream.Write(&minCodeSizeByte, 1);
    TGIFWriter writer(stream);
    TBitPacker packer(writer);
    const auto limit = uint32_t{1} << frameBits;
    // Codes made ahead do for the first frame alone, and only where the
    // encoder would not throw for an index past the table's coded size.
    const bool ahead = ahead_ && &frame == &images_.front() && ahead_->MinCodeSize == minCodeSize &&
                       std::all_of(ahead_->Counts.begin() + std::min<uint32_t>(limit, 256),
                                   ahead_->Counts.end(), [](uint32_t n) { return n == 0; });
    if (ahead) {
      for (std::size_t i = 0; i < ahead_->Codes.size(); ++i) {
        if (i % 65536 == 0) ThrowIfStopped(stop_);
        const uint16_t code = ahead_->Codes[i];
        packer(code & kCodeMask, code >> kMaxCodeBits);
      }
    } else {
      TLZWEncoder(packer, minCodeSize).Encode(frame.Pixels, frame.Width, frame.Height, limit, stop_);
    }
    packer.Finish();
    writer.Finish();
  }
  stream.Write(&kTrailer, 1);
}

TBitmap TGIFImage::Bitmap() const {
  if (images_.empty() || images_[0].Empty()) return {};
  const TGIFSubImage& frame = images_[0];
  const TGIFColorMap& table =
      frame.ColorMap.Count() > 0 ? static_cast<const TGIFColorMap&>(frame.ColorMap) : header_.ColorMap;
  TBitmap bitmap = frame.Pixels;
  bitmap.SetPalette(table.Count() > 0 ? table.Colors() : TPalette{TPaletteColor{}});
  return bitmap;
}

}  // namespace pixolet
