#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/Bitmap.h"

namespace pixolet {

class TStream;

// Bits per code of a colour table of count entries: 0 for none, otherwise the
// smallest b >= 1 with 2^b >= count.
int BitsForColors(int count);

// A colour table as a GIF file stores it: up to 256 entries of red, green, blue.
class TGIFColorMap {
 public:
  static constexpr int kMaxCount = 256;

  int Count() const { return static_cast<int>(colors_.size()); }
  const std::vector<TPaletteColor>& Colors() const { return colors_; }
  // Throws TAssertionFailed when the table is full.
  void Add(TPaletteColor color);
  // Empties the table and resets the sorted flag.
  void Clear();

  // Ordered by importance, most used first. Marks the file as GIF89a.
  bool Sorted = false;

 private:
  std::vector<TPaletteColor> colors_;
};

class TGIFGlobalColorMap final : public TGIFColorMap {};
class TGIFLocalColorMap final : public TGIFColorMap {};

// The logical screen. Its packed byte is worked out from the tables when the
// file is written.
struct TGIFHeader {
  uint16_t Width = 0;
  uint16_t Height = 0;
  uint8_t BackgroundColorIndex = 0;
  uint8_t AspectRatio = 0;
  TGIFGlobalColorMap ColorMap;
};

// One frame: its descriptor, its own colour table and its colour indexes.
struct TGIFSubImage {
  uint16_t Left = 0;
  uint16_t Top = 0;
  uint16_t Width = 0;
  uint16_t Height = 0;
  // The descriptor's packed byte as loaded. Only the interlace bit (0x40) and
  // the reserved bits (0x18) survive a write; the table bits are recomputed.
  uint8_t Packed = 0;
  TGIFLocalColorMap ColorMap;
  // Width x Height indexes, row y from the top at Pixels.ScanLine(y). Kept as
  // the bitmap they came from, so loading takes its rows over without a copy;
  // the bitmap's own palette plays no part.
  TBitmap Pixels;

  bool Empty() const { return Width == 0 || Height == 0 || Pixels.Empty(); }
};

enum class TGIFCompression : uint8_t { gcLZW = 0 };

// An 8-bit picture's LZW codes made ahead, while its rows still come (beside
// the dithering that makes them), before its colour table is settled.
struct TGIFCodes {
  int Colors = 0;  // the entries of the table the indexes were made for
  int MinCodeSize = 0;
  // Each code in its low 12 bits, its width in bits above.
  std::vector<uint16_t> Codes;
  std::array<uint32_t, 256> Counts{};  // the pixels of each index
};

// The codes of pixels whose table has colors entries, as a frame of that
// table is written. wait(rows) is called before row rows - 1 is read. Gives up
// with TCancelled once a stop is requested.
TGIFCodes MakeGIFCodes(const TBitmap& pixels, int colors, const std::function<void(int rows)>& wait,
                       const std::stop_token& stop);

// A GIF file of one frame made from an 8-bit bitmap. Reused across encodes:
// each AssignBitmap replaces the whole content.
class TGIFImage {
 public:
  // Loads a single frame whose local table is the bitmap's palette. An empty
  // bitmap gives an empty frame. Throws TAssertionFailed for a 24-bit bitmap
  // with pixels and TError for a side beyond 65,535, which the format cannot
  // hold; the object is then left as it was.
  void AssignBitmap(const TBitmap& bitmap) { AssignBitmap(TBitmap(bitmap)); }
  void AssignBitmap(TBitmap&& bitmap);
  // The same with the codes MakeGIFCodes made of these very pixels and
  // palette: the file is the one the first form gives, and where the table
  // BuildGlobalColorTable settles on keeps the code size and gives every used
  // colour an index of its own, no LZW is left to do.
  void AssignBitmap(TBitmap&& bitmap, TGIFCodes ahead);

  // Replaces the frame's local table by a global one holding only the colours
  // its pixels use, duplicates merged, most used first, and renumbers the
  // pixels to match. An index past the local table is counted as index 0 and
  // rewritten to 0, with a warning.
  void BuildGlobalColorTable();

  // With no global table and exactly one frame, the frame's table becomes the
  // global one.
  void PromoteColorMap();

  TGIFCompression Compression() const { return compression_; }
  void SetCompression(TGIFCompression compression) { compression_ = compression; }
  // SaveToStream gives up with TCancelled once a stop is requested.
  const std::stop_token& Stop() const { return stop_; }
  void SetStop(std::stop_token stop) { stop_ = std::move(stop); }

  // Writes the whole file at the stream's position. Throws TError
  // "Unsupported GIF version" before writing anything when there is no frame,
  // and "Color not in color table" for a pixel past its table's coded size;
  // what was written by then stays in the stream.
  void SaveToStream(TStream& stream) const;

  const TGIFHeader& Header() const { return header_; }
  const std::vector<TGIFSubImage>& Images() const { return images_; }

  // The first frame as an 8-bit bitmap with the colours a decoder shows:
  // its table as the palette, indexes past the table black. Empty when there
  // is no frame or the frame is empty.
  TBitmap Bitmap() const;

  // Told about recoverable faults in the input; may be left empty.
  std::function<void(const std::string&)> OnWarning;

 private:
  void Warning(const std::string& message) const;

  TGIFHeader header_;
  std::vector<TGIFSubImage> images_;
  TGIFCompression compression_ = TGIFCompression::gcLZW;
  std::stop_token stop_;
  // The codes of the frame's pixels as they now stand, when made ahead.
  std::optional<TGIFCodes> ahead_;
};

}  // namespace pixolet
