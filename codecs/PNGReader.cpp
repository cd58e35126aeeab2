#include "codecs/PNGReader.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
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
// Deflate packs at most 1032 bytes into one, so n bytes of IDAT data hold
// no more than 1032 n bytes of filtered rows.
constexpr int64_t kMaxDeflateRatio = 1032;
// What ancillary chunks may keep at least; a larger file may keep as much as
// it holds.
constexpr std::size_t kMinChunkCache = std::size_t{64} << 20;
// The longest chunk the standard allows.
constexpr std::size_t kMaxChunkLength = 0x7FFFFFFF;

bool IsType(const uint8_t* type, const char (&name)[5]) { return std::memcmp(type, name, 4) == 0; }

// The whole chunks from their lengths and types alone.
struct TChunkList {
  int64_t IdatBytes = 0;
  int Palettes = 0;
  bool Droppable = false;  // some chunk Droppable says so of
  std::size_t Whole = 8;   // the bytes up to the end of the last whole chunk
};

// An ancillary chunk that is empty, which no standard one may be, or
// compressed (text, an ICC profile): libspng refuses the file for the first,
// and for the second when it inflates past its limits, where libpng drops
// the chunk; and the program uses neither.
// So is a PLTE after the image data, which libpng ignores as out of place.
bool Droppable(const uint8_t* type, uint32_t length, bool afterIdat) {
  if (afterIdat && IsType(type, "PLTE")) return true;
  const bool ancillary = (type[0] & 0x20) != 0;  // lower case
  return ancillary && (length == 0 || IsType(type, "zTXt") || IsType(type, "iTXt") || IsType(type, "iCCP"));
}

// Calls each(chunk, type, length, afterIdat) for every whole chunk, up to
// IEND or to one that runs past the end; gives the bytes up to the end of
// the last.
template <class Each>
std::size_t ForEachChunk(std::span<const uint8_t> file, Each each) {
  std::size_t at = 8;
  bool afterIdat = false;
  while (file.size() - at >= 12) {
    const uint32_t length = GetBe32(&file[at]);
    if (length > file.size() - at - 12) break;
    const std::span<const uint8_t> chunk = file.subspan(at, 12 + std::size_t{length});
    const uint8_t* type = &chunk[4];
    each(chunk, type, length, afterIdat);
    afterIdat = afterIdat || IsType(type, "IDAT");
    at += chunk.size();
    if (IsType(type, "IEND")) break;
  }
  return at;
}

TChunkList WalkChunks(std::span<const uint8_t> file) {
  TChunkList list;
  list.Whole =
      ForEachChunk(file, [&](std::span<const uint8_t>, const uint8_t* type, uint32_t length, bool afterIdat) {
        if (!std::all_of(type, type + 4,
                         [](uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }))
          throw TError("bad PNG data: a chunk type that is not four letters");
        if (IsType(type, "IDAT")) list.IdatBytes += length;
        if (IsType(type, "PLTE") && !afterIdat) ++list.Palettes;
        if (Droppable(type, length, afterIdat)) list.Droppable = true;
      });
  // An IDAT cut short counts with the bytes it holds: libspng then names the
  // truncation.
  if (file.size() - list.Whole >= 8 && IsType(&file[list.Whole + 4], "IDAT"))
    list.IdatBytes += static_cast<int64_t>(file.size() - list.Whole - 8);
  return list;
}

// The whole chunks without the droppable ones.
std::vector<uint8_t> WithoutDroppable(std::span<const uint8_t> file) {
  std::vector<uint8_t> kept(file.begin(), file.begin() + 8);
  kept.reserve(file.size());
  ForEachChunk(
      file, [&](std::span<const uint8_t> chunk, const uint8_t* type, uint32_t length, bool afterIdat) {
        if (!Droppable(type, length, afterIdat)) {
          kept.insert(kept.end(), chunk.begin(), chunk.end());
        } else if ((type[0] & 0x20) == 0 &&
                   static_cast<uint32_t>(crc32(0, type, 4 + length)) != GetBe32(&chunk[8 + length])) {
          // A critical chunk's CRC is checked even where it is dropped, as libpng does.
          throw TError("bad PNG data: invalid chunk checksum");
        }
      });
  return kept;
}

