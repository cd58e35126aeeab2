// The dialog's edges: clipboard pictures into bitmaps, bitmaps into pictures
// for the screen; the crop that every encode starts from and each tab's
// encode. The Automatic tab's search is checked with the core.
#include <gtest/gtest.h>

#include <QImage>
#include <climits>
#include <functional>
#include <new>
#include <set>
#include <tuple>

#include "core/ByteOrder.h"
#include "core/Error.h"
#include "core/WorkerPool.h"
#include "dialog/BitmapAdapter.h"
#include "dialog/PreviewPipeline.h"
#include "support/GifReader.h"
#include "support/JpegReader.h"
#include "support/Pictures.h"
#include "support/PngReader.h"

namespace pixolet {
namespace {

TPaletteColor At(const TBitmap& b, int x, int y) {
  const uint8_t* p = b.ScanLine(y) + 3 * x;
  return {p[2], p[1], p[0]};
}

TEST(BitmapAdapterTest, OpaqueFormatsKeepEveryPixel) {
  QImage rgb(5, 3, QImage::Format_RGB32);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) rgb.setPixel(x, y, qRgb(10 * x, 50 * y, 200 - x - y));
  for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_RGB888, QImage::Format_RGB16,
                                      QImage::Format_Indexed8, QImage::Format_BGR30}) {
    const QImage image = rgb.convertToFormat(format);
    const TBitmap bitmap = ToBitmap(image);
    ASSERT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
    ASSERT_EQ(bitmap.Width(), 5);
    ASSERT_EQ(bitmap.Height(), 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        const QRgb c = image.pixel(x, y);
        EXPECT_EQ(At(bitmap, x, y), (TPaletteColor{uint8_t(qRed(c)), uint8_t(qGreen(c)), uint8_t(qBlue(c))}))
            << "format " << format << " at " << x << "," << y;
      }
  }
}

TEST(BitmapAdapterTest, TransparencyIsFlattenedOntoWhite) {
  QImage image(4, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgba(0, 0, 0, 0));       // clear
  image.setPixel(1, 0, qRgba(255, 0, 0, 128));   // half red
  image.setPixel(2, 0, qRgba(10, 20, 30, 255));  // opaque
  image.setPixel(3, 0, qRgba(0, 0, 0, 255));     // opaque black stays black
  const TBitmap bitmap = ToBitmap(image);
  EXPECT_EQ(At(bitmap, 0, 0), (TPaletteColor{255, 255, 255}));
  EXPECT_EQ(At(bitmap, 1, 0), (TPaletteColor{255, 127, 127}));
  EXPECT_EQ(At(bitmap, 2, 0), (TPaletteColor{10, 20, 30}));
  EXPECT_EQ(At(bitmap, 3, 0), (TPaletteColor{0, 0, 0}));
}

// A refresh of the same size writes into the preview's own pixels; pixels
// someone else still holds, or another size or format, get new ones.
TEST(BitmapAdapterTest, ThePictureIsWrittenIntoPixelsItCanReuse) {
  const TBitmap first = test::MakeBitmap24(9, 6, test::Noise);
  const TBitmap second = test::MakeBitmap24(9, 6, [](int x, int y) { return test::Noise(y, x + 1); });
  const TBitmap indexed = test::MakeBitmap8(9, 6, test::Ramp(4), [](int x, int) { return uint8_t(x % 4); });
  TJPEGImage jpeg;
  TMemoryStream encoded;
  EncodeJpeg(first, {}, 90, jpeg, encoded);
  ReloadFromStream(jpeg, encoded);

  QImage into;
  ToQImage(first, into);
  const uchar* pixels = into.constBits();
  ToQImage(second, into);
  EXPECT_EQ(into.constBits(), pixels);
  EXPECT_EQ(test::ToRgb(ToBitmap(into)), test::ToRgb(second));
  ToQImage(jpeg, into);  // the same size and format: decoded in place
  EXPECT_EQ(into.constBits(), pixels);
  EXPECT_TRUE(into == ToQImage(jpeg.Bitmap()));

  const QImage held = into;
  ToQImage(first, into);
  EXPECT_NE(into.constBits(), held.constBits());
  EXPECT_TRUE(held == ToQImage(jpeg.Bitmap()));  // untouched
  EXPECT_EQ(test::ToRgb(ToBitmap(into)), test::ToRgb(first));

  ToQImage(indexed, into);  // another format
  EXPECT_EQ(into.format(), QImage::Format_Indexed8);
  EXPECT_EQ(test::ToRgb(ToBitmap(into)), test::ToRgb(indexed));
  ToQImage(TBitmap(), into);
  EXPECT_TRUE(into.isNull());
}

