// The per-user settings: kinds kept apart, defaults value by value, checks
// after reading, and the dialog geometry with its fallbacks.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <ostream>
#include <string>

#include "app/SettingsStore.h"
#include "app/WindowPlacement.h"
#include "core/Error.h"
#include "support/Files.h"

namespace pixolet {
namespace {

using namespace std::literals;
using test::ScopedTempDir;

// The closing slash belongs to the key, so Line can append a value's name directly.
const std::string kKey = "SOFTWARE/Tarnwick/Pixolet/";

}  // namespace

// googletest finds PrintTo by argument-dependent lookup, which does not look inside an unnamed
// namespace. The unnamed namespace is therefore closed before this function and opened again after
// it; moved inside, it would not be found and a failed comparison would print less readably.
void PrintTo(const TCaptureSettings& s, std::ostream* os) {
  *os << '{' << s.CompressionType.toStdString() << ", " << s.JpegCompressLevel << ", " << s.ColorBits << ", "
      << s.AutoCompressType << '}';
}

namespace {

// Tests make a new TSettingsStore on File() for each load or store, so what they compare has gone
// through the file and not through one object's memory. No file exists until a test or a store
// writes it.
class SettingsStoreTest : public ::testing::Test {
 protected:
  QString File() const { return QString::fromStdString(path_.string()); }
  // The length goes with the bytes, so the NULs in some load cases reach the file instead of
  // ending the text early.
  void WriteFile(const std::string& text) {
    test::WriteFileBytes(path_, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  }
  std::string ReadFile() const {
    const auto bytes = test::ReadFileBytes(path_);
    return {bytes.begin(), bytes.end()};
  }
  // Declared before path_, whose initializer uses it: members are initialized in the order of
  // declaration.
  ScopedTempDir dir_{"pixolet-settings"};
  // A new name per test: Qt caches a settings file by its name and may miss a
  // rewrite of the same size within the same second.
  std::filesystem::path path_ = dir_ / ("Pixolet" + std::to_string(++files_) + ".settings");
  // Static because googletest builds a new fixture object for each test: an ordinary member would
  // start at 0 again and every test would get Pixolet1.settings.
  static inline int files_ = 0;
};

struct LoadCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::string file;  // the stored lines
  // An empty {} stands for the defaults, which the other rows spell out as Jpeg, 80, 24, 0.
  TCaptureSettings expected;
};

// The value brings its own kind: Line("DefaultColorBits", "dword:8") gives
// "SOFTWARE/Tarnwick/Pixolet/DefaultColorBits=dword:8" and a line end.
std::string Line(const std::string& name, const std::string& value) {
  return kKey + name + "=" + value + "\n";
}

// The values follow different rules. Quality outside 1 to 100 goes back to 80, while the target is
// pulled to the nearer end of 0 to 5: -3 gives 0 and 9 gives 5. Depth has no such range here (7
// and 0 are taken as stored), nor is the format's spelling checked. 4294967297 is 2^32 + 1: cut to
// 32 bits it would pass as quality 1, so the expected 80 shows that it is refused, not wrapped.
const LoadCase kLoadCases[] = {
    {"AllStored",
     Line("DefaltCompressionType", "sz:PNG") + Line("DefaultJpegCompressLevel", "dword:55") +
         Line("DefaultColorBits", "dword:8") + Line("DefaultAutoCompressType", "dword:3"),
     {"PNG", 55, 8, 3}},
    {"EmptyFile", "", {}},
    {"OnlyFormat", Line("DefaltCompressionType", "sz:GIF"), {"GIF", 80, 24, 0}},
    {"OnlyQuality", Line("DefaultJpegCompressLevel", "dword:1"), {"Jpeg", 1, 24, 0}},
    {"OnlyDepth", Line("DefaultColorBits", "dword:7"), {"Jpeg", 80, 7, 0}},
    {"OnlyTarget", Line("DefaultAutoCompressType", "dword:5"), {"Jpeg", 80, 24, 5}},
    {"FormatTakenAsStored", Line("DefaltCompressionType", "sz:jpeg"), {"jpeg", 80, 24, 0}},
    {"FormatAsInteger",
     Line("DefaltCompressionType", "dword:4") + Line("DefaultColorBits", "dword:8"),
     {"Jpeg", 80, 8, 0}},
    {"QualityAsString", Line("DefaultJpegCompressLevel", "sz:50"), {"Jpeg", 80, 24, 0}},
    {"DepthAsString", Line("DefaultColorBits", "sz:8"), {"Jpeg", 80, 24, 0}},
    {"TargetAsString", Line("DefaultAutoCompressType", "sz:2"), {"Jpeg", 80, 24, 0}},
    {"QualityZero", Line("DefaultJpegCompressLevel", "dword:0"), {"Jpeg", 80, 24, 0}},
    {"Quality101", Line("DefaultJpegCompressLevel", "dword:101"), {"Jpeg", 80, 24, 0}},
    {"Quality100", Line("DefaultJpegCompressLevel", "dword:100"), {"Jpeg", 100, 24, 0}},
    {"TargetBelow", Line("DefaultAutoCompressType", "dword:-3"), {"Jpeg", 80, 24, 0}},
    {"TargetAbove", Line("DefaultAutoCompressType", "dword:9"), {"Jpeg", 80, 24, 5}},
    {"IntegerTooWide", Line("DefaultJpegCompressLevel", "dword:4294967297"), {"Jpeg", 80, 24, 0}},
    // Anything but a minus and digits costs the value, however much of it reads as a number.
    {"IntegerThenNulAndGarbage", Line("DefaultJpegCompressLevel", "dword:7\0garbage"s), {"Jpeg", 80, 24, 0}},
    {"IntegerWithSpaces", Line("DefaultJpegCompressLevel", "dword: 7 "), {"Jpeg", 80, 24, 0}},
    {"IntegerWithPlus", Line("DefaultAutoCompressType", "dword:+3"), {"Jpeg", 80, 24, 0}},
    {"IntegerInHex", Line("DefaultColorBits", "dword:0x8"), {"Jpeg", 80, 24, 0}},
    {"IntegerWithLeadingZero", Line("DefaultJpegCompressLevel", "dword:070"), {"Jpeg", 80, 24, 0}},
    {"IntegerMinusZero",
     Line("DefaultAutoCompressType", "dword:-0") + Line("DefaultColorBits", "dword:-0"),
     {"Jpeg", 80, 24, 0}},
    {"IntegerZero", Line("DefaultColorBits", "dword:0"), {"Jpeg", 80, 0, 0}},
    {"OtherKeyIgnored", "SOFTWARE/Other/DefaultColorBits=dword:8\n", {}},
    {"Garbage",
     std::string("\x00\xff\xfe=\n[Section]\n=dword:5\nno equals sign\r\n"sv) +
         Line("DefaultJpegCompressLevel", "dword:") + Line("DefaultColorBits", "qword:8") +
         Line("DefaltCompressionType", "sz:bad\\escape") + Line("DefaultAutoCompressType", "dword:2") +
         "\x80\x81\x82",
     {"Jpeg", 80, 24, 2}},
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// SettingsStoreTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SettingsLoadTest : public SettingsStoreTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoadTest, FallsBackValueByValue) {
  WriteFile(GetParam().file);
  EXPECT_EQ(TSettingsStore(File()).LoadCaptureSettings(), GetParam().expected);
}

// The lambda names each test after its row, so a failure reads FallsBackValueByValue/QualityZero
// instead of ending in an index.
INSTANTIATE_TEST_SUITE_P(Stored, SettingsLoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsStoreTest, MissingFileGivesDefaultsAndCreatesNothing) {
  EXPECT_EQ(TSettingsStore(File()).LoadCaptureSettings(), TCaptureSettings{});
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(SettingsStoreTest, StoresExactlyWhatItIsGivenWithItsKind) {
  {
    // The block ends the store's life before the file is read, so the checks see what is left on
    // disk once it is gone.
    TSettingsStore store(File());
    store.StoreCaptureSettings({"AUTO", 37, 8, -1});
  }
  const std::string file = ReadFile();
  // Each line is looked for by itself, so their order is free. The line end is part of the search:
  // "dword:8" cannot be found in "dword:80".
  EXPECT_NE(file.find(Line("DefaltCompressionType", "sz:AUTO")), std::string::npos) << file;
  EXPECT_NE(file.find(Line("DefaultJpegCompressLevel", "dword:37")), std::string::npos) << file;
  EXPECT_NE(file.find(Line("DefaultColorBits", "dword:8")), std::string::npos) << file;
  EXPECT_NE(file.find(Line("DefaultAutoCompressType", "dword:-1")), std::string::npos) << file;
  // -1 (nothing selected) is stored, and pulled to 0 only when read.
  EXPECT_EQ(TSettingsStore(File()).LoadCaptureSettings(), (TCaptureSettings{"AUTO", 37, 8, 0}));
}

TEST_F(SettingsStoreTest, TextSurvivesLineBreaksAndBackslashes) {
  // Each odd character could break a line-based name=value file: a raw line break would end the
  // value, and a backslash starts an escape, as the sz:bad\escape line among the load cases shows
  // by losing its value.
  const TCaptureSettings odd{"a\\b\nc\r=d", 12, 24, 1};
  TSettingsStore(File()).StoreCaptureSettings(odd);
  EXPECT_EQ(TSettingsStore(File()).LoadCaptureSettings(), odd);
}

TEST_F(SettingsStoreTest, StoreReplacesAValueOfTheOtherKind) {
  // The quality starts as text, so the later load gives 90 only if the store replaced the kind
  // together with the value.
  WriteFile(Line("DefaultJpegCompressLevel", "sz:high") + Line("WindowTop", "dword:7"));
  TSettingsStore(File()).StoreCaptureSettings({"GIF", 90, 8, 4});
  EXPECT_EQ(TSettingsStore(File()).LoadCaptureSettings(), (TCaptureSettings{"GIF", 90, 8, 4}));
  EXPECT_EQ(TSettingsStore(File()).LoadDialogGeometry().Top, 7);  // other values are kept
}

TEST_F(SettingsStoreTest, UnwritableFileIsAnError) {
  WriteFile("");  // a file where the store wants a folder
  // A path below a regular file cannot be created whatever the user's rights, so this fails for
  // root too, unlike a write-protected folder.
  TSettingsStore store(File() + "/inside/Pixolet.settings");
  try {
    store.StoreCaptureSettings({});
    FAIL() << "no error";
  } catch (const TError& e) {
    EXPECT_NE(std::string(e.what()).find("could not be written"), std::string::npos) << e.what();
  }
  EXPECT_THROW(store.StoreDialogGeometry({1, 2, 600, 500}), TError);
}

TEST_F(SettingsStoreTest, GeometryRoundTripsAndSkipsAnUnreadableValue) {
  // QRect takes left, top, width, height, but TDialogGeometry lists top before left, hence 20, -10
  // in the expected value.
  TSettingsStore(File()).StoreDialogGeometry(QRect(-10, 20, 600, 500));
  EXPECT_EQ(TSettingsStore(File()).LoadDialogGeometry(), (TDialogGeometry{20, -10, 600, 500}));

  // Left is of the wrong kind and width is absent; both come back as nullopt without costing the
  // top and the height.
  WriteFile(Line("WindowTop", "dword:30") + Line("WindowLeft", "sz:40") + Line("WindowHeight", "dword:490"));
  EXPECT_EQ(TSettingsStore(File()).LoadDialogGeometry(),
            (TDialogGeometry{30, std::nullopt, std::nullopt, 490}));
  // -0 is not how the store writes 0: unreadable on every value.
  WriteFile(Line("WindowTop", "dword:-0") + Line("WindowLeft", "dword:-0") +
            Line("WindowWidth", "dword:600") + Line("WindowHeight", "dword:-0"));
  EXPECT_EQ(TSettingsStore(File()).LoadDialogGeometry(),
            (TDialogGeometry{std::nullopt, std::nullopt, 600, std::nullopt}));
}

// Both ends are inclusive: positions run from -16777215 to 16777215 and sizes from 0 to 16777215.
// The first file is just past the size limits and far past the position limits, the second exactly
// on them.
TEST_F(SettingsStoreTest, GeometryBeyondAnyWindowIsUnreadable) {
  WriteFile(Line("WindowTop", "dword:-2147483648") + Line("WindowLeft", "dword:2147483647") +
            Line("WindowWidth", "dword:-1") + Line("WindowHeight", "dword:16777216"));
  EXPECT_EQ(TSettingsStore(File()).LoadDialogGeometry(), TDialogGeometry{});
  WriteFile(Line("WindowTop", "dword:-16777215") + Line("WindowLeft", "dword:16777215") +
            Line("WindowWidth", "dword:0") + Line("WindowHeight", "dword:16777215"));
  EXPECT_EQ(TSettingsStore(File()).LoadDialogGeometry(), (TDialogGeometry{-16777215, 16777215, 0, 16777215}));
}

// Geometry applied to a window of the designed size, on the offscreen platform's screen.
class ApplyGeometryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The starting width equals the minimum, while the height has 49 pixels to spare.
    window_.setMinimumSize(551, 446);
    window_.setGeometry(0, 0, 551, 495);
  }
  QRect Screen() const { return QGuiApplication::primaryScreen()->geometry(); }
  QWidget window_;
};

TEST_F(ApplyGeometryTest, AppliesWhatIsPresentWithinTheMinimum) {
  // Top is absent, so y stays 0; the width of 100 is raised to the minimum of 551.
  ApplyDialogGeometry(window_, {std::nullopt, 12, 100, 600});
  EXPECT_EQ(window_.pos(), QPoint(12, 0));
  EXPECT_EQ(window_.size(), QSize(551, 600));
  ApplyDialogGeometry(window_, {});
  EXPECT_EQ(window_.geometry(), QRect(12, 0, 551, 600));
}

TEST_F(ApplyGeometryTest, PartlyVisibleStaysWhereItWas) {
  // At x -100 and y -50, a window of 551 x 495 still reaches 451 columns and 445 rows past the
  // origin, so it is not moved.
  ApplyDialogGeometry(window_, {-50, -100, std::nullopt, std::nullopt});
  EXPECT_EQ(window_.pos(), QPoint(-100, -50));
  ApplyDialogGeometry(window_, {-50, -100, 600, 500});
  EXPECT_EQ(window_.geometry(), QRect(-100, -50, 600, 500));
}

// A stored size beyond the screen made a window Qt could not paint, and OK
// lay off the screen; it was stored again at every close.
TEST_F(ApplyGeometryTest, SizeBeyondTheScreenIsCutToItsFreeArea) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // Only the direction that is cut moves to the free area's edge; the other keeps its stored
  // position and size. In the third row the width is one pixel too large, so left goes from 20 to
  // area.left() while top stays 10.
  const struct {
    TDialogGeometry stored;
    QRect expected;
  } cases[] = {
      {{0, 0, 40000, 40000}, area},
      {{100, 200, 16777215, 16777215}, area},
      {{10, 20, area.width() + 1, 480}, {area.left(), 10, area.width(), 480}},
      {{area.bottom() - 100, 30, 600, area.height() * 4}, {30, area.top(), 600, area.height()}},
      {{std::nullopt, std::nullopt, 40000, std::nullopt}, {area.left(), 0, area.width(), 495}},
      // Exactly as large as the free area is no cut: the window stays where it was put.
      {{10, 20, area.width(), 480}, {20, 10, area.width(), 480}},
      {{10, 20, 600, area.height()}, {20, 10, 600, area.height()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.expected.width()) + "x" + std::to_string(c.expected.height()));
    // Absent values keep what the window has, so each case must start afresh: the row without top
    // and height expects the 0 and 495 set here.
    window_.setGeometry(0, 0, 551, 495);
    ApplyDialogGeometry(window_, c.stored);
    EXPECT_EQ(window_.geometry(), c.expected);
  }
}