// The filtered rows' bytes: a filter byte and the packed pixels of each row,
// of each of the seven passes where interlaced.
int64_t FilteredBytes(int64_t width, int64_t height, int64_t bitsPerPixel, bool interlaced) {
  const auto rows = [&](int64_t w, int64_t h) { return w == 0 ? 0 : h * ((w * bitsPerPixel + 7) / 8 + 1); };
  if (!interlaced) return rows(width, height);
  static constexpr int kStart[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
  static constexpr int kStep[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
  int64_t bytes = 0;
  for (int p = 0; p < 7; ++p)
    bytes += rows((width - kStart[p][0] + kStep[p][0] - 1) / kStep[p][0],
                  (height - kStart[p][1] + kStep[p][1] - 1) / kStep[p][1]);
  return bytes;
}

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

// libspng stops at the end of the zlib stream: the rest of the last IDAT
// chunk and every chunk after it up to IEND, each with its CRC. A file that
// ends before IEND has its pixels whole, and libpng reads it too.
void ReadToTheEnd(spng_ctx* ctx) {
  const int error = spng_decode_chunks(ctx);
  if (error != SPNG_IO_EOF) Check(error);
}

}  // namespace

TPngSize ReadPngSize(std::span<const uint8_t> file) {
  if (file.size() < 33 || std::memcmp(file.data(), kSignature, 8) != 0 || GetBe32(&file[8]) != 13 ||
      std::memcmp(&file[12], "IHDR", 4) != 0)
    throw TError("bad PNG header");
  // libspng checks a chunk's CRC only as it reads the next one: a damaged
  // header would otherwise be taken at its word first.
  if (static_cast<uint32_t>(crc32(0, &file[12], 17)) != GetBe32(&file[29]))
    throw TError("bad PNG header: the IHDR chunk is damaged (CRC error)");
  const uint32_t width = GetBe32(&file[16]), height = GetBe32(&file[20]);
  if (width > INT32_MAX || height > INT32_MAX) throw TError("bad PNG header");
  return {width, height};
}

TBitmap ReadPng(std::span<const uint8_t> file) {
  const TPngSize size = ReadPngSize(file);
  const TChunkList list = WalkChunks(file);
  if (list.Palettes > 1) throw TError("bad PNG data: more than one PLTE chunk");
  // What follows the last whole chunk, a chunk cut short or bytes after IEND,
  // libpng ignores once it has the pixels; without the pixels the file is
  // refused as truncated either way.
  file = file.first(list.Whole);
  std::vector<uint8_t> cleaned;
  if (list.Droppable) {
    cleaned = WithoutDroppable(file);
    file = cleaned;
  }
  const ContextPtr context(spng_ctx_new(0));
  if (!context) throw TError("Out of memory");
  spng_ctx* ctx = context.get();
  Check(spng_set_png_buffer(ctx, file.data(), file.size()));
  // No chunk is longer than the file; ancillary chunks keep no more than
  // the file holds, or 64 MiB.
  const std::size_t longest = std::min(file.size(), kMaxChunkLength);
  Check(spng_set_chunk_limits(ctx, longest, std::max(longest, kMinChunkCache)));
  spng_ihdr header{};
  Check(spng_get_ihdr(ctx, &header));
  if (size.Width == 0 || size.Height == 0) throw TError("the picture has no pixels");
  if (!PictureFits(size.Width, size.Height))
    throw TError("the picture is too large: " + std::to_string(size.Width) + " x " +
                 std::to_string(size.Height) + " pixels");
  static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};  // by colour type, checked by libspng
  if (FilteredBytes(size.Width, size.Height, int64_t{kChannels[header.color_type]} * header.bit_depth,
                    header.interlace_method != SPNG_INTERLACE_NONE) > kMaxDeflateRatio * list.IdatBytes)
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
    ReadToTheEnd(ctx);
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
  ReadToTheEnd(ctx);
  return picture;
}

}  // namespace pixolet
