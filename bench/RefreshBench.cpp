// The dialog's refresh per tab: RefreshPreview of the real dialog, never
// shown (crop, reduction, write, size label, the preview's picture; on the
// Trim tab the crop alone), and the Automatic search against the same
// number of bare libjpeg encodes.
#include <benchmark/benchmark.h>

#include <QComboBox>
#include <QRect>
#include <QSlider>

#include "bench/Corpus.h"
#include "dialog/DialogServices.h"
#include "dialog/MainDialog.h"
#include "dialog/PreviewPipeline.h"
#include "dialog/TabFacts.h"
#include "support/ShellFakes.h"

namespace {

using namespace pixolet;
using namespace pixolet::bench;

enum TTabCase { kJpeg80, kPng24, kPng8, kBmp24, kBmp8, kGif, kTrim, kTabCaseCount };
struct TTabSetting {
  const char* Name;
  int Tab;
  int DepthItem;
};
const TTabSetting kTabCases[] = {{"JPEG 80", kJpegTab, 0}, {"PNG 24", kPngTab, 0}, {"PNG 8", kPngTab, 1},
                                 {"BMP 24", kBmpTab, 0},   {"BMP 8", kBmpTab, 1},  {"GIF", kGifTab, 0},
                                 {"Trim", kTrimTab, 0}};
// Margins that every corpus picture can lose, the 3-row one included.
constexpr TTrimMargins kTrimMargins{1, 1, 8, 8};

class TNoGeometryStore final : public TGeometryStore {
 public:
  void StoreDialogGeometry(const QRect&) override {}
};

// The dialog as the capture flow loads it, hidden and with its guard set,
// so that setting it up posts nothing.
struct TBenchDialog {
  TBenchDialog(const TBitmap& picture, int tab) {
    Dialog.SourceBitmap = picture;
    Dialog.SelectTab(tab);
    Dialog.TrackBar1->setValue(80);
  }
  TNoGeometryStore Store;
  test::TRecordingErrorBox Errors;
  test::TFakeUrlOpener UrlOpener;
  TForm4 Dialog{Store, Errors, UrlOpener};
};

void BM_RefreshTab(benchmark::State& state) {
  const TBitmap& b = Picture(static_cast<int>(state.range(0)));
  if (!Load(state, b)) return;
  const TTabSetting& tab = kTabCases[state.range(1)];
  state.SetLabel(std::string(kPictures[state.range(0)]) + "/" + tab.Name);
  TBenchDialog d(b, tab.Tab);
  d.Dialog.ComboBox2->setCurrentIndex(tab.DepthItem);
  if (tab.Tab == kTrimTab) {
    d.Dialog.TrimTop = kTrimMargins.Top;
    d.Dialog.TrimBottom = kTrimMargins.Bottom;
    d.Dialog.TrimLeft = kTrimMargins.Left;
    d.Dialog.TrimRight = kTrimMargins.Right;
  }
  for (auto _ : state) d.Dialog.RefreshPreview();
  state.counters["file_bytes"] = static_cast<double>(d.Dialog.EncodedStream.Size());
}

// The JPEG tab's refresh, labelled by the picture alone, to set against one
// bare libjpeg encode of the same picture.
void BM_JpegRefresh80(benchmark::State& state) {
  const TBitmap& b = Picture(static_cast<int>(state.range(0)));
  if (!Load(state, b)) return;
  TBenchDialog d(b, kJpegTab);
  for (auto _ : state) d.Dialog.RefreshPreview();
  state.SetItemsProcessed(state.iterations() * b.Width() * b.Height());
  state.counters["file_bytes"] = static_cast<double>(d.Dialog.EncodedStream.Size());
}

void BM_RefreshAutomatic(benchmark::State& state) {
  const TBitmap& b = Picture(static_cast<int>(state.range(0)));
  if (!Load(state, b)) return;
  const int target = static_cast<int>(state.range(1));
  state.SetLabel(std::string(kPictures[state.range(0)]) + "/target " + std::to_string(target));
  TBenchDialog d(b, kAutomaticTab);
  d.Dialog.ComboBox1->setCurrentIndex(target);
  for (auto _ : state) d.Dialog.RefreshPreview();
  state.counters["quality"] = d.Dialog.AutoQuality;
  state.counters["file_bytes"] = static_cast<double>(d.Dialog.EncodedStream.Size());
}

// The search alone, then its floor: the qualities it tries, each encoded
// once by bare libjpeg.
void SearchOn(benchmark::State& state, TWorkerPool& workers) {
  const TBitmap& b = Picture(static_cast<int>(state.range(0)));
  if (!Load(state, b)) return;
  const int64_t limit = SizeLimitOfTarget(static_cast<int>(state.range(1)));
  TJPEGImage jpeg;
  TMemoryStream encoded;
  int quality = 0;
  for (auto _ : state) quality = EncodeAutomatic(b, {}, limit, jpeg, encoded, workers);
  state.counters["quality"] = quality;
  state.counters["file_bytes"] = static_cast<double>(encoded.Size());
  state.counters["lanes"] = workers.Lanes();
}

// On every core, then on one lane (the one-core path).
void BM_AutomaticSearch(benchmark::State& state) { SearchOn(state, TWorkerPool::Shared()); }

void BM_AutomaticSearchOneLane(benchmark::State& state) {
  TWorkerPool none(0);
  SearchOn(state, none);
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
BENCHMARK(BM_JpegRefresh80)->DenseRange(0, kPictureCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshAutomatic)->Apply(TargetCases)->Unit(benchmark::kMillisecond);
// The 4K screenshot at "Less than 128K bytes": nothing fits, all 20 encodes run.
BENCHMARK(BM_AutomaticSearch)->Args({kDesktop4K, 5})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutomaticSearchOneLane)->Args({kDesktop4K, 5})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutomaticSearchBareLibjpeg)->Args({kDesktop4K, 5})->Unit(benchmark::kMillisecond);

}  // namespace
