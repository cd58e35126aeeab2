// A small picture made of the input goes through a writer as the dialog
// drives it, and the file decodes, with a decoder we did not write, to the
// pixels that went in (the crop, or the reduced picture the writer kept):
// exactly for BMP, PNG and GIF; for JPEG, to the pixels the preview shows.
#include <QImage>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "codecs/JPEGImage.h"
#include "core/Error.h"
#include "core/Stream.h"
#include "dialog/BitmapAdapter.h"
#include "dialog/PreviewPipeline.h"
#include "support/GifReader.h"
#include "support/JpegReader.h"
#include "support/Pictures.h"
#include "support/PngReader.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using namespace pixolet;

// Input: width and height (1 to 40), the writer, the quality (for PNG, the
// size of the parts its rows are deflated in), the size
// limit, four margins, then blue, green, red bytes repeated over the picture
// (black when there are none). One writer an input: the colour reducer costs
// the same for any picture, so all of them at once would be slow to fuzz.
enum class TWriter { kBmp24, kBmp8, kPng24, kPng8, kGif, kJpeg, kAutomatic, kCount };

struct TRoundTripCase {
  TBitmap Source;
  TWriter Writer = TWriter::kBmp24;
  TTrimMargins Trim;
  int Quality = 1;
  int64_t Limit = 1;
};

TRoundTripCase CaseOf(std::span<const uint8_t> in) {
  const auto byte = [&](std::size_t i) -> int { return i < in.size() ? in[i] : 0; };
  const int width = byte(0) % 40 + 1, height = byte(1) % 40 + 1;
  const auto margin = [&](std::size_t i) { return byte(i) % 64 < 48 ? 0 : byte(i) % 42; };  // mostly none
  constexpr std::size_t kHeader = 9;
  const std::span<const uint8_t> pixels =
      in.size() > kHeader ? in.subspan(kHeader) : std::span<const uint8_t>();
  TRoundTripCase c;
  c.Writer = static_cast<TWriter>(byte(2) % static_cast<int>(TWriter::kCount));
  c.Quality = byte(3) % 100 + 1;
  c.Limit = 200 + int64_t{byte(4)} * 40;
  c.Trim = {margin(5), margin(6), margin(7), margin(8)};
  std::size_t at = 0;
  c.Source = test::MakeBitmap24(width, height, [&](int, int) {
    if (pixels.empty()) return TPaletteColor{};
    const uint8_t b = pixels[at++ % pixels.size()], g = pixels[at++ % pixels.size()],
                  r = pixels[at++ % pixels.size()];
    return TPaletteColor{r, g, b};
  });
  return c;
}

std::vector<uint8_t> RgbOfQt(std::span<const uint8_t> file, const char* format) {
  const QImage image =
      QImage::fromData(QByteArrayView(file.data(), static_cast<qsizetype>(file.size())), format)
          .convertToFormat(QImage::Format_RGB888);
  FUZZ_CHECK(!image.isNull());
  std::vector<uint8_t> rgb;
  for (int y = 0; y < image.height(); ++y)
    rgb.insert(rgb.end(), image.constScanLine(y), image.constScanLine(y) + 3 * image.width());
  return rgb;
}

void CheckSameSize(const TBitmap& written, const TBitmap& crop) {
  FUZZ_CHECK(written.Width() == crop.Width() && written.Height() == crop.Height());
}

void CheckJpeg(const TRoundTripCase& c) {
  // The preview decodes what the file holds. It draws with the floating-point
  // inverse DCT, libjpeg's default is the integer one: a few levels apart.
  TMemoryStream file;
  TJPEGImage jpeg;
  EncodeJpeg(c.Source, c.Trim, c.Quality, jpeg, file);
  ReloadFromStream(jpeg, file);
  const QImage preview = ToQImage(jpeg).convertToFormat(QImage::Format_RGB888);
  const test::DecodedImage theirs = test::DecodeWithLibjpeg(file.Bytes());
  FUZZ_CHECK(theirs.width == preview.width() && theirs.height == preview.height());
  for (int y = 0; y < preview.height(); ++y)
    for (int i = 0; i < 3 * preview.width(); ++i)
      FUZZ_CHECK(
          std::abs(preview.constScanLine(y)[i] - theirs.rgb[std::size_t{3} * preview.width() * y + i]) <= 4);
}

void CheckAutomatic(const TRoundTripCase& c) {
  // The bytes are the encode at the quality found, below the limit unless at 1.
  TMemoryStream automatic, again;
  TJPEGImage jpeg;
  const int quality = EncodeAutomatic(c.Source, c.Trim, c.Limit, jpeg, automatic);
  FUZZ_CHECK(quality >= 1 && quality <= 100);
  FUZZ_CHECK(automatic.Size() < c.Limit || quality == 1);
  EncodeJpeg(c.Source, c.Trim, quality, jpeg, again);
  FUZZ_CHECK(std::ranges::equal(again.Bytes(), automatic.Bytes()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const TRoundTripCase c = CaseOf({data, size});
  TBitmap crop;
  try {
    crop = CropSource(c.Source, c.Trim);
  } catch (const TError&) {
    // Margins that leave no picture are refused by every tab alike.
    TMemoryStream encoded;
    TJPEGImage jpeg;
    bool refused = false;
    try {
      EncodeJpeg(c.Source, c.Trim, c.Quality, jpeg, encoded);
    } catch (const TError&) {
      refused = true;
    }
    FUZZ_CHECK(refused);
    return 0;
  }

  TMemoryStream file;
  switch (c.Writer) {
    case TWriter::kBmp24:
    case TWriter::kBmp8: {
      const TBitmap written = EncodeBmp(c.Source, c.Trim, c.Writer == TWriter::kBmp8, file);
      CheckSameSize(written, crop);
      if (c.Writer == TWriter::kBmp24) FUZZ_CHECK(test::ToRgb(written) == test::ToRgb(crop));
      FUZZ_CHECK(RgbOfQt(file.Bytes(), "BMP") == test::ToRgb(written));
      break;
    }
    case TWriter::kPng24:
    case TWriter::kPng8: {
      TPNGObject png;
      // The quality byte picks the parts the rows are deflated in: one to a
      // few rows each, or as many as the default holds (here all of them).
      png.SetPartBytes(c.Quality <= 50 ? static_cast<std::size_t>(c.Quality) * 16 : TPNGObject::kPartBytes);
      EncodePng(c.Source, c.Trim, c.Writer == TWriter::kPng8, png, file);
      const TBitmap& written = png.Header().PixelStore();
      CheckSameSize(written, crop);
      if (c.Writer == TWriter::kPng24) FUZZ_CHECK(test::ToRgb(written) == test::ToRgb(crop));
      FUZZ_CHECK(test::DecodeWithLibpng(file.Bytes()).rgb == test::ToRgb(written));
      break;
    }
    case TWriter::kGif: {
      TGIFImage gif;
      EncodeGif(c.Source, c.Trim, gif, file);
      const TBitmap written = gif.Bitmap();
      CheckSameSize(written, crop);
      FUZZ_CHECK(test::DecodeWithGiflib(file.Bytes()).image.rgb == test::ToRgb(written));
      break;
    }
    case TWriter::kJpeg:
      CheckJpeg(c);
      break;
    case TWriter::kAutomatic:
    case TWriter::kCount:
      CheckAutomatic(c);
      break;
  }
  return 0;
}
