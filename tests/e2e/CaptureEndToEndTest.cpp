// The real program on a real X server: a picture put on the clipboard by
// xclip, OK pressed and a file name typed by xdotool, the file read back by
// libjpeg, libpng or giflib. Runs under xvfb-run; every window and key is
// the real one. Screenshots of the dialog go to the build's test artefacts.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "dialog/PreviewPipeline.h"
#include "e2e/XProbe.h"
#include "support/BackgroundRun.h"
#include "support/Files.h"
#include "support/GifReader.h"
#include "support/JpegReader.h"
#include "support/Pictures.h"
#include "support/PngReader.h"
#include "tools/pixolet-encode/PictureFile.h"

namespace pixolet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

struct TFrame {
  int x = 0, y = 0, width = 0, height = 0;
};

class CaptureEndToEndTest : public ::testing::Test {
 protected:
  void PutOnClipboard(const std::string& xclipInput) {
    // xclip stays behind to serve the selection; its output must not hold our pipe.
    const test::CommandRun run = test::RunCommand(xclipInput + " >/dev/null 2>&1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
  }

  // Starts the program with its own home, so it finds no settings or state
  // of ours, in the given working folder (this test's by default).
  // PIXOLET_E2E_PROGRAM runs another build of it, an installed one say.
  void Start(const std::string& environment = "", const fs::path& workingFolder = fs::current_path()) {
    program_.emplace(home_.Path(), "program", ProgramCommand(environment, workingFolder));
  }

  // The command line that starts the program in the desktop session of this
  // test, which has a runtime folder of its own.
  std::string ProgramCommand(const std::string& environment,
                             const fs::path& workingFolder = fs::current_path()) const {
    const char* other = std::getenv("PIXOLET_E2E_PROGRAM");
    const std::string program = other != nullptr && *other != '\0' ? other : PIXOLET_PROGRAM;
    const fs::path runtime = home_ / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    // Not a Wayland desktop's clipboard either, where the tests run inside one.
    return "cd " + Quote(workingFolder) + " && exec env -u WAYLAND_DISPLAY HOME=" + Quote(home_.Path()) +
           " XDG_CONFIG_HOME=" + Quote(home_ / ".config") +
           " XDG_STATE_HOME=" + Quote(home_ / ".local/state") + " XDG_RUNTIME_DIR=" + Quote(runtime) +
           " QT_QPA_PLATFORM=xcb " + environment + " " + Quote(program);
  }

  // Openbox on the virtual screen, ready once it owns the screen.
  std::unique_ptr<test::BackgroundRun> StartWindowManager() {
    auto windowManager =
        std::make_unique<test::BackgroundRun>(home_.Path(), "openbox", "exec openbox --sm-disable");
    for (int i = 0;
         i < 200 && test::RunCommand("xprop -root _NET_SUPPORTING_WM_CHECK").output.find("window id") ==
                        std::string::npos;
         ++i)
      std::this_thread::sleep_for(50ms);
    return windowManager;
  }

  // The visible windows whose titles match, with their outer frames as the
  // window manager placed them.
  std::vector<std::pair<std::string, TFrame>> Windows(const std::string& titlePattern) {
    std::vector<std::pair<std::string, TFrame>> found;
    const test::CommandRun run =
        test::RunCommand("xdotool search --onlyvisible --name '" + titlePattern + "' 2>/dev/null");
    std::istringstream lines(run.output);
    for (std::string id; std::getline(lines, id);) {
      if (id.empty() || !std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; })) continue;
      const test::CommandRun geometry = test::RunCommand("xdotool getwindowgeometry --shell " + id);
      TFrame frame;
      std::istringstream values(geometry.output);
      for (std::string line; std::getline(values, line);) {
        const auto number = [&line](const char* key, int& value) {
          if (line.starts_with(key)) value = std::atoi(line.c_str() + std::strlen(key));
        };
        number("X=", frame.x), number("Y=", frame.y), number("WIDTH=", frame.width),
            number("HEIGHT=", frame.height);
      }
      found.emplace_back(id, frame);
    }
    return found;
  }

  // Waits for a visible window whose title matches and whose width is
  // within the limits: the chooser and its question share their title.
  std::string WaitForWindowOfWidth(const std::string& titlePattern, int atLeast, int below) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    do {
      for (const auto& [id, frame] : Windows(titlePattern))
        if (frame.width >= atLeast && frame.width < below) return id;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < end);
    ADD_FAILURE() << "no window '" << titlePattern << "' of width " << atLeast << " to " << below << "\n"
                  << Log();
    return {};
  }

  // The program's exit code, or -1 when it has not ended within the time.
  int WaitForExit(std::chrono::seconds limit) { return program_->WaitForExit(limit); }

  std::string Log() const { return program_ ? program_->Log() : std::string(); }

  // A screenshot of the window, or of the whole screen for "root".
  fs::path Screenshot(const std::string& window, const fs::path& file) {
    fs::create_directories(file.parent_path());
    const test::CommandRun run = test::RunCommand("import -window " + window + " " + Quote(file));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return file;
  }

  // The title as the window manager reads it (_NET_WM_NAME), which is
  // where Qt would add an application name of its own.
  static std::string WmName(const std::string& window) {
    const test::CommandRun run = test::RunCommand("xprop -id " + window + " _NET_WM_NAME");
    const auto open = run.output.find(" = \"");
    if (run.exitCode != 0 || open == std::string::npos) return run.output;
    return run.output.substr(open + 4, run.output.rfind('"') - open - 4);
  }

  // The id of the first window whose title matches, waiting for it to appear.
  // A window that goes while xdotool walks the tree (a splash closing, say)
  // fails its search with an X error: it searches again.
  std::string WaitForWindow(const std::string& titlePattern) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    test::CommandRun run;
    do {
      run = test::RunCommand("timeout 30 xdotool search --sync --onlyvisible --name '" + titlePattern + "'");
      std::istringstream lines(run.output);
      for (std::string line; std::getline(lines, line);)
        if (!line.empty() && std::ranges::all_of(line, [](char c) { return c >= '0' && c <= '9'; }))
          return line;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < end);
    ADD_FAILURE() << "no window '" << titlePattern << "': " << run.output << Log();
    return {};
  }

  // Runs xdotool with these arguments, a failure failing the test.
  void Xdotool(const std::string& args) {
    const test::CommandRun run = test::RunCommand("xdotool " + args);
    EXPECT_EQ(run.exitCode, 0) << args << ": " << run.output;
  }

  // Clicks at x, y in the window. The pointer leaves the spot first: a
  // synchronous move to where it already is waits for a motion that never comes.
  void ClickAt(const std::string& window, int x, int y, int clicks = 1) {
    const std::string to = "mousemove --window " + window + " ";
    Xdotool(to + std::to_string(x + 1) + " " + std::to_string(y + 1) + " " + to + "--sync " +
            std::to_string(x) + " " + std::to_string(y) + " click --repeat " + std::to_string(clicks) +
            " --delay 100 1");
  }

  // Presses OK on the dialog at its designed size, types a name into the save
  // dialog and confirms it, then waits for the program to end.
  void OkAndType(const std::string& dialog, const std::string& typed, std::chrono::seconds exitLimit = 30s) {
    ClickAt(dialog, 254, 469);  // OK in the tab strip
    const std::string save = WaitForWindow("Save");
    if (save.empty()) return;
    EXPECT_EQ(WmName(save), "Save As");
    const test::CommandRun run = test::RunCommand("xdotool windowfocus --sync " + save + " type --delay 20 " +
                                                  Quote(typed) + " && xdotool key --delay 50 Return");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(WaitForExit(exitLimit), 0) << Log();
    EXPECT_EQ(Log().find("Sanitizer"), std::string::npos) << Log();
  }

  // Puts the picture on the clipboard, starts the program with the
  // stored settings given (none when empty) and the environment given, waits
  // for the dialog titled title, lets beforeOk work the dialog, presses OK
  // and saves under a name without extension. Returns the saved file.
  std::vector<uint8_t> SaveThroughTheDialog(const fs::path& source, const std::string& storedSettings,
                                            const std::string& title, const std::string& extension,
                                            const std::function<void(const std::string&)>& beforeOk = {},
                                            const std::string& environment = "",
                                            std::chrono::seconds exitLimit = 30s) {
    PutOnClipboard("xclip -selection clipboard -t image/png -i " + Quote(source));
    if (!storedSettings.empty()) {
      fs::create_directories(home_ / ".config" / "Tarnwick");
      test::WriteFileBytes(home_ / ".config" / "Tarnwick" / "Pixolet.settings",
                           {reinterpret_cast<const uint8_t*>(storedSettings.data()), storedSettings.size()});
    }
    Start(environment);
    const std::string dialog = WaitForWindow("^" + title + "$");
    if (dialog.empty()) return {};
    if (beforeOk) beforeOk(dialog);
    OkAndType(dialog, (home_ / "shot").string(), exitLimit);  // no extension: the dialog adds the tab's
    const fs::path saved = home_ / ("shot." + extension);
    if (!fs::exists(saved)) {
      ADD_FAILURE() << saved << " was not written\n" << Log();
      return {};
    }
    return test::ReadFileBytes(saved);
  }

  // The test picture enlarged to widthxheight with a little grain, as a
  // photograph in a window has: long to reduce and to deflate.
  fs::path GrainyPicture(const std::string& size) {
    const fs::path large = home_ / ("grainy-" + size + ".png");
    const test::CommandRun drawn =
        test::RunCommand("convert " + Quote(PIXOLET_TEST_PICTURE) + " -resize '" + size +
                         "!' -attenuate 0.2 +noise Gaussian " + Quote(large));
    EXPECT_EQ(drawn.exitCode, 0) << drawn.output;
    return large;
  }

  test::ScopedTempDir home_{"pixolet-e2e"};
  std::optional<test::BackgroundRun> program_;
};

