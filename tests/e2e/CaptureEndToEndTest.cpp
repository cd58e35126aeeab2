// The real program on a real X server: a picture put on the clipboard by
// xclip, OK pressed and a file name typed by xdotool, the file read back by
// libjpeg. Runs under xvfb-run; every window and key is the real one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/Files.h"
#include "support/JpegReader.h"
#include "support/PngReader.h"

namespace pixolet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

class CaptureEndToEndTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!pid_.empty()) test::RunCommand("kill " + pid_ + " 2>/dev/null");
  }

  void PutOnClipboard(const std::string& xclipInput) {
    // xclip stays behind to serve the selection; its output must not hold our pipe.
    const test::CommandRun run = test::RunCommand(xclipInput + " >/dev/null 2>&1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
  }

  // Starts the program with its own home, so it finds no settings of ours.
  void Start() {
    const std::string env = "HOME=" + Quote(home_.Path()) + " XDG_CONFIG_HOME=" + Quote(home_ / ".config") +
                            " QT_QPA_PLATFORM=xcb";
    // The program's own process id goes to pid, its exit code to rc.
    const test::CommandRun run = test::RunCommand(
        "(env " + env + " " + PIXOLET_PROGRAM + " >" + Quote(home_ / "log") + " 2>&1 & echo $! >" +
        Quote(home_ / "pid") + "; wait $!; echo $? >" + Quote(home_ / "rc") + ") >/dev/null 2>&1 &");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (int i = 0; i < 100 && !(fs::exists(home_ / "pid") && fs::file_size(home_ / "pid") > 0); ++i)
      std::this_thread::sleep_for(20ms);
    const auto pid = test::ReadFileBytes(home_ / "pid");
    pid_ = std::string(pid.begin(), pid.end());
    pid_ = pid_.substr(0, pid_.find('\n'));
  }

  // The program's exit code, or -1 when it has not ended within the time.
  int WaitForExit(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (fs::exists(home_ / "rc") && fs::file_size(home_ / "rc") > 0) {
        pid_.clear();
        const auto text = test::ReadFileBytes(home_ / "rc");
        return std::stoi(std::string(text.begin(), text.end()));
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

  std::string Log() const {
    if (!fs::exists(home_ / "log")) return {};
    const auto bytes = test::ReadFileBytes(home_ / "log");
    return {bytes.begin(), bytes.end()};
  }

  // The id of the first window whose title matches, waiting for it to appear.
  std::string WaitForWindow(const std::string& titlePattern) {
    const test::CommandRun run =
        test::RunCommand("timeout 30 xdotool search --sync --onlyvisible --name '" + titlePattern + "'");
    EXPECT_EQ(run.exitCode, 0) << "no window '" << titlePattern << "': " << run.output << Log();
    return run.output.substr(0, run.output.find('\n'));
  }

  test::ScopedTempDir home_{"pixolet-e2e"};
  std::string pid_;
};

TEST_F(CaptureEndToEndTest, SavesTheClipboardPictureAsJpeg) {
  const fs::path source = fs::path(PIXOLET_CORPUS_DIR) / "pub-ui-400x300.png";
  if (!fs::exists(source)) GTEST_SKIP() << "corpus picture missing: " << source;
  PutOnClipboard("xclip -selection clipboard -t image/png -i " + Quote(source));
  Start();

  const std::string dialog = WaitForWindow("^Pixolet - Jpeg Quality Setting$");
  ASSERT_FALSE(dialog.empty());
  // OK in the tab strip of the dialog at its designed size.
  ASSERT_EQ(test::RunCommand("xdotool mousemove --sync --window " + dialog + " 254 469 click 1").exitCode, 0);
  const std::string save = WaitForWindow("Save");
  ASSERT_FALSE(save.empty());
  // A bare name: the dialog adds the tab's extension.
  const test::CommandRun typed =
      test::RunCommand("xdotool windowfocus --sync " + save + " type --delay 20 " + Quote(home_ / "shot") +
                       " && xdotool key --delay 50 Return");
  ASSERT_EQ(typed.exitCode, 0) << typed.output;

  ASSERT_EQ(WaitForExit(30s), 0) << Log();
  EXPECT_EQ(Log().find("Sanitizer"), std::string::npos) << Log();

  const test::DecodedImage saved = test::DecodeWithLibjpeg(test::ReadFileBytes(home_ / "shot.jpg"));
  const test::DecodedImage original = test::DecodeWithLibpng(test::ReadFileBytes(source));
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

TEST_F(CaptureEndToEndTest, TextOnTheClipboardEndsTheProgramQuietly) {
  PutOnClipboard("printf 'no picture here' | xclip -selection clipboard");
  Start();
  ASSERT_EQ(WaitForExit(30s), 0) << Log();
  EXPECT_EQ(Log().find("Sanitizer"), std::string::npos) << Log();
  EXPECT_FALSE(fs::exists(home_ / ".config" / "Tarnwick"));
}

}  // namespace
}  // namespace pixolet
