// pixolet-encode FORMAT IN OUT: writes a picture file with Pixolet's own writers.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>

#include "codecs/PNGImage.h"
#include "core/Error.h"
#include "core/Stream.h"
#include "tools/pixolet-encode/PictureFile.h"

namespace {

constexpr const char* kUsage =
    "usage: pixolet-encode bmp24|bmp8|png24|png8 IN OUT\n"
    "  IN is a PNG, PPM (P6) or BMP file; OUT is written with Pixolet's writers.\n";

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
  if (argc != 4) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string_view format = argv[1];
  if (format == "bmp8" || format == "png8")
    return Fail(std::string(format) + ": 8-bit output needs the colour reducer, which is not built yet");
  if (format != "bmp24" && format != "png24") {
    std::fputs(kUsage, stderr);
    return 2;
  }

  try {
    pixolet::TBitmap bitmap = pixolet::ReadPictureFile(argv[2]);
    bitmap.SetPixelFormat(pixolet::TPixelFormat::pf24bit);
    pixolet::TMemoryStream stream;
    if (format == "bmp24") {
      bitmap.SaveToStream(stream);
    } else {
      pixolet::TPNGObject png;
      png.SetDeflateLevel(9);  // what the dialog writes
      png.AssignBitmap(std::move(bitmap));
      png.SaveToStream(stream);
    }
    WriteFile(argv[3], stream);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return 0;
}