TEST(BitmapAdapterTest, NullPictureIsAnError) { EXPECT_THROW(ToBitmap(QImage()), TError); }

TEST(BitmapAdapterTest, BothDepthsComeBackAsTheirColours) {
  const TBitmap rgb = test::MakeBitmap24(7, 5, test::Noise);
  const TBitmap indexed =
      test::MakeBitmap8(7, 5, test::Ramp(16), [](int x, int y) { return uint8_t((x + y) % 16); });
  for (const TBitmap* bitmap : {&rgb, &indexed}) {
    const QImage image = ToQImage(*bitmap);
    ASSERT_EQ(image.size(), QSize(7, 5));
    const std::vector<uint8_t> expected = test::ToRgb(*bitmap);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        const uint8_t* e = &expected[(y * 7 + x) * 3];
        EXPECT_EQ(image.pixel(x, y), qRgb(e[0], e[1], e[2])) << x << "," << y;
      }
    EXPECT_EQ(test::ToRgb(ToBitmap(image)), expected);
  }
  EXPECT_TRUE(ToQImage(TBitmap()).isNull());

  // A JPEG image without encoded data has no picture to show.
  TJPEGImage jpeg;
  jpeg.AssignBitmap(indexed);
  EXPECT_TRUE(ToQImage(jpeg).isNull());
}

TEST(CropSourceTest, CutsTheMarginsPixelForPixel) {
  const TBitmap source = test::MakeBitmap24(100, 80, test::Noise);
  const TTrimMargins trim{3, 7, 60, 39};  // top, bottom, left, right
  const TBitmap crop = CropSource(source, trim);
  ASSERT_EQ(crop.Width(), 1);
  ASSERT_EQ(crop.Height(), 70);
  for (int y = 0; y < 70; ++y) EXPECT_EQ(At(crop, 0, y), At(source, 60, y + 3)) << y;
  EXPECT_EQ(test::ToRgb(CropSource(source, {})), test::ToRgb(source));
}

