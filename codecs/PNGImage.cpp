#include "codecs/PNGImage.h"

#include <endian.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <span>

#include "core/ByteOrder.h"
#include "core/Error.h"
#include "core/Stream.h"
#include "core/WorkerPool.h"

namespace pixolet {

namespace {

constexpr std::array<uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint8_t kFilterSub = 1;
constexpr uint8_t kMaxDeflateLevel = 9;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using CompressorPtr = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// One filter-type byte and the Sub-filtered row per picture row, from row
// first (counted from the top) for rows rows, into out.
// Sub: each byte minus the byte one whole pixel to its left (0 left of the
// first pixel), modulo 256.
void FilterRows(const TBitmap& store, int first, int rows, uint8_t* o) {
  const int w = store.Width();
  const bool truecolor = store.PixelFormat() == TPixelFormat::pf24bit;
  for (int y = first; y < first + rows; ++y) {
    const uint8_t* row = store.ScanLine(y);
    *o++ = kFilterSub;
    if (truecolor) {
      uint8_t r0 = 0, g0 = 0, b0 = 0;
      for (int x = 0; x < w; ++x, row += 3, o += 3) {
        // Stored blue, green, red; PNG wants red, green, blue.
        const uint8_t b = row[0], g = row[1], r = row[2];
        o[0] = static_cast<uint8_t>(r - r0);
        o[1] = static_cast<uint8_t>(g - g0);
        o[2] = static_cast<uint8_t>(b - b0);
        r0 = r, g0 = g, b0 = b;
      }
    } else {
      uint8_t left = 0;
      for (int x = 0; x < w; ++x) {
        *o++ = static_cast<uint8_t>(row[x] - left);
        left = row[x];
      }
    }
  }
}

// Walks the blocks of a raw deflate stream without writing what they hold:
// enough of an inflater to find where each block begins and where the
// stream ends, for streams this writer made (anything else throws).
class TBlockWalker {
 public:
  explicit TBlockWalker(std::span<const uint8_t> in) : in_(in) {}

  struct TEnds {
    std::size_t LastHeaderBit = 0;  // the bit where the final block's header starts
    std::size_t EndBit = 0;         // the bit just past its end-of-block code
  };

  TEnds Walk() {
    TEnds ends;
    for (bool last = false; !last;) {
      ends.LastHeaderBit = at_;
      last = Bits(1) != 0;
      const uint32_t type = Bits(2);
      if (type == 0) {
        at_ = (at_ + 7) & ~std::size_t{7};  // stored: LEN, NLEN, then LEN bytes
        const uint32_t length = Bits(16);
        if ((Bits(16) ^ length) != 0xFFFF) Fail();
        at_ += std::size_t{length} * 8;
        if (at_ > in_.size() * 8) Fail();
        continue;
      }
      if (type == 1) {
        FixedCodes();
      } else if (type == 2) {
        DynamicCodes();
      } else {
        Fail();
      }
      SkipSymbols();
    }
    ends.EndBit = at_;
    return ends;
  }

 private:
  static constexpr int kTableBits = 10;
  static constexpr int kMaxBits = 15;

  // A canonical Huffman code: a table of the codes of up to kTableBits bits
  // by their next bits (symbol and length; length 0 where a longer code
  // starts), and the counts and symbols by length for the longer ones.
  struct THuffman {
    std::array<uint16_t, 1 << kTableBits> Table{};
    std::array<uint16_t, kMaxBits + 1> Count{};
    std::array<uint16_t, 320> Symbol{};
  };

  [[noreturn]] static void Fail() { throw TError("PNG compression failed"); }

  uint64_t Peek() const {
    // Up to 57 bits from at_; zeros past the end.
    const std::size_t byte = at_ / 8;
    uint64_t v = 0;
    if (byte + 8 <= in_.size()) {
      std::memcpy(&v, &in_[byte], 8);
      v = le64toh(v);
    } else {
      for (std::size_t i = byte; i < in_.size(); ++i) v |= uint64_t{in_[i]} << (8 * (i - byte));
    }
    return v >> (at_ % 8);
  }

