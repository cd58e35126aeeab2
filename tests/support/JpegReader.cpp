/*
 * Examines JPEG bytes in two separate ways: SplitSegments walks the markers without decoding, and
 * DecodeWithLibjpeg turns the file into RGB rows. Both throw on bad input; for libjpeg that takes
 * a replacement for its default error handler, which would end the process.
 */
#include "support/JpegReader.h"

#include <cstdio>

// after <cstdio>: jpeglib.h needs FILE declared first
#include <jpeglib.h>

#include <stdexcept>
#include <string>

namespace pixolet::test {

constexpr uint8_t kSos = 0xDA;
constexpr uint8_t kEoi = 0xD9;

std::vector<JpegSegment> SplitSegments(std::span<const uint8_t> file) {
  if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) throw std::runtime_error("no SOI");
  std::vector<JpegSegment> segments{{0xD8, {}}};
  std::size_t at = 2;
  for (;;) {
    // The length check below keeps at from passing file.size(), so this subtraction cannot wrap.
    if (file.size() - at < 4 || file[at] != 0xFF)
      throw std::runtime_error("no marker at " + std::to_string(at));
    const uint8_t marker = file[at + 1];
    // The length is big-endian and counts its own two bytes but not the marker: 00 10 means 16, so
    // 14 bytes of data and a step of 18.
    const std::size_t length = std::size_t{file[at + 2]} << 8 | file[at + 3];
    if (length < 2 || file.size() - at - 2 < length) throw std::runtime_error("segment runs past the end");
    const auto data = file.subspan(at + 4, length - 2);
    segments.push_back({marker, {data.begin(), data.end()}});
    at += 2 + length;
    // The entropy-coded data after SOS carries no length, so the walk cannot go on; only the
    // file's last two bytes are checked.
    if (marker == kSos) break;
  }
  if (file.size() - at < 2 || file[file.size() - 2] != 0xFF || file.back() != kEoi)
    throw std::runtime_error("no EOI at the end");
  segments.push_back({kEoi, {}});
  return segments;
}

namespace {

// libjpeg requires that error_exit does not return; after the throw, the Decompressor's destructor
// frees the decoder.
[[noreturn]] void ThrowMessage(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  cinfo->err->format_message(cinfo, text);
  throw std::runtime_error(text);
}

struct Decompressor {
  jpeg_error_mgr err;
  jpeg_decompress_struct cinfo;
  Decompressor() {
    // The handler must be in place before jpeg_create_decompress, which can itself report an
    // error.
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = ThrowMessage;
    jpeg_create_decompress(&cinfo);
  }
  ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
};

}  // namespace

DecodedImage DecodeWithLibjpeg(std::span<const uint8_t> file) {
  Decompressor d;
  jpeg_mem_src(&d.cinfo, file.data(), file.size());
  jpeg_read_header(&d.cinfo, TRUE);
  // Set after the header is read, which picks a default colour space, and before decompression
  // starts.
  d.cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d.cinfo);
  DecodedImage image{static_cast<int>(d.cinfo.output_width), static_cast<int>(d.cinfo.output_height), {}};
  const std::size_t stride = std::size_t{d.cinfo.output_width} * 3;
  image.rgb.resize(stride * d.cinfo.output_height);
  // libjpeg advances output_scanline with each row read, so it serves as both loop counter and row
  // offset.
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    JSAMPROW row = image.rgb.data() + stride * d.cinfo.output_scanline;
    jpeg_read_scanlines(&d.cinfo, &row, 1);
  }
  jpeg_finish_decompress(&d.cinfo);
  return image;
}

}  // namespace pixolet::test