// The crop is always 24-bit: an 8-bit picture without margins is no
// shortcut (the encode tool reads 8-bit BMPs as they are).
TEST(CropSourceTest, AnEightBitPictureComesBackInTwentyFourBits) {
  const TBitmap source =
      test::MakeBitmap8(7, 5, test::Ramp(16), [](int x, int y) { return (x + 3 * y) % 16; });
  TBitmap buffer;
  for (const TTrimMargins trim : {TTrimMargins{}, TTrimMargins{1, 0, 2, 0}}) {
    const TBitmap& crop = CropSource(source, trim, buffer);
    EXPECT_EQ(crop.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(test::ToRgb(crop), test::ToRgb(CropSource(source, trim)));
  }
  EXPECT_EQ(test::ToRgb(CropSource(source, {}, buffer)), test::ToRgb(source));
}

// The preview's copy made on a worker beside the BMP writer can fail like
// any allocation: the failure reaches the caller, on any number of workers.
TEST(EncodeBmpTest, AFailureBesideTheWriterReachesTheCaller) {
  const TBitmap source = test::MakeBitmap24(30, 20, test::Noise);
  for (const int workers : {0, 1, 2}) {
    SCOPED_TRACE(workers);
    TWorkerPool pool(workers);
    TBitmap buffer;
    TMemoryStream out;
    EXPECT_THROW(EncodeBmp(
                     source, {}, false, buffer, out, [](const TBitmap&) { throw std::bad_alloc(); }, pool),
                 std::bad_alloc);
  }
}

TEST(CropSourceTest, MarginsThatLeaveNoPictureAreAnError) {
  const TBitmap source = test::MakeBitmap24(100, 80, test::Noise);
  for (const TTrimMargins trim :
       {TTrimMargins{0, 0, 60, 40}, TTrimMargins{40, 40, 0, 0}, TTrimMargins{-1, 0, 0, 0},
        TTrimMargins{0, 0, 101, -1}, TTrimMargins{0, 0, INT_MAX, 1}, TTrimMargins{INT_MAX, INT_MAX, 0, 0}})
    EXPECT_THROW(CropSource(source, trim), TError);
  EXPECT_THROW(CropSource(TBitmap(), {}), TError);
}

TEST(EncodeJpegTest, EncodesTheCropAndReloadsWhatWasWritten) {
  const TBitmap source = test::MakeBitmap24(64, 48, test::Noise);
  TJPEGImage jpeg;
  TMemoryStream encoded;
  EncodeJpeg(source, {8, 0, 0, 16}, 75, jpeg, encoded);
  const auto file = encoded.Bytes();
  const test::DecodedImage decoded = test::DecodeWithLibjpeg(file);
  EXPECT_EQ(decoded.width, 48);
  EXPECT_EQ(decoded.height, 40);

  // Decoded straight into rows with room to spare at each end, it is the
  // very picture that the bitmap decode gives.
  ReloadFromStream(jpeg, encoded);
  const QImage direct = ToQImage(jpeg);
  const int stride = 3 * 48 + 12;
  std::vector<uint8_t> rows(static_cast<std::size_t>(stride) * 40, 0xAB);
  jpeg.DecodeTo24(rows.data(), stride);
  const TBitmap& drawn = jpeg.Bitmap();
  for (int y = 0; y < 40; ++y) {
    const uint8_t* row = &rows[static_cast<std::size_t>(y) * stride];
    ASSERT_TRUE(std::equal(row, row + 3 * 48, drawn.ScanLine(y))) << y;
    ASSERT_EQ(row[3 * 48], 0xAB);  // nothing written past the row
  }
  EXPECT_TRUE(direct == ToQImage(drawn));
  EXPECT_THROW(TJPEGImage().DecodeTo24(rows.data(), stride), EJPEG);

  // The preview shows the file, not the source: close to another decoder's
  // reading of the bytes, far from the crop that went in.
  const std::vector<uint8_t> shown = test::ToRgb(jpeg.Bitmap());
  EXPECT_GT(test::Psnr(shown, decoded.rgb), 40);
  EXPECT_LT(test::Psnr(shown, test::ToRgb(CropSource(source, {8, 0, 0, 16}))), 40);

  for (const int quality : {0, 101}) EXPECT_THROW(EncodeJpeg(source, {}, quality, jpeg, encoded), TError);
}

// A lossless file as other decoders read it.
struct WrittenFile {
  test::DecodedImage image;
  bool palette = false;  // stored as palette indexes
};

WrittenFile ReadPng(std::span<const uint8_t> file) {
  const std::vector<test::PngChunk> chunks = test::SplitChunks(file);
  return {test::DecodeWithLibpng(file), chunks.at(0).data.at(9) == 3};
}

WrittenFile ReadBmp(std::span<const uint8_t> file) {
  QImage image = QImage::fromData(file.data(), static_cast<int>(file.size()), "BMP");
  if (image.isNull()) throw std::runtime_error("Qt cannot read the BMP");
  image.convertTo(QImage::Format_RGB888);
  test::DecodedImage decoded{image.width(), image.height(), {}};
  for (int y = 0; y < image.height(); ++y)
    decoded.rgb.insert(decoded.rgb.end(), image.constScanLine(y), image.constScanLine(y) + 3 * image.width());
  return {decoded, GetLe16(&file[28]) == 8};
}

WrittenFile ReadGif(std::span<const uint8_t> file) { return {test::DecodeWithGiflib(file).image, true}; }

void WritePng(const TBitmap& source, const TTrimMargins& trim, bool reduce, TMemoryStream& out) {
  TPNGObject png;
  EncodePng(source, trim, reduce, png, out);
}

void WriteBmp(const TBitmap& source, const TTrimMargins& trim, bool reduce, TMemoryStream& out) {
  EncodeBmp(source, trim, reduce, out);
}

void WriteGif(const TBitmap& source, const TTrimMargins& trim, bool, TMemoryStream& out) {
  TGIFImage gif;
  EncodeGif(source, trim, gif, out);  // reduced whatever the flag says
}

struct BranchCase {
  const char* name;
  bool reduce;
  void (*write)(const TBitmap&, const TTrimMargins&, bool, TMemoryStream&);
  WrittenFile (*read)(std::span<const uint8_t>);
};

const BranchCase kBranches[] = {
    {"Png24", false, WritePng, ReadPng}, {"Png8", true, WritePng, ReadPng},
    {"Bmp24", false, WriteBmp, ReadBmp}, {"Bmp8", true, WriteBmp, ReadBmp},
    {"Gif", true, WriteGif, ReadGif},
};

void PrintTo(const BranchCase& c, std::ostream* os) { *os << c.name; }

class BranchTest : public ::testing::TestWithParam<BranchCase> {};

TEST_P(BranchTest, WritesTheCropAtTheChosenDepth) {
  const BranchCase& c = GetParam();
  const TBitmap source = test::MakeBitmap24(37, 29, test::Noise);
  const TTrimMargins trim{3, 5, 7, 2};  // top, bottom, left, right
  TMemoryStream encoded;
  c.write(source, trim, c.reduce && c.write != WriteGif, encoded);
  const WrittenFile file = c.read(encoded.Bytes());
  ASSERT_EQ(file.image.width, 28);
  ASSERT_EQ(file.image.height, 21);
  EXPECT_EQ(file.palette, c.reduce);
  // Exactly the working copy: the crop itself, or its reduction.
  EXPECT_EQ(file.image.rgb, test::ToRgb(WorkingCopy(source, trim, c.reduce)));
  std::set<std::tuple<uint8_t, uint8_t, uint8_t>> colours;
  for (std::size_t i = 0; i < file.image.rgb.size(); i += 3)
    colours.emplace(file.image.rgb[i], file.image.rgb[i + 1], file.image.rgb[i + 2]);
  if (c.reduce) {
    EXPECT_LE(colours.size(), 256u);
  } else {
    EXPECT_EQ(file.image.rgb, test::ToRgb(CropSource(source, trim)));
    EXPECT_GT(colours.size(), 256u);  // so the reduced cases did reduce
  }
}

INSTANTIATE_TEST_SUITE_P(Tabs, BranchTest, ::testing::ValuesIn(kBranches),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EncodePngTest, AlwaysDeflatesAtLevelNine) {
  const TBitmap source = test::MakeBitmap24(16, 16, test::Noise);
  TPNGObject png;
  png.SetDeflateLevel(0);
  TMemoryStream encoded;
  EncodePng(source, {}, false, png, encoded);
  const std::vector<uint8_t> idat = test::SplitChunks(encoded.Bytes()).at(1).data;
  ASSERT_GE(idat.size(), 2u);
  EXPECT_EQ(idat[0], 0x78);
  EXPECT_EQ(idat[1], 0xDA);
}

}  // namespace
}  // namespace pixolet