const fs::path kUiPicture = PIXOLET_TEST_PICTURE;

// Tabs along the strip of the dialog at its designed size: where to click, the caption it gives.
struct Tab {
  const char* name;
  int x;
  const char* caption;
};
constexpr int kTabsY = 388;
const Tab kJpegTab{"jpeg", 23, "Pixolet - Jpeg Quality Setting"};
const Tab kPngTab{"png", 69, "Pixolet - PNG Quality Setting"};
const Tab kGifTab{"gif", 158, "Pixolet - GIF Quality Setting"};
const Tab kTrimTab{"trim", 276, "Tarnwick Pixolet - Trim Option"};
const Tab kShownTabs[] = {kJpegTab,
                          kPngTab,
                          {"bmp", 114, "Pixolet - Bitmap Quality Setting"},
                          kGifTab,
                          {"automatic", 216, "Pixolet - Jpeg Automatic Quality"},
                          {"about", 330, "Tarnwick Pixolet"}};

// Visits every tab on the way, checking the title the window manager shows
// and leaving a screenshot of each for a reviewer.
TEST_F(CaptureEndToEndTest, SavesTheClipboardPictureAsJpeg) {
  const auto visitTabs = [this](const std::string& dialog) {
    for (const Tab& tab : kShownTabs) {
      ClickAt(dialog, tab.x, kTabsY);
      if (WaitForWindow("^" + std::string(tab.caption) + "$").empty()) return;
      EXPECT_EQ(WmName(dialog), tab.caption);
      std::this_thread::sleep_for(300ms);  // painted
      const fs::path shot =
          Screenshot(dialog, fs::path(PIXOLET_ARTEFACT_DIR) / ("dialog-" + std::string(tab.name) + ".png"));
      const test::DecodedImage image = test::DecodeWithLibpng(test::ReadFileBytes(shot));
      EXPECT_EQ(image.width, 551) << tab.name;
      EXPECT_EQ(image.height, 495) << tab.name;
    }
    ClickAt(dialog, kJpegTab.x, kTabsY);
    WaitForWindow("^" + std::string(kJpegTab.caption) + "$");
  };
  const auto file = SaveThroughTheDialog(kUiPicture, "", kJpegTab.caption, "jpg", visitTabs);
  ASSERT_FALSE(file.empty());

  const test::DecodedImage saved = test::DecodeWithLibjpeg(file);
  const test::DecodedImage original = test::DecodeWithLibpng(test::ReadFileBytes(kUiPicture));
  ASSERT_EQ(saved.width, original.width);
  ASSERT_EQ(saved.height, original.height);
  EXPECT_GT(test::Psnr(saved.rgb, original.rgb), 30);  // quality 80 of the very picture

  const auto bytes = test::ReadFileBytes(home_ / ".config" / "Tarnwick" / "Pixolet.settings");
  const std::string settings(bytes.begin(), bytes.end());
  for (const char* line : {"DefaltCompressionType=sz:Jpeg", "DefaultJpegCompressLevel=dword:80",
                           "DefaultColorBits=dword:24", "DefaultAutoCompressType=dword:0", "WindowTop=dword:",
                           "WindowLeft=dword:", "WindowWidth=dword:", "WindowHeight=dword:"})
    EXPECT_NE(settings.find(std::string("SOFTWARE/Tarnwick/Pixolet/") + line), std::string::npos)
        << line << " missing from\n"
        << settings;
}

std::string StoredFormat(const std::string& format, int colorBits) {
  const std::string key = "SOFTWARE/Tarnwick/Pixolet/";
  return key + "DefaltCompressionType=sz:" + format + "\n" + key +
         "DefaultColorBits=dword:" + std::to_string(colorBits) + "\n";
}

