/*
 * Takes PNG files apart, builds them, and decodes and encodes them for tests, on top of zlib and
 * libpng. The chunk helpers work on raw bytes, writing lengths and CRCs themselves, while the
 * decoders and EncodeWithLibpng hand whole files to libpng. A failure reported by either library
 * comes out as std::runtime_error. Library state is held by unique_ptr with a matching deleter, so
 * it is released when such an exception passes through.
 */
#include "support/PngReader.h"

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace pixolet::test {

namespace {

// Releases what zlib hangs on the stream; the z_stream itself is a local of the caller and must
// not be deleted.
struct TInflateEnd {
  void operator()(z_stream* s) const { inflateEnd(s); }
};

// Frees what a read left allocated; nothing once a read has finished.
struct TPngImageFree {
  void operator()(png_image* image) const { png_image_free(image); }
};

uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void PutBe32(std::vector<uint8_t>& out, uint32_t x) {
  out.insert(out.end(), {static_cast<uint8_t>(x >> 24), static_cast<uint8_t>(x >> 16),
                         static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x)});
}

// The array type takes exactly four letters and a closing zero, which is not written. Empty data
// still makes a chunk of 12 bytes: length 0, type and CRC.
void PutChunk(std::vector<uint8_t>& out, const char (&type)[5], std::span<const uint8_t> data) {
  PutBe32(out, static_cast<uint32_t>(data.size()));  // length
  // Kept as an offset because the inserts may move the buffer. The CRC starts here: it covers type
  // and data but not the length.
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBe32(out, static_cast<uint32_t>(crc32(0, &out[typeAt], static_cast<uInt>(4 + data.size()))));  // CRC
}

}  // namespace

// The IDAT bytes go in as given, neither compressed nor compared with the width and height, so a
// test can pair a header with data that does not fit it.
std::vector<uint8_t> PngOfHeader(uint32_t width, uint32_t height, uint8_t colorType,
                                 std::span<const uint8_t> idat) {
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr;
  PutBe32(ihdr, width);
  PutBe32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, colorType, 0, 0, 0});  // bit depth, colour type, compression, filter, interlace
  PutChunk(file, "IHDR", ihdr);
  PutChunk(file, "IDAT", idat);
  PutChunk(file, "IEND", {});
  return file;
}

// A wrong CRC does not throw: the stored and the computed value are both kept for the caller to
// compare. Order and kinds of chunks are not checked either, and a bare signature gives an empty
// list.
std::vector<PngChunk> SplitChunks(std::span<const uint8_t> file) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0)
    throw std::runtime_error("no PNG signature");
  std::vector<PngChunk> chunks;
  std::size_t at = 8;
  while (at < file.size()) {
    if (file.size() - at < 12) throw std::runtime_error("truncated chunk header");
    const uint32_t length = Be32(&file[at]);
    // Subtracting from what is left, at least 12 after the check above, keeps a length near 2^32
    // from wrapping around.
    if (file.size() - at - 12 < length) throw std::runtime_error("chunk runs past the end");
    PngChunk c;
    c.type.assign(reinterpret_cast<const char*>(&file[at + 4]), 4);
    c.data.assign(&file[at + 8], &file[at + 8] + length);
    c.crc = Be32(&file[at + 8 + length]);
    c.expectedCrc = static_cast<uint32_t>(crc32(0, &file[at + 4], length + 4));
    chunks.push_back(std::move(c));
    at += 12 + length;
  }
  return chunks;
}