  uint32_t Bits(int n) {
    if (n == 0) return 0;
    const auto v = static_cast<uint32_t>(Peek() & ((uint64_t{1} << n) - 1));
    at_ += static_cast<std::size_t>(n);
    if (at_ > in_.size() * 8) Fail();
    return v;
  }

  static void Build(THuffman& h, std::span<const uint8_t> lengths) {
    h.Count.fill(0);
    h.Table.fill(0);
    for (const uint8_t l : lengths) ++h.Count[l];
    h.Count[0] = 0;
    std::array<uint16_t, kMaxBits + 2> offset{};
    for (int l = 1; l <= kMaxBits; ++l) offset[l + 1] = static_cast<uint16_t>(offset[l] + h.Count[l]);
    uint32_t code = 0;
    std::array<uint32_t, kMaxBits + 1> next{};
    for (int l = 1; l <= kMaxBits; ++l) next[l] = code = (code + h.Count[l - 1]) << 1;
    for (std::size_t sym = 0; sym < lengths.size(); ++sym) {
      const int l = lengths[sym];
      if (l == 0) continue;
      h.Symbol[offset[l]++] = static_cast<uint16_t>(sym);
      if (l > kTableBits) continue;
      // Deflate sends a code's bits from its top: the table is indexed by them reversed.
      uint32_t c = next[l]++, reversed = 0;
      for (int i = 0; i < l; ++i, c >>= 1) reversed = reversed << 1 | (c & 1);
      for (uint32_t i = reversed; i < (1u << kTableBits); i += 1u << l)
        h.Table[i] = static_cast<uint16_t>(sym << 4 | l);
    }
  }

