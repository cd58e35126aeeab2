// The capture flow with faked clipboard, save dialog and error box: what is
// shown, written and remembered on each way through a run.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "app/MainForm.h"
#include "dialog/BitmapAdapter.h"
#include "dialog/MainDialog.h"
#include "dialog/PreviewPipeline.h"
#include "support/Files.h"
#include "support/JpegReader.h"
#include "support/ShellFakes.h"

namespace pixolet {
namespace {

namespace fs = std::filesystem;

using test::ScopedTempDir;

// A picture that is the same on each call, so that a test can encode it again and compare bytes.
// At the default size red and green together differ for each pixel, giving 96 x 64 = 6144 colours,
// so a reduction to 256 has real work to do.
QImage Picture(int width = 96, int height = 64) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x * 2, y * 3, (x + y) & 0xFF));
  return image;
}

// Holds the fakes and builds a form and a dialog on them in each Run. A test sets up the fakes and
// the settings file, calls Run once or more, then checks what the fakes recorded and what is on
// disk. The fakes live through all Runs of a test, so their records add up unless the test clears
// them.
class CaptureFlowTest : public ::testing::Test {
 protected:
  QString SettingsFile() const { return QString::fromStdString(settingsPath_.string()); }
  void StoreSettings(const TCaptureSettings& s) { TSettingsStore(SettingsFile()).StoreCaptureSettings(s); }
  TCaptureSettings StoredSettings() const { return TSettingsStore(SettingsFile()).LoadCaptureSettings(); }
  // The raw file, for tests that expect it untouched; empty when no file was written at all.
  std::string SettingsText() const {
    if (!fs::exists(settingsPath_)) return {};
    const auto bytes = test::ReadFileBytes(settingsPath_);
    return {bytes.begin(), bytes.end()};
  }

  // Runs the whole flow; whileShown acts on the dialog inside its modal loop.
  // The store is opened here, after the test has prepared its file.
  void Run(std::function<void(TForm4&)> whileShown) {
    // The dialog and the form were built on the old store, so they go before it is replaced.
    dialog_.reset();
    form_.reset();
    store_ = std::make_unique<TSettingsStore>(SettingsFile());
    form_ = std::make_unique<TForm3>(*store_, splash_, clipboard_, saveDialog_, saveFolder_, notifications_,
                                     errors_, replaceQuestion_, extensionQuestion_, instances_);
    dialog_ = std::make_unique<TForm4>(*store_, errors_, urlOpener_);
    form_->SetDialog(dialog_.get());
    // Counts over all Runs of a test: after two completed runs closed_ is 2.
    QObject::connect(form_.get(), &TForm3::Closed, [this] { ++closed_; });
    TForm4& dialog = *dialog_;
    // A zero timer fires once an event loop runs, which happens inside the blocking RunCapture
    // below. With the dialog as its context, the timer is dropped if the dialog is destroyed
    // first. The callback is copied in, as the lambda is stored beyond this statement.
    QTimer::singleShot(0, &dialog, [this, &dialog, whileShown] {
      shown_ = dialog.isVisible();
      test::Settle(dialog);
      whileShown(dialog);
      // Ends the modal loop when whileShown neither pressed OK nor closed the dialog; RunCapture
      // could not return otherwise.
      if (dialog.isVisible()) dialog.close();
    });
    form_->RunCapture();
  }

  // Settles first, so that the click comes after the refresh for the last control change. A
  // disabled button would ignore click() silently, hence the check. A failed ASSERT leaves only
  // this function, not the test that called it.
  static void PressOk(TForm4& dialog) {
    test::Settle(dialog);
    ASSERT_TRUE(dialog.Button1->isEnabled());
    dialog.Button1->click();
  }

  // Declared before settingsPath_, whose initializer uses it.
  ScopedTempDir dir_{"pixolet-flow"};
  // A new name per test: Qt caches a settings file by its name.
  fs::path settingsPath_ = dir_ / ("Pixolet" + std::to_string(++files_) + ".settings");
  // Static because each test gets a new fixture: a plain member would start again at 0 and give
  // each test the same name.
  static inline int files_ = 0;
  test::TRecordingErrorBox errors_;
  test::TFakeClipboard clipboard_{Picture()};
  test::TFakeSaveDialog saveDialog_;
  // Apart from dir_, so that a test can list dir_ and find only the settings and the saved files.
  ScopedTempDir stateDir_{"pixolet-state"};
  const TSaveFolder saveFolder_{QString::fromStdString((stateDir_ / "last-save-folder").string())};
  test::TRecordingNotifications notifications_;
  test::TFakeSplash splash_;
  test::TFakeUrlOpener urlOpener_;
  test::TFakeReplaceQuestion replaceQuestion_;
  test::TFakeExtensionQuestion extensionQuestion_;
  test::TFakeInstanceCheck instances_;
  // These three come after the fakes they are built on, so they are destroyed first: the dialog,
  // then the form, then the store.
  std::unique_ptr<TSettingsStore> store_;
  std::unique_ptr<TForm3> form_;
  std::unique_ptr<TForm4> dialog_;
  // Set by the timer callback in Run and not reset between Runs, so a test that expects false must
  // check it before any Run that shows the dialog.
  bool shown_ = false;
  int closed_ = 0;
};

