// pixolet-encode [--trim T,L,R,B] FORMAT [QUALITY|LIMIT] IN OUT: writes a picture
// file with Pixolet's own writers.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "codecs/GIFImage.h"
#include "codecs/JPEGImage.h"
#include "codecs/PNGImage.h"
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

// Exit status 2 marks a wrong command line, as opposed to the 1 that Fail returns for a picture
// that could not be read, encoded or written.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// A command-line argument that is a whole decimal number from low to high
// and nothing else: no sign, space or fraction that the core's ParseWholeNumber
// would take; none otherwise.
std::optional<int64_t> NumberArgument(std::string_view text, int64_t low, int64_t high) {
  int64_t value = 0;
  // from_chars stops at the first character it cannot use, so "12.5" ends at the point and fails
  // the end test below. Empty text and a number beyond 64 bits are reported in error.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return std::nullopt;
  return value;
}

// "T,L,R,B": four whole numbers of pixels, 0 or more; none otherwise.
std::optional<pixolet::TTrimMargins> TrimArgument(std::string_view text) {
  int margins[4] = {};
  for (int& margin : margins) {
    const std::size_t comma = text.find(',');
    // A comma must follow each margin but the last. "1,2,3" fails at the third number, which has
    // no comma after it, and "1,2,3,4,5" at the fourth, which has one.
    if ((&margin == &margins[3]) != (comma == std::string_view::npos)) return std::nullopt;
    // With no comma left, substr takes the whole rest. An empty field, as in "1,,3,4", is no
    // number and is refused. The upper bound makes the cast to int below lossless.
    const std::optional<int64_t> number = NumberArgument(text.substr(0, comma), 0, INT32_MAX);
    if (!number) return std::nullopt;
    margin = static_cast<int>(*number);
    text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
  }
  // The initialiser's order is top, bottom, left, right, unlike the argument's: "5,6,7,8" becomes
  // {5, 8, 6, 7}.
  return pixolet::TTrimMargins{margins[0], margins[3], margins[1], margins[2]};
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "pixolet-encode: %s\n", message.c_str());
  return 1;
}

// Replaces whatever path held; a write that fails midway can leave a partial file behind.
void WriteFile(const char* path, const pixolet::TMemoryStream& stream) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto bytes = stream.Bytes();
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Buffered bytes may reach the disk only here, so the stream is tested after closing. Its error
  // state sticks, and this one test also covers a failed open or write.
  out.close();
  if (!out) throw pixolet::TError(std::string("cannot write ") + path);
}

}  // namespace

int main(int argc, char** argv) {
  pixolet::TTrimMargins trim;
  if (argc > 1 && std::string_view(argv[1]) == "--trim") {
    // "--trim" as the last argument has no value to parse and ends in the usage text.
    const std::optional<pixolet::TTrimMargins> margins = argc < 3 ? std::nullopt : TrimArgument(argv[2]);
    if (!margins) return Usage();
    trim = *margins;
    // Drops the option and its value, so that argv[1] is the format from here on, with or without
    // --trim.
    argc -= 2;
    argv += 2;
  }
  if (argc < 2) return Usage();
  const std::string_view format = argv[1];
  const bool jpeg = format == "jpeg";
  const bool automatic = format == "auto";
  // jpeg and auto take one argument more than the other formats, the quality or the limit.
  if (argc != (jpeg || automatic ? 5 : 4)) return Usage();
  const std::optional<int64_t> quality = jpeg ? NumberArgument(argv[2], 1, 100) : std::nullopt;
  const std::optional<int64_t> limit = automatic ? NumberArgument(argv[2], 1, INT64_MAX) : std::nullopt;
  // An empty optional is also what the other formats have, so it counts as an error only where the
  // format needs the number.
  if ((jpeg && !quality) || (automatic && !limit)) return Usage();
  const char* in = argv[argc - 2];
  const char* out = argv[argc - 1];
  // gif is in this list just to pass the format check below; its branch does not use reduce.
  const bool reduce = format == "bmp8" || format == "png8" || format == "gif";
  // Refuses an unknown format before any file is opened, which lets the last branches below test
  // for less than the full name.
  if (!jpeg && !automatic && !reduce && format != "bmp24" && format != "png24") return Usage();

  try {
    // The dialog's encodes, margins and all.
    const pixolet::TBitmap picture = pixolet::ReadPictureFile(in);
    pixolet::TMemoryStream stream;
    if (jpeg) {
      pixolet::TJPEGImage image;
      pixolet::EncodeJpeg(picture, trim, static_cast<int>(*quality), image, stream);
    } else if (automatic) {
      pixolet::TJPEGImage image;
      // The quality is printed once encoding has succeeded but before OUT is written, so it can
      // appear even when the write then fails.
      std::printf("%d\n", pixolet::EncodeAutomatic(picture, trim, *limit, image, stream));
    } else if (format == "gif") {
      pixolet::TGIFImage gif;
      pixolet::EncodeGif(picture, trim, gif, stream);
    } else if (format.starts_with("bmp")) {
      pixolet::EncodeBmp(picture, trim, reduce, stream);
    } else {
      pixolet::TPNGObject png;
      pixolet::EncodePng(picture, trim, reduce, png, stream);
    }
    // OUT is opened only now, with the whole encoding in memory, so a failed read or encode leaves
    // an existing file as it was.
    WriteFile(out, stream);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return 0;
}
