#pragma once

// The corpus pictures and the floors that several benchmarks share.
#include <benchmark/benchmark.h>

#include <cstdio>

// after <cstdio>: jpeglib.h needs FILE declared first
#include <jpeglib.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "core/Bitmap.h"
#include "core/Error.h"
#include "tools/pixolet-encode/PictureFile.h"

namespace pixolet::bench {

inline const char* const kPictures[] = {"pub-text-1920x1080",    "pub-mixed-1920x1080", "pub-photo-1920x1200",
                                        "pub-desktop-3840x2160", "pub-ui-400x300",      "pub-thin-4000x3"};
inline constexpr int kPictureCount = static_cast<int>(std::size(kPictures));
inline constexpr int kDesktop4K = 3;

// Read once per process; empty when the corpus lacks the picture.
inline const TBitmap& Picture(int i) {
  static std::vector<TBitmap> cache(std::size(kPictures));
  TBitmap& b = cache[static_cast<std::size_t>(i)];
  if (b.Empty()) {
    try {
      b = ReadPictureFile(std::string(PIXOLET_CORPUS_DIR "/") + kPictures[i] + ".png");
    } catch (const TError&) {
      // reported as a skipped benchmark
    }
  }
  return b;
}

// Labels the run with the picture's name; false (and skipped) without it.
inline bool Load(benchmark::State& state, const TBitmap& b) {
  if (b.Empty()) state.SkipWithError("corpus picture missing");
  state.SetLabel(kPictures[state.range(0)]);
  return !b.Empty();
}

// The floor for our JPEG encodes: libjpeg alone with the same settings, rows
// straight from the 24-bit bitmap, libjpeg's own memory destination.
// Returns the file's size.
inline int64_t BareLibjpegEncode(const TBitmap& b, int quality) {
  jpeg_error_mgr err;
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(b.Width());
  cinfo.image_height = static_cast<JDIMENSION>(b.Height());
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.dct_method = JDCT_FLOAT;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(b.ScanLine(static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return static_cast<int64_t>(size);
}

}  // namespace pixolet::bench