TEST_F(CaptureFlowTest, OkWritesTheShownBytesOverAnExistingFile) {
  const fs::path target = dir_ / "shot.jpg";
  // Far longer than the encode: even the raw picture is only 96 x 64 x 3 = 18432 bytes. Old bytes
  // left behind the new ones would make the comparison below fail.
  test::WriteFileBytes(target, std::vector<uint8_t>(200000, 0x55));
  saveDialog_.Answers = {QString::fromStdString(target.string())};
  StoreSettings({"Jpeg", 80, 24, 3});
  // Starts as true, so that the check also fails if the splash is not shown. The picture must
  // still be unloaded while the splash is up.
  bool loadedBeforeSplash = true;
  splash_.WhileShown = [&] { loadedBeforeSplash = !dialog_->SourceBitmap.Empty(); };
  Run([](TForm4& dialog) {
    dialog.TrackBar1->setValue(50);
    PressOk(dialog);
  });
  EXPECT_EQ(splash_.Shown, 1);
  EXPECT_FALSE(loadedBeforeSplash);
  EXPECT_TRUE(shown_);
  // The file is the encode of the picture at the track bar's last position.
  TJPEGImage jpeg;
  TMemoryStream expected;
  EncodeJpeg(ToBitmap(Picture()), {}, 50, jpeg, expected);
  const auto file = test::ReadFileBytes(target);
  const auto bytes = expected.Bytes();
  // With both ends given, equal compares the lengths too, so a leftover tail counts as a
  // difference.
  EXPECT_TRUE(std::equal(file.begin(), file.end(), bytes.begin(), bytes.end()));
  // Equal bytes only show that the flow and the pipeline agree; a separate decoder shows that the
  // file is a readable JPEG of the right size.
  const test::DecodedImage decoded = test::DecodeWithLibjpeg(file);
  EXPECT_EQ(decoded.width, 96);
  EXPECT_EQ(decoded.height, 64);
  ASSERT_EQ(saveDialog_.Asked.size(), 1u);
  EXPECT_EQ(saveDialog_.Asked[0], (TSaveFileType{"Jpeg Compression File(*.jpg)", "jpg"}));
  // Only the quality follows the dialog, from 80 to 50. The size target 3 is not the JPEG tab's to
  // store and stays as loaded.
  EXPECT_EQ(StoredSettings(), (TCaptureSettings{"Jpeg", 50, 24, 3}));
  EXPECT_TRUE(errors_.Messages.isEmpty()) << errors_.Messages.join('\n').toStdString();
  EXPECT_EQ(closed_, 1);
}