// One zlib stream may be split between IDAT chunks at any byte, so their data is joined before
// inflating.
std::vector<uint8_t> InflateIdat(const std::vector<PngChunk>& chunks) {
  std::vector<uint8_t> z;
  for (const auto& c : chunks)
    if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());

  z_stream s{};
  if (inflateInit(&s) != Z_OK) throw std::runtime_error("inflateInit failed");
  const std::unique_ptr<z_stream, TInflateEnd> ended(&s);
  std::vector<uint8_t> out;
  uint8_t buffer[65536];
  s.next_in = z.data();
  s.avail_in = static_cast<uInt>(z.size());
  int rc = Z_OK;
  // Each turn empties a full or partly filled buffer: 150000 bytes come out as 65536, 65536 and
  // 18928. Input that stops early ends the loop without Z_STREAM_END.
  while (rc == Z_OK) {
    s.next_out = buffer;
    s.avail_out = sizeof buffer;
    rc = inflate(&s, Z_NO_FLUSH);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - s.avail_out));
    if (rc == Z_BUF_ERROR && s.avail_in == 0) break;
  }
  // Bytes left over behind the end of the stream are refused as well as a stream cut short.
  if (rc != Z_STREAM_END || s.avail_in != 0)
    throw std::runtime_error("IDAT data is not exactly one complete zlib stream");
  return out;
}

DecodedImage DecodeWithLibpng(std::span<const uint8_t> file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
    throw std::runtime_error(std::string("libpng: ") + image.message);
  const std::unique_ptr<png_image, TPngImageFree> freed(&image);
  // Must be set before PNG_IMAGE_SIZE, which works out the buffer size from the format.
  image.format = PNG_FORMAT_RGB;
  DecodedImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed without padding, as DecodedImage wants them.
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr))
    throw std::runtime_error(std::string("libpng: ") + image.message);
  return out;
}

namespace {

// libpng requires that its error handler does not return. Throwing meets that and takes the place
// of setjmp in the callers.
[[noreturn]] void ThrowLibpngError(png_struct*, const char* message) { throw std::runtime_error(message); }

// The info struct is made after the png struct but both are destroyed in one call, so the deleter
// carries it. Info stays null until then, which libpng accepts.
struct TPngReadDestroy {
  void operator()(png_struct* png) const {
    png_info* info = Info;
    png_destroy_read_struct(&png, &info, nullptr);
  }
  png_info* Info = nullptr;
};

// RanOut tells a file that merely ended from other libpng errors, since both arrive as the same
// exception type.
struct TMemoryInput {
  std::span<const uint8_t> File;
  std::size_t At = 0;
  bool RanOut = false;
};

void ReadFromMemory(png_struct* png, png_byte* out, png_size_t length) {
  auto* in = static_cast<TMemoryInput*>(png_get_io_ptr(png));
  if (in->File.size() - in->At < length) {
    in->RanOut = true;
    // Does not return, so the copy below runs only when enough bytes are left.
    png_error(png, "the file ends early");
  }
  std::memcpy(out, in->File.data() + in->At, length);
  in->At += length;
}

}  // namespace

