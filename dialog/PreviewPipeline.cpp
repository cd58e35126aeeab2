#include "dialog/PreviewPipeline.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "component/MedianCut.h"
#include "core/Error.h"

namespace pixolet {

namespace {

// The part of the source that the margins leave. Throws TError when they
// leave nothing or reach outside it.
TRect CropRect(const TBitmap& source, const TTrimMargins& trim) {
  // In 64 bits: margins given on a command line may be as large as an int.
  const int64_t width = int64_t{source.Width()} - trim.Left - trim.Right;
  const int64_t height = int64_t{source.Height()} - trim.Top - trim.Bottom;
  if (trim.Top < 0 || trim.Bottom < 0 || trim.Left < 0 || trim.Right < 0 || width <= 0 || height <= 0)
    throw TError("The margins leave no picture");
  const int w = static_cast<int>(width), h = static_cast<int>(height);  // no more than the source's
  return {trim.Left, trim.Top, trim.Left + w, trim.Top + h};
}

bool IsWholeSource(const TBitmap& source, const TTrimMargins& trim) {
  return trim == TTrimMargins{} && !source.Empty() && source.PixelFormat() == TPixelFormat::pf24bit;
}

}  // namespace

TBitmap CropSource(const TBitmap& source, const TTrimMargins& trim) {
  const TRect from = CropRect(source, trim);
  TBitmap crop(from.Width(), from.Height(), TPixelFormat::pf24bit);
  crop.CopyRect({0, 0, from.Width(), from.Height()}, source, from);
  return crop;
}

const TBitmap& CropSource(const TBitmap& source, const TTrimMargins& trim, TBitmap& buffer) {
  const TRect from = CropRect(source, trim);
  if (IsWholeSource(source, trim)) return source;
  if (buffer.Width() != from.Width() || buffer.Height() != from.Height() ||
      buffer.PixelFormat() != TPixelFormat::pf24bit)
    buffer = TBitmap(from.Width(), from.Height(), TPixelFormat::pf24bit);
  buffer.CopyRect({0, 0, from.Width(), from.Height()}, source, from);
  return buffer;
}

namespace {

// The crop for the length of one call: the source itself when nothing is
// cut off (held, not owned), else a new crop.
std::shared_ptr<const TBitmap> CropForTheCall(const TBitmap& source, const TTrimMargins& trim) {
  if (IsWholeSource(source, trim)) return Lent(source);
  return std::make_shared<const TBitmap>(CropSource(source, trim));
}

// Makes jpeg let go of a crop that may be the caller's source, however the
// call ends.
struct TBitmapRelease {
  explicit TBitmapRelease(TJPEGImage& jpeg) : Jpeg(jpeg) {}
  TBitmapRelease(const TBitmapRelease&) = delete;
  TBitmapRelease& operator=(const TBitmapRelease&) = delete;
  ~TBitmapRelease() { Jpeg.ReleaseBitmap(); }
  TJPEGImage& Jpeg;
};

}  // namespace

void WriteJpeg(std::shared_ptr<const TBitmap> picture, int quality, TJPEGImage& jpeg,
               TMemoryStream& encoded) {
  jpeg.AssignBitmap(std::move(picture));
  jpeg.SetQuality(static_cast<uint8_t>(quality));
  jpeg.Encode();
  jpeg.SaveToStream(encoded);
}

void WritePng(std::shared_ptr<const TBitmap> picture, TPNGObject& png, TMemoryStream& encoded) {
  png.AssignBitmap(std::move(picture));
  png.SetDeflateLevel(9);
  png.SaveToStream(encoded);
}

void WriteGif(TBitmap reduced, TGIFImage& gif, TMemoryStream& encoded, std::optional<TGIFCodes> ahead) {
  if (ahead)
    gif.AssignBitmap(std::move(reduced), std::move(*ahead));
  else
    gif.AssignBitmap(std::move(reduced));
  gif.BuildGlobalColorTable();
  gif.PromoteColorMap();
  gif.SetCompression(TGIFCompression::gcLZW);
  gif.SaveToStream(encoded);
}

void EncodeJpeg(const TBitmap& source, const TTrimMargins& trim, int quality, TJPEGImage& jpeg,
                TMemoryStream& encoded) {
  if (quality < 1 || quality > 100) throw TError("JPEG quality must lie between 1 and 100");
  const TBitmapRelease release{jpeg};
  WriteJpeg(CropForTheCall(source, trim), quality, jpeg, encoded);
}

void ReloadFromStream(TJPEGImage& jpeg, TMemoryStream& encoded) {
  encoded.SetPosition(0);
  jpeg.LoadFromStream(encoded);
}

const TBitmap& WorkingCopy(const TBitmap& source, const TTrimMargins& trim, bool reduce, TBitmap& buffer,
                           const std::stop_token& stop) {
  const TBitmap& crop = CropSource(source, trim, buffer);  // 24-bit whatever the source holds
  if (!reduce) return crop;
  // Assigned once the reducer is done with the crop.
  buffer = QuantizeBitmap(crop, 8, TWorkerPool::Shared(), stop);
  return buffer;
}

namespace {

// What was worked on as a bitmap of its own.
TBitmap Owned(const TBitmap& worked, TBitmap&& buffer) {
  if (&worked == &buffer) return std::move(buffer);
  return worked;
}

}  // namespace

TBitmap WorkingCopy(const TBitmap& source, const TTrimMargins& trim, bool reduce,
                    const std::stop_token& stop) {
  TBitmap buffer;
  return Owned(WorkingCopy(source, trim, reduce, buffer, stop), std::move(buffer));
}

void EncodePng(const TBitmap& source, const TTrimMargins& trim, bool reduce, TPNGObject& png,
               TMemoryStream& encoded) {
  // A picture written whole is lent as it is: a copy of an 8K one is 95 MiB.
  if (!reduce && IsWholeSource(source, trim))
    WritePng(Lent(source), png, encoded);
  else
    WritePng(std::make_shared<const TBitmap>(WorkingCopy(source, trim, reduce, png.Stop())), png, encoded);
}

const TBitmap& EncodeBmp(const TBitmap& source, const TTrimMargins& trim, bool reduce, TBitmap& buffer,
                         TMemoryStream& encoded, const std::function<void(const TBitmap&)>& alongside,
                         TWorkerPool& workers, const std::stop_token& stop) {
  const TBitmap& written = WorkingCopy(source, trim, reduce, buffer, stop);
  TTaskGroup group;
  if (alongside) group.Run(workers, [&alongside, &written] { alongside(written); });
  written.SaveToStream(encoded);
  group.Wait();
  return written;
}

TBitmap EncodeBmp(const TBitmap& source, const TTrimMargins& trim, bool reduce, TMemoryStream& encoded) {
  TBitmap buffer;
  return Owned(EncodeBmp(source, trim, reduce, buffer, encoded), std::move(buffer));
}

namespace {

// The GIF's LZW codes made on this thread as the dithering lanes hand over
// rows: the LZW, which no lane can share, then ends soon after the dithering.
class TCodesAhead final : public TRowFollower {
 public:
  explicit TCodesAhead(const std::stop_token& stop) : stop_(stop) {}
  void Follow(const TBitmap& result, const std::function<void(int rows)>& wait) override {
    Codes = MakeGIFCodes(result, static_cast<int>(result.Palette().size()), wait, stop_);
  }
  std::optional<TGIFCodes> Codes;

