// pixolet-encode FORMAT [QUALITY|LIMIT] IN OUT: writes a picture file with Pixolet's own writers.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>

#include "codecs/GIFImage.h"
#include "codecs/JPEGImage.h"
#include "codecs/PNGImage.h"
#include "component/MedianCut.h"
#include "core/Error.h"
#include "core/Stream.h"
#include "dialog/PreviewPipeline.h"
#include "tools/pixolet-encode/PictureFile.h"

namespace {

constexpr const char* kUsage =
    "usage: pixolet-encode bmp24|bmp8|png24|png8|gif IN OUT\n"
    "       pixolet-encode jpeg QUALITY IN OUT\n"
    "       pixolet-encode auto LIMIT IN OUT\n"
    "  IN is a PNG, PPM (P6) or BMP file; OUT is written with Pixolet's writers.\n"
    "  QUALITY is 1 to 100. auto writes the JPEG of the dialog's Automatic\n"
    "  search for a file smaller than LIMIT bytes and prints its quality.\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// A whole decimal number from low to high, nothing else.
bool ParseNumber(std::string_view text, int64_t low, int64_t high, int64_t& number) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return false;
  number = value;
  return true;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "pixolet-encode: %s\n", message.c_str());
  return 1;
}

void WriteFile(const char* path, const pixolet::TMemoryStream& stream) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto bytes = stream.Bytes();
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw pixolet::TError(std::string("cannot write ") + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string_view format = argv[1];
  const bool jpeg = format == "jpeg";
  const bool automatic = format == "auto";
  if (argc != (jpeg || automatic ? 5 : 4)) return Usage();
  int64_t quality = 0;
  if (jpeg && !ParseNumber(argv[2], 1, 100, quality)) return Usage();
  int64_t limit = 0;
  if (automatic && !ParseNumber(argv[2], 1, INT64_MAX, limit)) return Usage();
  const char* in = argv[argc - 2];
  const char* out = argv[argc - 1];
  const bool reduce = format == "bmp8" || format == "png8" || format == "gif";
  if (!jpeg && !automatic && !reduce && format != "bmp24" && format != "png24") return Usage();

  try {
    pixolet::TBitmap bitmap = pixolet::ReadPictureFile(in);
    // The JPEG writer takes any pixel format itself.
    if (!jpeg && !automatic) bitmap.SetPixelFormat(pixolet::TPixelFormat::pf24bit);
    // 256 colours, as the dialog reduces them
    if (reduce) bitmap = pixolet::QuantizeBitmap(bitmap, 8);
    pixolet::TMemoryStream stream;
    if (jpeg) {
      pixolet::TJPEGImage image;
      image.AssignBitmap(std::move(bitmap));
      image.SetQuality(static_cast<uint8_t>(quality));
      image.Encode();
      image.SaveToStream(stream);
    } else if (automatic) {
      pixolet::TJPEGImage image;
      std::printf("%d\n", pixolet::EncodeAutomatic(bitmap, {}, limit, image, stream));
    } else if (format == "gif") {
      // The dialog's order of calls
      pixolet::TGIFImage gif;
      gif.AssignBitmap(std::move(bitmap));
      gif.BuildGlobalColorTable();
      gif.PromoteColorMap();
      gif.SetCompression(pixolet::TGIFCompression::gcLZW);
      gif.SaveToStream(stream);
    } else if (format.starts_with("bmp")) {
      bitmap.SaveToStream(stream);
    } else {
      pixolet::TPNGObject png;
      png.SetDeflateLevel(9);  // what the dialog writes
      png.AssignBitmap(std::move(bitmap));
      png.SaveToStream(stream);
    }
    WriteFile(out, stream);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return 0;
}
