// Runs pixolet-encode as a process on real pictures and checks its files with
// decoders we did not write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "codecs/JPEGImage.h"
#include "codecs/PNGImage.h"
#include "component/MedianCut.h"
#include "core/Bitmap.h"
#include "core/ByteOrder.h"
#include "core/Stream.h"
#include "dialog/PreviewPipeline.h"
#include "support/ByteBuilder.h"
#include "support/Files.h"
#include "support/GifReader.h"
#include "support/Pictures.h"
#include "support/PngReader.h"

namespace pixolet {
namespace {

namespace fs = std::filesystem;

using test::ScopedTempDir;

// Puts the IDAT bytes behind an 8-bit RGB header (colour type 2), so a row of one pixel unpacks to
// 4 bytes: a filter byte and three samples. The result is a std::string to sit beside the text
// cases of the malformed files; it is built from iterators, so zero bytes inside it survive.
std::string PngText(uint32_t width, uint32_t height, const std::string& idat) {
  const std::vector<uint8_t> png =
      test::PngOfHeader(width, height, 2, {reinterpret_cast<const uint8_t*>(idat.data()), idat.size()});
  return {png.begin(), png.end()};
}

// The arguments are joined to the tool's path unquoted, as one command line, so a path passed in
// must hold no white space.
test::CommandRun RunTool(const std::string& args) {
  return test::RunCommand(std::string(PIXOLET_ENCODE_TOOL) + " " + args);
}

// Each parameter names a corpus picture without its ".png". SetUp decodes it with libpng, so the
// tests measure the tool against a reading that does not come from the program's own PNG reader.
class EncodeToolTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    source_ = fs::path(PIXOLET_CORPUS_DIR) / (std::string(GetParam()) + ".png");
    // A skip here returns from SetUp and keeps the test body from running, so no test sees
    // original_ unfilled.
    if (!fs::exists(source_)) GTEST_SKIP() << "corpus picture missing: " << source_;
    original_ = test::DecodeWithLibpng(test::ReadFileBytes(source_));
  }
  fs::path source_;
  // GoogleTest builds a new fixture for every test, so the tests can reuse names such as out.png
  // without meeting each other's files.
  ScopedTempDir out_{"pixolet-encode-test"};
  test::DecodedImage original_;
};

TEST_P(EncodeToolTest, Png24KeepsEveryPixel) {
  const fs::path png = out_ / "out.png";
  const test::CommandRun run = RunTool("png24 " + source_.string() + " " + png.string());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const auto decoded = test::DecodeWithLibpng(test::ReadFileBytes(png));
  // The size is compared as well as the pixels: 400 x 300 and 300 x 400 hold equally many bytes,
  // so the rgb vector alone cannot tell them apart.
  EXPECT_EQ(decoded.width, original_.width);
  EXPECT_EQ(decoded.height, original_.height);
  EXPECT_TRUE(decoded.rgb == original_.rgb);
}

