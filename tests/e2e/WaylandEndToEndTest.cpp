// The real program on Wayland desktops, each nested in a virtual X server by
// tests/e2e/nested-desktop: the picture put on the Wayland clipboard by
// wl-copy, the dialog worked through the desktop's own keyboard, natively and
// through XWayland. Some desktops hand the clipboard to a program only while
// one of its windows is active, and XWayland clients only while they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dialog/PreviewPipeline.h"
#include "support/BackgroundRun.h"
#include "support/Files.h"
#include "support/JpegReader.h"
#include "support/Pictures.h"
#include "support/PngReader.h"

namespace pixolet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Quote(const std::string& text) { return "'" + text + "'"; }

struct Desktop {
  const char* compositor;
  const char* platform;  // Qt's platform: wayland, or xcb through XWayland
};

void PrintTo(const Desktop& d, std::ostream* os) { *os << d.compositor << "/" << d.platform; }

const fs::path kPicture = PIXOLET_TEST_PICTURE;
constexpr const char* kJpegCaption = "Pixolet - Jpeg Quality Setting";

class WaylandEndToEndTest : public ::testing::TestWithParam<Desktop> {
 protected:
  void SetUp() override {
    const test::CommandRun run =
        Session("start " + std::string(GetParam().compositor) + " " + Quote(dir_.Path()));
    ASSERT_EQ(run.exitCode, 0) << run.output;
  }

  // Also after a start that failed half-way.
  void TearDown() override {
    program_.reset();
    Session("stop " + Quote(dir_.Path()));
  }

  bool Native() const { return std::string(GetParam().platform) == "wayland"; }

  test::CommandRun Session(const std::string& args) const {
    return test::RunCommand(std::string(PIXOLET_NESTED_DESKTOP) + " " + args);
  }

  // A shell command run as a client of the desktop, as the desktop's user;
  // it quotes with double quotes only.
  test::CommandRun Client(const std::string& command) const {
    return Session("run " + Quote(dir_.Path()) + " sh -c " + Quote(command));
  }

  // Keys and pointer through the desktop's seat, as a person uses them.
  void Input(const std::string& xdotoolArgs) const {
    const test::CommandRun run = Session("input " + Quote(dir_.Path()) + " xdotool " + xdotoolArgs);
    EXPECT_EQ(run.exitCode, 0) << xdotoolArgs << ": " << run.output;
  }

  // Starts the program; natively it logs what it asks of the compositor,
  // titles and keyboard focus among them.
  void Start(const std::string& name) { program_.emplace(dir_.Path(), name, ProgramCommand()); }
  std::string ProgramCommand() const {
    return std::string(PIXOLET_NESTED_DESKTOP) + " run " + Quote(dir_.Path()) +
           " env QT_QPA_PLATFORM=" + GetParam().platform + (Native() ? " WAYLAND_DEBUG=client " : " ") +
           PIXOLET_PROGRAM;
  }