// The GIF tab and the PNG tab at 256 colours: the saved file is the very
// file our writers give for the picture, and other decoders read it.
TEST_F(CaptureEndToEndTest, SavesTheReducedPictureAsGif) {
  const auto file = SaveThroughTheDialog(kUiPicture, StoredFormat("GIF", 24), kGifTab.caption, "gif");
  ASSERT_FALSE(file.empty());
  const test::DecodedImage original = test::DecodeWithLibpng(test::ReadFileBytes(kUiPicture));
  const test::GifFrame frame = test::DecodeWithGiflib(file);
  ASSERT_EQ(frame.width, original.width);
  ASSERT_EQ(frame.height, original.height);
  EXPECT_LE(frame.table.size(), 256u);
  EXPECT_GT(test::Psnr(frame.image.rgb, original.rgb), 30);
  TGIFImage gif;
  TMemoryStream expected;
  EncodeGif(test::ToBitmap(original), {}, gif, expected);
  EXPECT_TRUE(std::ranges::equal(file, expected.Bytes()));
}

TEST_F(CaptureEndToEndTest, SavesTheReducedPictureAsPng) {
  const auto file = SaveThroughTheDialog(kUiPicture, StoredFormat("PNG", 8), kPngTab.caption, "png");
  ASSERT_FALSE(file.empty());
  const test::DecodedImage original = test::DecodeWithLibpng(test::ReadFileBytes(kUiPicture));
  EXPECT_EQ(test::SplitChunks(file).at(0).data.at(9), 3);  // palette indexes
  const test::DecodedImage decoded = test::DecodeWithLibpng(file);
  ASSERT_EQ(decoded.width, original.width);
  ASSERT_EQ(decoded.height, original.height);
  EXPECT_GT(test::Psnr(decoded.rgb, original.rgb), 30);
  TPNGObject png;
  TMemoryStream expected;
  EncodePng(test::ToBitmap(original), {}, true, png, expected);
  EXPECT_TRUE(std::ranges::equal(file, expected.Bytes()));
}

// A 16-bit RGB picture whose tRNS chunk names a transparent colour,
// interlaced and with a background chunk, through the clipboard: the PNG tab
// saves exactly the picture laid onto white.
TEST_F(CaptureEndToEndTest, SavesA16BitPictureWithATransparentColourExactly) {
  test::PngSamples deep;
  deep.width = deep.height = 32;
  deep.bitDepth = 16;
  deep.interlaced = deep.background = true;
  deep.transparent = {0x1234, 0x5678, 0x9ABC};
  std::vector<uint8_t> expected;
  for (uint16_t i = 0; i < 32 * 32; ++i) {
    const bool clear = i % 3 == 0;
    for (uint16_t k = 0; k < 3; ++k) {
      const uint16_t v =
          clear ? (*deep.transparent)[k] : static_cast<uint16_t>(i * 61 + k * 20011 + (i & 7) * 3);
      deep.samples.push_back(v);
      expected.push_back(clear ? 255 : static_cast<uint8_t>(std::lround(v * 255.0 / 65535)));
    }
  }
  const fs::path source = home_ / "deep.png";
  test::WriteFileBytes(source, test::EncodeWithLibpng(deep));
  const auto file = SaveThroughTheDialog(source, StoredFormat("PNG", 24), kPngTab.caption, "png");
  ASSERT_FALSE(file.empty());
  const test::DecodedImage saved = test::DecodeWithLibpng(file);
  ASSERT_EQ(saved.width, 32);
  EXPECT_TRUE(saved.rgb == expected);
}

// Margins typed and stepped on the Trim tab: the PNG saved afterwards holds
// exactly the picture inside them.
TEST_F(CaptureEndToEndTest, SavesThePictureInsideTheTrimMargins) {
  const auto trimAndReturn = [this](const std::string& dialog) {
    // Places in the dialog at its designed size: the tabs, then the margin fields.
    ClickAt(dialog, kTrimTab.x, kTabsY);
    if (WaitForWindow("^" + std::string(kTrimTab.caption) + "$").empty()) return;
    ClickAt(dialog, 200, 439);  // the left field
    Xdotool("key End BackSpace type 100");
    Xdotool("key Return");
    ClickAt(dialog, 290, 413, 2);  // the top field's right arrow
    ClickAt(dialog, kPngTab.x, kTabsY);
    WaitForWindow("^" + std::string(kPngTab.caption) + "$");
  };
  const auto file =
      SaveThroughTheDialog(kUiPicture, StoredFormat("PNG", 24), kPngTab.caption, "png", trimAndReturn);
  ASSERT_FALSE(file.empty());
  const test::DecodedImage original = test::DecodeWithLibpng(test::ReadFileBytes(kUiPicture));
  const TBitmap crop = CropSource(test::ToBitmap(original), {2, 0, 100, 0});
  const test::DecodedImage saved = test::DecodeWithLibpng(file);
  ASSERT_EQ(saved.width, crop.Width());
  ASSERT_EQ(saved.height, crop.Height());
  EXPECT_TRUE(saved.rgb == test::ToRgb(crop));
}

// No picture: the splash, shaped and in the middle of the screen, then the
// program ends by itself.
// A stored size far beyond the 1280 x 1024 screen, and a picture above the
// 128 MB that Qt decodes by default: the dialog opens on the picture at the
// size of the screen, and that size is what is stored again.
TEST_F(CaptureEndToEndTest, HugeStoredSizeAndALargePictureOpenADialogThatFits) {
  const fs::path large = home_ / "large.png";
  const test::CommandRun drawn = test::RunCommand("convert -size 8192x4608 xc:'#2860a0' " + Quote(large));
  ASSERT_EQ(drawn.exitCode, 0) << drawn.output;
  PutOnClipboard("xclip -selection clipboard -t image/png -i " + Quote(large));
  const std::string key = "SOFTWARE/Tarnwick/Pixolet/";
  const std::string stored = key + "WindowHeight=dword:40000\n" + key + "WindowLeft=dword:0\n" + key +
                             "WindowTop=dword:0\n" + key + "WindowWidth=dword:40000\n";
  const fs::path settings = home_ / ".config" / "Tarnwick" / "Pixolet.settings";
  fs::create_directories(settings.parent_path());
  test::WriteFileBytes(settings, {reinterpret_cast<const uint8_t*>(stored.data()), stored.size()});
  Start();
  const std::string dialog = WaitForWindow("^" + std::string(kJpegTab.caption) + "$");
  ASSERT_FALSE(dialog.empty()) << Log();
  const test::CommandRun geometry = test::RunCommand("xdotool getwindowgeometry --shell " + dialog);
  EXPECT_NE(geometry.output.find("WIDTH=1280\nHEIGHT=1024\n"), std::string::npos) << geometry.output;

  ClickAt(dialog, 254, 1024 - (495 - 469));  // OK, in the tab strip along the bottom
  const std::string save = WaitForWindow("Save");
  ASSERT_FALSE(save.empty());
  Xdotool("windowfocus --sync " + save + " type --delay 20 " + Quote(home_ / "large"));
  Xdotool("key --delay 50 Return");
  ASSERT_EQ(WaitForExit(60s), 0) << Log();
  EXPECT_EQ(Log().find("Sanitizer"), std::string::npos) << Log();
  const test::DecodedImage saved = test::DecodeWithLibjpeg(test::ReadFileBytes(home_ / "large.jpg"));
  EXPECT_EQ(saved.width, 8192);
  EXPECT_EQ(saved.height, 4608);
  const auto bytes = test::ReadFileBytes(settings);
  const std::string after(bytes.begin(), bytes.end());
  EXPECT_NE(after.find(key + "WindowWidth=dword:1280\n"), std::string::npos) << after;
  EXPECT_NE(after.find(key + "WindowHeight=dword:1024\n"), std::string::npos) << after;
}

