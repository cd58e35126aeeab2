#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Bitmap.h"

namespace pixolet::test {

// Every test picture is built here, so a mistake in a fill loop shows once.
template <class ColorAt>  // TPaletteColor(int x, int y)
TBitmap MakeBitmap24(int width, int height, ColorAt colorAt) {
  TBitmap b(width, height, TPixelFormat::pf24bit);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      const TPaletteColor c = colorAt(x, y);
      row[3 * x] = c.Blue;
      row[3 * x + 1] = c.Green;
      row[3 * x + 2] = c.Red;
    }
  }
  return b;
}

template <class IndexAt>  // uint8_t(int x, int y)
TBitmap MakeBitmap8(int width, int height, TPalette palette, IndexAt indexAt) {
  TBitmap b(width, height, TPixelFormat::pf8bit);
  b.SetPalette(std::move(palette));
  for (int y = 0; y < height; ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < width; ++x) row[x] = indexAt(x, y);
  }
  return b;
}

// A repeatable, poorly compressible colour per pixel.
inline TPaletteColor Noise(int x, int y) {
  uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return {static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h >> 16)};
}

// A palette of n distinct colours.
inline TPalette Ramp(int n) {
  TPalette p;
  for (int i = 0; i < n; ++i)
    p.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
  return p;
}

// The picture as red, green, blue bytes, top row first, no padding.
inline std::vector<uint8_t> ToRgb(const TBitmap& bitmap) {
  TBitmap b = bitmap;
  b.SetPixelFormat(TPixelFormat::pf24bit);
  std::vector<uint8_t> rgb;
  rgb.reserve(static_cast<std::size_t>(b.Width()) * b.Height() * 3);
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < b.Width(); ++x) rgb.insert(rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
  }
  return rgb;
}

// The palette indexes of an 8-bit bitmap, top row first, no padding.
inline std::vector<uint8_t> Indexes(const TBitmap& bitmap) {
  std::vector<uint8_t> out;
  for (int y = 0; y < bitmap.Height(); ++y)
    out.insert(out.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.Width());
  return out;
}

// A picture read back by a decoder we did not write.
struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // top row first, no padding
};

inline TBitmap ToBitmap(const DecodedImage& image) {
  return MakeBitmap24(image.width, image.height, [&](int x, int y) {
    const uint8_t* p = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
    return TPaletteColor{p[0], p[1], p[2]};
  });
}

// Peak signal-to-noise ratio in decibels of two pictures of the same size;
// infinity when they are equal.
inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) throw std::invalid_argument("Psnr needs two pictures of one size");
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int d = int{a[i]} - int{b[i]};
    sum += double(d * d);
  }
  if (sum == 0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

// A binary PPM (P6) of the picture, for tools that read one.
inline std::vector<uint8_t> ToPpm(const TBitmap& bitmap) {
  const std::string header =
      "P6\n" + std::to_string(bitmap.Width()) + " " + std::to_string(bitmap.Height()) + "\n255\n";
  std::vector<uint8_t> ppm(header.begin(), header.end());
  const std::vector<uint8_t> rgb = ToRgb(bitmap);
  ppm.insert(ppm.end(), rgb.begin(), rgb.end());
  return ppm;
}

}  // namespace pixolet::test