  // Waits until a window of the program has exactly this title, as the
  // desktop got it, and has the keyboard. False when it never does.
  bool WaitForActiveWindow(const std::string& title) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    if (Native()) {
      const std::string asked = "set_title(\"" + title + "\")";
      const std::string keyboard = "wl_keyboard";
      while (std::chrono::steady_clock::now() < end) {
        const std::string log = program_->Log();
        const auto titled = log.find(asked, logRead_);
        if (titled != std::string::npos)
          for (auto at = log.find(keyboard, titled); at != std::string::npos;
               at = log.find(keyboard, at + 1)) {
            // An object is wl_keyboard@ID up to libwayland 1.22, wl_keyboard#ID from 1.23.
            const auto id = at + keyboard.size();
            if (id == log.size() || (log[id] != '@' && log[id] != '#')) continue;
            const auto event = log.find_first_not_of("0123456789", id + 1);
            if (event != std::string::npos && log.compare(event, 7, ".enter(") == 0) {
              logRead_ = event;
              return true;
            }
          }
        std::this_thread::sleep_for(50ms);
      }
      return false;
    }
    // XWayland starts with the first X client: a search that comes before it
    // can open no display and gives up at once, so it is tried again.
    test::CommandRun found;
    do {
      found = Client("timeout 30 xdotool search --sync --onlyvisible --name \"^" + title + "$\"");
      if (found.exitCode != 0) std::this_thread::sleep_for(200ms);
    } while (found.exitCode != 0 && std::chrono::steady_clock::now() < end);
    if (found.exitCode != 0) return false;
    const std::string window = found.output.substr(0, found.output.find('\n'));
    const test::CommandRun name = Client("xprop -id " + window + " _NET_WM_NAME");
    EXPECT_NE(name.output.find(" = \"" + title + "\"\n"), std::string::npos) << name.output;
    while (std::chrono::steady_clock::now() < end) {
      if (Client("xdotool getwindowfocus").output == window + "\n") return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // One whole run: the dialog on the JPEG tab, OK from the keyboard, a name
  // typed into the save dialog. Returns the saved file's bytes.
  std::vector<uint8_t> SaveThroughTheDialog(const std::string& name) {
    std::string failure = TrySave(name);
    // Qt 6.4's Wayland client now and then frees a protocol object twice
    // from two threads, and libwayland aborts (about one start in 150 here;
    // mended in later Qt). That is Qt's fault, not this program's: once more.
    if (!failure.empty() && program_->WaitForExit(0ms) == 134 &&
        program_->Log().find("wl_proxy_unref: Assertion") != std::string::npos) {
      std::cerr << "Qt's Wayland client aborted in libwayland; running once more\n";
      failure = TrySave(name);
    }
    if (!failure.empty()) {
      ADD_FAILURE() << failure << "\n" << Tail();
      return {};
    }
    EXPECT_EQ(program_->Log().find("Sanitizer"), std::string::npos) << program_->Log();
    return test::ReadFileBytes(dir_.Path() / "home" / (name + ".jpg"));
  }

  // What went wrong in one run, or nothing when the file was saved.
  std::string TrySave(const std::string& name) {
    program_.reset();
    logRead_ = 0;
    Start(name);
    return SaveFromTheDialog(name);
  }

  // OK in the dialog, once it is active, and name typed into the chooser.
  std::string SaveFromTheDialog(const std::string& name) {
    if (!WaitForActiveWindow(kJpegCaption))
      return "no active dialog titled '" + std::string(kJpegCaption) + "'";
    Input("mousemove 640 400 key Tab space");  // the focus starts on the tabs; the next stop is OK
    if (!WaitForActiveWindow("Save As")) return "no active save dialog";
    // A bare name, in the folder the program started in: a typed path opens
    // the name completion's popup, which may take a key on its way.
    Input("type --delay 20 " + name);
    Input("key Return");
    const int exitCode = program_->WaitForExit(30s);
    if (exitCode != 0) return "the program ended with " + std::to_string(exitCode);
    if (!fs::exists(dir_.Path() / "home" / (name + ".jpg"))) return name + ".jpg was not written";
    return {};
  }

  // Whether the program still runs, the titles it asked for, and the end of
  // its log (the protocol log is long).
  std::string Tail() const {
    if (!program_) return {};
    const int exitCode = program_->WaitForExit(0ms);
    std::string text =
        exitCode < 0 ? "the program runs\n" : "the program ended with " + std::to_string(exitCode) + "\n";
    const std::string log = program_->Log();
    for (auto at = log.find("set_title("); at != std::string::npos; at = log.find("set_title(", at + 1))
      text += log.substr(at, log.find('\n', at) - at) + "\n";
    return text + log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  }

  std::map<std::string, int> StoredGeometry() const {
    const auto bytes =
        test::ReadFileBytes(dir_.Path() / "home" / ".config" / "Tarnwick" / "Pixolet.settings");
    const std::string text(bytes.begin(), bytes.end());
    std::map<std::string, int> geometry;
    for (const char* name : {"WindowTop", "WindowLeft", "WindowWidth", "WindowHeight"}) {
      const std::string key = std::string("SOFTWARE/Tarnwick/Pixolet/") + name + "=dword:";
      const auto at = text.find(key);
      if (at != std::string::npos) geometry[name] = std::stoi(text.substr(at + key.size()));
    }
    return geometry;
  }

  // sway's tree of windows: whether a window of this title is in it, and
  // whether one is in that state ("focused", "urgent").
  bool SwayShows(const std::string& title, const std::string& state = {}) const {
    const std::string tree = Client("swaymsg -t get_tree").output;
    const std::string name = "\"name\": \"" + title + "\"";
    for (auto at = tree.find(name); at != std::string::npos; at = tree.find(name, at + 1)) {
      if (state.empty()) return true;
      // The node's fields around its name, up to the next node's.
      const auto begin = tree.rfind("\"id\":", at), end = tree.find("\"nodes\":", at);
      if (tree.substr(begin, end - begin).find("\"" + state + "\": true") != std::string::npos) return true;
    }
    return false;
  }

  // A terminal that has the keyboard, until the test gives it to another window.
  std::unique_ptr<test::BackgroundRun> FocusedTerminal() const {
    auto terminal = std::make_unique<test::BackgroundRun>(
        dir_.Path(), "terminal",
        std::string(PIXOLET_NESTED_DESKTOP) + " run " + Quote(dir_.Path()) + " weston-terminal");
    EXPECT_TRUE(Within(30s, [&] { return SwayShows("Wayland Terminal", "focused"); })) << terminal->Log();
    return terminal;
  }

  static bool Within(std::chrono::seconds limit, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

  // The JPEG the dialog saves of the test picture, by default.
  static std::vector<uint8_t> ExpectedJpeg() {
    TJPEGImage jpeg;
    TMemoryStream expected;
    EncodeJpeg(test::ToBitmap(test::DecodeWithLibpng(test::ReadFileBytes(kPicture))), {}, 80, jpeg, expected);
    return {expected.Bytes().begin(), expected.Bytes().end()};
  }

  test::ScopedTempDir dir_{"pixolet-wayland"};
  std::optional<test::BackgroundRun> program_;
  std::size_t logRead_ = 0;
};

// Twice, with a stored geometry: the file is the dialog's JPEG of the
// picture, the stored size comes back as it was, and nothing creeps. The
// stored place is the top left corner, where a Wayland client's windows
// always read as being: the dialog is then not moved before it is shown.
TEST_P(WaylandEndToEndTest, SavesTheClipboardPictureAndKeepsTheStoredSize) {
  ASSERT_TRUE(fs::exists(kPicture)) << kPicture;
  ASSERT_EQ(Client("wl-copy --type image/png < \"" + kPicture.string() + "\" >/dev/null 2>&1").exitCode, 0);
  const std::string key = "SOFTWARE/Tarnwick/Pixolet/";
  ASSERT_EQ(Client("mkdir -p \"$XDG_CONFIG_HOME/Tarnwick\" && printf \"" + key + "WindowTop=dword:0\\n" +
                   key + "WindowLeft=dword:0\\n" + key + "WindowWidth=dword:760\\n" + key +
                   "WindowHeight=dword:600\\n\" > \"$XDG_CONFIG_HOME/Tarnwick/Pixolet.settings\"")
                .exitCode,
            0);

  const test::DecodedImage original = test::DecodeWithLibpng(test::ReadFileBytes(kPicture));
  TJPEGImage jpeg;
  TMemoryStream expected;
  EncodeJpeg(test::ToBitmap(original), {}, 80, jpeg, expected);

  const auto first = SaveThroughTheDialog("first");
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(std::ranges::equal(first, expected.Bytes()));
  const auto stored = StoredGeometry();
  EXPECT_EQ(stored.at("WindowWidth"), 760);
  EXPECT_EQ(stored.at("WindowHeight"), 600);

  const auto second = SaveThroughTheDialog("second");
  EXPECT_TRUE(std::ranges::equal(second, expected.Bytes()));
  EXPECT_EQ(StoredGeometry(), stored);
}

// A fullscreen terminal keeps the keyboard, as a game or a video does, and
// sway gives the clipboard to no window of ours; the picture is offered
// once, as some screenshot tools offer it. The program reads it through the
// compositor's data-control protocol: its dialog opens behind the
// fullscreen window, and once that leaves fullscreen it saves the picture.
TEST_P(WaylandEndToEndTest, TakesThePictureWhileAFullscreenWindowHasTheKeyboard) {
  if (std::string(GetParam().compositor) != "sway")
    GTEST_SKIP() << "a fullscreen window keeps the keyboard on sway";
  ASSERT_TRUE(fs::exists(kPicture)) << kPicture;
  const auto terminal = FocusedTerminal();
  ASSERT_EQ(Client("swaymsg fullscreen enable").exitCode, 0);
  ASSERT_EQ(Client("wl-copy --paste-once --type image/png < \"" + kPicture.string() + "\" >/dev/null 2>&1")
                .exitCode,
            0);

  Start("behind");
  ASSERT_TRUE(Within(30s, [&] { return SwayShows(kJpegCaption); })) << Tail();
  EXPECT_TRUE(SwayShows("Wayland Terminal", "focused")) << "the fullscreen window keeps the keyboard";
  ASSERT_EQ(Client("swaymsg fullscreen disable").exitCode, 0);
  ASSERT_EQ(Client("swaymsg \"[title=\\\"^Pixolet - \\\"] focus\"").exitCode, 0);
  const std::string failure = SaveFromTheDialog("behind");
  ASSERT_TRUE(failure.empty()) << failure << "\n" << Tail();
  EXPECT_EQ(test::ReadFileBytes(dir_.Path() / "home" / "behind.jpg"), ExpectedJpeg());
}

// A second start on the picture that a dialog shows, while another window
// has the keyboard: the first dialog comes forward with the token that the
// second start's splash got from the compositor, and has the keyboard.
// sway by default only marks a window that asks so urgent; told to, it
// gives it the keyboard.
TEST_P(WaylandEndToEndTest, ASecondStartOnTheSamePictureBringsTheFirstDialogForward) {
  const std::string compositor = GetParam().compositor;
  if (compositor == "weston") GTEST_SKIP() << "weston (10, 14) offers no xdg-activation";
  ASSERT_EQ(Client("wl-copy --type image/png < \"" + kPicture.string() + "\" >/dev/null 2>&1").exitCode, 0);
  Start("first");
  ASSERT_TRUE(WaitForActiveWindow(kJpegCaption)) << Tail();
  // Where the compositor tells it: sway's tree; else the protocol log, or
  // the X server's focus through XWayland.
  std::string xDialog;
  if (!Native()) xDialog = Client("xdotool search --name \"^" + std::string(kJpegCaption) + "$\"").output;
  const auto dialogHasKeyboard = [&] {
    if (compositor == "sway") return SwayShows(kJpegCaption, "focused");
    if (!Native()) return Client("xdotool getwindowfocus").output == xDialog;
    const std::string log = program_->Log();
    const auto last = [&](const std::string& event) {
      std::size_t found = std::string::npos;
      for (const char* mark : {"@", "#"})
        for (auto at = log.find("wl_keyboard" + std::string(mark)); at != std::string::npos;
             at = log.find("wl_keyboard" + std::string(mark), at + 1)) {
          const auto name = log.find_first_not_of("0123456789", at + 12);
          if (name != std::string::npos && log.compare(name, event.size(), event) == 0 &&
              (found == std::string::npos || at > found))
            found = at;
        }
      return found;
    };
    const auto entered = last(".enter("), left = last(".leave(");
    return entered != std::string::npos && (left == std::string::npos || entered > left);
  };
  test::BackgroundRun terminal(
      dir_.Path(), "terminal",
      std::string(PIXOLET_NESTED_DESKTOP) + " run " + Quote(dir_.Path()) + " weston-terminal");
  ASSERT_TRUE(Within(30s, [&] { return !dialogHasKeyboard(); })) << terminal.Log();
  const std::vector<std::string> rounds =
      compositor == "sway" ? std::vector<std::string>{"urgent", "focus"} : std::vector<std::string>{"as set"};
  for (const std::string& activation : rounds) {
    SCOPED_TRACE(activation);
    if (compositor == "sway") {
      ASSERT_EQ(Client("swaymsg focus_on_window_activation " + activation).exitCode, 0);
      ASSERT_EQ(Client("swaymsg \"[title=\\\"^Wayland Terminal$\\\"] focus\"").exitCode, 0);
      ASSERT_TRUE(SwayShows("Wayland Terminal", "focused"));
    }
    const test::BackgroundRun second(dir_.Path(), "second-" + activation, ProgramCommand());
    EXPECT_EQ(second.WaitForExit(60s), 0) << second.Log();
    if (activation == "urgent") {
      EXPECT_TRUE(Within(10s, [&] { return SwayShows(kJpegCaption, "urgent"); })) << second.Log();
      EXPECT_TRUE(SwayShows("Wayland Terminal", "focused"));
    } else {
      EXPECT_TRUE(Within(10s, dialogHasKeyboard)) << second.Log();
    }
  }
  EXPECT_EQ(program_->WaitForExit(0ms), -1) << Tail();
}

// An owner that never sends the picture's bytes (stopped here) holds the
// program only for the look's deadline: then the picture that could not be
// read is reported, while the owner still hangs. A read without a deadline
// would wait for it for ever.
TEST_P(WaylandEndToEndTest, AnOwnerThatNeverSendsEndsInTheErrorBox) {
  if (std::string(GetParam().compositor) != "sway" || !Native())
    GTEST_SKIP() << "natively on sway: the error box told from the splash by the protocol log";
  ASSERT_EQ(Client("wl-copy --type image/png < \"" + kPicture.string() + "\" >/dev/null 2>&1").exitCode, 0);
  ASSERT_EQ(Client("pkill -STOP -x wl-copy").exitCode, 0);
  const auto resume = [&] { Client("pkill -CONT -x wl-copy"); };
  Start("frozen");
  // The splash is the first window titled "Pixolet", the error box the second.
  const auto titled = [&] {
    const std::string log = program_->Log(), title = "set_title(\"Pixolet\")";
    int windows = 0;
    for (auto at = log.find(title); at != std::string::npos; at = log.find(title, at + 1)) ++windows;
    return windows >= 2;
  };
  EXPECT_TRUE(Within(60s, titled)) << Tail();
  EXPECT_EQ(program_->Log().find(kJpegCaption), std::string::npos) << "a dialog without a picture";
  resume();
}

// The splash's corners show the desktop behind it: natively through its
// see-through pixels, and through XWayland too, where sway draws no X shape.
// Judged against the screen without it: the corners of what the splash
// changes are the desktop's, the artwork between them is not.
TEST_P(WaylandEndToEndTest, TheSplashsCornersShowTheDesktopBehindIt) {
  if (std::string(GetParam().compositor) != "sway") GTEST_SKIP() << "sway's background is a known colour";
  const auto screenshot = [&](const std::string& name) {
    const fs::path shot = dir_.Path() / name;
    EXPECT_EQ(
        Session("input " + Quote(dir_.Path()) + " import -window root " + Quote(shot.string())).exitCode, 0);
    return test::DecodeWithLibpng(test::ReadFileBytes(shot));
  };
  const auto at = [](const test::DecodedImage& image, int x, int y) {
    const uint8_t* p = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // Once sway has drawn its background (swaybg starts on its own time).
  test::DecodedImage before;
  ASSERT_TRUE(Within(30s, [&] {
    before = screenshot("before.png");
    return before.width > 640 && at(before, 640, 400) == std::array<int, 3>{0x33, 0x66, 0xCC};
  }));
  // Text: the splash, then the quiet end. (wl-copy stays to serve it: not on our pipe.)
  ASSERT_EQ(Client("wl-copy \"no picture here\" >/dev/null 2>&1").exitCode, 0);
  Start("splash");
  ASSERT_TRUE(Within(30s, [&] { return SwayShows("Pixolet"); })) << Tail();
  std::this_thread::sleep_for(500ms);  // drawn
  const test::DecodedImage with = screenshot("with.png");
  ASSERT_EQ(with.width, before.width);
  ASSERT_EQ(with.height, before.height);
  int left = with.width, top = with.height, right = -1, bottom = -1;
  for (int y = 0; y < with.height; ++y)
    for (int x = 0; x < with.width; ++x)
      if (at(with, x, y) != at(before, x, y))
        left = std::min(left, x), top = std::min(top, y), right = std::max(right, x),
        bottom = std::max(bottom, y);
  ASSERT_GE(right, 0) << "the splash changed nothing";
  // The panel, no more: what is outside its rounded corners changes nothing.
  EXPECT_LE(right - left + 1, 280);
  EXPECT_LE(bottom - top + 1, 100);
  EXPECT_GE(right - left + 1, 250);
  for (const auto& [x, y] : {std::pair{left, top}, {right, top}, {left, bottom}, {right, bottom}})
    EXPECT_EQ(at(with, x, y), at(before, x, y)) << "the corner at " << x << "," << y;
}

// sway and KWin let an XWayland client read the clipboard only while one of
// its windows is active; weston hands XWayland nothing but text.
INSTANTIATE_TEST_SUITE_P(Desktops, WaylandEndToEndTest,
                         ::testing::Values(Desktop{"sway", "wayland"}, Desktop{"sway", "xcb"},
                                           Desktop{"weston", "wayland"}, Desktop{"kwin", "wayland"},
                                           Desktop{"kwin", "xcb"}, Desktop{"mutter", "wayland"},
                                           Desktop{"mutter", "xcb"}),
                         [](const auto& info) {
                           std::string name = info.param.compositor;
                           name[0] = static_cast<char>(std::toupper(name[0]));
                           return name + (std::string(info.param.platform) == "xcb" ? "XWayland" : "Native");
                         });

}  // namespace
}  // namespace pixolet
