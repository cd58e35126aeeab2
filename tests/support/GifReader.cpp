/*
 * Decodes a GIF held in memory by giving giflib a read callback over the bytes, then copies the
 * first frame's indexes and colour table out before giflib's structures are freed. Each index is
 * looked up in that table to build the RGB picture. Failures are thrown, and the smart pointer
 * closes the decoder on the way out.
 */
#include "support/GifReader.h"

#include <gif_lib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace pixolet::test {

namespace {

struct MemoryReader {
  std::span<const uint8_t> file;
  std::size_t position = 0;
};

// Copies no more than what is left: with 10 bytes remaining and 256 asked for, it returns 10, then
// 0. The short count tells giflib that the data has ended.
int ReadFromMemory(GifFileType* gif, GifByteType* buffer, int count) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  const std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(count), reader->file.size() - reader->position);
  std::copy_n(reader->file.data() + reader->position, n, buffer);
  reader->position += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};

std::runtime_error GifError(int code) {
  // GifErrorString returns null for a code it does not know.
  const char* text = GifErrorString(code);
  return std::runtime_error(std::string("giflib: ") + (text ? text : "unknown error"));
}

}  // namespace

GifFrame DecodeWithGiflib(std::span<const uint8_t> file) {
  MemoryReader reader{file};
  int error = 0;
  // giflib keeps the address of reader as UserData, so reader is declared first and outlives gif.
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, ReadFromMemory, &error));
  if (!gif) throw GifError(error);
  if (DGifSlurp(gif.get()) != GIF_OK) throw GifError(gif->Error);
  if (gif->ImageCount < 1) throw std::runtime_error("giflib: no frame");

  const SavedImage& saved = gif->SavedImages[0];
  // A frame's own table takes precedence over the one shared by the whole file.
  const ColorMapObject* map = saved.ImageDesc.ColorMap ? saved.ImageDesc.ColorMap : gif->SColorMap;
  if (!map) throw std::runtime_error("giflib: no colour table");
  GifFrame frame;
  frame.width = saved.ImageDesc.Width;
  frame.height = saved.ImageDesc.Height;
  const std::size_t pixels = static_cast<std::size_t>(frame.width) * frame.height;
  frame.indexes.assign(saved.RasterBits, saved.RasterBits + pixels);
  for (int i = 0; i < map->ColorCount; ++i)
    frame.table.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
  frame.image.width = frame.width;
  frame.image.height = frame.height;
  frame.image.rgb.reserve(pixels * 3);
  for (const uint8_t index : frame.indexes) {
    // Pixel data can name an index the table lacks: with 4 entries, index 4 throws here instead of
    // reading past the end.
    if (index >= frame.table.size()) throw std::runtime_error("giflib: index past the colour table");
    const TPaletteColor c = frame.table[index];
    frame.image.rgb.insert(frame.image.rgb.end(), {c.Red, c.Green, c.Blue});
  }
  return frame;
}

}  // namespace pixolet::test
