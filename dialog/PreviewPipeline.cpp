#include "dialog/PreviewPipeline.h"

#include <utility>

#include "core/Error.h"

namespace pixolet {

TBitmap CropSource(const TBitmap& source, const TTrimMargins& trim) {
  const int width = source.Width() - (trim.Left + trim.Right);
  const int height = source.Height() - (trim.Top + trim.Bottom);
  if (trim.Top < 0 || trim.Bottom < 0 || trim.Left < 0 || trim.Right < 0 || width <= 0 || height <= 0)
    throw TError("The margins leave no picture");
  TBitmap crop(width, height, TPixelFormat::pf24bit);
  crop.CopyRect({0, 0, width, height}, source,
                {trim.Left, trim.Top, trim.Left + width, trim.Top + height});
  return crop;
}

void EncodeJpeg(const TBitmap& source, const TTrimMargins& trim, int quality, TJPEGImage& jpeg,
                TMemoryStream& encoded) {
  if (quality < 1 || quality > 100) throw TError("JPEG quality must lie between 1 and 100");
  jpeg.AssignBitmap(CropSource(source, trim));
  jpeg.SetQuality(static_cast<uint8_t>(quality));
  jpeg.Encode();
  jpeg.SaveToStream(encoded);
}

void ReloadFromStream(TJPEGImage& jpeg, TMemoryStream& encoded) {
  encoded.SetPosition(0);
  jpeg.LoadFromStream(encoded);
}

}  // namespace pixolet