TEST_F(CaptureEndToEndTest, TextOnTheClipboardShowsTheSplashThenEnds) {
  PutOnClipboard("printf 'no picture here' | xclip -selection clipboard");
  const auto started = std::chrono::steady_clock::now();
  Start();
  const std::string splash = WaitForWindow("^Pixolet$");
  ASSERT_FALSE(splash.empty());
  const test::CommandRun geometry = test::RunCommand("xdotool getwindowgeometry --shell " + splash);
  // Centred on the 1280 x 1024 screen.
  EXPECT_NE(geometry.output.find("X=500\nY=462\nWIDTH=280\nHEIGHT=100\n"), std::string::npos)
      << geometry.output;
  const test::DecodedImage screen =
      test::DecodeWithLibpng(test::ReadFileBytes(Screenshot("root", home_ / "screen.png")));
  const auto pixel = [&](int x, int y) {
    const uint8_t* p = &screen.rgb[(static_cast<std::size_t>(y) * screen.width + x) * 3];
    return std::array<uint8_t, 3>{p[0], p[1], p[2]};
  };
  // The grey corner shows the desktop beside the splash; the artwork shows.
  EXPECT_EQ(pixel(500, 462), pixel(490, 462));
  EXPECT_EQ(pixel(779, 561), pixel(790, 561));
  EXPECT_NE(pixel(640, 512), pixel(490, 462));

  ASSERT_EQ(WaitForExit(30s), 0) << Log();
  const auto ran = std::chrono::steady_clock::now() - started;
  EXPECT_GE(ran, 2s);
  EXPECT_LT(ran, 10s);
  EXPECT_EQ(Log().find("Sanitizer"), std::string::npos) << Log();
  EXPECT_FALSE(fs::exists(home_ / ".config" / "Tarnwick"));
}

// Where five saves in a row land, the program started from / as a launcher
// may start it: bare names go into Pictures at first, then into the folder
// of the last file saved, and back into Pictures when the remembered folder
// is gone or the state that names it is damaged.
TEST_F(CaptureEndToEndTest, SaveDialogOpensWhereTheLastFileWasSaved) {
  const fs::path pictures = home_ / "Pictures";
  const fs::path elsewhere = home_ / "elsewhere";
  fs::create_directories(pictures);
  fs::create_directories(elsewhere);
  const fs::path state = home_ / ".local/state/Tarnwick/Pixolet/last-save-folder";
  const struct {
    const char* what;
    std::string state;  // written into the state file before the run; empty: left as it is
    std::string typed;
    fs::path saved;
  } runs[] = {
      {"first run", "", "first", pictures / "first.jpg"},
      {"a full path", "", (elsewhere / "second").string(), elsewhere / "second.jpg"},
      {"the last folder", "", "third", elsewhere / "third.jpg"},
      {"damaged state", std::string("\xFF\xFE/\0\n", 5), "fourth", pictures / "fourth.jpg"},
      {"the last folder gone", (home_ / "gone").string() + "\n", "fifth", pictures / "fifth.jpg"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.what);
    if (!run.state.empty())
      test::WriteFileBytes(state, {reinterpret_cast<const uint8_t*>(run.state.data()), run.state.size()});
    PutOnClipboard("xclip -selection clipboard -t image/png -i " + Quote(kUiPicture));
    Start("", "/");
    const std::string dialog = WaitForWindow("^" + std::string(kJpegTab.caption) + "$");
    ASSERT_FALSE(dialog.empty());
    OkAndType(dialog, run.typed);
    EXPECT_TRUE(fs::exists(run.saved)) << run.saved;
  }
}

// With a 4K picture the PNG tab takes a while: the busy pointer shows for as
// long as its refresh runs, the arrow again after it, and all the while the
// window shows the PNG tab with its own controls, not the JPEG tab's. The
// program runs on one core, where that refresh takes about half a second
// whatever the machine's core count: on every core of a large machine it
// ends within the click's own tenth of a second.
TEST_F(CaptureEndToEndTest, BusyPointerAndTheNewTabShowWhileARefreshRuns) {
  const auto windowManager = StartWindowManager();
  const test::XProbe x;
  const std::vector<unsigned long> arrow = x.PointerShape();  // the desktop's own, on the root window
  ASSERT_FALSE(arrow.empty());

  const fs::path large = GrainyPicture("3840x2160");
  PutOnClipboard("xclip -selection clipboard -t image/png -i " + Quote(large));
  cpu_set_t cores;
  ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
  int core = 0;
  while (!CPU_ISSET(core, &cores)) ++core;
  Start("taskset -c " + std::to_string(core));
  const std::string dialog = WaitForWindow("^" + std::string(kJpegTab.caption) + "$");
  ASSERT_FALSE(dialog.empty());
  Xdotool("mousemove --window " + dialog + " 270 150");
  const auto waitFor = [&](bool busy, std::chrono::seconds limit, std::string& log) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < limit) {
      const bool now = x.PointerShape() != arrow;
      log += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count()) +
             (now ? " ms busy\n" : " ms arrow\n");
      if (now == busy) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  std::string idle;
  ASSERT_TRUE(waitFor(false, 60s, idle)) << "the pointer never showed the arrow over the dialog";

  ClickAt(dialog, kPngTab.x, kTabsY);
  std::string log = "PNG tab clicked\n";
  ASSERT_TRUE(waitFor(true, 10s, log)) << "no busy pointer\n" << log;
  const test::DecodedImage during = x.Grab(dialog);
  const bool stillBusy = x.PointerShape() != arrow;
  ASSERT_TRUE(waitFor(false, 60s, log)) << "the busy pointer stayed\n" << log;
  ASSERT_TRUE(stillBusy) << "the refresh ended before the window was read\n" << log;
  WaitForWindow("^" + std::string(kPngTab.caption) + "$");
  std::this_thread::sleep_for(300ms);  // painted
  const test::DecodedImage after = x.Grab(dialog);
  const fs::path artefacts(PIXOLET_ARTEFACT_DIR);
  fs::create_directories(artefacts);
  test::WriteFileBytes(artefacts / "pointer-png-switch.log", std::vector<uint8_t>(log.begin(), log.end()));
  for (const auto& [name, shot] : {std::pair{"refresh-running.png", &during}, {"refresh-done.png", &after}}) {
    TPNGObject png;
    TMemoryStream file;
    EncodePng(test::ToBitmap(*shot), {}, false, png, file);
    const auto bytes = file.Bytes();
    test::WriteFileBytes(artefacts / name, {bytes.begin(), bytes.end()});
  }
  // The tab strip and the row of the tab's controls, above the size and OK,
  // which change when the encode is done.
  ASSERT_EQ(during.width, after.width);
  ASSERT_EQ(during.height, after.height);
  const auto rows = [](const test::DecodedImage& shot, int top, int bottom) {
    return std::vector<uint8_t>(shot.rgb.begin() + static_cast<std::ptrdiff_t>(top) * shot.width * 3,
                                shot.rgb.begin() + static_cast<std::ptrdiff_t>(bottom) * shot.width * 3);
  };
  EXPECT_TRUE(rows(during, 375, 450) == rows(after, 375, 450)) << "see refresh-running.png";

  // Closed through the window manager: the program leaves without saving.
  Xdotool("windowactivate --sync " + dialog + " key alt+F4");
  EXPECT_EQ(WaitForExit(30s), 0) << Log();
  EXPECT_EQ(Log().find("Sanitizer"), std::string::npos) << Log();
}

