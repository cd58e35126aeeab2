#include "tools/pixolet-encode/PictureFile.h"

#include <fcntl.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <span>
#include <vector>

#include "core/ByteOrder.h"
#include "core/Error.h"

namespace pixolet {

namespace {

// libpng's simplified reader writes straight into our bottom-up rows: a
// negative row stride means the bottom row comes first in the buffer.
TBitmap ReadPng(std::span<const uint8_t> file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) throw TError(image.message);
  struct Guard {
    png_image& image;
    ~Guard() { png_image_free(&image); }  // a no-op once finish_read has freed it
  } guard{image};
  image.format = PNG_FORMAT_BGR;
  TBitmap bitmap(static_cast<int>(image.width), static_cast<int>(image.height));
  const png_color white{255, 255, 255};
  uint8_t* bottomRow = bitmap.ScanLine(bitmap.Height() - 1);
  if (!png_image_finish_read(&image, &white, bottomRow, -bitmap.Stride(), nullptr))
    throw TError(image.message);
  return bitmap;
}

// Whether rows of rowBytes each fit in the bytes left: checked before the
// bitmap is allocated, so a tiny file cannot ask for gigabytes.
bool Fits(std::size_t available, int64_t rowBytes, int64_t rows) {
  return rowBytes == 0 || rows <= static_cast<int64_t>(available) / rowBytes;
}

TBitmap ReadPpm(std::span<const uint8_t> file) {
  std::size_t at = 2;
  const auto number = [&]() {
    for (;;) {  // white space and comments
      while (at < file.size() && std::isspace(file[at])) ++at;
      if (at < file.size() && file[at] == '#') {
        while (at < file.size() && file[at] != '\n') ++at;
      } else {
        break;
      }
    }
    if (at >= file.size() || !std::isdigit(file[at])) throw TError("bad PPM header");
    int64_t v = 0;
    while (at < file.size() && std::isdigit(file[at])) {
      v = v * 10 + (file[at++] - '0');
      if (v > INT_MAX) throw TError("bad PPM header");
    }
    return static_cast<int>(v);
  };
  const int w = number(), h = number(), maxval = number();
  if (maxval != 255) throw TError("only PPM with maxval 255 is read");
  ++at;  // the one white space byte before the pixels
  if (at > file.size() || !Fits(file.size() - at, int64_t{3} * w, h))
    throw TError("PPM pixel data is truncated");

  TBitmap bitmap(w, h);
  const uint8_t* src = file.data() + at;
  for (int y = 0; y < h; ++y) {
    uint8_t* dst = bitmap.ScanLine(y);
    for (int x = 0; x < w; ++x, src += 3, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  }
  return bitmap;
}

TBitmap ReadBmp(std::span<const uint8_t> file) {
  if (file.size() < 54 || GetLe32(&file[14]) < 40) throw TError("unsupported BMP header");
  const uint32_t offBits = GetLe32(&file[10]);
  const auto w = static_cast<int32_t>(GetLe32(&file[18]));
  const auto rawHeight = static_cast<int32_t>(GetLe32(&file[22]));
  const int bitCount = GetLe16(&file[28]);
  if (GetLe32(&file[30]) != 0 || (bitCount != 24 && bitCount != 8))
    throw TError("only uncompressed 24-bit and 8-bit BMP is read");
  if (w < 0 || rawHeight == INT32_MIN) throw TError("bad BMP size");
  const int h = rawHeight < 0 ? -rawHeight : rawHeight;
  const int64_t stride = TBitmap::StrideFor(bitCount, w);
  if (offBits > file.size() || !Fits(file.size() - offBits, stride, h))
    throw TError("BMP pixel data is truncated");

  TBitmap bitmap(w, h, bitCount == 8 ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
  if (bitCount == 8) {
    const uint32_t used = GetLe32(&file[46]);
    const std::size_t colors = used == 0 || used > 256 ? 256 : used;
    const std::size_t table = 14 + std::size_t{GetLe32(&file[14])};
    if (table + 4 * colors > offBits) throw TError("bad BMP colour table");
    TPalette palette(colors);
    for (std::size_t i = 0; i < colors; ++i)
      palette[i] = {file[table + 4 * i + 2], file[table + 4 * i + 1], file[table + 4 * i]};
    bitmap.SetPalette(std::move(palette));
  }
  // Only the pixels: our rows keep zero padding whatever the file's holds.
  const std::size_t rowBytes = static_cast<std::size_t>(w) * (bitCount / 8);
  for (int y = 0; y < h; ++y) {
    const int stored = rawHeight < 0 ? y : h - 1 - y;  // negative height: top-down rows
    std::memcpy(bitmap.ScanLine(y), &file[offBits + stored * static_cast<std::size_t>(stride)], rowBytes);
  }
  return bitmap;
}

// The file's bytes mapped read-only: a 4K PPM is 24 MB, and copying it into
// a buffer cost more than encoding it.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw TError("cannot read " + path + ": cannot open the file");
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      throw TError("cannot read " + path + ": not a regular file");
    }
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ > 0) {
      void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (p == MAP_FAILED) {
        close(fd);
        throw TError("cannot read " + path + ": cannot map the file");
      }
      data_ = static_cast<const uint8_t*>(p);
    }
    close(fd);
  }
  ~MappedFile() {
    if (data_) munmap(const_cast<uint8_t*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  [[nodiscard]] std::span<const uint8_t> Bytes() const { return {data_, size_}; }

 private:
  const uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

TBitmap ReadPictureFile(const std::string& path) {
  const MappedFile mapped(path);
  const std::span<const uint8_t> file = mapped.Bytes();
  try {
    TBitmap bitmap;
    if (file.size() >= 8 && png_sig_cmp(file.data(), 0, 8) == 0)
      bitmap = ReadPng(file);
    else if (file.size() >= 2 && file[0] == 'P' && file[1] == '6')
      bitmap = ReadPpm(file);
    else if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M')
      bitmap = ReadBmp(file);
    else
      throw TError("not a PNG, PPM or BMP file");
    if (bitmap.Empty()) throw TError("the picture has no pixels");
    return bitmap;
  } catch (const TError& e) {
    throw TError("cannot read " + path + ": " + e.what());
  }
}

}  // namespace pixolet
