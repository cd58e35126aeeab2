#pragma once

#include <array>
#include <cstddef>

// What each tab of the dialog is, in one row: how it looks, and what OK on it
// stores and writes. The dialog and the capture flow both read it from here.
namespace pixolet {

enum TTab { kJpegTab, kPngTab, kBmpTab, kGifTab, kAutomaticTab, kTrimTab, kAboutTab, kTabCount };

// What OK stores as the colour depth: a fixed number of bits, or the chosen item's.
inline constexpr int kChosenDepth = 0;

struct TTabFacts {
  const char* Label;
  const char* Caption;
  // The tab-dependent controls it shows.
  bool Size, Quality, ColorDepth, SizeTarget, Ok, Margins, About;
  // The stored format name, compared exactly; none on a tab that saves nothing.
  const char* StoredName;
  // The save dialog's file type and the extension a bare name gets.
  const char* FileFilter;
  const char* FileSuffix;
  // What else OK stores: the quality, the size target, the colour bits.
  bool StoresQuality, StoresSizeTarget;
  int StoredColorBits;

  constexpr bool Saves() const { return StoredName != nullptr; }
};

// In tab order. Each row: label and caption; then size, quality, depth,
// target, OK, margins, about; then the stored name, the file type and its
// extension, whether OK stores the quality and the target, and the bits.
// clang-format off
inline constexpr std::array<TTabFacts, kTabCount> kTabs{{
    {"JPEG",      "Pixolet - Jpeg Quality Setting",
     true,  true,  false, false, true,  false, false,
     "Jpeg",   "Jpeg Compression File(*.jpg)", "jpg", true,  false, 24},
    {"PNG",       "Pixolet - PNG Quality Setting",
     true,  false, true,  false, true,  false, false,
     "PNG",    "PNG Compression File(*.png)",  "png", false, false, kChosenDepth},
    {"BMP",       "Pixolet - Bitmap Quality Setting",
     true,  false, true,  false, true,  false, false,
     "Bitmap", "Bitmap File(*.bmp)",           "bmp", false, false, kChosenDepth},
    {"GIF",       "Pixolet - GIF Quality Setting",
     true,  false, false, false, true,  false, false,
     "GIF",    "GIF Compression File(*.gif)",  "gif", false, false, 8},
    {"Automatic", "Pixolet - Jpeg Automatic Quality",
     true,  false, false, true,  true,  false, false,
     "AUTO",   "Jpeg Compression File(*.jpg)", "jpg", true,  true,  24},
    {"Trim",      "Tarnwick Pixolet - Trim Option",
     false, false, false, false, false, true,  false,
     nullptr,  nullptr,                        nullptr, false, false, 0},
    {"About...",  "Tarnwick Pixolet",
     false, false, false, false, false, false, true,
     nullptr,  nullptr,                        nullptr, false, false, 0},
}};
// clang-format on

// The facts of a tab index; none outside the table.
constexpr const TTabFacts* TabFacts(int tab) {
  return tab >= 0 && tab < kTabCount ? &kTabs[static_cast<std::size_t>(tab)] : nullptr;
}

// The colour-depth list: each item and its bits per pixel, in list order.
struct TColorDepth {
  const char* Item;
  int Bits;
};
inline constexpr std::array<TColorDepth, 2> kColorDepths{{
    {"24bit Color(16,777,216 Colors)", 24},
    {"8bit Color(256 Colors)", 8},
}};

// The list item of a stored colour depth: the one with those bits, the first otherwise.
constexpr int ColorDepthItem(int bits) {
  for (std::size_t i = 0; i < kColorDepths.size(); ++i)
    if (kColorDepths[i].Bits == bits) return static_cast<int>(i);
  return 0;
}

// The bits of a list item; the first item's for no item or an unknown one.
constexpr int ColorDepthBits(int item) {
  return item >= 0 && item < static_cast<int>(kColorDepths.size())
             ? kColorDepths[static_cast<std::size_t>(item)].Bits
             : kColorDepths[0].Bits;
}

}  // namespace pixolet
