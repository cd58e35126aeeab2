// The clipboard's PNG into the bitmap the dialog works on: the program's own
// reader against Qt's reader and the strips onto white, the way the program
// read it before, on the same bytes.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/Corpus.h"
#include "codecs/PNGReader.h"
#include "dialog/BitmapAdapter.h"

namespace {

using namespace pixolet;
using namespace pixolet::bench;

// The corpus picture's PNG file; empty, and the benchmark skipped, without it.
std::vector<uint8_t> PngFile(benchmark::State& state) {
  std::ifstream in(std::string(PIXOLET_CORPUS_DIR "/") + kPictures[state.range(0)] + ".png",
                   std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.empty()) state.SkipWithError("corpus picture missing");
  state.SetLabel(kPictures[state.range(0)]);
  return bytes;
}

void BM_ReadPngOwn(benchmark::State& state) {
  const std::vector<uint8_t> file = PngFile(state);
  if (file.empty()) return;
  for (auto _ : state) benchmark::DoNotOptimize(ReadPng(file));
}

void BM_ReadPngQt(benchmark::State& state) {
  const std::vector<uint8_t> file = PngFile(state);
  if (file.empty()) return;
  AllowLargePictures();
  for (auto _ : state) {
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(file.data()),
                                               static_cast<qsizetype>(file.size()));
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "png");
    benchmark::DoNotOptimize(ToBitmap(reader.read()));
  }
}

}  // namespace

BENCHMARK(BM_ReadPngOwn)->DenseRange(0, std::size(kPictures) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPngQt)->DenseRange(0, std::size(kPictures) - 1)->Unit(benchmark::kMillisecond);