// Closed through the window manager while the PNG tab deflates an 8K
// picture: the window goes at once, and the encode stops at its next check.
// Every deflate is held (a preloaded probe) until the window has gone, so
// the test never guesses how long an encode takes: a close that waited for
// the encode would never see its window go.
TEST_F(CaptureEndToEndTest, ClosingDuringARefreshStopsItsEncode) {
  using Clock = std::chrono::steady_clock;
  const auto windowManager = StartWindowManager();
  PutOnClipboard("xclip -selection clipboard -t image/png -i " + Quote(GrainyPicture("7680x4320")));
  fs::create_directories(home_ / ".config" / "Tarnwick");
  const std::string settings = StoredFormat("JPEG", 8);
  test::WriteFileBytes(home_ / ".config" / "Tarnwick" / "Pixolet.settings",
                       {reinterpret_cast<const uint8_t*>(settings.data()), settings.size()});
  const fs::path hold = home_ / "hold";
  fs::create_directories(hold);
  // The sanitizer's runtime then comes after the probe, which it allows.
  Start("LD_PRELOAD=" + Quote(PIXOLET_DEFLATE_HOLD) + " PIXOLET_HOLD=" + Quote(hold) +
        " ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"");
  const std::string dialog = WaitForWindow("^" + std::string(kJpegTab.caption) + "$");
  ASSERT_FALSE(dialog.empty());
  ClickAt(dialog, kPngTab.x, kTabsY);
  const auto until = [](const std::function<bool()>& done, Clock::duration limit) {
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end) std::this_thread::sleep_for(5ms);
    return done();
  };
  ASSERT_TRUE(until([&] { return fs::exists(hold / "held"); }, 120s)) << "no deflate began\n" << Log();

  Xdotool("windowactivate --sync " + dialog + " key alt+F4");
  EXPECT_TRUE(until([&] { return Windows("^Pixolet").empty(); }, 60s)) << "the window waits for the encode";
  test::WriteFileBytes(hold / "released", {});
  EXPECT_EQ(WaitForExit(120s), 0) << Log();
  EXPECT_EQ(Log().find("Sanitizer"), std::string::npos) << Log();

  // A thread held in a deflate begins no other; one on its way to a deflate
  // when the window closed may begin that one.
  std::map<std::string, std::pair<int, int>> threads;  // deflates begun before and after the release
  const std::vector<uint8_t> log = test::ReadFileBytes(hold / "calls");
  std::istringstream calls(std::string(log.begin(), log.end()));
  for (std::string thread, when; calls >> thread >> when;)
    ++(when == "before" ? threads[thread].first : threads[thread].second);
  EXPECT_FALSE(threads.empty());
  for (const auto& [thread, begun] : threads)
    EXPECT_LE(begun.second, begun.first > 0 ? 0 : 1) << "thread " << thread << " held " << begun.first;
}

// The desktop hears of a save, with the file's name, size and folder, and of
// nothing else; a service that never answers holds nothing up.
TEST_F(CaptureEndToEndTest, ASaveIsAnnouncedToTheDesktopWithoutWaitingForIt) {
  const fs::path config = home_ / "bus.conf";
  const std::string busConfig =
      "<busconfig><type>session</type><listen>unix:tmpdir=" + home_.Path().string() +
      "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
      "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  test::WriteFileBytes(config, {reinterpret_cast<const uint8_t*>(busConfig.data()), busConfig.size()});
  const test::CommandRun bus = test::RunCommand("dbus-daemon --config-file=" + Quote(config) +
                                                " --fork --print-address=1 --print-pid=1");
  ASSERT_EQ(bus.exitCode, 0) << bus.output;
  const std::string address = bus.output.substr(0, bus.output.find('\n'));
  const std::string busPid =
      bus.output.substr(address.size() + 1, bus.output.find('\n', address.size() + 1) - address.size() - 1);
  const auto stopBus = [&] { test::RunCommand("kill " + busPid); };
  const std::string onTheBus = "DBUS_SESSION_BUS_ADDRESS=" + Quote(address);

  // No service yet: the save goes through as ever.
  EXPECT_FALSE(SaveThroughTheDialog(kUiPicture, "", kJpegTab.caption, "jpg", {}, onTheBus).empty());

  test::BackgroundRun service(home_.Path(), "notifications",
                              "exec env " + onTheBus + " " + Quote(PIXOLET_NOTIFICATION_STANDIN));
  for (int i = 0; i < 200 && service.Log().find("ready") == std::string::npos; ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_NE(service.Log().find("ready"), std::string::npos) << service.Log();

  // Cancelled: nothing to tell.
  PutOnClipboard("xclip -selection clipboard -t image/png -i " + Quote(kUiPicture));
  Start(onTheBus);
  std::string dialog = WaitForWindow("^" + std::string(kJpegTab.caption) + "$");
  ASSERT_FALSE(dialog.empty());
  ClickAt(dialog, 254, 469);
  const std::string save = WaitForWindow("Save");
  ASSERT_FALSE(save.empty());
  Xdotool("windowfocus --sync " + save + " key Escape");
  EXPECT_EQ(WaitForExit(30s), 0) << Log();

  // Saved: one notification, and the program ends although it gets no answer
  // (the bus would give up waiting for one after 25 s).
  fs::remove(home_ / "shot.jpg");
  const auto file = SaveThroughTheDialog(kUiPicture, "", kJpegTab.caption, "jpg", {}, onTheBus, 10s);
  stopBus();
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(service.Log(), "ready\nNotify|Pixolet|Saved shot.jpg, " + std::to_string(file.size() / 1024) +
                               " KB|" + home_.Path().string() +
                               "|com.tarnwick.Pixolet|com.tarnwick.Pixolet\n");
}

struct TRect {
  int left, top, width, height;
  bool Contains(int x, int y) const { return x >= left && x < left + width && y >= top && y < top + height; }
};

// The pixels of picture that differ from region's, region's top-left corner
// at left, top of screen; pixels that pass skip are not compared.
int Differences(const test::DecodedImage& screen, int left, int top, const test::DecodedImage& picture,
                const std::function<bool(int, int)>& skip = {}) {
  int differences = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      if (skip && skip(x, y)) continue;
      const uint8_t* want = &picture.rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3];
      const uint8_t* got = &screen.rgb[(static_cast<std::size_t>(top + y) * screen.width + left + x) * 3];
      differences += !std::equal(want, want + 3, got);
    }
  return differences;
}

