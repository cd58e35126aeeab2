#include "dialog/PreviewPipeline.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "component/MedianCut.h"
#include "core/Error.h"

namespace pixolet {

TBitmap CropSource(const TBitmap& source, const TTrimMargins& trim) {
  // In 64 bits: margins given on a command line may be as large as an int.
  const int64_t width = int64_t{source.Width()} - trim.Left - trim.Right;
  const int64_t height = int64_t{source.Height()} - trim.Top - trim.Bottom;
  if (trim.Top < 0 || trim.Bottom < 0 || trim.Left < 0 || trim.Right < 0 || width <= 0 || height <= 0)
    throw TError("The margins leave no picture");
  const int w = static_cast<int>(width), h = static_cast<int>(height);  // no more than the source's
  TBitmap crop(w, h, TPixelFormat::pf24bit);
  crop.CopyRect({0, 0, w, h}, source, {trim.Left, trim.Top, trim.Left + w, trim.Top + h});
  return crop;
}

void WriteJpeg(std::shared_ptr<const TBitmap> picture, int quality, TJPEGImage& jpeg,
               TMemoryStream& encoded) {
  jpeg.AssignBitmap(std::move(picture));
  jpeg.SetQuality(static_cast<uint8_t>(quality));
  jpeg.Encode();
  jpeg.SaveToStream(encoded);
}

void WritePng(TBitmap picture, TPNGObject& png, TMemoryStream& encoded) {
  png.AssignBitmap(std::move(picture));
  png.SetDeflateLevel(9);
  png.SaveToStream(encoded);
}

void WriteGif(TBitmap reduced, TGIFImage& gif, TMemoryStream& encoded) {
  gif.AssignBitmap(std::move(reduced));
  gif.BuildGlobalColorTable();
  gif.PromoteColorMap();
  gif.SetCompression(TGIFCompression::gcLZW);
  gif.SaveToStream(encoded);
}

void EncodeJpeg(const TBitmap& source, const TTrimMargins& trim, int quality, TJPEGImage& jpeg,
                TMemoryStream& encoded) {
  if (quality < 1 || quality > 100) throw TError("JPEG quality must lie between 1 and 100");
  WriteJpeg(std::make_shared<const TBitmap>(CropSource(source, trim)), quality, jpeg, encoded);
}

void ReloadFromStream(TJPEGImage& jpeg, TMemoryStream& encoded) {
  encoded.SetPosition(0);
  jpeg.LoadFromStream(encoded);
}

TBitmap WorkingCopy(const TBitmap& source, const TTrimMargins& trim, bool reduce) {
  TBitmap copy = CropSource(source, trim);  // 24-bit whatever the source holds
  if (reduce) copy = QuantizeBitmap(copy, 8);
  return copy;
}

void EncodePng(const TBitmap& source, const TTrimMargins& trim, bool reduce, TPNGObject& png,
               TMemoryStream& encoded) {
  WritePng(WorkingCopy(source, trim, reduce), png, encoded);
}

TBitmap EncodeBmp(const TBitmap& source, const TTrimMargins& trim, bool reduce, TMemoryStream& encoded) {
  TBitmap copy = WorkingCopy(source, trim, reduce);
  copy.SaveToStream(encoded);
  return copy;
}

void EncodeGif(const TBitmap& source, const TTrimMargins& trim, TGIFImage& gif, TMemoryStream& encoded) {
  WriteGif(WorkingCopy(source, trim, true), gif, encoded);
}

int64_t SizeLimitOfTarget(int item) {
  if (item < 0 || item >= static_cast<int>(kSizeTargets.size())) return kSizeTargets[2].Limit;
  return kSizeTargets[static_cast<std::size_t>(item)].Limit;
}

int SearchQuality(int64_t limit, const std::function<int64_t(int quality)>& encode) {
  // A plain downward scan in two strides, not a bisection: quality 100 is
  // never tried, and the first fit from the top of a stretch wins.
  const auto scan = [&](int quality, int step) {
    for (;;) {
      quality = std::max(quality - step, 1);
      if (encode(quality) < limit || quality == 1) return quality;
    }
  };
  return scan(scan(100, 10) + 10, 1);
}

int EncodeAutomatic(const TBitmap& source, const TTrimMargins& trim, int64_t limit, TJPEGImage& jpeg,
                    TMemoryStream& encoded) {
  // One crop for the whole search, shared with the JPEG object rather than copied.
  const auto crop = std::make_shared<const TBitmap>(CropSource(source, trim));
  return SearchQuality(limit, [&](int quality) {
    encoded.Clear();
    WriteJpeg(crop, quality, jpeg, encoded);
    return encoded.Size();
  });
}

}  // namespace pixolet
