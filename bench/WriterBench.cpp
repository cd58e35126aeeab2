// In-process writer timings on the corpus pictures. Items are pixels, so
// Google Benchmark's items_per_second gives megapixels per second.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/PNGImage.h"
#include "core/Error.h"
#include "core/Stream.h"
#include "support/PngReader.h"
#include "tools/pixolet-encode/PictureFile.h"

namespace {

using namespace pixolet;

const char* const kPictures[] = {"pub-text-1920x1080", "pub-mixed-1920x1080", "pub-photo-1920x1200",
                                 "pub-desktop-3840x2160", "pub-ui-400x300", "pub-thin-4000x3"};

const TBitmap& Picture(int i) {
  static std::vector<TBitmap> cache(std::size(kPictures));
  TBitmap& b = cache[i];
  if (b.Empty()) {
    try {
      b = ReadPictureFile(std::string(PIXOLET_CORPUS_DIR "/") + kPictures[i] + ".png");
    } catch (const TError&) {
      // reported as a skipped benchmark
    }
  }
  return b;
}

bool Load(benchmark::State& state, const TBitmap& b) {
  if (b.Empty()) state.SkipWithError("corpus picture missing");
  state.SetLabel(kPictures[state.range(0)]);
  return !b.Empty();
}

void BM_BmpWrite(benchmark::State& state) {
  const TBitmap& b = Picture(static_cast<int>(state.range(0)));
  if (!Load(state, b)) return;
  TMemoryStream s;
  for (auto _ : state) {
    s.Clear();
    b.SaveToStream(s);
    benchmark::DoNotOptimize(s.Memory());
  }
  state.SetItemsProcessed(state.iterations() * b.Width() * b.Height());
  state.SetBytesProcessed(state.iterations() * s.Size());
}

// The floor for the BMP writer: one copy of the same bytes into a fresh buffer.
void BM_MemoryCopy(benchmark::State& state) {
  const TBitmap& b = Picture(static_cast<int>(state.range(0)));
  if (!Load(state, b)) return;
  for (auto _ : state) {
    std::vector<uint8_t> copy(b.Bits().begin(), b.Bits().end());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * b.Width() * b.Height());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(b.Bits().size()));
}

void BM_PngWrite24Level9(benchmark::State& state) {
  const TBitmap& b = Picture(static_cast<int>(state.range(0)));
  if (!Load(state, b)) return;
  TPNGObject png;
  png.SetDeflateLevel(9);
  TMemoryStream s;
  for (auto _ : state) {
    s.Clear();
    png.AssignBitmap(b);
    png.SaveToStream(s);
  }
  state.SetItemsProcessed(state.iterations() * b.Width() * b.Height());
  state.counters["file_bytes"] = static_cast<double>(s.Size());
}

// The deflate engines side by side on the same Sub-filtered rows at level 9:
// zlib streaming (window 15, memory level 8, default strategy, 65,535-byte
// output buffer) against libdeflate's whole-buffer call.
std::vector<uint8_t> FilteredRows(const TBitmap& b) {
  TPNGObject png;
  png.SetDeflateLevel(0);
  png.AssignBitmap(b);
  TMemoryStream s;
  png.SaveToStream(s);
  return test::InflateIdat(test::SplitChunks(s.Bytes()));
}

void BM_DeflateZlibStreaming9(benchmark::State& state) {
  const TBitmap& b = Picture(static_cast<int>(state.range(0)));
  if (!Load(state, b)) return;
  std::vector<uint8_t> rows = FilteredRows(b);
  std::vector<uint8_t> out(65535);
  std::size_t total = 0;
  for (auto _ : state) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = rows.data();
    z.avail_in = static_cast<uInt>(rows.size());
    total = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, Z_FINISH);
      total += out.size() - z.avail_out;
    }
    deflateEnd(&z);
  }
  state.SetItemsProcessed(state.iterations() * b.Width() * b.Height());
  state.counters["zlib_bytes"] = static_cast<double>(total);
}

void BM_DeflateLibdeflate9(benchmark::State& state) {
  const TBitmap& b = Picture(static_cast<int>(state.range(0)));
  if (!Load(state, b)) return;
  const std::vector<uint8_t> rows = FilteredRows(b);
  std::size_t total = 0;
  for (auto _ : state) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(9);
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, rows.size()));
    total = libdeflate_zlib_compress(c, rows.data(), rows.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
  }
  state.SetItemsProcessed(state.iterations() * b.Width() * b.Height());
  state.counters["zlib_bytes"] = static_cast<double>(total);
}

BENCHMARK(BM_BmpWrite)->DenseRange(0, std::size(kPictures) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryCopy)->DenseRange(0, std::size(kPictures) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngWrite24Level9)->DenseRange(0, std::size(kPictures) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeflateZlibStreaming9)->DenseRange(0, std::size(kPictures) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeflateLibdeflate9)->DenseRange(0, std::size(kPictures) - 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
