#include "tools/pixolet-encode/PictureFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstring>
#include <span>
#include <vector>

#include "codecs/PNGReader.h"
#include "core/ByteOrder.h"
#include "core/Error.h"
#include "core/WorkerPool.h"

namespace pixolet {

namespace {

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
  const int w = number(), h = number();
  if (w == 0 || h == 0) throw TError("the picture has no pixels");
  if (number() != 255) throw TError("only PPM with maxval 255 is read");
  ++at;  // the one white space byte before the pixels
  if (at > file.size() || !Fits(file.size() - at, int64_t{3} * w, h))
    throw TError("PPM pixel data is truncated");

  TBitmap bitmap(w, h);
  // Rows in bands over every lane: at 4K the reversal of the channels is a
  // third of a one-core PNG 8 encode, and the same on every core count.
  constexpr int kBand = 64;
  const int bands = (h + kBand - 1) / kBand;
  std::atomic<int> next = 0;
  const auto convert = [&] {
    for (int band = next++; band < bands; band = next++) {
      for (int y = band * kBand; y < std::min(h, (band + 1) * kBand); ++y) {
        const uint8_t* src = file.data() + at + 3 * static_cast<std::size_t>(w) * static_cast<std::size_t>(y);
        uint8_t* dst = bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x, src += 3, dst += 3) {
          dst[0] = src[2];
          dst[1] = src[1];
          dst[2] = src[0];
        }
      }
    }
  };
  TWorkerPool& workers = TWorkerPool::Shared();
  TTaskGroup group;
  for (int l = 1; l < std::min(workers.Lanes(), bands); ++l) group.Run(workers, convert);
  convert();
  group.Wait();
  return bitmap;
}

// The fields of the file header and the info header that the reader uses.
struct TBmpHeader {
  uint32_t OffBits;   // where the pixels start
  uint32_t InfoSize;  // the info header's size; the colour table follows it
  int32_t Width;
  int32_t Height;  // negative: rows stored top-down
  uint16_t BitCount;
  uint32_t Compression;  // 0: none
  uint32_t ClrUsed;      // colours in the table; 0: all that the bit count allows
};

TBmpHeader ReadBmpHeader(std::span<const uint8_t> file) {
  constexpr std::size_t kFileHeaderSize = 14, kInfoHeaderSize = 40;
  if (file.size() < kFileHeaderSize + kInfoHeaderSize || GetLe32(&file[14]) < kInfoHeaderSize)
    throw TError("unsupported BMP header");
  return {GetLe32(&file[10]),                        // bfOffBits
          GetLe32(&file[14]),                        // biSize
          static_cast<int32_t>(GetLe32(&file[18])),  // biWidth
          static_cast<int32_t>(GetLe32(&file[22])),  // biHeight
          GetLe16(&file[28]),                        // biBitCount
          GetLe32(&file[30]),                        // biCompression
          GetLe32(&file[46])};                       // biClrUsed
}

TBitmap ReadBmp(std::span<const uint8_t> file) {
  const TBmpHeader header = ReadBmpHeader(file);
  const uint32_t offBits = header.OffBits;
  const int32_t w = header.Width, rawHeight = header.Height;
  const int bitCount = header.BitCount;
  if (header.Compression != 0 || (bitCount != 24 && bitCount != 8))
    throw TError("only uncompressed 24-bit and 8-bit BMP is read");
  if (w < 0 || rawHeight == INT32_MIN) throw TError("bad BMP size");
  const int h = rawHeight < 0 ? -rawHeight : rawHeight;
  if (w == 0 || h == 0) throw TError("the picture has no pixels");
  const int64_t stride = TBitmap::StrideFor(bitCount, w);
  if (offBits > file.size() || !Fits(file.size() - offBits, stride, h))
    throw TError("BMP pixel data is truncated");

  TBitmap bitmap(w, h, bitCount == 8 ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
  if (bitCount == 8) {
    const uint32_t used = header.ClrUsed;
    const std::size_t colors = used == 0 || used > 256 ? 256 : used;
    const std::size_t table = 14 + std::size_t{header.InfoSize};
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

// An open file, closed on every way out.
class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd) : fd_(fd) {}
  ~TFileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// The file's bytes mapped read-only: a 4K PPM is 24 MB, and copying it into
// a buffer cost more than encoding it.
class TMappedFile {
 public:
  explicit TMappedFile(const std::string& path) {
    const TFileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0) throw TError("cannot read " + path + ": cannot open the file");
    struct stat st = {};
    if (fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode))
      throw TError("cannot read " + path + ": not a regular file");
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ > 0) {
      void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.Get(), 0);
      if (p == MAP_FAILED) throw TError("cannot read " + path + ": cannot map the file");
      data_ = static_cast<const uint8_t*>(p);
    }
  }
  ~TMappedFile() {
    if (data_) munmap(const_cast<uint8_t*>(data_), size_);
  }
  TMappedFile(const TMappedFile&) = delete;
  TMappedFile& operator=(const TMappedFile&) = delete;
  [[nodiscard]] std::span<const uint8_t> Bytes() const { return {data_, size_}; }

 private:
  const uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

TBitmap ReadPicture(std::span<const uint8_t> file) {
  static constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (file.size() >= 8 && std::memcmp(file.data(), kPngSignature, 8) == 0) return ReadPng(file);
  if (file.size() >= 2 && file[0] == 'P' && file[1] == '6') return ReadPpm(file);
  if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M') return ReadBmp(file);
  throw TError("not a PNG, PPM or BMP file");
}

TBitmap ReadPictureFile(const std::string& path) {
  const TMappedFile mapped(path);
  try {
    return ReadPicture(mapped.Bytes());
  } catch (const TError& e) {
    throw TError("cannot read " + path + ": " + e.what());
  }
}

}  // namespace pixolet
