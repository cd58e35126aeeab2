#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/Bitmap.h"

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
};

// The header values; owns the picture's pixels (PixelStore), kept in the same
// bottom-up, padded layout as the bitmap it came from.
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
  TBitmap PixelStore;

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

// Sub-filters every row of the PixelStore into one filtered copy, deflates it
// with libdeflate as one zlib stream and writes that as IDAT chunks of 65,535
// bytes, the last one shorter.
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
// indexed from an 8-bit one. Copies are deep.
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
  // the pixels over instead of copying them.
  void AssignBitmap(const TBitmap& source) { AssignBitmap(TBitmap(source)); }
  void AssignBitmap(TBitmap&& source);

  // zlib level 0 to 9 of the image data; throws TError past 9.
  uint8_t DeflateLevel() const { return deflateLevel_; }
  void SetDeflateLevel(uint8_t level);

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
};

}  // namespace pixolet