// On a screen of twice the pixels the splash and the About banner show the
// 2x artwork pixel for pixel, and the splash's shape cuts exactly its grey.
TEST_F(CaptureEndToEndTest, AtScale2TheSplashAndTheBannerAreTheSharpArtwork) {
  const fs::path artwork(PIXOLET_ARTWORK_DIR);
  const TBitmap splashBitmap = ReadPictureFile((artwork / "splash@2x.bmp").string());
  const test::DecodedImage splash{splashBitmap.Width(), splashBitmap.Height(), test::ToRgb(splashBitmap)};
  const test::DecodedImage banner = test::DecodeWithLibpng(test::ReadFileBytes(artwork / "banner@2x.png"));
  ASSERT_EQ(splash.width, 560);
  ASSERT_EQ(banner.width, 1086);
  const auto isKey = [&](int x, int y) {
    const uint8_t* p = &splash.rgb[(static_cast<std::size_t>(y) * splash.width + x) * 3];
    return p[0] == 128 && p[1] == 128 && p[2] == 128;
  };
  PutOnClipboard("xclip -selection clipboard -t image/png -i " + Quote(kUiPicture));
  Start("QT_SCALE_FACTOR=2");
  const std::string splashWindow = WaitForWindow("^Pixolet$");
  ASSERT_FALSE(splashWindow.empty());

  // Centred on the 1280 x 1024 screen at twice its 280 x 100 points. Its
  // first paint may come a little after it is mapped.
  int splashDifferences = -1;
  int greyShown = -1;
  for (int attempt = 0; attempt < 10 && splashDifferences != 0; ++attempt) {
    std::this_thread::sleep_for(100ms);
    const test::DecodedImage screen = test::DecodeWithLibpng(
        test::ReadFileBytes(Screenshot("root", fs::path(PIXOLET_ARTEFACT_DIR) / "splash-at-2.png")));
    splashDifferences = Differences(screen, 360, 412, splash, isKey);
    greyShown = 0;
    for (int y = 0; y < splash.height; ++y)
      for (int x = 0; x < splash.width; ++x) {
        const uint8_t* p = &screen.rgb[(static_cast<std::size_t>(412 + y) * screen.width + 360 + x) * 3];
        greyShown += isKey(x, y) && p[0] == 128 && p[1] == 128 && p[2] == 128;
      }
  }
  EXPECT_EQ(splashDifferences, 0);
  EXPECT_EQ(greyShown, 0);

  const std::string dialog = WaitForWindow("^" + std::string(kJpegTab.caption) + "$");
  ASSERT_FALSE(dialog.empty());
  ClickAt(dialog, 330 * 2, kTabsY * 2);  // About
  ASSERT_FALSE(WaitForWindow("^Tarnwick Pixolet$").empty());
  std::this_thread::sleep_for(300ms);  // painted
  const test::DecodedImage window = test::DecodeWithLibpng(
      test::ReadFileBytes(Screenshot(dialog, fs::path(PIXOLET_ARTEFACT_DIR) / "dialog-about-at-2.png")));
  ASSERT_EQ(window.width, 551 * 2);
  // The banner at 4, 24 in the tab strip, which is 120 points high at the
  // bottom; the version label over it is not artwork.
  const TRect label{(357 - 4) * 2, (74 - 24) * 2, 40 * 2, 18 * 2};
  EXPECT_EQ(Differences(window, 4 * 2, (495 - 120 + 24) * 2, banner,
                        [&](int x, int y) { return label.Contains(x, y); }),
            0);
}

// The bytes the JPEG tab writes at its first quality for the picture.
std::vector<uint8_t> JpegAt80(const fs::path& picture) {
  TJPEGImage jpeg;
  TMemoryStream encoded;
  EncodeJpeg(test::ToBitmap(test::DecodeWithLibpng(test::ReadFileBytes(picture))), {}, 80, jpeg, encoded);
  const auto bytes = encoded.Bytes();
  return {bytes.begin(), bytes.end()};
}

// The chooser and the questions about a name share the title "Save As";
// the questions are the narrow ones (about 440 pixels in GTK's face, Qt's
// own chooser about 750).
constexpr int kWidestQuestion = 600;

struct TChooser {
  const char* name;
  const char* environment;
};

class ChooserEndToEndTest : public CaptureEndToEndTest, public ::testing::WithParamInterface<TChooser> {
 protected:
  // Types a name into the chooser as a person does, over what the field
  // holds. The GTK chooser completes what is typed a moment after: Return
  // waits for it.
  void TypeName(const std::string& chooser, const std::string& name) {
    Xdotool("windowfocus --sync " + chooser + " key ctrl+a type --delay 20 " + Quote(name));
    std::this_thread::sleep_for(500ms);
    Xdotool("key --delay 50 Return");
  }

  // The chooser, ready for typing: titled as Qt titles its own, and left a
  // moment for the GTK chooser to take its keys.
  std::string WaitForChooser(const std::string& shot) {
    const std::string chooser = WaitForWindowOfWidth("^Save As$", kWidestQuestion, 100000);
    if (chooser.empty()) return {};
    EXPECT_EQ(WmName(chooser), "Save As");
    std::this_thread::sleep_for(1s);
    Screenshot("root", fs::path(PIXOLET_ARTEFACT_DIR) / (shot + "-" + GetParam().name + ".png"));
    return chooser;
  }

  // A file there holding kept, the test picture on the clipboard, and OK
  // pressed on the JPEG tab of the dialog in the chooser of the case.
  void PressOkBeside(const fs::path& file, const std::vector<uint8_t>& kept) {
    test::WriteFileBytes(file, kept);
    PutOnClipboard("xclip -selection clipboard -t image/png -i " + Quote(kUiPicture));
    Start(GetParam().environment);
    const std::string dialog = WaitForWindow("^" + std::string(kJpegTab.caption) + "$");
    ASSERT_FALSE(dialog.empty());
    ClickAt(dialog, 254, 469);  // OK
  }

