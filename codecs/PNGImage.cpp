#include "codecs/PNGImage.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/ByteOrder.h"
#include "core/Error.h"
#include "core/Stream.h"

namespace pixolet {

namespace {

constexpr std::array<uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint8_t kFilterSub = 1;
constexpr uint8_t kMaxDeflateLevel = 9;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using CompressorPtr = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// A picture-sized buffer left unfilled: zero-filling it costs as much as the
// filter itself, and every byte read is written first.
struct Buffer {
  explicit Buffer(std::size_t n) : data(std::make_unique_for_overwrite<uint8_t[]>(n)), size(n) {}
  std::unique_ptr<uint8_t[]> data;
  std::size_t size;
};

// One filter-type byte and the Sub-filtered row per picture row, top row first.
// Sub: each byte minus the byte one whole pixel to its left (0 left of the
// first pixel), modulo 256.
Buffer FilterRows(const TBitmap& store) {
  const int w = store.Width();
  const bool truecolor = store.PixelFormat() == TPixelFormat::pf24bit;
  const std::size_t rowLen = static_cast<std::size_t>(w) * (truecolor ? 3 : 1);
  Buffer out((rowLen + 1) * store.Height());
  uint8_t* o = out.data.get();
  for (int y = 0; y < store.Height(); ++y) {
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
  return out;
}

}  // namespace

void TChunk::WriteChunk(TStream& stream, std::span<const uint8_t> data) const {
  std::array<uint8_t, 8> head;
  PutBe32(head.data(), static_cast<uint32_t>(data.size()));  // length
  std::memcpy(head.data() + 4, Type(), 4);                   // chunk type
  uint32_t crc = libdeflate_crc32(0, head.data() + 4, 4);
  // A null buffer would make libdeflate return the initial value instead.
  if (!data.empty()) crc = libdeflate_crc32(crc, data.data(), data.size());
  std::array<uint8_t, 4> tail;
  PutBe32(tail.data(), crc);  // CRC over type and data
  stream.Write(head);
  stream.Write(data);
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
  const TPalette& palette = owner.Header().PixelStore.Palette();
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
  const Buffer filtered = FilterRows(owner.Header().PixelStore);

  // The deflate engine is libdeflate, in one whole-buffer call: the same zlib
  // framing (32 KiB window, Adler-32) as zlib's streaming deflate, about 3x
  // as fast at level 9 and a little smaller (bench/: BM_Deflate*). It needs
  // the whole input at once, so the writer holds one filtered copy of the
  // picture, plus the compressed bound.
  const CompressorPtr compressor(libdeflate_alloc_compressor(owner.DeflateLevel()));
  if (!compressor) throw TError("Out of memory");
  const Buffer z(libdeflate_zlib_compress_bound(compressor.get(), filtered.size));
  const std::size_t zsize =
      libdeflate_zlib_compress(compressor.get(), filtered.data.get(), filtered.size, z.data.get(), z.size);
  if (zsize == 0) throw TError("PNG compression failed");

  for (std::size_t at = 0; at < zsize; at += kMaxDataSize)
    WriteChunk(stream, {z.data.get() + at, std::min(kMaxDataSize, zsize - at)});
}

void TChunkIEND::SaveToStream(TStream& stream, const TPNGObject&) const { WriteChunk(stream, {}); }

TPNGObject::TPNGObject(const TPNGObject& other) : deflateLevel_(other.deflateLevel_) {
  chunks_.reserve(other.chunks_.size());
  for (const auto& c : other.chunks_) chunks_.push_back(c->Clone());
}

TPNGObject& TPNGObject::operator=(const TPNGObject& other) {
  if (this != &other) *this = TPNGObject(other);
  return *this;
}

void TPNGObject::AssignBitmap(TBitmap&& source) {
  if (source.Empty()) throw TError("Cannot make a PNG picture of an empty bitmap");

  auto ihdr = std::make_unique<TChunkIHDR>();
  ihdr->Width = static_cast<uint32_t>(source.Width());
  ihdr->Height = static_cast<uint32_t>(source.Height());
  const bool indexed = source.PixelFormat() == TPixelFormat::pf8bit;
  ihdr->BitDepth = 8;
  ihdr->ColorType = indexed ? TChunkIHDR::kColorTypeIndexed : TChunkIHDR::kColorTypeTruecolor;
  ihdr->PixelStore = std::move(source);

  TPNGList chunks;
  chunks.push_back(std::move(ihdr));
  if (indexed) chunks.push_back(std::make_unique<TChunkPLTE>());  // 2^8 entries
  chunks.push_back(std::make_unique<TChunkIDAT>());
  chunks.push_back(std::make_unique<TChunkIEND>());
  chunks_ = std::move(chunks);
}

void TPNGObject::SetDeflateLevel(uint8_t level) {
  if (level > kMaxDeflateLevel) throw TError("PNG deflate level must be 0 to 9");
  deflateLevel_ = level;
}

void TPNGObject::SaveToStream(TStream& stream) const {
  Header();  // throws before anything is written
  stream.Write(kSignature);
  for (const auto& chunk : chunks_) chunk->SaveToStream(stream, *this);
}

const TChunkIHDR& TPNGObject::Header() const {
  if (chunks_.empty()) throw TError("The PNG picture is empty");
  return static_cast<const TChunkIHDR&>(*chunks_.front());
}

}  // namespace pixolet