TEST_P(EncodeToolTest, Bmp24HoldsThePictureBottomUp) {
  const fs::path bmp = out_ / "out.bmp";
  const test::CommandRun run = RunTool("bmp24 " + source_.string() + " " + bmp.string());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const auto file = test::ReadFileBytes(bmp);
  const int w = original_.width, h = original_.height;
  const std::size_t stride = TBitmap::StrideFor(24, w);
  // 54 is the 14-byte file header plus the 40-byte info header; 24-bit files carry no colour
  // table. At 400 x 300 a row is 1200 bytes, so the file must be 54 + 1200 * 300 = 360054 bytes.
  // ASSERT, because the reads below index by this layout.
  ASSERT_EQ(file.size(), 54 + stride * h);
  ASSERT_EQ(GetLe32(&file[18]), static_cast<uint32_t>(w));
  std::vector<uint8_t> rgb;
  for (int y = 0; y < h; ++y) {
    // Picture row y is stored as row h - 1 - y: with three rows, the top one is read from the last
    // stride of the file.
    const uint8_t* row = &file[54 + (h - 1 - y) * stride];
    // BMP stores blue, green, red, so the three bytes are taken in reverse to match libpng's
    // order. Only w pixels are read, which leaves out any padding at the row's end.
    for (int x = 0; x < w; ++x) rgb.insert(rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
  }
  EXPECT_TRUE(rgb == original_.rgb);
}

TEST_P(EncodeToolTest, ReadsPpmAndBmpInputToo) {
  // A PPM with a comment in its header, and the tool's own 24-bit BMP.
  const fs::path ppm = out_ / "in.ppm", bmp = out_ / "in.bmp", png = out_ / "out.png";
  {
    // The stream lives in its own block so that the file is flushed and closed before the tool
    // opens it.
    std::ofstream f(ppm, std::ios::binary);
    f << "P6\n# made by the test\n" << original_.width << " " << original_.height << "\n255\n";
    f.write(reinterpret_cast<const char*>(original_.rgb.data()),
            static_cast<std::streamsize>(original_.rgb.size()));
  }
  // The BMP input comes from the tool itself, so this test leans on Bmp24HoldsThePictureBottomUp
  // for the proof that such a file is right.
  ASSERT_EQ(RunTool("bmp24 " + source_.string() + " " + bmp.string()).exitCode, 0);
  for (const fs::path& input : {ppm, bmp}) {
    SCOPED_TRACE(input.string());
    const test::CommandRun run = RunTool("png24 " + input.string() + " " + png.string());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(test::DecodeWithLibpng(test::ReadFileBytes(png)).rgb == original_.rgb);
  }
}

// JPEG loses detail, so decoded pixels could not be compared exactly. The file is instead compared
// byte for byte with what TJPEGImage writes in this process from the same pixels at the same
// quality.
TEST_P(EncodeToolTest, JpegIsTheWritersFile) {
  const fs::path jpeg = out_ / "out.jpg";
  const test::CommandRun run = RunTool("jpeg 80 " + source_.string() + " " + jpeg.string());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  TJPEGImage image;
  image.AssignBitmap(test::ToBitmap(original_));
  image.SetQuality(80);
  TMemoryStream expected;
  image.SaveToStream(expected);
  const std::vector<uint8_t> file = test::ReadFileBytes(jpeg);
  // The form with both ends given also compares lengths, so a file cut short fails rather than
  // matching as a prefix.
  EXPECT_TRUE(std::equal(file.begin(), file.end(), expected.Bytes().begin(), expected.Bytes().end()));
}

TEST_P(EncodeToolTest, AutoPrintsTheQualityOfTheFileItWrote) {
  const fs::path jpeg = out_ / "out.jpg";
  const test::CommandRun run = RunTool("auto 16384 " + source_.string() + " " + jpeg.string());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The output must begin with the number; std::stoi throws otherwise, which fails the test.
  const int quality = std::stoi(run.output);
  ASSERT_GE(quality, 1);
  ASSERT_LE(quality, 99);
  const std::vector<uint8_t> file = test::ReadFileBytes(jpeg);
  // The file must be strictly below the 16384 bytes asked for. Quality 1 is the one exception: it
  // is the lowest accepted here, so a picture still too large there has nowhere further to go.
  EXPECT_TRUE(file.size() < 16384 || quality == 1) << file.size();
  // Encoding again at the printed quality and comparing bytes ties the number to the file; a
  // printed value from another attempt would give different bytes.
  TJPEGImage image;
  image.AssignBitmap(test::ToBitmap(original_));
  image.SetQuality(static_cast<uint8_t>(quality));
  TMemoryStream expected;
  image.SaveToStream(expected);
  EXPECT_TRUE(std::ranges::equal(file, expected.Bytes()));
}

TEST_P(EncodeToolTest, EightBitFilesHoldTheReducedPicture) {
  // The tool's three 8-bit formats are all held to this one reduction, made in this process from
  // libpng's pixels.
  const TBitmap reduced = QuantizeBitmap(test::ToBitmap(original_), 8);
  const fs::path png = out_ / "out.png", bmp = out_ / "out.bmp", gif = out_ / "out.gif";
  for (const auto& [format, file] : {std::pair{"png8", png}, {"bmp8", bmp}, {"gif", gif}}) {
    const test::CommandRun run = RunTool(std::string(format) + " " + source_.string() + " " + file.string());
    ASSERT_EQ(run.exitCode, 0) << run.output;
  }
  const std::vector<uint8_t> pngFile = test::ReadFileBytes(png);
  // The first chunk is IHDR: width in bytes 0 to 3, height in 4 to 7, bit depth in 8, colour type
  // in 9. Without this check a truecolour file with the same colours would pass the pixel
  // comparison below.
  EXPECT_EQ(test::SplitChunks(pngFile).at(0).data.at(9), 3);  // indexed colour
  EXPECT_TRUE(test::DecodeWithLibpng(pngFile).rgb == test::ToRgb(reduced));
  TMemoryStream expected;
  reduced.SaveToStream(expected);
  const std::vector<uint8_t> bmpFile = test::ReadFileBytes(bmp);
  // The BMP is compared by its bytes, palette included, while the PNG and GIF are compared by
  // decoded colours, which leaves their palette order and compression free.
  EXPECT_TRUE(std::ranges::equal(bmpFile, expected.Bytes()));
  EXPECT_TRUE(test::DecodeWithGiflib(test::ReadFileBytes(gif)).image.rgb == test::ToRgb(reduced));
}

TEST_P(EncodeToolTest, TrimCutsTheMarginsBeforeEncoding) {
  const TBitmap original = test::ToBitmap(original_);
  // The struct and the command line order the margins differently, so 7 and 11 differ to expose
  // left and right being swapped. A picture of 4000 x 3 keeps 3982 x 1 pixels, and top and bottom
  // cannot be larger without emptying it.
  const TTrimMargins trim{1, 1, 7, 11};  // top, bottom, left, right
  const TBitmap crop = CropSource(original, trim);
  const fs::path png = out_ / "out.png", jpeg = out_ / "out.jpg";
  for (const std::string& args : {"png24 " + source_.string() + " " + png.string(),
                                  "jpeg 80 " + source_.string() + " " + jpeg.string()}) {
    const test::CommandRun run = RunTool("--trim 1,7,11,1 " + args);  // T,L,R,B
    ASSERT_EQ(run.exitCode, 0) << run.output;
  }
  EXPECT_TRUE(test::DecodeWithLibpng(test::ReadFileBytes(png)).rgb == test::ToRgb(crop));
  TJPEGImage image;
  TMemoryStream expected;
  EncodeJpeg(original, trim, 80, image, expected);
  EXPECT_TRUE(std::ranges::equal(test::ReadFileBytes(jpeg), expected.Bytes()));

  const std::string half = std::to_string(original.Width() / 2);
  // Two ways to leave no columns. At width 400 the halves are 200 + 200, exactly the whole width;
  // in the second, left plus right is 2147483648, one more than a 32-bit int holds, and must be
  // refused rather than wrap round to a small sum.
  for (const std::string& margins : {"0," + half + "," + half + ",0", std::string("0,2147483647,1,0")}) {
    const test::CommandRun tooMuch =
        RunTool("--trim " + margins + " png24 " + source_.string() + " " + png.string());
    // Exit code 1, not the 2 of a usage error: the margins are well formed and prove too large
    // only against this picture.
    EXPECT_EQ(tooMuch.exitCode, 1) << margins;
    EXPECT_THAT(tooMuch.output, ::testing::HasSubstr("The margins leave no picture")) << margins;
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, EncodeToolTest, ::testing::Values("pub-ui-400x300", "pub-thin-4000x3"),
                         [](const auto& info) {
                           std::string name = info.param;
                           // GoogleTest takes only letters, digits and underscores in a
                           // parameter's name, so "pub-ui-400x300" becomes "pubui400x300". The
                           // cast is needed because std::isalnum is undefined for negative char
                           // values.
                           std::erase_if(name,
                                         [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                           return name;
                         });

TEST(EncodeToolInputTest, ReadsEightBitBmpThroughItsPalette) {
  // Rows of 7 one-byte pixels are padded to 8 in the file, so a reader that ignored the padding
  // would shift every row after the first. The indices run through all five palette entries.
  const TBitmap picture =
      test::MakeBitmap8(7, 5, test::Ramp(5), [](int x, int y) { return static_cast<uint8_t>((x + y) % 5); });
  const ScopedTempDir dir("pixolet-encode-8bit");
  {
    TMemoryStream s;
    picture.SaveToStream(s);
    // The temporary stream closes at the end of this statement, before the tool runs.
    std::ofstream(dir / "in.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(s.Memory()), static_cast<std::streamsize>(s.Size()));
  }
  const test::CommandRun run =
      RunTool("png24 " + (dir / "in.bmp").string() + " " + (dir / "out.png").string());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(test::DecodeWithLibpng(test::ReadFileBytes(dir / "out.png")).rgb == test::ToRgb(picture));
}

// No input loads Qt, nor a second C++ runtime, as the dynamic loader itself
// reports: the tool reads PNG with the program's own reader.
TEST(EncodeToolInputTest, NoInputLoadsQt) {
  const ScopedTempDir dir("pixolet-encode-loads");
  const TBitmap picture = test::MakeBitmap24(8, 8, test::Noise);
  test::WriteFileBytes(dir / "in.ppm", test::ToPpm(picture));
  {
    TMemoryStream s;
    picture.SaveToStream(s);
    test::WriteFileBytes(dir / "in.bmp", s.Bytes());
  }
  {
    TPNGObject png;
    TMemoryStream s;
    EncodePng(picture, {}, false, png, s);
    test::WriteFileBytes(dir / "in.png", s.Bytes());
  }
  for (const char* input : {"in.ppm", "in.bmp", "in.png"}) {
    SCOPED_TRACE(input);
    // LD_DEBUG=files makes the glibc loader log each library it brings in, at start or later
    // through dlopen, so the run's output shows what reading this input really loaded.
    const test::CommandRun run =
        test::RunCommand("LD_DEBUG=files " + std::string(PIXOLET_ENCODE_TOOL) + " bmp24 " +
                         (dir / input).string() + " " + (dir / "out.bmp").string());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("libQt6"), std::string::npos) << run.output;
    // The loader writes these words for a library opened by dlopen, and "needed by" for one linked
    // in, so their absence means nothing was loaded while running.
    EXPECT_EQ(run.output.find("dynamically loaded"), std::string::npos) << run.output;
  }
}

TEST(EncodeToolErrorsTest, MalformedFilesFailWithoutCrashingOrHugeAllocations) {
  // Builds the 54 bytes of both headers and nothing more: no colour table, no pixels. Callers
  // append whatever bytes their case needs.
  const auto bmpHeader = [](int32_t w, int32_t h, uint16_t bitCount, uint32_t offBits = 54) {
    test::Bytes b;
    b.U8({'B', 'M'})
        .Le32(0)
        .Le32(0)
        .Le32(offBits)  // bfType, bfSize, reserved, bfOffBits
        .Le32(40)
        .Le32(static_cast<uint32_t>(w))
        .Le32(static_cast<uint32_t>(h))  // biSize, biWidth, biHeight
        .Le16(1)
        .Le16(bitCount)
        .Le32(0)
        .Zeros(20);  // biPlanes, biBitCount, biCompression, the rest
    return std::string(b.Get().begin(), b.Get().end());
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* says = "cannot read";  // beside "cannot read", what the refusal names
    // Text that must not appear, for a file that has to get past one check and fail at a later
    // one; null when there is none.
    const char* neverSays = nullptr;
  };
  // A PNG of one column whose 12 bytes of IDAT data inflate to at most
  // 1032 x 12 bytes: 3096 rows of 4 bytes.
  const std::string idat(12, '\0');
  // The sizes probe the checks made before a bitmap is allocated. "P6 4 4 255" needs 48 bytes and
  // has 10, so no whole row of 12 fits. With no columns a row takes 0 bytes and any number of rows
  // would fit, so zero sizes need their own refusal. INT32_MIN has no positive counterpart to
  // negate to. The PNG of 3097 rows needs 12388 bytes against a possible 12384; that of 3096
  // passes this check and fails later, as twelve zero bytes are no zlib stream.
  const Case cases[] = {
      {"ppm far larger than its file", "P6 9999999 71 255\n"},
      {"ppm size past 32 bits", "P6 2550000255 255 255\n"},
      {"ppm without pixels", "P6 0 1 255\n"},
      {"ppm truncated", "P6 4 4 255\n0123456789"},
      {"bmp far larger than its file", bmpHeader(0x7FFFFFFF, 1, 24)},
      {"bmp row wider than any bitmap", bmpHeader(0x7FFFFFFF, 0, 24)},
      {"bmp truncated", bmpHeader(4, 4, 24) + "short"},
      {"bmp negative width", bmpHeader(-4, 4, 8)},
      {"bmp without columns, all rows", bmpHeader(0, 0x7FFFFFFF, 24)},
      {"bmp without columns, all rows top-down", bmpHeader(0, -0x7FFFFFFF, 8)},
      {"ppm without columns, all rows", "P6 0 2147483647 255\n"},
      {"png of 69 bytes that says 20000 x 35000", PngText(20000, 35000, std::string(12, '\0'))},
      {"png without rows", PngText(5, 0, "")},
      {"bmp pixels beyond the end of the file", bmpHeader(4, 4, 24, 4096) + std::string(48, 'x'),
       "BMP pixel data is truncated"},
      {"bmp height of INT32_MIN", bmpHeader(4, INT32_MIN, 24), "bad BMP size"},
      {"png one row past what its IDAT bytes inflate to", PngText(1, 3097, idat),
       "PNG pixel data is truncated"},
      {"png within what its IDAT bytes inflate to", PngText(1, 3096, idat), "cannot read",
       "PNG pixel data is truncated"},
  };
  const ScopedTempDir dir("pixolet-encode-bad");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, since opening for output truncates it.
    std::ofstream(dir / "in", std::ios::binary) << c.bytes;
    // An allocation beyond what these files could fill ends the sanitized tool.
    const test::CommandRun run = test::RunCommand(
        "ASAN_OPTIONS=\"$ASAN_OPTIONS:max_allocation_size_mb=64\" " + std::string(PIXOLET_ENCODE_TOOL) +
        " bmp24 " + (dir / "in").string() + " " + (dir / "out").string());
    EXPECT_EQ(run.exitCode, 1) << run.output;
    // The exit code alone is not enough: AddressSanitizer also ends a process with 1 by default,
    // so the message is what tells a refusal from an aborted run.
    EXPECT_THAT(run.output, ::testing::HasSubstr("cannot read"));
    EXPECT_THAT(run.output, ::testing::HasSubstr(c.says));
    if (c.neverSays != nullptr) {
      EXPECT_THAT(run.output, ::testing::Not(::testing::HasSubstr(c.neverSays)));
    }
  }
}

TEST(EncodeToolErrorsTest, BadArgumentsAndUnreadableFilesFailClearly) {
  struct Case {
    std::string args;
    int exitCode;
    std::string message;
  };
  // Exit code 2 with the usage text is for arguments that do not parse, 1 for a file that cannot
  // be read. The numbers are tried at their edges (0 and 101 for quality), with trailing
  // characters ("8x", "128K") and, for the margins, with an empty field or a wrong count; --trim
  // counts only before the format. The last two rows give a path that does not exist and a text
  // file that is no picture.
  const Case cases[] = {
      {"", 2, "usage:"},
      {"tiff in.png out.tif", 2, "usage:"},
      {"jpeg in.png out.jpg", 2, "usage:"},
      {"jpeg 0 in.png out.jpg", 2, "usage:"},
      {"jpeg 101 in.png out.jpg", 2, "usage:"},
      {"jpeg 8x in.png out.jpg", 2, "usage:"},
      {"png24 80 in.png out.png", 2, "usage:"},
      {"auto in.png out.jpg", 2, "usage:"},
      {"auto 0 in.png out.jpg", 2, "usage:"},
      {"auto 128K in.png out.jpg", 2, "usage:"},
      {"--trim", 2, "usage:"},
      {"--trim png24 in.png out.png", 2, "usage:"},
      {"--trim 1,2,3 png24 in.png out.png", 2, "usage:"},
      {"--trim 1,2,3,4, png24 in.png out.png", 2, "usage:"},
      {"--trim 1,2,3,4,5 png24 in.png out.png", 2, "usage:"},
      {"--trim -1,0,0,0 png24 in.png out.png", 2, "usage:"},
      {"--trim 1,,3,4 png24 in.png out.png", 2, "usage:"},
      {"png24 --trim 1,2,3,4 in.png out.png", 2, "usage:"},
      {"png24 /nonexistent/in.png /tmp/x.png", 1, "cannot read /nonexistent/in.png"},
      {"bmp24 /etc/hostname /tmp/x.bmp", 1, "cannot read /etc/hostname"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const test::CommandRun run = RunTool(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_THAT(run.output, ::testing::HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace pixolet