  // Answers the question, once it is the only one, by the key given; its
  // screenshot is shot's.
  void Answer(const std::string& key, const std::string& shot = "replace-question") {
    const std::string question = WaitForWindowOfWidth("^Save As$", 1, kWidestQuestion);
    if (question.empty()) return;
    Screenshot("root", fs::path(PIXOLET_ARTEFACT_DIR) / (shot + "-" + std::string(GetParam().name) + ".png"));
    Xdotool("windowfocus --sync " + question + " key " + key);
    for (int i = 0; i < 100 && !Windows("^Save As$").empty(); ++i) {
      bool open = false;
      for (const auto& [id, frame] : Windows("^Save As$")) open = open || frame.width < kWidestQuestion;
      if (!open) break;
      std::this_thread::sleep_for(100ms);
    }
  }
};

// keepme.jpg exists and the bare name keepme is typed: whichever chooser the
// desktop gives, the replace is asked about; No keeps the file and the
// chooser, Yes replaces it with the shown bytes.
TEST_P(ChooserEndToEndTest, ABareNameAsksBeforeItsCompletedNameIsReplaced) {
  const fs::path keep = home_ / "keepme.jpg";
  const std::vector<uint8_t> kept{'k', 'e', 'e', 'p', ' ', 'm', 'e', '!', '\n'};
  ASSERT_NO_FATAL_FAILURE(PressOkBeside(keep, kept));

  std::string chooser = WaitForChooser("chooser");
  ASSERT_FALSE(chooser.empty());
  TypeName(chooser, "keepme");
  Answer("Return");  // No, the default
  EXPECT_EQ(test::ReadFileBytes(keep), kept);
  chooser = WaitForChooser("chooser-again");
  ASSERT_FALSE(chooser.empty());
  TypeName(chooser, "keepme");
  Answer("y");
  EXPECT_EQ(WaitForExit(30s), 0) << Log();
  EXPECT_EQ(Log().find("Sanitizer"), std::string::npos) << Log();
  EXPECT_EQ(test::ReadFileBytes(keep), JpegAt80(kUiPicture));
}

// Names the user means, whichever chooser the desktop gives: "keepme "
// is asked about as keepme.jpg, which exists (No keeps it), and other.png
// on the JPEG tab asks which name to write, its default the tab's own.
TEST_P(ChooserEndToEndTest, ATrailingSpaceGoesAndAnotherFormatsExtensionIsAskedAbout) {
  const fs::path keep = home_ / "keepme.jpg";
  const std::vector<uint8_t> kept{'k', 'e', 'p', 't', '\n'};
  ASSERT_NO_FATAL_FAILURE(PressOkBeside(keep, kept));

  std::string chooser = WaitForChooser("chooser-trailing-space");
  ASSERT_FALSE(chooser.empty());
  TypeName(chooser, "keepme ");
  Answer("Return", "replace-keepme");  // No, the default
  EXPECT_EQ(test::ReadFileBytes(keep), kept);
  chooser = WaitForChooser("chooser-other-extension");
  ASSERT_FALSE(chooser.empty());
  TypeName(chooser, "other.png");
  Answer("Return", "extension-question");  // other.jpg, the default
  EXPECT_EQ(WaitForExit(30s), 0) << Log();
  EXPECT_EQ(Log().find("Sanitizer"), std::string::npos) << Log();
  EXPECT_EQ(test::ReadFileBytes(home_ / "other.jpg"), JpegAt80(kUiPicture));
  EXPECT_FALSE(fs::exists(home_ / "other.png"));
  EXPECT_FALSE(fs::exists(home_ / "keepme .jpg"));
  EXPECT_EQ(test::ReadFileBytes(keep), kept);
}

// Under a German desktop, Qt's words are German in either chooser and in the
// replace question (their title read here, their faces in the screenshots);
// the program's own words stay as they are.
TEST_P(ChooserEndToEndTest, QtsWordsAreInTheDesktopsLanguage) {
  const fs::path keep = home_ / "keepme.jpg";
  const std::vector<uint8_t> kept{'k', 'e', 'p', 't', '\n'};
  test::WriteFileBytes(keep, kept);
  PutOnClipboard("xclip -selection clipboard -t image/png -i " + Quote(kUiPicture));
  Start("LANG=de_DE.UTF-8 " + std::string(GetParam().environment));
  const std::string dialog = WaitForWindow("^" + std::string(kJpegTab.caption) + "$");
  ASSERT_FALSE(dialog.empty());
  ClickAt(dialog, 254, 469);  // OK
  const std::string chooser = WaitForWindowOfWidth("^Speichern unter$", kWidestQuestion, 100000);
  ASSERT_FALSE(chooser.empty()) << Log();
  std::this_thread::sleep_for(1s);
  Screenshot("root",
             fs::path(PIXOLET_ARTEFACT_DIR) / ("german-chooser-" + std::string(GetParam().name) + ".png"));
  TypeName(chooser, "keepme");
  const std::string question = WaitForWindowOfWidth("^Speichern unter$", 1, kWidestQuestion);
  ASSERT_FALSE(question.empty()) << Log();
  std::this_thread::sleep_for(500ms);
  Screenshot("root",
             fs::path(PIXOLET_ARTEFACT_DIR) / ("german-question-" + std::string(GetParam().name) + ".png"));
  Xdotool("windowfocus --sync " + question + " key Return");  // No, the default
  const std::string again = WaitForWindowOfWidth("^Speichern unter$", kWidestQuestion, 100000);
  ASSERT_FALSE(again.empty());
  Xdotool("windowfocus --sync " + again + " key Escape");
  EXPECT_EQ(WaitForExit(30s), 0) << Log();
  EXPECT_EQ(Log().find("Sanitizer"), std::string::npos) << Log();
  EXPECT_EQ(test::ReadFileBytes(keep), kept);
}

INSTANTIATE_TEST_SUITE_P(Choosers, ChooserEndToEndTest,
                         ::testing::Values(TChooser{"qt", ""}, TChooser{"gtk", "QT_QPA_PLATFORMTHEME=gtk3"}),
                         [](const auto& info) { return std::string(info.param.name); });

