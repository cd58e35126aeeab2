// pixolet-encode [--trim T,L,R,B] FORMAT [QUALITY|LIMIT] IN OUT: writes a picture
// file with Pixolet's own writers.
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
    "usage: pixolet-encode [--trim T,L,R,B] bmp24|bmp8|png24|png8|gif IN OUT\n"
    "       pixolet-encode [--trim T,L,R,B] jpeg QUALITY IN OUT\n"
    "       pixolet-encode [--trim T,L,R,B] auto LIMIT IN OUT\n"
    "  IN is a PNG, PPM (P6) or BMP file; OUT is written with Pixolet's writers.\n"
    "  QUALITY is 1 to 100. auto writes the JPEG of the dialog's Automatic\n"
    "  search for a file smaller than LIMIT bytes and prints its quality.\n"
    "  --trim cuts the top, left, right and bottom margins, in pixels, off the\n"
    "  picture first, as the dialog's Trim tab does.\n";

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

// "T,L,R,B": four whole numbers of pixels, 0 or more.
bool ParseTrim(std::string_view text, pixolet::TTrimMargins& trim) {
  int64_t margins[4] = {};
  for (int64_t& margin : margins) {
    const std::size_t comma = text.find(',');
    if ((&margin == &margins[3]) != (comma == std::string_view::npos)) return false;
    if (!ParseNumber(text.substr(0, comma), 0, INT32_MAX, margin)) return false;
    text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
  }
  trim = {static_cast<int>(margins[0]), static_cast<int>(margins[3]), static_cast<int>(margins[1]),
          static_cast<int>(margins[2])};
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
  pixolet::TTrimMargins trim;
  const bool trimmed = argc > 1 && std::string_view(argv[1]) == "--trim";
  if (trimmed) {
    if (argc < 3 || !ParseTrim(argv[2], trim)) return Usage();
    argc -= 2;
    argv += 2;
  }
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
    if (trimmed) bitmap = pixolet::CropSource(bitmap, trim);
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