TEST_F(ApplyGeometryTest, CutNeverGoesBelowTheMinimum) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // The minimum wins over the cut: the width stays 100 pixels beyond the free area, while the
  // height is still cut to it.
  window_.setMinimumSize(area.width() + 100, 300);  // wider than the screen
  ApplyDialogGeometry(window_, {0, 0, 40000, 40000});
  EXPECT_EQ(window_.size(), QSize(area.width() + 100, area.height()));
}

TEST_F(ApplyGeometryTest, WhollyOffScreenMovesOntoTheNearestScreen) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect screen = Screen();
  // The window moves only as far as it must, so a coordinate that already fits is kept.
  // QRect::right() is the last column inside, hence the + 1: in an area from 0 to 799, a window
  // 551 wide lands at 800 - 551 = 249.
  const struct {
    QPoint stored, expected;
  } cases[] = {
      {{screen.right() + 500, 10}, {area.right() + 1 - 551, 10}},
      {{-5000, -5000}, area.topLeft()},
      {{10, screen.bottom() + 1}, {10, area.bottom() + 1 - 495}},
      {{16777215, -16777215}, {area.right() + 1 - 551, area.top()}},
  };
  for (const auto& c : cases) {
    ApplyDialogGeometry(window_, {c.stored.y(), c.stored.x(), std::nullopt, std::nullopt});
    EXPECT_EQ(window_.pos(), c.expected) << c.stored.x() << "," << c.stored.y();
  }
}

