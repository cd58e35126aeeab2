#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <utility>
#include <vector>

#include "core/Bitmap.h"
#include "core/WorkerPool.h"

namespace pixolet {

class TStream;
class TPNGObject;

// One chunk of a PNG file. A chunk computes its data from the owner's picture
// when written, then writes length, type, data and CRC-32.
class TChunk {
 public:
  virtual ~TChunk() = default;
  // The four ASCII type bytes, the class name without "TChunk".
  virtual const char* Type() const = 0;
  virtual void SaveToStream(TStream& stream, const TPNGObject& owner) const = 0;
  virtual std::unique_ptr<TChunk> Clone() const = 0;

 protected:
  void WriteChunk(TStream& stream, std::span<const uint8_t> data) const;
  // The same for data in pieces, length bytes in all.
  void WriteChunk(TStream& stream, std::span<const std::span<const uint8_t>> data, std::size_t length) const;
};

// The header values and the picture's pixels (PixelStore), kept in the same
// bottom-up, padded layout as the bitmap they came from: the object's own,
// or a caller's picture lent to it (AssignBitmap of a pointer that owns
// nothing). Nothing changes them once assigned, so copies share them.
class TChunkIHDR final : public TChunk {
 public:
  static constexpr uint8_t kColorTypeTruecolor = 2;
  static constexpr uint8_t kColorTypeIndexed = 3;

  uint32_t Width = 0;
  uint32_t Height = 0;
  uint8_t BitDepth = 8;
  uint8_t ColorType = kColorTypeTruecolor;
  uint8_t CompressionMethod = 0;
  uint8_t FilterMethod = 0;
  uint8_t InterlaceMethod = 0;
  std::shared_ptr<const TBitmap> Pixels;
  // An empty bitmap once the pixels have been let go.
  const TBitmap& PixelStore() const;

  const char* Type() const override { return "IHDR"; }
  void SaveToStream(TStream& stream, const TPNGObject& owner) const override;
  std::unique_ptr<TChunk> Clone() const override { return std::make_unique<TChunkIHDR>(*this); }
};

// Writes kEntryCount colours of the PixelStore's palette (2 to the power of
// the bit depth, 8); entries past the palette's end are written black.
class TChunkPLTE final : public TChunk {
 public:
  static constexpr std::size_t kEntryCount = 256;

  const char* Type() const override { return "PLTE"; }
  void SaveToStream(TStream& stream, const TPNGObject& owner) const override;
  std::unique_ptr<TChunk> Clone() const override { return std::make_unique<TChunkPLTE>(*this); }
};

// Sub-filters the rows of the PixelStore and deflates them with libdeflate
// in parts of whole rows (the owner's PartBytes each, kMaxParts at most),
// spread over the owner's workers, joined into one zlib stream, written as
// IDAT chunks of 65,535 bytes, the last one shorter. The bytes depend on the
// picture, the level and the part size only.
class TChunkIDAT final : public TChunk {
 public:
  static constexpr std::size_t kMaxDataSize = 65535;

  const char* Type() const override { return "IDAT"; }
  void SaveToStream(TStream& stream, const TPNGObject& owner) const override;
  std::unique_ptr<TChunk> Clone() const override { return std::make_unique<TChunkIDAT>(*this); }
};

class TChunkIEND final : public TChunk {
 public:
  const char* Type() const override { return "IEND"; }
  void SaveToStream(TStream& stream, const TPNGObject& owner) const override;
  std::unique_ptr<TChunk> Clone() const override { return std::make_unique<TChunkIEND>(*this); }
};

using TPNGList = std::vector<std::unique_ptr<TChunk>>;

// A PNG picture as its list of chunks: truecolour from a 24-bit bitmap,
// indexed from an 8-bit one. Copies are deep but for the pixels, which they
// share.
class TPNGObject {
 public:
  TPNGObject() = default;
  TPNGObject(const TPNGObject& other);
  TPNGObject& operator=(const TPNGObject& other);
  TPNGObject(TPNGObject&&) noexcept = default;
  TPNGObject& operator=(TPNGObject&&) noexcept = default;
  ~TPNGObject() = default;

  // Replaces the whole content by a copy of source's picture: IHDR, PLTE for
  // an 8-bit source, IDAT, IEND. Throws TError for an empty bitmap and then
  // leaves the object as it was. DeflateLevel is kept. The second form takes
  // the pixels over instead of copying them; the third shares them, and with
  // a pointer that owns nothing the caller's picture must outlive the object's
  // use of it, or ReleaseBitmap.
  void AssignBitmap(const TBitmap& source) { AssignBitmap(TBitmap(source)); }
  void AssignBitmap(TBitmap&& source);
  void AssignBitmap(std::shared_ptr<const TBitmap> source);
  // Lets go of the pixels; the object then writes nothing (SaveToStream
  // throws) until the next AssignBitmap.
  void ReleaseBitmap();

  // zlib level 0 to 9 of the image data; throws TError past 9.
  uint8_t DeflateLevel() const { return deflateLevel_; }
  void SetDeflateLevel(uint8_t level);

  // The filtered bytes deflated as one part at most, in whole rows (at least
  // one), the rows shared out evenly: small enough to share a 1080p picture
  // out over several cores, large enough that restarting the matches at each
  // part costs at most a few thousandths of the size (the first rows of a
  // part cannot refer to the rows above them); half as large costs twice that.
  static constexpr std::size_t kPartBytes = std::size_t{1} << 20;
  // Larger parts past this many, which keep a 16-core machine busy: each
  // part's restart costs about the same, so an 8K picture in 1 MiB parts
  // would lose more than half a percent.
  static constexpr std::size_t kMaxParts = 48;
  std::size_t PartBytes() const { return partBytes_; }
  void SetPartBytes(std::size_t bytes);
  // Where the parts are deflated: the shared pool, the caller taking its share.
  TWorkerPool& Workers() const { return *workers_; }
  void SetWorkers(TWorkerPool& workers) { workers_ = &workers; }
  // SaveToStream gives up with TCancelled once a stop is requested.
  const std::stop_token& Stop() const { return stop_; }
  void SetStop(std::stop_token stop) { stop_ = std::move(stop); }

  // Writes signature and chunks at the stream's position; the object is not
  // changed, so two writes give the same bytes. Throws TError when nothing
  // was assigned yet.
  void SaveToStream(TStream& stream) const;

  const TPNGList& Chunks() const { return chunks_; }
  // The header chunk; throws TError when nothing was assigned yet.
  const TChunkIHDR& Header() const;

 private:
  TPNGList chunks_;
  uint8_t deflateLevel_ = 7;
  std::size_t partBytes_ = kPartBytes;
  TWorkerPool* workers_ = &TWorkerPool::Shared();
  std::stop_token stop_;
};

}  // namespace pixolet
