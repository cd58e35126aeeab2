/*
 * Keeps a bitmap's pixels in one zero-filled block whose byte count is checked before it is
 * allocated. The constructor, SetSize and SetPixelFormat size that block through PixelBytes, so a
 * stride fits an int and ScanLine's offsets stay inside the block. CopyRect checks both rectangles
 * before it writes, then works row by row through ScanLine; SetPixelFormat relies on it to turn
 * palette indices into colours.
 */
#include "core/Bitmap.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <utility>

#include "core/Error.h"

namespace pixolet {

namespace {

// Pixel memory stays below 2 GiB so that every byte count fits the 32-bit
// signed sizes the program computes with.
constexpr int64_t kMaxPixelBytes = INT_MAX;

std::size_t PixelBytes(int bitsPerPixel, int width, int height) {
  if (width < 0 || height < 0)
    throw TError("Invalid bitmap size " + std::to_string(width) + " x " + std::to_string(height));
  const int64_t stride = TBitmap::StrideFor(bitsPerPixel, width);
  // Dividing the limit by the height keeps the test itself from overflowing. At 24 bits, 20000 x
  // 40000 has a stride of 60000, above 2147483647 / 40000 = 53687, so it is refused.
  if (stride > kMaxPixelBytes || (height != 0 && stride > kMaxPixelBytes / height))
    throw TError("Bitmap too large: " + std::to_string(width) + " x " + std::to_string(height));
  return static_cast<std::size_t>(stride * height);
}

// Zero-filled pixels all hold index 0, so a single entry gives each of them a colour.
const TPalette kDefaultPalette{TPaletteColor{}};

// The edges must also be in order: two rectangles with the same negative width would pass
// CopyRect's comparison of sizes. Empty rectangles are accepted.
bool Inside(const TRect& r, const TBitmap& b) {
  return r.Left >= 0 && r.Top >= 0 && r.Left <= r.Right && r.Top <= r.Bottom && r.Right <= b.Width() &&
         r.Bottom <= b.Height();
}

constexpr int64_t kPeakBytesPerPixel = 32;
constexpr int64_t kMaxSide = INT_MAX / 8;

}  // namespace

int64_t MaxPicturePixels() {
  static const int64_t pixels = [] {
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return int64_t{1} << 28;  // the memory is unknown: 8 GiB's worth
    return int64_t{pages} * pageSize / kPeakBytesPerPixel;
  }();
  return pixels;
}

bool PictureFits(int64_t width, int64_t height) {
  // The width is known to be positive before it divides, and dividing avoids a product of the two
  // sides.
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
         height <= MaxPicturePixels() / width;
}

// BitsPerPixel() reads format_, so format_ must stay declared before bits_: members are
// initialized in order of declaration.
TBitmap::TBitmap(int width, int height, TPixelFormat format)
    : width_(width),
      height_(height),
      format_(format),
      palette_(format == TPixelFormat::pf8bit ? kDefaultPalette : TPalette{}),
      bits_(PixelBytes(BitsPerPixel(), width, height)) {}

TBitmap::TBitmap(TBitmap&& other) noexcept { *this = std::move(other); }

TBitmap& TBitmap::operator=(TBitmap&& other) noexcept {
  if (this != &other) {
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    format_ = std::exchange(other.format_, TPixelFormat::pf24bit);
    palette_ = std::move(other.palette_);
    other.palette_.clear();
    bits_ = std::move(other.bits_);
    other.bits_.clear();
  }
  return *this;
}

int64_t TBitmap::StrideFor(int bitsPerPixel, int width) {
  // Rounds the row's bits up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) /
  // 32 = 4 words, 16 bytes, the last one padding.
  return (int64_t{bitsPerPixel} * width + 31) / 32 * 4;
}

void TBitmap::SetSize(int width, int height) {
  // PixelBytes throws before anything is changed, so a refused size leaves the old picture intact.
  bits_.assign(PixelBytes(BitsPerPixel(), width, height), 0);
  width_ = width;
  height_ = height;
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == format_) return;
  if (format == TPixelFormat::pf8bit) {
    if (!Empty()) throw TError("Cannot convert a 24-bit bitmap to 8 bits");
    format_ = format;
    palette_ = kDefaultPalette;
    bits_.assign(PixelBytes(8, width_, height_), 0);
    return;
  }
  // The colours need three times the room of the indices, so they go into a second bitmap while
  // this one is still read; a throw on the way leaves this one unchanged.
  TBitmap converted(width_, height_, TPixelFormat::pf24bit);
  converted.CopyRect(TRect{0, 0, width_, height_}, *this, TRect{0, 0, width_, height_});
  *this = std::move(converted);
}

void TBitmap::SetPalette(TPalette palette) {
  if (format_ != TPixelFormat::pf8bit) throw TError("Only an 8-bit bitmap has a palette");
  if (palette.empty() || palette.size() > kMaxPaletteSize)
    throw TError("A palette holds 1 to 256 colours, not " + std::to_string(palette.size()));
  palette_ = std::move(palette);
}

uint8_t* TBitmap::ScanLine(int y) {
  return const_cast<uint8_t*>(static_cast<const TBitmap&>(*this).ScanLine(y));
}

const uint8_t* TBitmap::ScanLine(int y) const {
  if (y < 0 || y >= height_) throw TError("Scan line index out of range");
  // Row 0 is stored last: with a height of 3 it starts at 2 * Stride(), and row 2 at offset 0.
  return bits_.data() + static_cast<std::size_t>(height_ - 1 - y) * Stride();
}

void TBitmap::CopyRect(const TRect& destRect, const TBitmap& source, const TRect& sourceRect) {
  if (destRect.Width() != sourceRect.Width() || destRect.Height() != sourceRect.Height())
    throw TError("CopyRect does not scale: the rectangles differ in size");
  if (!Inside(destRect, *this) || !Inside(sourceRect, source))
    throw TError("CopyRect rectangle lies outside its bitmap");
  const bool indexToColor = source.format_ == TPixelFormat::pf8bit && format_ == TPixelFormat::pf24bit;
  if (source.format_ != format_ && !indexToColor)
    throw TError("CopyRect cannot reduce a 24-bit bitmap to 8 bits");

  const int w = destRect.Width();
  for (int y = 0; y < destRect.Height(); ++y) {
    const uint8_t* src = source.ScanLine(sourceRect.Top + y);
    uint8_t* dst = ScanLine(destRect.Top + y);
    // Between equal formats the raw bytes are copied and this bitmap's palette stays, so copied
    // indices take on its colours.
    if (!indexToColor) {
      const auto bytesPerPixel = static_cast<std::size_t>(BitsPerPixel() / 8);
      std::memmove(dst + destRect.Left * bytesPerPixel, src + sourceRect.Left * bytesPerPixel,
                   w * bytesPerPixel);
      continue;
    }
    src += sourceRect.Left;
    dst += std::size_t{3} * destRect.Left;
    for (int x = 0; x < w; ++x, dst += 3) {
      const uint8_t index = src[x];
      const TPaletteColor c = index < source.palette_.size() ? source.palette_[index] : TPaletteColor{};
      dst[0] = c.Blue;
      dst[1] = c.Green;
      dst[2] = c.Red;
    }
  }
}

}  // namespace pixolet