// Measures the whole chunks, lets libpng read just those, then lays the pixels onto white. A
// missing end is accepted once all pixels are read; bytes after IEND are ignored.
std::vector<uint8_t> RgbOntoWhiteByLibpng(std::span<const uint8_t> file) {
  // Up to the end of the last whole chunk.
  std::size_t whole = std::min<std::size_t>(file.size(), 8);
  bool damagedEnd = false;
  // A signature, a 25-byte IHDR and 10 stray bytes give whole = 33. A file under 8 bytes skips the
  // loop and fails in png_read_info.
  while (file.size() - whole >= 12) {
    const uint32_t length = Be32(&file[whole]);
    if (file.size() - whole - 12 < length) break;
    const bool end = std::memcmp(&file[whole + 4], "IEND", 4) == 0;
    damagedEnd = end && crc32(0, &file[whole + 4], 4 + length) != Be32(&file[whole + 8 + length]);
    whole += 12 + std::size_t{length};
    if (end) break;
  }
  TMemoryInput in{file.first(whole)};
  std::unique_ptr<png_struct, TPngReadDestroy> png(png_create_read_struct(
      PNG_LIBPNG_VER_STRING, nullptr, ThrowLibpngError, [](png_struct*, const char*) {}));
  if (!png) throw std::runtime_error("png_create_read_struct failed");
  png_info* info = png_create_info_struct(png.get());
  png.get_deleter().Info = info;
  png_set_read_fn(png.get(), &in, ReadFromMemory);
  png_read_info(png.get(), info);
  // The conversions must be requested between png_read_info and png_read_update_info, which makes
  // the row size reflect them. Palettes, low depths and tRNS are expanded, then 8-bit samples
  // widened, 0x80 to 0x8080.
  png_set_expand(png.get());
  png_set_expand_16(png.get());
  png_set_gray_to_rgb(png.get());
  // Only pictures without alpha get this opaque filler.
  png_set_add_alpha(png.get(), 0xFFFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png.get());
  png_read_update_info(png.get(), info);
  const std::size_t width = png_get_image_width(png.get(), info),
                    height = png_get_image_height(png.get(), info);
  // Four samples of two bytes each; the offsets used below, with alpha at bytes 6 and 7, depend on
  // it.
  if (png_get_rowbytes(png.get(), info) != width * 8) throw std::runtime_error("not expanded to 16-bit RGBA");
  std::vector<uint8_t> rows(width * 8 * height);
  std::vector<png_byte*> pointers(height);
  for (std::size_t y = 0; y < height; ++y) pointers[y] = &rows[y * width * 8];
  png_read_image(png.get(), pointers.data());
  try {
    png_read_end(png.get(), nullptr);
  } catch (const std::runtime_error&) {
    // Running out earlier would already have left the function, so here it means only that the end
    // is missing. Other errors, such as a bad CRC, still refuse the file.
    if (!in.RanOut) throw;
  }
  // IEND is a critical chunk, whose CRC error libpng 1.6.48 (Debian 13) lets
  // through where 1.6.39 (Debian 12) refuses the file.
  if (damagedEnd) throw std::runtime_error("IEND: CRC error");
  // 255 (c a + 65535 (65535 - a)) / 65535^2, to the nearest whole number.
  constexpr uint64_t kOne = 65535;
  std::vector<uint8_t> rgb;
  rgb.reserve(width * height * 3);
  for (std::size_t i = 0; i < width * height; ++i) {
    const uint8_t* p = &rows[i * 8];
    const uint64_t a = uint64_t{p[6]} << 8 | p[7];
    for (int k = 0; k < 3; ++k) {
      const uint64_t c = uint64_t{p[2 * k]} << 8 | p[2 * k + 1];
      // Adding half the divisor rounds. Black at alpha 32768 is 127.498 and gives 127; opaque
      // 0x8080 gives exactly 128; alpha 0 gives 255 for any colour. The largest product, about
      // 1.1e12, needs 64 bits.
      rgb.push_back(
          static_cast<uint8_t>((255 * (c * a + kOne * (kOne - a)) + kOne * kOne / 2) / (kOne * kOne)));
    }
  }
  return rgb;
}

