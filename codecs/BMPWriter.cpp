// The bitmap's own BMP writer: the file carries the bitmap's header values and
// its pixel memory exactly as it lies, bottom row first.
#include <array>

#include "core/Bitmap.h"
#include "core/ByteOrder.h"
#include "core/Stream.h"

namespace pixolet {

namespace {

constexpr uint32_t kFileHeaderSize = 14;  // BITMAPFILEHEADER
constexpr uint32_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER
constexpr std::size_t kColorTableEntries = 256;

}  // namespace

void TBitmap::SaveToStream(TStream& stream) const {
  if (Empty()) return;

  const uint32_t colors = format_ == TPixelFormat::pf8bit ? uint32_t{kColorTableEntries} : 0;
  const uint32_t headerSize = kInfoHeaderSize + 4 * colors;
  const auto imageSize = static_cast<uint32_t>(bits_.size());

  std::array<uint8_t, kFileHeaderSize + kInfoHeaderSize> h{};
  uint8_t* p = h.data();
  // One field a line, its name aligned.
  // clang-format off
  p[0] = 'B';                                                          // bfType
  p[1] = 'M';
  PutLe32(p + 2, kFileHeaderSize + headerSize + imageSize);            // bfSize
  // bfReserved1, bfReserved2 stay 0
  PutLe32(p + 10, kFileHeaderSize + headerSize);                       // bfOffBits
  PutLe32(p + 14, kInfoHeaderSize);                                    // biSize
  PutLe32(p + 18, static_cast<uint32_t>(width_));                      // biWidth
  PutLe32(p + 22, static_cast<uint32_t>(height_));                     // biHeight, bottom-up
  PutLe16(p + 26, 1);                                                  // biPlanes
  PutLe16(p + 28, static_cast<uint16_t>(BitsPerPixel()));              // biBitCount
  // biCompression 0 (uncompressed RGB)
  PutLe32(p + 34, imageSize);                                          // biSizeImage
  // biXPelsPerMeter, biYPelsPerMeter 0
  PutLe32(p + 46, colors);                                             // biClrUsed
  // biClrImportant 0
  // clang-format on
  stream.Write(h);

  if (colors != 0) {
    // Blue, green, red, reserved; entries past the palette stay 0, 0, 0, 0.
    std::array<uint8_t, 4 * kColorTableEntries> table{};
    for (std::size_t i = 0; i < palette_.size(); ++i) {
      table[4 * i] = palette_[i].Blue;
      table[4 * i + 1] = palette_[i].Green;
      table[4 * i + 2] = palette_[i].Red;
    }
    stream.Write(table);
  }
  stream.Write(bits_);
}

}  // namespace pixolet
