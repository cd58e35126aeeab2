#include "codecs/PNGReader.h"

#include <spng.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/ByteOrder.h"
#include "core/Error.h"

namespace pixolet {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Deflate packs at most 1032 bytes into one, so a PNG file of n bytes holds
// no more than 1032 n bytes of filtered rows.
constexpr int64_t kMaxDeflateRatio = 1032;

struct ContextDeleter {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using ContextPtr = std::unique_ptr<spng_ctx, ContextDeleter>;

void Check(int error) {
  if (error != SPNG_OK) throw TError(std::string("bad PNG data: ") + spng_strerror(error));
}

// The rounded value of a * b / 255 for bytes: no halves, 255 being odd.
uint8_t Times(int a, int b) { return static_cast<uint8_t>((a * b + 127) / 255); }

// c over white at alpha a, both 16-bit, to the nearest 8-bit value:
// 255 (c a + 65535 (65535 - a)) / 65535^2, rounded (never a half: the
// divisor is odd).
uint8_t OntoWhite16(uint32_t c, uint32_t a) {
  constexpr uint64_t kOne = 65535;
  const uint64_t v = uint64_t{c} * a + kOne * (kOne - a);
  return static_cast<uint8_t>((v * 255 + kOne * kOne / 2) / (kOne * kOne));
}

// The rows as libspng gives them, in one of three forms, into the bitmap's
// blue, green, red.
enum class TForm { kRgb8, kRgba8, kRgba16 };

void ToBgr(TForm form, const uint8_t* in, int width, uint8_t* out) {
  switch (form) {
    case TForm::kRgb8:
      for (int x = 0; x < width; ++x, in += 3, out += 3) out[0] = in[2], out[1] = in[1], out[2] = in[0];
      break;
    case TForm::kRgba8:
      // As premultiplying and adding white's share: round(c a / 255) + 255 - a.
      for (int x = 0; x < width; ++x, in += 4, out += 3) {
        const int a = in[3];
        out[0] = static_cast<uint8_t>(Times(in[2], a) + 255 - a);
        out[1] = static_cast<uint8_t>(Times(in[1], a) + 255 - a);
        out[2] = static_cast<uint8_t>(Times(in[0], a) + 255 - a);
      }
      break;
    case TForm::kRgba16: {
      // Host-endian 16-bit channels.
      std::vector<uint16_t> row(static_cast<std::size_t>(width) * 4);
      std::memcpy(row.data(), in, row.size() * 2);
      for (int x = 0; x < width; ++x, out += 3) {
        const uint16_t* p = &row[static_cast<std::size_t>(x) * 4];
        out[0] = OntoWhite16(p[2], p[3]);
        out[1] = OntoWhite16(p[1], p[3]);
        out[2] = OntoWhite16(p[0], p[3]);
      }
      break;
    }
  }
}

}  // namespace

TPngSize ReadPngSize(std::span<const uint8_t> file) {
  if (file.size() < 33 || std::memcmp(file.data(), kSignature, 8) != 0 || GetBe32(&file[8]) != 13 ||
      std::memcmp(&file[12], "IHDR", 4) != 0)
    throw TError("bad PNG header");
  const uint32_t width = GetBe32(&file[16]), height = GetBe32(&file[20]);
  if (width > INT32_MAX || height > INT32_MAX) throw TError("bad PNG header");
  return {width, height};
}

TBitmap ReadPng(std::span<const uint8_t> file) {
  const TPngSize size = ReadPngSize(file);
  const ContextPtr context(spng_ctx_new(0));
  if (!context) throw TError("Out of memory");
  spng_ctx* ctx = context.get();
  Check(spng_set_png_buffer(ctx, file.data(), file.size()));
  // No chunk is longer than the file; what ancillary chunks may keep is capped.
  Check(spng_set_chunk_limits(ctx, file.size(), std::size_t{64} << 20));
  spng_ihdr header{};
  Check(spng_get_ihdr(ctx, &header));
  if (size.Width == 0 || size.Height == 0) throw TError("the picture has no pixels");
  if (!PictureFits(size.Width, size.Height))
    throw TError("the picture is too large: " + std::to_string(size.Width) + " x " +
                 std::to_string(size.Height) + " pixels");
  static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};  // by colour type, checked by libspng
  const int64_t rowBytes = (size.Width * kChannels[header.color_type] * header.bit_depth + 7) / 8 + 1;
  if (size.Height > kMaxDeflateRatio * static_cast<int64_t>(file.size()) / rowBytes)
    throw TError("PNG pixel data is truncated");

  spng_trns transparent{};
  const bool alpha = header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                     header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                     spng_get_trns(ctx, &transparent) == SPNG_OK;
  const TForm form = header.bit_depth == 16 ? TForm::kRgba16 : alpha ? TForm::kRgba8 : TForm::kRgb8;
  const int format = form == TForm::kRgba16  ? SPNG_FMT_RGBA16
                     : form == TForm::kRgba8 ? SPNG_FMT_RGBA8
                                             : SPNG_FMT_RGB8;
  const int width = static_cast<int>(size.Width), height = static_cast<int>(size.Height);
  const std::size_t rowSize = static_cast<std::size_t>(width) * (form == TForm::kRgba16  ? 8
                                                                 : form == TForm::kRgba8 ? 4
                                                                                         : 3);
  TBitmap picture(width, height, TPixelFormat::pf24bit);
  if (header.interlace_method != SPNG_INTERLACE_NONE) {
    // Each pass fills a part of every row: the whole picture first.
    std::size_t bytes = 0;
    Check(spng_decoded_image_size(ctx, format, &bytes));
    std::vector<uint8_t> rows(bytes);
    Check(spng_decode_image(ctx, rows.data(), rows.size(), format, SPNG_DECODE_TRNS));
    for (int y = 0; y < height; ++y)
      ToBgr(form, &rows[rowSize * static_cast<std::size_t>(y)], width, picture.ScanLine(y));
    return picture;
  }
  // A row at a time, straight into the bitmap's rows.
  Check(spng_decode_image(ctx, nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE));
  std::vector<uint8_t> row(rowSize);
  for (;;) {
    spng_row_info info{};
    int error = spng_get_row_info(ctx, &info);
    if (error == SPNG_EOI) break;
    Check(error);
    error = spng_decode_row(ctx, row.data(), row.size());
    if (error != SPNG_OK && error != SPNG_EOI) Check(error);
    ToBgr(form, row.data(), width, picture.ScanLine(static_cast<int>(info.row_num)));
    if (error == SPNG_EOI) break;
  }
  return picture;
}

}  // namespace pixolet
