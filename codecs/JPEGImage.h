#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "core/Bitmap.h"
#include "core/Error.h"
#include "core/Stream.h"

namespace pixolet {

// A failure inside libjpeg: "JPEG エラー #" and libjpeg's message code.
class EJPEG : public TError {
 public:
  using TError::TError;
};

// One encoding and what is known of it. Shared by every TJPEGImage that holds
// it and never changed once shared: new content is a new TJPEGData.
struct TJPEGData {
  // The complete JPEG file; none until encoded or loaded. Encoding an empty
  // picture gives a stream of 0 bytes, which counts as encoded.
  std::optional<TMemoryStream> Data;
  int Width = 0;
  int Height = 0;
  bool Grayscale = false;
};

// Baseline JFIF files from bitmaps, through libjpeg. Copies share the encoded
// data and the held bitmap, neither of which is ever changed in place.
class TJPEGImage {
 public:
  static constexpr uint8_t kDefaultQuality = 90;

  TJPEGImage();
  // Moving copies too (two shared pointers), so no image is ever left without data.
  TJPEGImage(const TJPEGImage&) = default;
  TJPEGImage& operator=(const TJPEGImage&) = default;
  ~TJPEGImage() = default;

  // Holds a copy of source (any pixel format) and drops the encoded data.
  // The settings are kept. The shared form holds source itself, so several
  // encodes of one picture need no copies.
  void AssignBitmap(const TBitmap& source);
  void AssignBitmap(TBitmap&& source);
  void AssignBitmap(std::shared_ptr<const TBitmap> source);

  // 1 to 100; 0 encodes as 1 and above 100 as 100. Setting it changes
  // nothing else: the caller encodes again.
  uint8_t Quality() const { return quality_; }
  void SetQuality(uint8_t quality) { quality_ = quality; }
  // Encode writes one grayscale component.
  bool Grayscale() const { return grayscale_; }
  void SetGrayscale(bool on) { grayscale_ = on; }
  // Encode writes a progressive file; LoadFromStream sets it from the file.
  bool ProgressiveEncoding() const { return progressive_; }
  void SetProgressiveEncoding(bool on) { progressive_ = on; }
  // Encode gives up with TCancelled once a stop is requested; copies share it.
  void SetStop(std::stop_token stop) { stop_ = std::move(stop); }
  const std::stop_token& Stop() const { return stop_; }

  // Lets go of the held bitmap and keeps the encoded data, which Bitmap()
  // then decodes: for a caller whose picture does not outlive the image.
  void ReleaseBitmap() { bitmap_.reset(); }

  // Compresses the held bitmap into new encoded data; no bitmap, or one
  // without pixels, gives 0 bytes. Throws EJPEG (for example #41 past 65,500
  // pixels in either direction) and then holds no encoded data.
  void Encode();
  // Encodes only when there is no encoded data.
  void EnsureEncoded();
  // Writes the complete file at the stream's position, encoding first if needed.
  void SaveToStream(TStream& stream);
  // Takes the bytes from the stream's position to its end as the content and
  // reads their header; drops the held bitmap. Bytes that are not JPEG throw
  // EJPEG after they have become the content.
  void LoadFromStream(TStream& stream);

  // The held bitmap's size, or else the encoded picture's.
  int Width() const;
  int Height() const;
  // What drawing shows: the held bitmap, decoded from the encoded data on the
  // first need after the content changed (24-bit). Empty without either.
  const TBitmap& Bitmap();
  // Decodes the encoded data as Bitmap() does, but into rows the caller
  // holds (blue, green, red), top row first, stride bytes apart, with no
  // bitmap on the way. The rows must hold the encoded picture (Data()'s
  // Width x Height). Throws EJPEG, also without encoded data.
  void DecodeTo24(uint8_t* top, std::ptrdiff_t stride) const;

  const std::shared_ptr<const TJPEGData>& Data() const { return data_; }

 private:
  std::shared_ptr<const TJPEGData> data_;
  std::shared_ptr<const TBitmap> bitmap_;
  uint8_t quality_ = kDefaultQuality;
  bool grayscale_ = false;
  bool progressive_ = false;
  std::stop_token stop_;
};

}  // namespace pixolet
