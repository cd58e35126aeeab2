#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/Bitmap.h"

// The PNG reader lives in a module of its own, pixolet-encode-png.so in the
// build, which the tool loads at its first PNG: reading PNG as the program
// reads the clipboard takes Qt, and a run on a PPM or BMP should not load it.
namespace pixolet {

// What the module exports under this name: refuses a picture of that size
// that the program would not take on, else decodes file, whose header the
// tool has checked, into picture; false with the reason in error.
constexpr const char* kReadPngSymbol = "PixoletReadPng";
using TReadPng = bool (*)(std::span<const uint8_t> file, int width, int height, TBitmap& picture,
                          std::string& error);

}  // namespace pixolet