  uint32_t Decode(const THuffman& h) {
    const uint64_t bits = Peek();
    const uint16_t entry = h.Table[bits & ((1u << kTableBits) - 1)];
    if ((entry & 15) != 0) {
      at_ += entry & 15;
      if (at_ > in_.size() * 8) Fail();
      return entry >> 4;
    }
    // A longer code: one bit at a time, as the counts by length give it.
    int code = 0, first = 0, index = 0;
    for (int l = 1; l <= kMaxBits; ++l) {
      code |= static_cast<int>((bits >> (l - 1)) & 1);
      const int count = h.Count[l];
      if (code - count < first) {
        at_ += static_cast<std::size_t>(l);
        if (at_ > in_.size() * 8) Fail();
        return h.Symbol[static_cast<std::size_t>(index) + static_cast<std::size_t>(code - first)];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    Fail();
  }

  void FixedCodes() {
    std::array<uint8_t, 288> lengths;
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.end(), 8);
    Build(lengths_, lengths);
    std::array<uint8_t, 30> distances;
    distances.fill(5);
    Build(distances_, distances);
  }

  void DynamicCodes() {
    const uint32_t lengthCodes = Bits(5) + 257, distanceCodes = Bits(5) + 1, codeCodes = Bits(4) + 4;
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::array<uint8_t, 19> codeLengths{};
    for (uint32_t i = 0; i < codeCodes; ++i) codeLengths[kOrder[i]] = static_cast<uint8_t>(Bits(3));
    THuffman codes;
    Build(codes, codeLengths);
    std::array<uint8_t, 320> lengths{};
    for (uint32_t i = 0; i < lengthCodes + distanceCodes;) {
      const uint32_t sym = Decode(codes);
      uint32_t repeat = 1;
      auto value = static_cast<uint8_t>(sym);
      if (sym == 16) {
        if (i == 0) Fail();
        value = lengths[i - 1];
        repeat = 3 + Bits(2);
      } else if (sym == 17) {
        value = 0;
        repeat = 3 + Bits(3);
      } else if (sym == 18) {
        value = 0;
        repeat = 11 + Bits(7);
      }
      if (i + repeat > lengthCodes + distanceCodes) Fail();
      for (; repeat > 0; --repeat) lengths[i++] = value;
    }
    Build(lengths_, std::span(lengths).first(lengthCodes));
    Build(distances_, std::span(lengths).subspan(lengthCodes, distanceCodes));
  }

  void SkipSymbols() {
    static constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                   6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    for (;;) {
      const uint32_t sym = Decode(lengths_);
      if (sym < 256) continue;
      if (sym == 256) return;
      if (sym > 285) Fail();
      at_ += kLengthExtra[sym - 257];
      const uint32_t distance = Decode(distances_);
      if (distance >= 30) Fail();
      at_ += kDistanceExtra[distance];
    }
  }

  std::span<const uint8_t> in_;
  std::size_t at_ = 0;  // in bits
  THuffman lengths_;
  THuffman distances_;
};

// Makes a raw deflate stream go on into the next one: clears the final-block
// bit of its last block and ends it on a byte boundary with an empty stored
// block.
void EndWithoutFinalBlock(std::vector<uint8_t>& deflated) {
  const TBlockWalker::TEnds ends = TBlockWalker(deflated).Walk();
  deflated[ends.LastHeaderBit / 8] =
      static_cast<uint8_t>(deflated[ends.LastHeaderBit / 8] & ~(1 << (ends.LastHeaderBit % 8)));  // BFINAL
  // The stored block's three zero header bits fit in the last byte's unused
  // ones (zeros) or take a byte of their own; then LEN 0 and NLEN.
  deflated.resize((ends.EndBit + 7) / 8);
  if (ends.EndBit % 8 != 0)
    deflated.back() = static_cast<uint8_t>(deflated.back() & ((1 << (ends.EndBit % 8)) - 1));
  if (ends.EndBit % 8 == 0 || ends.EndBit % 8 > 5) deflated.push_back(0);
  deflated.insert(deflated.end(), {0x00, 0x00, 0xFF, 0xFF});
}

}  // namespace

void TChunk::WriteChunk(TStream& stream, std::span<const uint8_t> data) const {
  const std::span<const uint8_t> pieces[] = {data};
  WriteChunk(stream, pieces, data.size());
}

void TChunk::WriteChunk(TStream& stream, std::span<const std::span<const uint8_t>> data,
                        std::size_t length) const {
  std::array<uint8_t, 8> head;
  PutBe32(head.data(), static_cast<uint32_t>(length));  // length
  std::memcpy(head.data() + 4, Type(), 4);              // chunk type
  uint32_t crc = libdeflate_crc32(0, head.data() + 4, 4);
  // A null buffer would make libdeflate return the initial value instead.
  for (const auto& piece : data)
    if (!piece.empty()) crc = libdeflate_crc32(crc, piece.data(), piece.size());
  std::array<uint8_t, 4> tail;
  PutBe32(tail.data(), crc);  // CRC over type and data
  stream.Write(head);
  for (const auto& piece : data) stream.Write(piece);
  stream.Write(tail);
}

void TChunkIHDR::SaveToStream(TStream& stream, const TPNGObject&) const {
  std::array<uint8_t, 13> d{};
  PutBe32(d.data(), Width);       // width
  PutBe32(d.data() + 4, Height);  // height
  d[8] = BitDepth;                // bit depth
  d[9] = ColorType;               // colour type
  d[10] = CompressionMethod;      // compression method
  d[11] = FilterMethod;           // filter method
  d[12] = InterlaceMethod;        // interlace method
  WriteChunk(stream, d);
}

void TChunkPLTE::SaveToStream(TStream& stream, const TPNGObject& owner) const {
  const TPalette& palette = owner.Header().PixelStore().Palette();
  std::array<uint8_t, 3 * kEntryCount> d{};
  const std::size_t n = std::min(palette.size(), kEntryCount);
  for (std::size_t i = 0; i < n; ++i) {
    d[3 * i] = palette[i].Red;
    d[3 * i + 1] = palette[i].Green;
    d[3 * i + 2] = palette[i].Blue;
  }
  WriteChunk(stream, d);
}

void TChunkIDAT::SaveToStream(TStream& stream, const TPNGObject& owner) const {
  const TBitmap& store = owner.Header().PixelStore();
  // Rows cut into parts by the picture alone, never by the cores, so the
  // file is the same on any machine. Each part is filtered and deflated by
  // itself (libdeflate: about 3x zlib's speed at level 9, a little smaller),
  // then the parts are joined into one zlib stream; a part does without the
  // 32 KiB before it, which costs a few thousandths of the size at most.
  const std::size_t rowLen =
      static_cast<std::size_t>(store.Width()) * (store.PixelFormat() == TPixelFormat::pf24bit ? 3 : 1) + 1;
  // As many parts as PartBytes asks for, up to kMaxParts, of rows shared out evenly.
  const auto height = static_cast<std::size_t>(store.Height());
  const std::size_t wanted =
      std::clamp<std::size_t>((rowLen * height + owner.PartBytes() - 1) / owner.PartBytes(), 1,
                              std::min(height, TPNGObject::kMaxParts));
  const int rowsPerPart = static_cast<int>((height + wanted - 1) / wanted);
  const int partCount = (store.Height() + rowsPerPart - 1) / rowsPerPart;
  struct Part {
    std::vector<uint8_t> Deflated;
    uint32_t Adler = 1;
  };
  std::vector<Part> parts(static_cast<std::size_t>(partCount));
  std::atomic<int> next = 0;
  // Each lane takes the next part until none is left, with a compressor and
  // buffers of its own; a part keeps only the bytes it deflated to.
  const auto lane = [&] {
    const CompressorPtr compressor(libdeflate_alloc_compressor(owner.DeflateLevel()));
    if (!compressor) throw TError("Out of memory");
    const std::size_t most = rowLen * static_cast<std::size_t>(rowsPerPart);
    std::unique_ptr<uint8_t[]> filtered, deflated;
    std::size_t room = 0;
    for (int i = next++; i < partCount; i = next++) {
      ThrowIfStopped(owner.Stop());
      const int first = i * rowsPerPart, rows = std::min(rowsPerPart, store.Height() - first);
      const std::size_t size = rowLen * static_cast<std::size_t>(rows);
      if (!filtered) {
        filtered = std::make_unique_for_overwrite<uint8_t[]>(most);
        room = libdeflate_deflate_compress_bound(compressor.get(), most);
        deflated = std::make_unique_for_overwrite<uint8_t[]>(room);
      }
      FilterRows(store, first, rows, filtered.get());
      Part& part = parts[static_cast<std::size_t>(i)];
      part.Adler = libdeflate_adler32(1, filtered.get(), size);
      const std::size_t length =
          libdeflate_deflate_compress(compressor.get(), filtered.get(), size, deflated.get(), room);
      if (length == 0) throw TError("PNG compression failed");
      // Room for the empty stored block that ends all but the last.
      part.Deflated.reserve(length + 6);
      part.Deflated.assign(deflated.get(), deflated.get() + length);
      if (i != partCount - 1) EndWithoutFinalBlock(part.Deflated);
    }
  };
  TWorkerPool& workers = owner.Workers();
  {
    TTaskGroup group;
    for (int w = 0; w < workers.Workers() && w + 1 < partCount; ++w) group.Run(workers, lane);
    lane();
    group.Wait();
  }

  // 2-byte header: CMF (deflate, 32 KiB window) and FLG (the level's class,
  // and the check bits), as libdeflate and zlib write it.
  static constexpr uint8_t kLevelClass[10] = {0x01, 0x01, 0x5E, 0x5E, 0x5E, 0x5E, 0x9C, 0xDA, 0xDA, 0xDA};
  const std::array<uint8_t, 2> header = {0x78, kLevelClass[owner.DeflateLevel()]};
  uLong adler = 1;
  for (int i = 0; i < partCount; ++i) {
    const int rows = std::min(rowsPerPart, store.Height() - i * rowsPerPart);
    adler = adler32_combine(adler, parts[static_cast<std::size_t>(i)].Adler,
                            static_cast<z_off_t>(rowLen * static_cast<std::size_t>(rows)));
  }
  std::array<uint8_t, 4> trailer;
  PutBe32(trailer.data(), static_cast<uint32_t>(adler));  // Adler-32 of the filtered rows

  // The zlib stream goes out as IDAT chunks straight from the parts, never
  // joined into one more copy.
  std::vector<std::span<const uint8_t>> pieces = {header};
  for (const Part& part : parts) pieces.emplace_back(part.Deflated);
  pieces.emplace_back(trailer);
  std::size_t left = 0;
  for (const auto& piece : pieces) left += piece.size();
  auto piece = pieces.begin();
  std::size_t at = 0;  // in *piece
  while (left > 0) {
    const std::size_t length = std::min(kMaxDataSize, left);
    std::vector<std::span<const uint8_t>> data;
    for (std::size_t taken = 0; taken < length;) {
      if (at == piece->size()) {
        ++piece;
        at = 0;
        continue;
      }
      const std::size_t n = std::min(length - taken, piece->size() - at);
      data.push_back(piece->subspan(at, n));
      at += n;
      taken += n;
    }
    WriteChunk(stream, data, length);
    left -= length;
  }
}

void TChunkIEND::SaveToStream(TStream& stream, const TPNGObject&) const { WriteChunk(stream, {}); }

TPNGObject::TPNGObject(const TPNGObject& other)
    : deflateLevel_(other.deflateLevel_),
      partBytes_(other.partBytes_),
      workers_(other.workers_),
      stop_(other.stop_) {
  chunks_.reserve(other.chunks_.size());
  for (const auto& c : other.chunks_) chunks_.push_back(c->Clone());
}

TPNGObject& TPNGObject::operator=(const TPNGObject& other) {
  if (this != &other) *this = TPNGObject(other);
  return *this;
}

void TPNGObject::AssignBitmap(TBitmap&& source) {
  if (source.Empty()) throw TError("Cannot make a PNG picture of an empty bitmap");
  AssignBitmap(std::make_shared<const TBitmap>(std::move(source)));
}

void TPNGObject::AssignBitmap(std::shared_ptr<const TBitmap> source) {
  if (!source || source->Empty()) throw TError("Cannot make a PNG picture of an empty bitmap");

  auto ihdr = std::make_unique<TChunkIHDR>();
  ihdr->Width = static_cast<uint32_t>(source->Width());
  ihdr->Height = static_cast<uint32_t>(source->Height());
  const bool indexed = source->PixelFormat() == TPixelFormat::pf8bit;
  ihdr->BitDepth = 8;
  ihdr->ColorType = indexed ? TChunkIHDR::kColorTypeIndexed : TChunkIHDR::kColorTypeTruecolor;
  ihdr->Pixels = std::move(source);

  TPNGList chunks;
  chunks.push_back(std::move(ihdr));
  if (indexed) chunks.push_back(std::make_unique<TChunkPLTE>());  // 2^8 entries
  chunks.push_back(std::make_unique<TChunkIDAT>());
  chunks.push_back(std::make_unique<TChunkIEND>());
  chunks_ = std::move(chunks);
}

void TPNGObject::SetPartBytes(std::size_t bytes) { partBytes_ = std::max<std::size_t>(bytes, 1); }

void TPNGObject::SetDeflateLevel(uint8_t level) {
  if (level > kMaxDeflateLevel) throw TError("PNG deflate level must be 0 to 9");
  deflateLevel_ = level;
}

void TPNGObject::ReleaseBitmap() {
  if (!chunks_.empty()) static_cast<TChunkIHDR&>(*chunks_.front()).Pixels.reset();
}

const TBitmap& TChunkIHDR::PixelStore() const {
  static const TBitmap kNone;
  return Pixels ? *Pixels : kNone;
}

void TPNGObject::SaveToStream(TStream& stream) const {
  // Throws before anything is written.
  if (Header().PixelStore().Empty()) throw TError("The PNG picture is empty");
  stream.Write(kSignature);
  for (const auto& chunk : chunks_) chunk->SaveToStream(stream, *this);
}

const TChunkIHDR& TPNGObject::Header() const {
  if (chunks_.empty()) throw TError("The PNG picture is empty");
  return static_cast<const TChunkIHDR&>(*chunks_.front());
}

}  // namespace pixolet
