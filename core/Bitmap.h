#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/HugePageAllocator.h"

namespace pixolet {

class TStream;

// The most pixels a picture may have for the program to take it on: what the
// machine's memory holds at 32 bytes a pixel, a margin over the program's
// peak (about 10 bytes a pixel on a screenshot: the source, the picture
// being decoded, a writer's copies and the preview; more where a reader
// decodes 16 bits a channel or the file compresses badly).
int64_t MaxPicturePixels();

// Whether the program takes on a picture of this size: the pixels within
// MaxPicturePixels, and each side short enough for rows of 8-byte pixels
// (16 bits a channel, with alpha) to be counted in an int.
bool PictureFits(int64_t width, int64_t height);

enum class TPixelFormat { pf8bit, pf24bit };

struct TPaletteColor {
  uint8_t Red = 0;
  uint8_t Green = 0;
  uint8_t Blue = 0;
  friend bool operator==(const TPaletteColor&, const TPaletteColor&) = default;
};

// 1 to 256 colours; pixel index i of an 8-bit bitmap names entry i.
using TPalette = std::vector<TPaletteColor>;

// Left and top inside, right and bottom outside, as on a canvas.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
};

// A device-independent raster: rows stored bottom row first, each padded
// with zeros to a multiple of 4 bytes. 24-bit pixels are blue, green, red;
// 8-bit pixels index the bitmap's own palette. A value type: copies are deep.
class TBitmap {
 public:
  static constexpr std::size_t kMaxPaletteSize = 256;

  // An empty 24-bit bitmap (0 x 0).
  TBitmap() = default;
  // Zero-filled pixels; an 8-bit bitmap starts with a one-entry black palette.
  // Throws TError for a negative size or one whose pixels would not fit.
  TBitmap(int width, int height, TPixelFormat format = TPixelFormat::pf24bit);
  TBitmap(const TBitmap&) = default;
  TBitmap& operator=(const TBitmap&) = default;
  // A moved-from bitmap is an empty 24-bit one (0 x 0), never a size without pixels.
  TBitmap(TBitmap&& other) noexcept;
  TBitmap& operator=(TBitmap&& other) noexcept;
  ~TBitmap() = default;

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  TPixelFormat PixelFormat() const { return format_; }
  int BitsPerPixel() const { return format_ == TPixelFormat::pf24bit ? 24 : 8; }
  // Bytes per stored row: ((bits per pixel * width + 31) / 32) * 4.
  int Stride() const { return static_cast<int>(StrideFor(BitsPerPixel(), width_)); }
  // 64-bit, so that a reader can check a width before any bitmap exists.
  static int64_t StrideFor(int bitsPerPixel, int width);

  // Resizes to zero-filled pixels of the same format and palette.
  void SetSize(int width, int height);
  // 8-bit to 24-bit converts every pixel through the palette (an index past
  // the palette's end reads as black). A 24-bit bitmap with pixels cannot
  // become 8-bit here (that is the colour reducer's job): throws TError.
  void SetPixelFormat(TPixelFormat format);

  const TPalette& Palette() const { return palette_; }
  // Throws TError unless the bitmap is 8-bit and the palette has 1 to 256 colours.
  void SetPalette(TPalette palette);

  // Row y counted from the top; throws TError "Scan line index out of range".
  uint8_t* ScanLine(int y);
  const uint8_t* ScanLine(int y) const;
  // All pixel memory as stored: Stride() * Height() bytes, bottom row first.
  std::span<const uint8_t> Bits() const { return bits_; }

  // Copies the pixels of source inside sourceRect onto destRect of this
  // bitmap, like a canvas copy in source-copy mode. Both rectangles must have
  // the same size and lie inside their bitmaps. An 8-bit source goes into a
  // 24-bit target through its palette; 8-bit to 8-bit copies indices.
  // Throws TError on any other case; nothing is scaled.
  void CopyRect(const TRect& destRect, const TBitmap& source, const TRect& sourceRect);

  // Writes the complete BMP file at the stream's position; an empty bitmap
  // writes nothing. Defined with the other writers in codecs/BMPWriter.cpp.
  void SaveToStream(TStream& stream) const;

 private:
  int width_ = 0;
  int height_ = 0;
  TPixelFormat format_ = TPixelFormat::pf24bit;
  TPalette palette_;
  std::vector<uint8_t, THugePageAllocator<uint8_t>> bits_;
};

}  // namespace pixolet
