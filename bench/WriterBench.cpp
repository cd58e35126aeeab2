// In-process writer timings on the corpus pictures. Items are pixels, so
// Google Benchmark's items_per_second gives megapixels per second.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <malloc.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/Corpus.h"
#include "codecs/GIFImage.h"
#include "codecs/JPEGImage.h"
#include "codecs/PNGImage.h"
#include "component/MedianCut.h"
#include "core/Error.h"
#include "core/Stream.h"
#include "dialog/PreviewPipeline.h"
#include "support/PngReader.h"
#include "tools/pixolet-encode/PictureFile.h"

namespace {

using namespace pixolet;

using namespace pixolet::bench;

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
  TMemoryStream s;
  for (auto _ : state) {
    s.Clear();
    WritePng(Lent(b), png, s);
  }
  state.SetItemsProcessed(state.iterations() * b.Width() * b.Height());
  state.counters["file_bytes"] = static_cast<double>(s.Size());
  // Against the rows deflated as one stream, the way the writer did before parts.
  TPNGObject whole;
  whole.SetPartBytes(std::size_t{1} << 40);
  TMemoryStream one;
  WritePng(Lent(b), whole, one);
  state.counters["vs_one_stream"] = static_cast<double>(s.Size()) / static_cast<double>(one.Size());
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

// The dialog's JPEG write into a fresh stream at quality 80, with a copy of
// the picture, as a caller that keeps its picture pays.
void EncodeJpeg(const TBitmap& b, TMemoryStream& s) {
  TJPEGImage jpeg;
  WriteJpeg(std::make_shared<const TBitmap>(b), 80, jpeg, s);
}

void BM_JpegEncode80(benchmark::State& state) {
  const TBitmap& b = Picture(static_cast<int>(state.range(0)));
  if (!Load(state, b)) return;
  TMemoryStream s;
  for (auto _ : state) {
    s.Clear();
    EncodeJpeg(b, s);
  }
  state.SetItemsProcessed(state.iterations() * b.Width() * b.Height());
  state.counters["file_bytes"] = static_cast<double>(s.Size());
}

// The floor: libjpeg alone with the same settings.
void BM_JpegBareLibjpeg80(benchmark::State& state) {
  const TBitmap& b = Picture(static_cast<int>(state.range(0)));
  if (!Load(state, b)) return;
  int64_t size = 0;
  for (auto _ : state) size = BareLibjpegEncode(b, 80);
  state.SetItemsProcessed(state.iterations() * b.Width() * b.Height());
  state.counters["file_bytes"] = static_cast<double>(size);
}

// Linux keeps the peak resident size in VmHWM; writing 5 to clear_refs resets
// it to the current size, so the growth over one call is that call's peak.
long StatusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + field.size(), nullptr, 10);
  return -1;
}

void BM_JpegEncode80PeakMemory(benchmark::State& state) {
  const TBitmap& b = Picture(static_cast<int>(state.range(0)));
  if (!Load(state, b)) return;
  // Large blocks get fresh pages and give them back when freed, so memory
  // that earlier benchmarks left resident does not hide this one's.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  for (auto _ : state) {
    TMemoryStream s;
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKiB("VmRSS:");
    EncodeJpeg(b, s);
    state.counters["peak_MiB"] = static_cast<double>(StatusKiB("VmHWM:") - before) / 1024;
    state.counters["picture_MiB"] = static_cast<double>(b.Bits().size()) / (1024 * 1024);
  }
}

// The colour reducer alone: histogram, palette, dithering, final indexes.
// Compare with BM_JpegEncode80 on the same picture.
// The reducer on every core the machine has, then on one lane (the
// one-core path), side by side.
void QuantizeOn(benchmark::State& state, TWorkerPool& workers) {
  const TBitmap& b = Picture(static_cast<int>(state.range(0)));
  if (!Load(state, b)) return;
  for (auto _ : state) {
    TBitmap reduced = QuantizeBitmap(b, 8, workers);
    benchmark::DoNotOptimize(reduced.Bits().data());
  }
  state.SetItemsProcessed(state.iterations() * b.Width() * b.Height());
  state.counters["lanes"] = workers.Lanes();
}

void BM_QuantizeBitmap(benchmark::State& state) { QuantizeOn(state, TWorkerPool::Shared()); }

void BM_QuantizeBitmapOneLane(benchmark::State& state) {
  TWorkerPool none(0);
  QuantizeOn(state, none);
}

// The PNG writer on the reduced picture, the rest of an 8-bit PNG encode.
void BM_PngWrite8Level9(benchmark::State& state) {
  const TBitmap& b = Picture(static_cast<int>(state.range(0)));
  if (!Load(state, b)) return;
  const TBitmap reduced = QuantizeBitmap(b, 8);
  TPNGObject png;
  TMemoryStream s;
  for (auto _ : state) {
    s.Clear();
    WritePng(Lent(reduced), png, s);
  }
  state.SetItemsProcessed(state.iterations() * b.Width() * b.Height());
  state.counters["file_bytes"] = static_cast<double>(s.Size());
}

// The GIF writer on the reduced picture: the rest of a GIF encode.
void BM_GifWrite(benchmark::State& state) {
  const TBitmap& b = Picture(static_cast<int>(state.range(0)));
  if (!Load(state, b)) return;
  const TBitmap reduced = QuantizeBitmap(b, 8);
  TGIFImage gif;
  TMemoryStream s;
  for (auto _ : state) {
    s.Clear();
    WriteGif(reduced, gif, s);
  }
  state.SetItemsProcessed(state.iterations() * b.Width() * b.Height());
  state.counters["file_bytes"] = static_cast<double>(s.Size());
}

BENCHMARK(BM_QuantizeBitmap)->DenseRange(0, std::size(kPictures) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuantizeBitmapOneLane)->DenseRange(0, std::size(kPictures) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngWrite8Level9)->DenseRange(0, std::size(kPictures) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifWrite)->DenseRange(0, std::size(kPictures) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpWrite)->DenseRange(0, std::size(kPictures) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryCopy)->DenseRange(0, std::size(kPictures) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngWrite24Level9)->DenseRange(0, std::size(kPictures) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeflateZlibStreaming9)->DenseRange(0, std::size(kPictures) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeflateLibdeflate9)->DenseRange(0, std::size(kPictures) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEncode80)->DenseRange(0, std::size(kPictures) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegBareLibjpeg80)->DenseRange(0, std::size(kPictures) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEncode80PeakMemory)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