namespace {

struct TPngWriteDestroy {
  void operator()(png_struct* png) const {
    png_info* info = Info;
    png_destroy_write_struct(&png, &info);
  }
  png_info* Info = nullptr;
};

void AppendBytes(png_struct* png, png_byte* data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

}  // namespace

// Expects samples row by row with channels interleaved, width * height * channels of them, each
// below 2^bitDepth.
std::vector<uint8_t> EncodeWithLibpng(const PngSamples& picture) {
  // Indexed by PNG colour type: grey 0, RGB 2, palette 3, grey with alpha 4, RGBA 6. Types 1 and 5
  // do not exist.
  static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  const int channels = kChannels[picture.colorType];
  std::vector<uint8_t> file;
  std::unique_ptr<png_struct, TPngWriteDestroy> png(
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, ThrowLibpngError, nullptr));
  if (!png) throw std::runtime_error("png_create_write_struct failed");
  png_info* info = png_create_info_struct(png.get());
  png.get_deleter().Info = info;
  png_set_write_fn(png.get(), &file, AppendBytes, nullptr);
  png_set_IHDR(png.get(), info, picture.width, picture.height, picture.bitDepth, picture.colorType,
               picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  for (const auto& c : picture.palette) palette.push_back({c[0], c[1], c[2]});
  if (!palette.empty()) png_set_PLTE(png.get(), info, palette.data(), static_cast<int>(palette.size()));
  png_color_16 transparent{};
  if (picture.transparent) {
    // The first value serves grey and red alike; libpng takes the fields that fit the colour type.
    transparent.gray = (*picture.transparent)[0];
    transparent.red = (*picture.transparent)[0];
    transparent.green = (*picture.transparent)[1];
    transparent.blue = (*picture.transparent)[2];
  }
  if (!picture.paletteAlpha.empty() || picture.transparent)
    png_set_tRNS(png.get(), info, picture.paletteAlpha.data(), static_cast<int>(picture.paletteAlpha.size()),
                 picture.transparent ? &transparent : nullptr);
  if (picture.gamma) png_set_gAMA(png.get(), info, *picture.gamma);
  if (picture.chromaticities) png_set_cHRM(png.get(), info, 0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06);
  if (picture.srgb) png_set_sRGB(png.get(), info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_color_16 background{};
  background.index = 0;
  if (picture.background) png_set_bKGD(png.get(), info, &background);
  // Writes the chunks set above, so they must all be set before this call.
  png_write_info(png.get(), info);

  // Rows packed as PNG stores them: low depths most significant bits first,
  // 16-bit samples big-endian.
  const std::size_t rowBytes = (std::size_t{picture.width} * channels * picture.bitDepth + 7) / 8;
  // Starts as zeros, which the OR for low depths relies on.
  std::vector<uint8_t> rows(rowBytes * picture.height);
  std::vector<png_byte*> pointers;
  for (uint32_t y = 0; y < picture.height; ++y) {
    uint8_t* row = &rows[rowBytes * y];
    pointers.push_back(row);
    for (std::size_t i = 0; i < std::size_t{picture.width} * channels; ++i) {
      const uint16_t v = picture.samples[std::size_t{y} * picture.width * channels + i];
      if (picture.bitDepth == 16) {
        row[2 * i] = static_cast<uint8_t>(v >> 8);
        row[2 * i + 1] = static_cast<uint8_t>(v);
      } else {
        const std::size_t bit = i * picture.bitDepth;
        // At depth 2, sample 3 starts at bit 6 and is shifted by 0 in byte 0; sample 4 starts at
        // bit 8 and is shifted by 6 in byte 1. A larger sample would spill into its neighbour's
        // bits.
        row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | v << (8 - picture.bitDepth - bit % 8));
      }
    }
  }
  // Takes full rows even for an interlaced picture and makes the Adam7 passes itself.
  png_write_image(png.get(), pointers.data());
  png_write_end(png.get(), nullptr);
  return file;
}

// The file must begin with the signature and a 13-byte IHDR, 33 bytes in all. The rest follows the
// new chunk unchanged.
std::vector<uint8_t> WithChunkAfterHeader(std::span<const uint8_t> file, const char (&type)[5],
                                          std::span<const uint8_t> data) {
  constexpr std::size_t kAfterHeader = 8 + 12 + 13;  // signature, then IHDR's length, type, data and CRC
  std::vector<uint8_t> out(file.begin(), file.begin() + kAfterHeader);
  PutChunk(out, type, data);
  out.insert(out.end(), file.begin() + kAfterHeader, file.end());
  return out;
}

std::vector<uint8_t> ZlibCompress(std::span<const uint8_t> data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> out(size);
  if (compress(out.data(), &size, data.data(), static_cast<uLong>(data.size())) != Z_OK)
    throw std::runtime_error("zlib's compress failed");
  // compress has set size to the real length; without the cut, spare zeros would follow the stream
  // and InflateIdat would refuse it.
  out.resize(size);
  return out;
}

}  // namespace pixolet::test