 private:
  const std::stop_token& stop_;
};

}  // namespace

void EncodeGif(const TBitmap& source, const TTrimMargins& trim, TGIFImage& gif, TMemoryStream& encoded) {
  TBitmap buffer;
  const TBitmap& crop = CropSource(source, trim, buffer);
  TCodesAhead ahead(gif.Stop());
  TBitmap reduced = QuantizeBitmap(crop, 8, TWorkerPool::Shared(), gif.Stop(), ahead);
  buffer = TBitmap();
  WriteGif(std::move(reduced), gif, encoded, std::move(ahead.Codes));
}

int64_t SizeLimitOfTarget(int item) {
  if (item < 0 || item >= static_cast<int>(kSizeTargets.size())) return kSizeTargets[2].Limit;
  return kSizeTargets[static_cast<std::size_t>(item)].Limit;
}

int SearchQualityAhead(int64_t limit,
                       const std::function<int64_t(int quality, std::span<const int> ahead)>& encode) {
  // A plain downward scan in two strides, not a bisection: quality 100 is
  // never tried, and the first fit from the top of a stretch wins. The
  // second stride stops at the first's fit at the latest.
  const auto scan = [&](int quality, int step, int last) {
    for (;;) {
      quality = std::max(quality - step, 1);
      std::vector<int> ahead;
      for (int q = quality; q > last;) ahead.push_back(q = std::max(q - step, 1));
      if (encode(quality, ahead) < limit || quality == 1) return quality;
    }
  };
  const int fit = scan(100, 10, 1);
  return scan(fit + 10, 1, fit);
}

int SearchQuality(int64_t limit, const std::function<int64_t(int quality)>& encode) {
  return SearchQualityAhead(limit, [&encode](int quality, std::span<const int>) { return encode(quality); });
}

namespace {

// One quality's encode in objects of its own, so that several can run at once.
struct TTrial {
  explicit TTrial(const TJPEGImage& settings) : Jpeg(settings) {}
  TJPEGImage Jpeg;
  TMemoryStream Bytes;
  std::future<void> Running;   // valid while on a worker and not yet collected
  std::exception_ptr Failure;  // of an encode ahead on this thread, kept until it is asked for
};

// The trials by quality; waits on the way out for any still running, so no
// encode outlives the crop it reads.
struct TTrials {
  TTrials() = default;
  TTrials(const TTrials&) = delete;
  TTrials& operator=(const TTrials&) = delete;
  ~TTrials() {
    for (const auto& trial : ByQuality)
      if (trial && trial->Running.valid()) trial->Running.wait();
  }
  std::unique_ptr<TTrial>& operator[](int quality) { return ByQuality[static_cast<std::size_t>(quality)]; }
  // Trials on workers that have not finished.
  int Busy() const {
    return static_cast<int>(std::ranges::count_if(ByQuality, [](const auto& trial) {
      return trial && trial->Running.valid() &&
             trial->Running.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    }));
  }
  std::array<std::unique_ptr<TTrial>, 101> ByQuality;
};

}  // namespace

int EncodeAutomatic(const TBitmap& source, const TTrimMargins& trim, int64_t limit, TJPEGImage& jpeg,
                    TMemoryStream& encoded, TWorkerPool& workers) {
  // One crop for the whole search, shared with the JPEG objects rather than copied.
  const auto crop = CropForTheCall(source, trim);
  const TBitmapRelease release{jpeg};
  if (workers.Workers() == 0) {
    return SearchQuality(limit, [&](int quality) {
      encoded.Clear();
      WriteJpeg(crop, quality, jpeg, encoded);
      return encoded.Size();
    });
  }
  encoded.Clear();
  TTrials trials;
  const auto startOnWorker = [&](int quality) {
    TTrial& trial = *(trials[quality] = std::make_unique<TTrial>(jpeg));
    trial.Running =
        workers.Run([&crop, &trial, quality] { WriteJpeg(crop, quality, trial.Jpeg, trial.Bytes); });
  };
  const int found = SearchQualityAhead(limit, [&](int quality, std::span<const int> ahead) {
    // This thread encodes the quality asked for, or, when a worker has it
    // already, the first one ahead that nobody has; idle workers take the
    // next ones ahead.
    std::vector<int> open;
    if (!trials[quality]) open.push_back(quality);
    for (const int q : ahead)  // all below quality
      if (!trials[q]) open.push_back(q);
    const bool mine = trials[quality] == nullptr || trials[quality]->Running.valid();
    std::optional<int> here;
    if (mine && !open.empty()) {
      here = open.front();
      trials[*here] = std::make_unique<TTrial>(jpeg);
      open.erase(open.begin());
    }
    for (auto next = open.begin(); next != open.end() && trials.Busy() < workers.Workers(); ++next)
      startOnWorker(*next);
    if (here) {
      TTrial& trial = *trials[*here];
      try {
        WriteJpeg(crop, *here, trial.Jpeg, trial.Bytes);
      } catch (...) {
        trial.Failure = std::current_exception();
      }
    }
    // A failure counts only once the search asks for its quality.
    TTrial& asked = *trials[quality];
    if (asked.Running.valid()) asked.Running.get();
    if (asked.Failure) std::rethrow_exception(asked.Failure);
    return asked.Bytes.Size();
  });
  const TTrial& trial = *trials[found];
  jpeg = trial.Jpeg;
  encoded.Write(trial.Bytes.Bytes());
  return found;
}

}  // namespace pixolet
