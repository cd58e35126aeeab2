// The dialog's refresh per tab without widgets: what RefreshPreview runs for
// each tab (crop, reduction, write, size label, the preview's picture; on
// the Trim tab the crop alone), and
// the Automatic search against the same number of bare libjpeg encodes.
#include <benchmark/benchmark.h>

#include <QImage>

#include "bench/Corpus.h"
#include "codecs/GIFImage.h"
#include "codecs/JPEGImage.h"
#include "codecs/PNGImage.h"
#include "core/Stream.h"
#include "dialog/BitmapAdapter.h"
#include "dialog/SizeLabel.h"
#include "dialog/PreviewPipeline.h"

namespace {

using namespace pixolet;
using namespace pixolet::bench;

enum TTabCase { kJpeg80, kPng24, kPng8, kBmp24, kBmp8, kGif, kTrim, kTabCaseCount };
const char* const kTabNames[] = {"JPEG 80", "PNG 24", "PNG 8", "BMP 24", "BMP 8", "GIF", "Trim"};
// Margins that every corpus picture can lose, the 3-row one included.
constexpr TTrimMargins kTrimMargins{1, 1, 8, 8};

// The writer objects live as long as the dialog's do: across refreshes.
struct TDialogState {
  TMemoryStream encoded;
  TJPEGImage jpeg;
  TPNGObject png;
  TGIFImage gif;
};

QImage RefreshTab(const TBitmap& source, TTabCase tab, TDialogState& d) {
  d.encoded.Clear();
  QImage preview;
  switch (tab) {
    case kJpeg80:
      EncodeJpeg(source, {}, 80, d.jpeg, d.encoded);
      ReloadFromStream(d.jpeg, d.encoded);
      preview = ToQImage(d.jpeg);
      break;
    case kPng24:
    case kPng8:
      EncodePng(source, {}, tab == kPng8, d.png, d.encoded);
      preview = ToQImage(d.png.Header().PixelStore);
      break;
    case kBmp24:
    case kBmp8:
      preview = ToQImage(EncodeBmp(source, {}, tab == kBmp8, d.encoded));
      break;
    case kGif:
      EncodeGif(source, {}, d.gif, d.encoded);
      preview = ToQImage(d.gif.Bitmap());
      break;
    default:  // the crop itself, unencoded
      preview = ToQImage(CropSource(source, kTrimMargins));
      break;
  }
  benchmark::DoNotOptimize(SizeLabelText(d.encoded.Size()));
  return preview;
}

void BM_RefreshTab(benchmark::State& state) {
  const TBitmap& b = Picture(static_cast<int>(state.range(0)));
  if (!Load(state, b)) return;
  const auto tab = static_cast<TTabCase>(state.range(1));
  state.SetLabel(std::string(kPictures[state.range(0)]) + "/" + kTabNames[tab]);
  TDialogState d;
  for (auto _ : state) benchmark::DoNotOptimize(RefreshTab(b, tab, d).constBits());
  state.counters["file_bytes"] = static_cast<double>(d.encoded.Size());
}

void BM_RefreshAutomatic(benchmark::State& state) {
  const TBitmap& b = Picture(static_cast<int>(state.range(0)));
  if (!Load(state, b)) return;
  const int target = static_cast<int>(state.range(1));
  state.SetLabel(std::string(kPictures[state.range(0)]) + "/target " + std::to_string(target));
  TDialogState d;
  int quality = 0;
  for (auto _ : state) {
    quality = EncodeAutomatic(b, {}, SizeLimitOfTarget(target), d.jpeg, d.encoded);
    benchmark::DoNotOptimize(SizeLabelText(d.encoded.Size()));
    ReloadFromStream(d.jpeg, d.encoded);
    const QImage preview = ToQImage(d.jpeg);
    benchmark::DoNotOptimize(preview.constBits());
  }
  state.counters["quality"] = quality;
  state.counters["file_bytes"] = static_cast<double>(d.encoded.Size());
}

// The search alone, then its floor: the qualities it tries, each encoded
// once by bare libjpeg.
void BM_AutomaticSearch(benchmark::State& state) {
  const TBitmap& b = Picture(static_cast<int>(state.range(0)));
  if (!Load(state, b)) return;
  const int64_t limit = SizeLimitOfTarget(static_cast<int>(state.range(1)));
  TDialogState d;
  int quality = 0;
  for (auto _ : state) quality = EncodeAutomatic(b, {}, limit, d.jpeg, d.encoded);
  state.counters["quality"] = quality;
  state.counters["file_bytes"] = static_cast<double>(d.encoded.Size());
}

void BM_AutomaticSearchBareLibjpeg(benchmark::State& state) {
  const TBitmap& b = Picture(static_cast<int>(state.range(0)));
  if (!Load(state, b)) return;
  const int64_t limit = SizeLimitOfTarget(static_cast<int>(state.range(1)));
  int encodes = 0;
  int quality = 0;
  for (auto _ : state) {
    encodes = 0;
    quality = SearchQuality(limit, [&](int q) {
      ++encodes;
      return BareLibjpegEncode(b, q);
    });
  }
  state.counters["quality"] = quality;
  state.counters["encodes"] = encodes;
}

void TabCases(benchmark::internal::Benchmark* b) {
  for (int picture = 0; picture < kPictureCount; ++picture)
    for (int tab = 0; tab < kTabCaseCount; ++tab) b->Args({picture, tab});
}

void TargetCases(benchmark::internal::Benchmark* b) {
  for (int picture = 0; picture < kPictureCount; ++picture)
    for (int target = 0; target < static_cast<int>(kSizeTargets.size()); ++target) b->Args({picture, target});
}

BENCHMARK(BM_RefreshTab)->Apply(TabCases)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshAutomatic)->Apply(TargetCases)->Unit(benchmark::kMillisecond);
// The 4K screenshot at "Less than 128K bytes": nothing fits, all 20 encodes run.
BENCHMARK(BM_AutomaticSearch)->Args({kDesktop4K, 5})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutomaticSearchBareLibjpeg)->Args({kDesktop4K, 5})->Unit(benchmark::kMillisecond);

}  // namespace
