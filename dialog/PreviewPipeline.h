#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>

#include "codecs/GIFImage.h"
#include "codecs/JPEGImage.h"
#include "codecs/PNGImage.h"
#include "core/Bitmap.h"
#include "core/Stream.h"
#include "core/WorkerPool.h"

// The encodes behind the dialog's tabs, without widgets: each writes the
// complete file at encoded's position. On failure they throw what the crop,
// the reducer or the writer throws, and encoded keeps what was written.
namespace pixolet {

// Pixels cut off each edge of the source before every encode.
struct TTrimMargins {
  int Top = 0;
  int Bottom = 0;
  int Left = 0;
  int Right = 0;
  friend bool operator==(const TTrimMargins&, const TTrimMargins&) = default;
};

// A new 24-bit bitmap of the source less its margins, pixel for pixel.
// Throws TError when the margins leave no picture or reach outside it.
TBitmap CropSource(const TBitmap& source, const TTrimMargins& trim);
// The same crop without a new bitmap where it can: the 24-bit source itself
// when no margin is set, else written into buffer, whose pixels are reused
// when it has the crop's size. Valid while both live and stay unchanged.
const TBitmap& CropSource(const TBitmap& source, const TTrimMargins& trim, TBitmap& buffer);

// A pointer to picture that owns nothing: a picture lent to a writer for as
// long as the caller keeps it.
inline std::shared_ptr<const TBitmap> Lent(const TBitmap& picture) {
  return {std::shared_ptr<const TBitmap>(), &picture};
}

// Each writer's order of calls, on a picture already cropped (and, for GIF,
// reduced): the whole file at encoded's position. The tabs' encodes below
// run them; the encode tool and the benchmarks call them too.
void WriteJpeg(std::shared_ptr<const TBitmap> picture, int quality, TJPEGImage& jpeg, TMemoryStream& encoded);
// Always at deflate level 9.
void WritePng(std::shared_ptr<const TBitmap> picture, TPNGObject& png, TMemoryStream& encoded);
// ahead: codes MakeGIFCodes made of reduced as it was dithered.
void WriteGif(TBitmap reduced, TGIFImage& gif, TMemoryStream& encoded, std::optional<TGIFCodes> ahead = {});

// The JPEG tab: crops and encodes at quality (1 to 100). Here and in
// EncodeAutomatic, jpeg is left holding the encoded data but no picture:
// without margins the encode reads the source itself.
void EncodeJpeg(const TBitmap& source, const TTrimMargins& trim, int quality, TJPEGImage& jpeg,
                TMemoryStream& encoded);

// Makes jpeg hold exactly the bytes of encoded, so that the preview shows
// what the file holds rather than the picture that went in.
void ReloadFromStream(TJPEGImage& jpeg, TMemoryStream& encoded);

// The picture the PNG, BMP and GIF tabs write: the crop in 24 bits, or
// reduced to at most 256 colours when reduce is set. The reducer gives up
// with TCancelled once stop is requested.
TBitmap WorkingCopy(const TBitmap& source, const TTrimMargins& trim, bool reduce,
                    const std::stop_token& stop = {});
// The same, through the crop above: the source itself, or buffer.
const TBitmap& WorkingCopy(const TBitmap& source, const TTrimMargins& trim, bool reduce, TBitmap& buffer,
                           const std::stop_token& stop = {});

// Every tab's encode gives up with TCancelled once a stop is requested: the
// stop its image object holds (SetStop), or for BMP the one given.

// The PNG tab, always at deflate level 9. png keeps the picture for the
// preview: when nothing is cut off or reduced, source itself, lent, which
// must outlive png's use of it (or png.ReleaseBitmap()).
void EncodePng(const TBitmap& source, const TTrimMargins& trim, bool reduce, TPNGObject& png,
               TMemoryStream& encoded);

// The BMP tab. Returns the picture written, for the preview.
TBitmap EncodeBmp(const TBitmap& source, const TTrimMargins& trim, bool reduce, TMemoryStream& encoded);
// The same, the picture written being the source itself or buffer, as
// WorkingCopy gives it. alongside(picture), when given, runs on a worker
// while the file is written (the preview's copy, say), and has finished on
// return.
const TBitmap& EncodeBmp(const TBitmap& source, const TTrimMargins& trim, bool reduce, TBitmap& buffer,
                         TMemoryStream& encoded, const std::function<void(const TBitmap&)>& alongside = {},
                         TWorkerPool& workers = TWorkerPool::Shared(), const std::stop_token& stop = {});

// The GIF tab, always reduced. gif keeps the picture for the preview.
void EncodeGif(const TBitmap& source, const TTrimMargins& trim, TGIFImage& gif, TMemoryStream& encoded);

// The Automatic tab's size targets: each item of the target list and its
// byte limit, in list order.
struct TSizeTarget {
  const char* Item;
  int64_t Limit;
};
inline constexpr std::array<TSizeTarget, 6> kSizeTargets{{
    {"Less than 2M bytes", 2097152},
    {"Less than1.5M bytes", 1572864},
    {"Less than1M bytes", 1048576},
    {"Less than 512K bytes", 524288},
    {"Less than 256K bytes", 262144},
    {"Less than 128K bytes", 131072},
}};

// The byte limit of a target list item; no item (-1) or an unknown one
// gives the 1M limit.
int64_t SizeLimitOfTarget(int item);

// The Automatic search: encode(quality) writes one encode and returns its
// size. Tries 90, 80, ... 10, 1 until one is below limit, then counts down
// from nine above that quality until one is below limit or 1 is reached.
// Returns the quality of the last encode. At most 20 encodes.
int SearchQuality(int64_t limit, const std::function<int64_t(int quality)>& encode);
// The same search, telling encode beside each quality the ones it asks for
// next, in order, while each in turn is not below limit, so that they can
// be started early.
int SearchQualityAhead(int64_t limit,
                       const std::function<int64_t(int quality, std::span<const int> ahead)>& encode);

// The Automatic tab: SearchQuality over JPEG encodes of one crop. encoded
// holds the last encode from offset 0; returns its quality. With workers,
// each encode runs beside the one the search asks for next if it does not
// fit; the same encodes decide, so the quality and the bytes are those of
// the search on one core, and an encode not needed is thrown away (none is
// left running on return). A quality asked for twice is encoded once.
// jpeg then holds the encode found.
int EncodeAutomatic(const TBitmap& source, const TTrimMargins& trim, int64_t limit, TJPEGImage& jpeg,
                    TMemoryStream& encoded, TWorkerPool& workers = TWorkerPool::Shared());

}  // namespace pixolet