// Where another dialog's frame lies, the dialog steps 40 pixels down and to
// the right, past every frame in its way, and starts again at the free
// area's top-left corner where a step would take it past the right edge or
// past the bottom one.
TEST_F(ApplyGeometryTest, KeepClearOfStepsAsideAndWrapsAtEitherEdge) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QSize outer = window_.frameGeometry().size();
  // Only 20 pixels are left to the right edge here, and to the bottom edge in nearBottom, so one
  // step of 40 would overshoot by 20 and forces the wrap.
  const QPoint nearRight(area.right() + 1 - outer.width() - 20, area.top() + 50);
  const QPoint nearBottom(area.left() + 50, area.bottom() + 1 - outer.height() - 20);
  const QPoint free(area.left() + 60, area.top() + 30);
  // Overlap alone does not put a frame in the way: the last row's frame is shifted by 40 pixels to
  // the right and still covers most of the dialog, yet the dialog stays. In "two in a row" the
  // first step lands exactly on the second frame, so a second step follows.
  const struct {
    const char* what;
    QPoint at;
    std::vector<QRect> frames;
    QPoint expected;
  } cases[] = {
      {"one in the way", free, {QRect(free, outer)}, free + QPoint(40, 40)},
      {"two in a row",
       free,
       {QRect(free, outer), QRect(free + QPoint(40, 40), outer)},
       free + QPoint(80, 80)},
      {"near the right edge", nearRight, {QRect(nearRight, outer)}, area.topLeft()},
      {"near the bottom edge", nearBottom, {QRect(nearBottom, outer)}, area.topLeft()},
      {"none in the way", free, {QRect(free + QPoint(40, 0), outer)}, free},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    window_.move(c.at);
    KeepClearOf(window_, c.frames);
    EXPECT_EQ(window_.pos(), c.expected);
    EXPECT_TRUE(area.contains(window_.frameGeometry()));
  }
}

}  // namespace
}  // namespace pixolet