// The stored format picks the tab, OK is pressed with no control touched, and the file must equal
// a direct call of that tab's encode. No trim is set, so each encode gets empty margins.
TEST_F(CaptureFlowTest, OkOnEachFormatWritesItsEncode) {
  const TBitmap source = ToBitmap(Picture());
  const struct {
    TCaptureSettings stored;
    TSaveFileType fileType;
    std::function<void(TMemoryStream&)> encode;  // what the tab must have written
  } cases[] = {
      {{"PNG", 80, 8, 0},
       {"PNG Compression File(*.png)", "png"},
       [&](TMemoryStream& out) {
         TPNGObject png;
         EncodePng(source, {}, true, png, out);
       }},
      {{"Bitmap", 80, 24, 0},
       {"Bitmap File(*.bmp)", "bmp"},
       [&](TMemoryStream& out) { EncodeBmp(source, {}, false, out); }},
      {{"GIF", 80, 8, 0},
       {"GIF Compression File(*.gif)", "gif"},
       [&](TMemoryStream& out) {
         TGIFImage gif;
         EncodeGif(source, {}, gif, out);
       }},
      {{"AUTO", 80, 24, 5},
       {"Jpeg Compression File(*.jpg)", "jpg"},
       [&](TMemoryStream& out) {
         TJPEGImage jpeg;
         // 131072 is the limit of target item 5, the one stored for this case.
         EncodeAutomatic(source, {}, 131072, jpeg, out);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.CompressionType.toStdString());
    const fs::path target = dir_ / ("shot." + c.fileType.DefaultSuffix.toStdString());
    saveDialog_.Answers = {QString::fromStdString(target.string())};
    // The fake collects requests over all runs, and each round expects just its own.
    saveDialog_.Asked.clear();
    StoreSettings(c.stored);
    Run(PressOk);
    TMemoryStream expected;
    c.encode(expected);
    EXPECT_TRUE(std::ranges::equal(test::ReadFileBytes(target), expected.Bytes()));
    EXPECT_EQ(saveDialog_.Asked, std::vector<TSaveFileType>{c.fileType});
    // Each case stores what OK on its tab would store, GIF with 8 bits for one, so the settings
    // come back unchanged. For AUTO the quality stays at the track bar's 80, whatever quality the
    // search settled on.
    EXPECT_EQ(StoredSettings(), c.stored);
  }
  EXPECT_TRUE(errors_.Messages.isEmpty()) << errors_.Messages.join('\n').toStdString();
}

TEST_F(CaptureFlowTest, CloseBoxWritesBackTheLoadedSettings) {
  const std::string key = "SOFTWARE/Tarnwick/Pixolet/";
  const std::string stored = key + "DefaltCompressionType=sz:gif\n" + key +
                             "DefaultJpegCompressLevel=dword:150\n" + key + "DefaultColorBits=dword:8\n" +
                             key + "DefaultAutoCompressType=dword:9\n";
  // Written as raw text, because these values are to be read from the file as they stand: a format
  // in the wrong case, a quality above 100 and a target past the list's last item.
  test::WriteFileBytes(settingsPath_, {reinterpret_cast<const uint8_t*>(stored.data()), stored.size()});
  // None of these is an expected value, so the checks fail if the callback does not run.
  int tab = -1, depth = -1, target = -1, quality = -1;
  Run([&](TForm4& dialog) {
    tab = dialog.SelectedTab(), depth = dialog.ComboBox2->currentIndex();
    target = dialog.ComboBox1->currentIndex(), quality = dialog.TrackBar1->value();
    // Moved but not confirmed with OK: the 20 must not appear in the stored settings below.
    dialog.TrackBar1->setValue(20);
    test::Settle(dialog);
    dialog.close();
  });
  EXPECT_EQ(tab, TForm4::kJpegTab);  // names compare exactly
  EXPECT_EQ(depth, 1);
  // The stored 9 is read as 5, the last of the six targets, as the 150 is read as quality 80. The
  // corrected values are the ones written back.
  EXPECT_EQ(target, 5);
  EXPECT_EQ(quality, 80);
  EXPECT_TRUE(saveDialog_.Asked.empty());
  // The format goes back as the "gif" that was loaded, although the JPEG tab was the one shown.
  EXPECT_EQ(StoredSettings(), (TCaptureSettings{"gif", 80, 8, 5}));
  // Closing without OK stores the dialog's place and size too; the file written above had none.
  const TDialogGeometry geometry = TSettingsStore(SettingsFile()).LoadDialogGeometry();
  EXPECT_TRUE(geometry.Top && geometry.Left && geometry.Width && geometry.Height);
  EXPECT_EQ(closed_, 1);
}

// No answer is queued, which the fake chooser takes as a cancel. No settings are stored either, so
// everything but the 33 is a default.
TEST_F(CaptureFlowTest, OkThenCancelStoresTheSettingsButNoFile) {
  Run([](TForm4& dialog) {
    dialog.TrackBar1->setValue(33);
    PressOk(dialog);
  });
  EXPECT_EQ(saveDialog_.Asked.size(), 1u);
  EXPECT_EQ(StoredSettings(), (TCaptureSettings{"Jpeg", 33, 24, 0}));
  for (const auto& entry : fs::directory_iterator(dir_.Path())) EXPECT_EQ(entry.path(), settingsPath_);
  EXPECT_TRUE(notifications_.Saved.empty());
  // The folder is remembered only after a save, so a cancel leaves no trace of it.
  EXPECT_TRUE(fs::is_empty(stateDir_.Path()));
}

// OK pressed while a refresh works: the chooser opens at once, the work
// goes on while a name is typed, and the file holds the bytes of the tab
// and the choice shown at OK, which the stored settings describe; on
// another tab than the refresh in flight was for, never that refresh's bytes.
TEST_F(CaptureFlowTest, OkDuringARefreshSavesTheChoiceShownAtOk) {
  const TBitmap source = ToBitmap(Picture());
  const struct {
    const char* what;
    TCaptureSettings stored;
    // In the third case the JPEG tab's refresh is the one in flight when the GIF tab comes back.
    // Its stored depth of 24 becomes 8, since OK on that tab stores 8 bits.
    std::function<void(TForm4&)> change;  // made while the work is held
    TCaptureSettings saved;
    std::function<void(TMemoryStream&)> encode;
  } cases[] = {
      {"a new depth on the PNG tab",
       {"PNG", 80, 24, 0},
       [](TForm4& dialog) { dialog.ComboBox2->setCurrentIndex(1); },
       {"PNG", 80, 8, 0},
       [&](TMemoryStream& out) {
         TPNGObject png;
         EncodePng(source, {}, true, png, out);
       }},
      {"a new quality on the JPEG tab",
       {"Jpeg", 80, 24, 0},
       [](TForm4& dialog) { dialog.TrackBar1->setValue(31); },
       {"Jpeg", 31, 24, 0},
       [&](TMemoryStream& out) {
         TJPEGImage jpeg;
         EncodeJpeg(source, {}, 31, jpeg, out);
       }},
      {"back on the GIF tab during the JPEG tab's refresh",
       {"GIF", 80, 24, 0},
       [](TForm4& dialog) {
         dialog.SelectTab(TForm4::kJpegTab);
         test::Settle();
         dialog.SelectTab(TForm4::kGifTab);
       },
       {"GIF", 80, 8, 0},
       [&](TMemoryStream& out) {
         TGIFImage gif;
         EncodeGif(source, {}, gif, out);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = dir_ / "shot.file";
    // Removed so that a file from the round before cannot stand in for one this round failed to
    // write.
    fs::remove(target);
    saveDialog_.Answers = {QString::fromStdString(target.string())};
    StoreSettings(c.stored);
    bool busyWhileAsked = false;
    // Lives outside the callback given to Run, because the chooser, which opens after the click,
    // releases it.
    std::unique_ptr<test::TRefreshHold> hold;
    saveDialog_.WhileAsking = [&] {
      // Read before the release: afterwards the work may end at any moment.
      busyWhileAsked = dialog_->Refreshes().Busy();
      hold->Release();
    };
    Run([&](TForm4& dialog) {
      hold = std::make_unique<test::TRefreshHold>(
          dialog.Refreshes(), [](const TRefreshInputs&) { return true; },
          test::TRefreshHold::TOnStop::kHoldOn);
      c.change(dialog);
      // Called without the dialog, so that it does not wait for the held work, which must still be
      // running at the next line.
      test::Settle();
      ASSERT_TRUE(dialog.Refreshes().Busy());
      ASSERT_TRUE(dialog.Button1->isEnabled());
      // Clicked directly, since PressOk settles the dialog first and this click has to come while
      // the work is held.
      dialog.Button1->click();
    });
    EXPECT_TRUE(busyWhileAsked) << "the chooser waited for the work";
    TMemoryStream expected;
    c.encode(expected);
    EXPECT_TRUE(std::ranges::equal(test::ReadFileBytes(target), expected.Bytes()));
    EXPECT_EQ(StoredSettings(), c.saved);
    // Let go before the next Run destroys the dialog whose scheduler it was made on.
    hold.reset();
  }
  // The callback refers to locals of the loop, which are gone by now.
  saveDialog_.WhileAsking = nullptr;
  EXPECT_TRUE(errors_.Messages.isEmpty()) << errors_.Messages.join('\n').toStdString();
}

// The encode OK waits for fails while the name is asked for: its message,
// and no file. A cancelled chooser stops that work, without a word.
TEST_F(CaptureFlowTest, AnEncodeThatFailsAfterOkIsReportedAndNothingIsWritten) {
  const fs::path target = dir_ / "shot.jpg";
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "a name given");
    errors_.Messages.clear();
    StoreSettings({"Jpeg", 80, 24, 0});
    saveDialog_.Answers.clear();
    if (!cancelled) saveDialog_.Answers.push_back(QString::fromStdString(target.string()));
    std::unique_ptr<test::TRefreshHold> hold;
    saveDialog_.WhileAsking = [&] {
      // On a cancel nothing releases the hold: the work can end only through the stop that the
      // flow requests.
      if (!cancelled) hold->Release();
    };
    Run([&](TForm4& dialog) {
      hold = std::make_unique<test::TRefreshHold>(
          dialog.Refreshes(), [](const TRefreshInputs& inputs) { return inputs.Quality == 31; },
          test::TRefreshHold::TOnStop::kLetGo, "No memory for the picture.");
      dialog.TrackBar1->setValue(31);
      test::Settle();
      ASSERT_TRUE(dialog.Refreshes().Busy());
      dialog.Button1->click();
    });
    // The run may return with the work stopped but not yet ended. Waiting here lets a wrongly
    // reported error arrive before the check.
    test::Settle(*dialog_);  // the stop ends it
    EXPECT_EQ(errors_.Messages, cancelled ? QStringList() : QStringList{"No memory for the picture."});
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(notifications_.Saved.empty());
    // OK stores the settings in both rounds, so neither the failed encode nor the cancel takes
    // back the 31.
    EXPECT_EQ(StoredSettings(), (TCaptureSettings{"Jpeg", 31, 24, 0}));
    hold.reset();
  }
  saveDialog_.WhileAsking = nullptr;
}

// A dialog moved aside only to keep clear of another stores the place it
// would have had, so that the next start opens there, not a step further
// on each time; a place the user gave it is the one stored.
TEST_F(CaptureFlowTest, ADialogMovedAsideStoresItsOwnPlace) {
  const QRect first(100, 100, 600, 500);
  TSettingsStore(SettingsFile()).StoreDialogGeometry(first);
  // Runs the flow beside the given dialogs and returns where the dialog opened, read before act
  // can move it. Each run stores a geometry on closing, so the calls below build on one another
  // and their order matters.
  const auto placeOf = [this](const TOtherDialogs& others, const std::function<void(TForm4&)>& act = {}) {
    instances_.Others = others;
    QPoint at;
    Run([&](TForm4& dialog) {
      at = dialog.frameGeometry().topLeft();
      if (act) act(dialog);
    });
    return at;
  };
  EXPECT_NE(placeOf({false, {first}}), first.topLeft());
  // Opening at the first place again shows that the run before did not store the place it was
  // moved aside to.
  EXPECT_EQ(placeOf({}), first.topLeft());
  // This dialog is moved aside as well, but then moved again as a user would, and that place is
  // the one to be stored.
  placeOf({false, {first}}, [](TForm4& dialog) { dialog.move(300, 200); });
  const TDialogGeometry stored = TSettingsStore(SettingsFile()).LoadDialogGeometry();
  EXPECT_EQ(stored.Left, 300);
  EXPECT_EQ(stored.Top, 200);
}

// Each save dialog opens where the last file was saved; a save, and only a
// save, tells the desktop the file's name and size.
TEST_F(CaptureFlowTest, SaveDialogOpensInTheFolderOfTheLastSave) {
  const fs::path folder = dir_ / "screenshots";
  fs::create_directories(folder);
  const fs::path target = folder / "shot.jpg";
  saveDialog_.Answers = {QString::fromStdString(target.string())};
  // Read before the run, because the save changes what Initial returns.
  const QString first = saveFolder_.Initial();
  Run(PressOk);
  ASSERT_TRUE(fs::exists(target));
  ASSERT_EQ(notifications_.Saved.size(), 1u);
  EXPECT_EQ(notifications_.Saved[0].first, QString::fromStdString(target.string()));
  EXPECT_EQ(notifications_.Saved[0].second, static_cast<qint64>(fs::file_size(target)));

  // The second run is cancelled.
  Run(PressOk);
  // One entry for each run: the starting folder, then the folder of the save. The second run's
  // cancel leaves the remembered folder alone.
  EXPECT_EQ(saveDialog_.Folders, (QStringList{first, QString::fromStdString(folder.string())}));
  EXPECT_NE(first, QDir::currentPath());
  EXPECT_EQ(notifications_.Saved.size(), 1u);
  EXPECT_EQ(saveFolder_.Initial(), QString::fromStdString(folder.string()));
}

// A write that fails is reported, and the chooser opens again in the same
// folder with the same name: a good name there writes the shown bytes, and a
// cancel ends as any cancel does, with the tab's settings stored.
TEST_F(CaptureFlowTest, UnwritableFileIsReportedAndTheChooserAsksAgain) {
  // Not created anywhere in this test, so writing a file in it fails.
  const fs::path missing = dir_ / "missing";
  const QString failing = QString::fromStdString((missing / "shot.jpg").string());
  // The cancelled round comes first: it checks that no folder was remembered and no save
  // announced, which the save in the second round would break.
  for (const bool thenGood : {false, true}) {
    SCOPED_TRACE(thenGood ? "then a good name" : "then cancelled");
    errors_.Messages.clear();
    saveDialog_.Folders.clear();
    saveDialog_.Names.clear();
    const fs::path good = dir_ / "good.jpg";
    saveDialog_.Answers = {failing};
    // Without a second answer the reopened chooser is cancelled.
    if (thenGood) saveDialog_.Answers.push_back(QString::fromStdString(good.string()));
    Run([](TForm4& dialog) {
      dialog.TrackBar1->setValue(33);
      PressOk(dialog);
    });
    ASSERT_EQ(errors_.Messages.size(), 1);
    const QString message = errors_.Messages[0];
    EXPECT_TRUE(message.startsWith("The file \"" + failing + "\" could not be written: "))
        << message.toStdString();
    // Checks for at least one character after the first ": ", that is, a reason behind the fixed
    // wording.
    EXPECT_GT(message.size(), message.indexOf(": ") + 2) << "no reason given";
    EXPECT_FALSE(fs::exists(missing));
    // The second opening. value() gives an empty string if the chooser opened only once, so the
    // check fails instead of reading past the list.
    EXPECT_EQ(saveDialog_.Folders.value(1), QString::fromStdString(missing.string()));
    EXPECT_EQ(saveDialog_.Names, (QStringList{"", "shot.jpg"}));
    EXPECT_EQ(StoredSettings(), (TCaptureSettings{"Jpeg", 33, 24, 0}));
    if (thenGood) {
      TJPEGImage jpeg;
      TMemoryStream expected;
      EncodeJpeg(ToBitmap(Picture()), {}, 33, jpeg, expected);
      EXPECT_TRUE(std::ranges::equal(test::ReadFileBytes(good), expected.Bytes()));
      EXPECT_EQ(notifications_.Saved.size(), 1u);
      fs::remove(good);
    } else {
      EXPECT_TRUE(notifications_.Saved.empty());
      EXPECT_TRUE(fs::is_empty(stateDir_.Path()));
    }
    // closed_ runs on over both rounds, and a failed write does not close the flow a second time.
    EXPECT_EQ(closed_, thenGood ? 2 : 1);
  }
}

// The name a chooser confirmed loses the spaces and dots it ends in and is
// completed with the tab's extension; a name in another format's extension
// is asked about. Where the name so made exists, the flow asks before
// replacing it: No brings the chooser back with the name as typed, and
// leaves the file as it was.
TEST_F(CaptureFlowTest, NamesAreCompletedAndAskedAboutBeforeAFileIsReplaced) {
  const fs::path existing = dir_ / "keepme.jpg";
  const std::vector<uint8_t> kept(9, 'k');
  const QString bare = QString::fromStdString((dir_ / "keepme").string());
  const QString full = QString::fromStdString(existing.string());
  const QString png = QString::fromStdString((dir_ / "keepme.png").string());
  const struct {
    const char* what;
    std::deque<std::optional<QString>> answers;
    std::deque<bool> yes;            // to the replace question
    std::deque<bool> takeSuggested;  // to the extension question
    QStringList asked;               // the replace questions
    QStringList names;               // the name field each time the chooser opened
    const char* written;             // the file with the bytes, if any
  } cases[] = {
      {"bare name, No, then cancel", {bare}, {false}, {}, {full}, {"", "keepme"}, nullptr},
      {"bare name, Yes", {bare}, {true}, {}, {full}, {""}, "keepme.jpg"},
      {"bare name, No, then Yes",
       {bare, bare},
       {false, true},
       {},
       {full, full},
       {"", "keepme"},
       "keepme.jpg"},
      {"the chooser confirmed the whole name", {full}, {}, {}, {}, {""}, "keepme.jpg"},
      {"a trailing space and dot", {bare + " ."}, {true}, {}, {full}, {""}, "keepme.jpg"},
      {"another format's extension, the tab's taken", {png}, {true}, {true}, {full}, {""}, "keepme.jpg"},
      {"another format's extension, kept", {png}, {}, {false}, {}, {""}, "keepme.png"},
  };
  TJPEGImage jpeg;
  TMemoryStream expected;
  EncodeJpeg(ToBitmap(Picture()), {}, 80, jpeg, expected);
  // The dialog has ended once the chooser opens: a start on the same
  // picture meanwhile gets a dialog of its own.
  int joinedWhileAsking = 0;
  saveDialog_.WhileAsking = [&] { joinedWhileAsking += instances_.Joined != nullptr; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteFileBytes(existing, kept);
    fs::remove(dir_ / "keepme.png");
    notifications_.Saved.clear();
    saveDialog_.Answers = c.answers;
    saveDialog_.Names.clear();
    replaceQuestion_.Asked.clear();
    replaceQuestion_.Answers = c.yes;
    extensionQuestion_.Asked.clear();
    extensionQuestion_.Answers = c.takeSuggested;
    Run(PressOk);
    EXPECT_EQ(replaceQuestion_.Asked, c.asked);
    EXPECT_EQ(saveDialog_.Names, c.names);
    EXPECT_EQ(extensionQuestion_.Asked.size(), c.takeSuggested.size());
    for (const auto& [typed, suggested] : extensionQuestion_.Asked) {
      EXPECT_EQ(typed, png);
      EXPECT_EQ(suggested, full);
    }
    const std::string written = c.written != nullptr ? c.written : "";
    EXPECT_EQ(written == "keepme.jpg", std::ranges::equal(test::ReadFileBytes(existing), expected.Bytes()));
    EXPECT_EQ(fs::exists(dir_ / "keepme.png"), written == "keepme.png");
    // The file written, not the name typed.
    QStringList announced;
    for (const auto& [name, size] : notifications_.Saved) announced << name;
    EXPECT_EQ(announced, c.written != nullptr ? QStringList{QString::fromStdString((dir_ / written).string())}
                                              : QStringList{});
  }
  EXPECT_EQ(joinedWhileAsking, 0);
  EXPECT_TRUE(errors_.Messages.isEmpty()) << errors_.Messages.join('\n').toStdString();
}

// A start on the picture that another dialog shows ends after the splash and
// stores nothing; beside other dialogs, its own keeps clear of theirs.
TEST_F(CaptureFlowTest, SecondStartOnTheSamePictureLeavesItToTheFirst) {
  StoreSettings({"PNG", 70, 8, 1});
  const std::string before = SettingsText();
  instances_.Others.ShowThisPicture = true;
  splash_.ActivationGiven = "wayland:token-1";
  Run([](TForm4&) {});
  EXPECT_EQ(splash_.Shown, 1);
  EXPECT_EQ(instances_.Activations, std::vector<QByteArray>{"wayland:token-1"});
  EXPECT_FALSE(shown_);
  EXPECT_EQ(SettingsText(), before);
  EXPECT_EQ(closed_, 1);
  ASSERT_EQ(instances_.Pictures.size(), 1u);
  EXPECT_EQ(instances_.Pictures[0], PictureFingerprint(ToBitmap(Picture())));
  EXPECT_NE(instances_.Pictures[0], PictureFingerprint(ToBitmap(Picture(96, 65))));

  TSettingsStore(SettingsFile()).StoreDialogGeometry(QRect(100, 100, 600, 500));
  instances_.Others = {false, {QRect(100, 100, 600, 500)}};
  QPoint at;
  bool joined = false;
  Run([&](TForm4& dialog) {
    at = dialog.frameGeometry().topLeft();
    joined = instances_.Joined == &dialog;
  });
  EXPECT_TRUE(shown_);
  EXPECT_TRUE(joined) << "the dialog answers later starts while it is open";
  EXPECT_EQ(instances_.Joined, nullptr) << "and no longer once it is closed";
  EXPECT_GE(std::max(std::abs(at.x() - 100), std::abs(at.y() - 100)), 40) << at.x() << "," << at.y();
}

// Wider than JPEG allows: the first refresh fails, and is reported once.
TEST_F(CaptureFlowTest, PictureTheTabCannotEncodeIsReportedOnce) {
  // Two rows keep the picture small in memory; only its width is the trouble.
  clipboard_.Image = Picture(65501, 2);
  StoreSettings({"Jpeg", 80, 24, 0});
  store_ = std::make_unique<TSettingsStore>(SettingsFile());
  TSettingsStore(SettingsFile()).StoreDialogGeometry(QRect(10, 10, 700, 600));
  // Settles once more after Run has done so, giving a second report time to arrive.
  Run([](TForm4& dialog) { test::Settle(dialog); });
  EXPECT_TRUE(shown_);
  ASSERT_EQ(errors_.Messages.size(), 1) << errors_.Messages.join('\n').toStdString();
  EXPECT_TRUE(errors_.Messages[0].contains(QStringLiteral("#41"))) << errors_.Messages[0].toStdString();
}

// The stored size is the dialog's before it is shown, even where the frame is
// known only later: the show's refresh is the only one, and on the Automatic
// tab the search runs once.
TEST_F(CaptureFlowTest, StoredSizeGivesOneRefreshAtStartUp) {
  StoreSettings({"AUTO", 80, 24, 5});
  TSettingsStore(SettingsFile()).StoreDialogGeometry(QRect(10, 10, 700, 600));
  int refreshes = 0;
  // Run creates the dialog, so it cannot be connected before Run, and by the time whileShown runs
  // the first refresh is over. The splash comes between the two.
  splash_.WhileShown = [&] { QObject::connect(dialog_.get(), &TForm4::Refreshed, [&] { ++refreshes; }); };
  QSize outer;
  Run([&](TForm4& dialog) {
    test::Settle(dialog);
    outer = dialog.frameGeometry().size();
  });
  // The stored size includes the window frame, so it is compared with the frame's geometry.
  EXPECT_EQ(outer, QSize(700, 600));
  EXPECT_EQ(refreshes, 1);
  EXPECT_TRUE(errors_.Messages.isEmpty()) << errors_.Messages.join('\n').toStdString();
}

// Run by tests/app/on-a-full-disk, which mounts a 64 KiB file system for it.
TEST_F(CaptureFlowTest, FullDiskNamesTheReasonAndLeavesNoFile) {
  const char* fullDisk = std::getenv("PIXOLET_FULL_DISK");
  // Skipped rather than failed when the variable is not set, so an ordinary test run needs no
  // special file system.
  if (fullDisk == nullptr) GTEST_SKIP() << "needs a full disk: run through tests/app/on-a-full-disk";
  const fs::path target = fs::path(fullDisk) / "shot.bmp";
  saveDialog_.Answers = {QString::fromStdString(target.string())};
  // 300 x 300 pixels at 3 bytes are 270000 bytes, about four times the 65536 the file system
  // holds, so the write runs out of space partway.
  clipboard_.Image = Picture(300, 300);  // 270 KB as a BMP
  StoreSettings({"Bitmap", 80, 24, 0});
  Run(PressOk);
  ASSERT_EQ(errors_.Messages.size(), 1);
  EXPECT_EQ(errors_.Messages[0].toStdString(),
            "The file \"" + target.string() + "\" could not be written: No space left on device");
  EXPECT_TRUE(fs::is_empty(fullDisk)) << "a part of the file was left";
}

TEST_F(CaptureFlowTest, NoPictureEndsQuietlyWritingNothing) {
  // The clipboard does not announce a picture, which is an ordinary end without a message. The
  // test after this one has a picture announced but not delivered, and that is an error.
  clipboard_.Announces = false;
  StoreSettings({"PNG", 70, 8, 1});
  const std::string before = SettingsText();
  Run([](TForm4&) {});
  EXPECT_EQ(splash_.Shown, 1);
  EXPECT_FALSE(shown_);
  EXPECT_EQ(SettingsText(), before);
  EXPECT_TRUE(errors_.Messages.isEmpty());
  EXPECT_EQ(closed_, 1);
}

TEST_F(CaptureFlowTest, AnnouncedPictureThatCannotBeHadIsReported) {
  clipboard_.Image = QImage();
  Run([](TForm4&) {});
  EXPECT_FALSE(shown_);
  EXPECT_EQ(errors_.Messages, QStringList{"The picture on the clipboard could not be read."});
  // Empty text: with nothing stored beforehand, the failed run must not create settings.
  EXPECT_EQ(SettingsText(), "");
  EXPECT_EQ(closed_, 1);
}

TEST_F(CaptureFlowTest, PictureTooLargeIsReportedWithItsSize) {
  clipboard_.Image = QImage();
  // The fake only reports this size. A real picture of it would take 100000 x 70000 x 4 bytes, 28
  // GB.
  clipboard_.Oversized = QSize(100000, 70000);
  Run([](TForm4&) {});
  EXPECT_FALSE(shown_);
  EXPECT_EQ(errors_.Messages,
            QStringList{"The picture on the clipboard is too large: 100000 x 70000 pixels."});
  EXPECT_EQ(closed_, 1);
}

TEST_F(CaptureFlowTest, StoredFormatSelectsItsTabByExactName) {
  // "gif" differs from the stored name in case, and "Trim" is a tab's label but no stored name, so
  // both fall back to the JPEG tab.
  const std::pair<const char*, int> cases[] = {
      {"Jpeg", TForm4::kJpegTab}, {"PNG", TForm4::kPngTab},        {"Bitmap", TForm4::kBmpTab},
      {"GIF", TForm4::kGifTab},   {"AUTO", TForm4::kAutomaticTab}, {"gif", TForm4::kJpegTab},
      {"Trim", TForm4::kJpegTab},
  };
  for (const auto& [name, expected] : cases) {
    StoreSettings({name, 80, 24, 0});
    int tab = -1;
    Run([&](TForm4& dialog) { tab = dialog.SelectedTab(); });
    EXPECT_EQ(tab, expected) << name;
    EXPECT_EQ(StoredSettings().CompressionType, name);  // closed without OK: written back as loaded
  }
}

// What OK on each tab gives, from loaded settings {"GIF", 44, 24, 2}.
struct OutcomeCase {
  const char* name;
  // What each control is set to, whether or not the tab shows it. Depth item 1 is 8 bits, item 0
  // is 24; target -1 is no choice.
  int tab, depthIndex, targetIndex, quality;
  bool saves;
  TCaptureSettings expected;
  TSaveFileType fileType;
};

const TSaveFileType kJpeg{"Jpeg Compression File(*.jpg)", "jpg"};
const TSaveFileType kPng{"PNG Compression File(*.png)", "png"};
const TSaveFileType kBmp{"Bitmap File(*.bmp)", "bmp"};
const TSaveFileType kGif{"GIF Compression File(*.gif)", "gif"};

// The controls are set to values unlike the loaded ones, so a field stored without reason shows
// up. Png8 keeps quality 44 although the bar is at 61; Jpeg stores 24 bits although the list is at
// 8. Automatic takes both quality and target, and a target of -1 is stored as it is. Trim and
// About change nothing.
const OutcomeCase kOutcomes[] = {
    {"Jpeg", TForm4::kJpegTab, 1, 4, 61, true, {"Jpeg", 61, 24, 2}, kJpeg},
    {"Png8", TForm4::kPngTab, 1, 4, 61, true, {"PNG", 44, 8, 2}, kPng},
    {"Png24", TForm4::kPngTab, 0, 4, 61, true, {"PNG", 44, 24, 2}, kPng},
    {"Bmp8", TForm4::kBmpTab, 1, 4, 61, true, {"Bitmap", 44, 8, 2}, kBmp},
    {"Bmp24", TForm4::kBmpTab, 0, 4, 61, true, {"Bitmap", 44, 24, 2}, kBmp},
    {"GifIsAlways8", TForm4::kGifTab, 0, 4, 61, true, {"GIF", 44, 8, 2}, kGif},
    {"Automatic", TForm4::kAutomaticTab, 1, 4, 61, true, {"AUTO", 61, 24, 4}, kJpeg},
    {"AutomaticNoTarget", TForm4::kAutomaticTab, 1, -1, 61, true, {"AUTO", 61, 24, -1}, kJpeg},
    {"Trim", TForm4::kTrimTab, 1, 4, 61, false, {"GIF", 44, 24, 2}, {}},
    {"About", TForm4::kAboutTab, 1, 4, 61, false, {"GIF", 44, 24, 2}, {}},
};

// GoogleTest finds this by argument lookup and prints the name in failures, where it would
// otherwise dump the struct's bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class TabOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(TabOutcomeTest, SetsTheFieldsAndTheFileType) {
  const OutcomeCase& c = GetParam();
  ScopedTempDir dir("pixolet-outcome");
  TSettingsStore store(QString::fromStdString((dir / "s").string()));
  test::TRecordingErrorBox errors;
  test::TFakeUrlOpener urlOpener;
  // Not shown and not run through the flow: TabOutcome is called directly and only the controls'
  // state counts.
  TForm4 dialog(store, errors, urlOpener);
  dialog.SelectTab(c.tab);
  dialog.ComboBox2->setCurrentIndex(c.depthIndex);
  dialog.ComboBox1->setCurrentIndex(c.targetIndex);
  dialog.TrackBar1->setValue(c.quality);
  // Stands for the settings as loaded; TabOutcome changes in place the fields that the tab stores.
  TCaptureSettings settings{"GIF", 44, 24, 2};
  const std::optional<TSaveFileType> fileType = TForm3::TabOutcome(dialog, settings);
  EXPECT_EQ(fileType.has_value(), c.saves);
  EXPECT_EQ(settings, c.expected);
  // On a tab that saves nothing the missing value becomes an empty file type, which is what those
  // rows hold.
  EXPECT_EQ(fileType.value_or(TSaveFileType{}), c.fileType);
}

// GoogleTest allows only letters, digits and underscores in these names, so the name field of each
// row must keep to them and be unique.
INSTANTIATE_TEST_SUITE_P(Tabs, TabOutcomeTest, ::testing::ValuesIn(kOutcomes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pixolet