// An owner that serves the picture once (TARGETS aside), and one that
// stalls in the middle of sending it and never sends the rest: the one
// gives the dialog, the other the error box while it still hangs. (Qt's own
// read waits 5 s for every answer; one without a deadline waits for ever.)
TEST_F(CaptureEndToEndTest, AnOwnerThatServesOnceOrStallsEndsAsDesigned) {
  PutOnClipboard("xclip -loops 1 -selection clipboard -t image/png -i " + Quote(kUiPicture));
  Start();
  const std::string dialog = WaitForWindow("^" + std::string(kJpegTab.caption) + "$");
  ASSERT_FALSE(dialog.empty());
  OkAndType(dialog, (home_ / "once").string());
  EXPECT_EQ(test::ReadFileBytes(home_ / "once.jpg"), JpegAt80(kUiPicture));

  test::BackgroundRun owner(home_.Path(), "owner", Quote(PIXOLET_STALLED_OWNER) + " " + Quote(kUiPicture));
  for (int i = 0; i < 200 && owner.Log().find("ready") == std::string::npos; ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_NE(owner.Log().find("ready"), std::string::npos) << owner.Log();
  Start();
  // The error box: a window titled Pixolet with a frame, where the splash
  // has none (Qt marks a frameless window with KDE's override type).
  std::string box;
  for (int i = 0; i < 600 && box.empty(); ++i) {
    for (const auto& [id, frame] : Windows("^Pixolet$")) {
      const test::CommandRun type = test::RunCommand("xprop -id " + id + " _NET_WM_WINDOW_TYPE");
      if (type.exitCode == 0 && type.output.find("_NET_WM_WINDOW_TYPE_DIALOG") != std::string::npos &&
          type.output.find("_KDE_NET_WM_WINDOW_TYPE_OVERRIDE") == std::string::npos)
        box = id;
    }
    if (box.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(box.empty()) << "no error box\n" << Log();
  EXPECT_NE(owner.Log().find("stalled"), std::string::npos) << "the transfer never began";
  Screenshot("root", fs::path(PIXOLET_ARTEFACT_DIR) / "stalled-owner.png");
  Xdotool("windowfocus --sync " + box + " key Return");
  EXPECT_EQ(WaitForExit(30s), 0) << Log();
  EXPECT_EQ(Log().find("Sanitizer"), std::string::npos) << Log();
}

// A name that cannot be written: the error box, then the chooser again with
// that name in its field, and a good name there writes the shown bytes.
TEST_F(CaptureEndToEndTest, AFailedWriteOpensTheChooserAgain) {
  // The last save went to /sys, where nobody may create files, root included.
  const std::string state = "/sys\n";
  fs::create_directories(home_ / ".local/state/Tarnwick/Pixolet");
  test::WriteFileBytes(home_ / ".local/state/Tarnwick/Pixolet/last-save-folder",
                       {reinterpret_cast<const uint8_t*>(state.data()), state.size()});
  PutOnClipboard("xclip -selection clipboard -t image/png -i " + Quote(kUiPicture));
  Start();
  const std::string dialog = WaitForWindow("^" + std::string(kJpegTab.caption) + "$");
  ASSERT_FALSE(dialog.empty());
  ClickAt(dialog, 254, 469);  // OK
  std::string chooser = WaitForWindowOfWidth("^Save As$", kWidestQuestion, 100000);
  ASSERT_FALSE(chooser.empty());
  Xdotool("windowfocus --sync " + chooser + " type --delay 20 keepme");
  Xdotool("key --delay 50 Return");
  const std::string error = WaitForWindow("^Pixolet$");
  ASSERT_FALSE(error.empty());
  Screenshot("root", fs::path(PIXOLET_ARTEFACT_DIR) / "write-failed.png");
  Xdotool("windowfocus --sync " + error + " key Return");

  chooser = WaitForWindowOfWidth("^Save As$", kWidestQuestion, 100000);
  ASSERT_FALSE(chooser.empty());
  Xdotool("windowfocus --sync " + chooser + " key ctrl+a ctrl+c");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(test::RunCommand("xclip -selection clipboard -o").output, "keepme.jpg");
  Xdotool("windowfocus --sync " + chooser + " key ctrl+a type --delay 20 " + Quote(home_ / "good"));
  Xdotool("key --delay 50 Return");
  EXPECT_EQ(WaitForExit(30s), 0) << Log();
  EXPECT_EQ(Log().find("Sanitizer"), std::string::npos) << Log();
  EXPECT_EQ(test::ReadFileBytes(home_ / "good.jpg"), JpegAt80(kUiPicture));
}

// A launcher key pressed twice: the second start ends after its splash and
// leaves the one dialog, which comes forward; a start on another picture opens a second dialog
// that leaves the first one's title bar in sight.
TEST_F(CaptureEndToEndTest, TwoStartsOnOnePictureOpenOneDialog) {
  const auto windowManager = StartWindowManager();
  const std::string title = "^" + std::string(kJpegTab.caption) + "$";
  PutOnClipboard("xclip -selection clipboard -t image/png -i " + Quote(kUiPicture));
  Start();
  std::this_thread::sleep_for(300ms);
  test::BackgroundRun second(home_.Path(), "second", ProgramCommand(""));
  EXPECT_EQ(second.WaitForExit(30s), 0) << second.Log();
  EXPECT_EQ(second.Log().find("Sanitizer"), std::string::npos) << second.Log();
  const std::string dialog = WaitForWindow(title);
  ASSERT_FALSE(dialog.empty());
  EXPECT_EQ(Windows(title).size(), 1u);

  // Pressed again while another window has the keyboard: the dialog comes
  // forward and has it.
  const test::BackgroundRun elsewhere(home_.Path(), "elsewhere",
                                      "exec xmessage -geometry 400x100+700+800 elsewhere");
  const std::string active = WaitForWindow("^xmessage$");
  Xdotool("windowactivate --sync " + active);
  const auto focused = [] { return test::RunCommand("xdotool getwindowfocus").output; };
  ASSERT_EQ(focused(), active + "\n");
  test::BackgroundRun again(home_.Path(), "again", ProgramCommand(""));
  EXPECT_EQ(again.WaitForExit(30s), 0) << again.Log();
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (focused() != dialog + "\n" && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(focused(), dialog + "\n");

  const fs::path other = home_ / "other.png";
  const test::CommandRun drawn = test::RunCommand("convert " + Quote(kUiPicture) + " -flip " + Quote(other));
  ASSERT_EQ(drawn.exitCode, 0) << drawn.output;
  PutOnClipboard("xclip -selection clipboard -t image/png -i " + Quote(other));
  test::BackgroundRun third(home_.Path(), "third", ProgramCommand(""));
  std::vector<std::pair<std::string, TFrame>> dialogs;
  for (int i = 0; i < 300 && dialogs.size() < 2; ++i) {
    std::this_thread::sleep_for(100ms);
    dialogs = Windows(title);
  }
  ASSERT_EQ(dialogs.size(), 2u) << third.Log();
  Screenshot("root", fs::path(PIXOLET_ARTEFACT_DIR) / "two-dialogs.png");
  const TFrame& a = dialogs[0].second;
  const TFrame& b = dialogs[1].second;
  EXPECT_GE(std::max(std::abs(a.x - b.x), std::abs(a.y - b.y)), 30)
      << a.x << "," << a.y << " " << b.x << "," << b.y;
  for (const TFrame& f : {a, b}) {
    EXPECT_GE(std::min(f.x, f.y), 0);
    EXPECT_LE(f.x + f.width, 1280);
    EXPECT_LE(f.y + f.height, 1024);
  }
  for (const auto& [id, frame] : dialogs) Xdotool("windowactivate --sync " + id + " key alt+F4");
  EXPECT_EQ(third.WaitForExit(30s), 0) << third.Log();
  EXPECT_EQ(WaitForExit(30s), 0) << Log();
}

}  // namespace
}  // namespace pixolet
