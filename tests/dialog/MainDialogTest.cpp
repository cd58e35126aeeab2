// The compression dialog on the offscreen platform: when it refreshes, what
// each tab writes and shows, and that a failing encode leaves it usable.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <map>
#include <mutex>
#include <semaphore>
#include <set>
#include <span>
#include <thread>
#include <vector>

#include "app/SettingsStore.h"
#include "component/FLEdit.h"
#include "core/Error.h"
#include "dialog/BitmapAdapter.h"
#include "dialog/MainDialog.h"
#include "dialog/PreviewImage.h"
#include "dialog/PreviewPipeline.h"
#include "dialog/SizeLabel.h"
#include "support/Files.h"
#include "support/JpegReader.h"
#include "support/Pictures.h"
#include "support/PngReader.h"
#include "support/ShellFakes.h"

namespace pixolet {
namespace {

class MainDialogTest : public ::testing::Test {
 protected:
  MainDialogTest() {
    QObject::connect(&dialog_, &TForm4::Refreshed, [this] {
      const auto bytes = dialog_.EncodedStream.Bytes();
      refreshes_.emplace_back(bytes.begin(), bytes.end());
    });
  }
  ~MainDialogTest() override {
    dialog_.hide();
    Settle();
  }

  // Every refresh asked for so far has run.
  void Settle() { test::Settle(dialog_); }

  // Loads a picture as the capture flow does, then shows the dialog.
  void ShowWith(TBitmap picture) {
    dialog_.SourceBitmap = std::move(picture);
    dialog_.Updating = false;
    dialog_.show();
  }

  // Shown on the Trim tab, active so that the margin fields take the keyboard.
  void ShowTrimTab(TBitmap picture) {
    dialog_.SelectTab(TForm4::kTrimTab);
    ShowWith(std::move(picture));
    dialog_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog_));
    Settle();
    refreshes_.clear();
  }

  // Replaces a margin field's text by typing, then commits it with Enter.
  void TypeMargin(TFLEdit* field, const char* keys) {
    field->setFocus(Qt::TabFocusReason);  // selects all
    QTest::keyClicks(field, keys);
    QTest::keyClick(field, Qt::Key_Return);
  }

  TTrimMargins Margins() const {
    return {dialog_.TrimTop, dialog_.TrimBottom, dialog_.TrimLeft, dialog_.TrimRight};
  }

  test::ScopedTempDir dir_{"pixolet-dialog"};
  TSettingsStore store_{QString::fromStdString((dir_ / "Pixolet.settings").string())};
  test::TRecordingErrorBox errors_;
  test::TFakeUrlOpener urlOpener_;
  TForm4 dialog_{store_, errors_, urlOpener_};
  std::vector<std::vector<uint8_t>> refreshes_;  // the encoded bytes after each refresh
};

TBitmap Picture() { return test::MakeBitmap24(120, 90, test::Noise); }

TEST_F(MainDialogTest, NothingRefreshesWhileUpdating) {
  dialog_.SourceBitmap = Picture();
  dialog_.SelectTab(TForm4::kPngTab);
  dialog_.TrackBar1->setValue(40);
  dialog_.ComboBox1->setCurrentIndex(3);
  dialog_.ComboBox2->setCurrentIndex(1);
  dialog_.LabelQL->setText("12");
  dialog_.resize(700, 600);
  Settle();
  EXPECT_TRUE(refreshes_.empty());
}

TEST_F(MainDialogTest, ShowRefreshesOnceBeforeReturning) {
  ShowWith(Picture());
  ASSERT_EQ(refreshes_.size(), 1u);  // sent, not posted
  EXPECT_FALSE(refreshes_[0].empty());
  EXPECT_EQ(dialog_.LabelQL->text(), "80");
  // Filling the quality box asks once more, for the state just encoded.
  Settle();
  EXPECT_EQ(refreshes_.size(), 1u);
  const test::DecodedImage decoded = test::DecodeWithLibjpeg(refreshes_[0]);
  EXPECT_EQ(decoded.width, 120);
  EXPECT_EQ(decoded.height, 90);
  EXPECT_EQ(dialog_.Image1->size(), QSize(120, 90));
}

// The track bar asks, and so does the quality box it fills: the one state
// is encoded once.
TEST_F(MainDialogTest, TrackBarMoveEncodesOnce) {
  ShowWith(Picture());
  Settle();
  const std::vector<uint8_t> at80 = refreshes_.back();
  refreshes_.clear();
  dialog_.TrackBar1->setValue(30);
  Settle();
  ASSERT_EQ(refreshes_.size(), 1u);
  EXPECT_LT(refreshes_[0].size(), at80.size());
  EXPECT_EQ(dialog_.LabelQL->text(), "30");
  EXPECT_EQ(dialog_.CMSize->text(), SizeLabelText(static_cast<int64_t>(refreshes_[0].size())));
}

TEST_F(MainDialogTest, QualityBoxSnapsBackToTheTrackBar) {
  ShowWith(Picture());
  Settle();
  refreshes_.clear();
  dialog_.LabelQL->setText("7");
  EXPECT_EQ(dialog_.LabelQL->text(), "80");
  // The typed change and the snap-back each ask, for the state shown.
  Settle();
  EXPECT_TRUE(refreshes_.empty());
  EXPECT_EQ(dialog_.TrackBar1->value(), 80);
}

// A resize asks for a refresh of the state shown, which encodes nothing again.
TEST_F(MainDialogTest, ResizeKeepsThePreviewInProportionAndEncodesNothing) {
  ShowWith(Picture());
  Settle();
  refreshes_.clear();
  const QSize designed = dialog_.size();
  const QPoint placed = dialog_.Image1->pos();
  dialog_.resize(designed.width() + 40, designed.height() + 20);
  Settle();
  EXPECT_TRUE(refreshes_.empty());
  // An axis that did not change leaves the preview where it was.
  for (int i = 0; i < 5; ++i) dialog_.resize(dialog_.width(), dialog_.height() + 1);
  EXPECT_EQ(dialog_.Image1->x(),
            qRound((placed.x() + 60.0) * (designed.width() + 40) / designed.width() - 60));
  dialog_.resize(designed);
  EXPECT_EQ(dialog_.Image1->pos(), placed);
}

TEST_F(MainDialogTest, FailingEncodeIsReportedAndTheDialogStaysUsable) {
  // Wider than any JPEG can be: the encoder refuses it.
  ShowWith(TBitmap(70000, 1, TPixelFormat::pf24bit));
  ASSERT_EQ(errors_.Messages.size(), 1);
  EXPECT_FALSE(errors_.Messages[0].isEmpty());
  EXPECT_TRUE(dialog_.isVisible());
  EXPECT_FALSE(dialog_.Button1->isEnabled());  // nothing to save
  Settle();

  dialog_.SourceBitmap = Picture();
  const qsizetype failures = errors_.Messages.size();
  dialog_.TrackBar1->setValue(60);
  Settle();
  EXPECT_EQ(errors_.Messages.size(), failures);
  EXPECT_EQ(test::DecodeWithLibjpeg(dialog_.EncodedStream.Bytes()).width, 120);
  EXPECT_TRUE(dialog_.Button1->isEnabled());

  // A later encode that fails takes OK away: the bytes held are an earlier choice's.
  dialog_.SourceBitmap = TBitmap(70000, 1, TPixelFormat::pf24bit);
  dialog_.TrackBar1->setValue(61);
  Settle();
  EXPECT_EQ(errors_.Messages.size(), failures + 1);
  EXPECT_FALSE(dialog_.Button1->isEnabled());
  EXPECT_TRUE(dialog_.CMSize->text().isEmpty());
}

bool BusyPointerShown() {
  const QCursor* cursor = QGuiApplication::overrideCursor();
  return cursor != nullptr && cursor->shape() == Qt::WaitCursor;
}

// The text the size label shows while a tab's first bytes are made.
const QString kCalculating = QStringLiteral("Calculating\u2026");

bool HoldEvery(const TRefreshInputs&) { return true; }

// While a refresh works the window goes on with its events: the busy
// pointer shows from the work's start to its end, however it ends.
TEST_F(MainDialogTest, RefreshShowsTheBusyPointerWhileItWorks) {
  ShowWith(Picture());
  Settle();
  ASSERT_FALSE(BusyPointerShown());
  std::vector<bool> busyAtTheEnd;
  QObject::connect(&dialog_, &TForm4::Refreshed, [&] { busyAtTheEnd.push_back(BusyPointerShown()); });
  {
    const test::TRefreshHold hold(dialog_.Refreshes(), HoldEvery);
    dialog_.SelectTab(TForm4::kPngTab);
    test::Settle();
    ASSERT_TRUE(dialog_.Refreshes().Busy());
    EXPECT_TRUE(BusyPointerShown());
  }
  Settle();
  EXPECT_EQ(busyAtTheEnd, std::vector<bool>{true});
  EXPECT_FALSE(BusyPointerShown());

  // Wider than any JPEG can be: the refresh fails, and the pointer comes back.
  dialog_.SourceBitmap = TBitmap(70000, 1, TPixelFormat::pf24bit);
  dialog_.SelectTab(TForm4::kJpegTab);
  Settle();
  EXPECT_EQ(errors_.Messages.size(), 1);
  EXPECT_FALSE(BusyPointerShown());
  EXPECT_TRUE(dialog_.CMSize->text().isEmpty()) << "no size of another tab's";
  EXPECT_FALSE(dialog_.Button1->isEnabled());
}

// Closed by its close box while a refresh works, and with more changes
// asked for: the window goes at once, the work stops without a word, and
// nothing more runs; the bytes are those of the last refresh that finished.
TEST_F(MainDialogTest, ClosingDuringARefreshStopsItAndWhatWaits) {
  ShowWith(Picture());
  Settle();
  const std::vector<uint8_t> shown = refreshes_.back();
  const std::size_t ran = refreshes_.size();
  const test::TRefreshHold hold(dialog_.Refreshes(), HoldEvery);
  dialog_.ComboBox2->setCurrentIndex(1);
  dialog_.SelectTab(TForm4::kPngTab);
  test::Settle();
  ASSERT_TRUE(dialog_.Refreshes().Busy());
  dialog_.SelectTab(TForm4::kGifTab);  // asked for, not yet handled
  dialog_.close();
  EXPECT_FALSE(dialog_.isVisible());
  EXPECT_FALSE(BusyPointerShown());
  Settle();  // the stop lets the held work go
  EXPECT_EQ(refreshes_.size(), ran);
  EXPECT_EQ(hold.Passed().size(), 1u);
  EXPECT_TRUE(std::ranges::equal(dialog_.EncodedStream.Bytes(), shown));
  EXPECT_TRUE(errors_.Messages.isEmpty());
  EXPECT_EQ(dialog_.result(), QDialog::Rejected);
}

// Holds the second stop check the work comes to, the encode's first (the
// scheduler checks once before the work), until the test lets it go; then
// counts, thread by thread, the checks that come after.
class TCheckHeld {
 public:
  TCheckHeld() {
    self_ = this;
    StopCheckProbe = &Probe;
  }
  TCheckHeld(const TCheckHeld&) = delete;
  TCheckHeld& operator=(const TCheckHeld&) = delete;
  ~TCheckHeld() {
    Release();
    StopCheckProbe = nullptr;
    self_ = nullptr;
  }
  // The refresh starts from the window's events, which go on meanwhile.
  void AwaitHeld() {
    while (!held_.try_acquire()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  void Release() {
    if (!released_.exchange(true)) letGo_.release();
  }
  // The most checks any one thread came to after the release.
  int MostChecksAfter() {
    const std::lock_guard lock(mutex_);
    int most = 0;
    for (const auto& [thread, checks] : after_) most = std::max(most, checks);
    return most;
  }

 private:
  static void Probe() {
    TCheckHeld& self = *self_.load();
    if (self.seen_.fetch_add(1) == 0) return;
    if (!self.holding_.exchange(true)) {
      self.held_.release();
      self.letGo_.acquire();
      return;
    }
    if (!self.released_.load()) return;
    const std::lock_guard lock(self.mutex_);
    ++self.after_[std::this_thread::get_id()];
  }
  static inline std::atomic<TCheckHeld*> self_ = nullptr;
  std::atomic<int> seen_ = 0;
  std::atomic<bool> holding_ = false, released_ = false;
  std::binary_semaphore held_{0}, letGo_{0};
  std::mutex mutex_;
  std::map<std::thread::id, int> after_;
};

// Closed while a tab's encode is at one of its stop checks: the encode
// itself gives up at the next check of each of its threads, as the tab
// hands its encoder the refresh's stop.
class MainDialogCloseTest : public MainDialogTest, public ::testing::WithParamInterface<TTab> {};

std::string TabName(const ::testing::TestParamInfo<TTab>& info) {
  static const char* const kNames[] = {"Jpeg", "Png", "Bmp", "Gif", "Automatic"};
  return kNames[info.param];
}

TEST_P(MainDialogCloseTest, ClosingStopsTheTabsEncodeAtItsNextCheck) {
  dialog_.ComboBox2->setCurrentIndex(1);  // 8 bits, where the tab has a depth
  dialog_.SelectTab(TForm4::kTrimTab);    // no encode before the one held
  ShowWith(test::MakeBitmap24(640, 480, test::Noise));
  Settle();
  TCheckHeld check;
  dialog_.SelectTab(GetParam());
  check.AwaitHeld();
  dialog_.close();
  check.Release();
  Settle();
  EXPECT_LE(check.MostChecksAfter(), 1);
  EXPECT_TRUE(errors_.Messages.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Tabs, MainDialogCloseTest,
                         ::testing::Values(kJpegTab, kPngTab, kBmpTab, kGifTab, kAutomaticTab), TabName);

// OK during a refresh for its own tab ends the dialog at once and lets that
// work finish: what the flow then waits for is the file of the choice shown
// at OK. After a tab change it is that tab's file, however the work for
// the tab left behind ends.
TEST_F(MainDialogTest, OkDuringARefreshGivesTheFileOfTheChoiceShown) {
  const TBitmap source = Picture();
  for (const bool sameTab : {true, false}) {
    SCOPED_TRACE(sameTab ? "a new quality" : "back on the GIF tab");
    dialog_.SelectTab(sameTab ? TForm4::kJpegTab : TForm4::kGifTab);
    dialog_.TrackBar1->setValue(80);
    ShowWith(source);
    Settle();
    const std::vector<uint8_t> gif = refreshes_.back();
    // The work for the tab left behind is still running when OK is pressed.
    test::TRefreshHold hold(dialog_.Refreshes(), HoldEvery, test::TRefreshHold::TOnStop::kHoldOn);
    if (sameTab) {
      dialog_.TrackBar1->setValue(30);
    } else {
      dialog_.SelectTab(TForm4::kJpegTab);
      test::Settle();
      EXPECT_FALSE(dialog_.Button1->isEnabled());
      dialog_.SelectTab(TForm4::kGifTab);
    }
    test::Settle();
    ASSERT_TRUE(dialog_.Refreshes().Busy());
    ASSERT_TRUE(dialog_.Button1->isEnabled());
    dialog_.Button1->click();
    EXPECT_FALSE(dialog_.isVisible());
    EXPECT_FALSE(BusyPointerShown());
    hold.Release();
    dialog_.AwaitEncoded();
    if (sameTab) {
      TJPEGImage jpeg;
      TMemoryStream expected;
      EncodeJpeg(source, {}, 30, jpeg, expected);
      EXPECT_TRUE(std::ranges::equal(dialog_.EncodedStream.Bytes(), expected.Bytes()));
    } else {
      EXPECT_TRUE(std::ranges::equal(dialog_.EncodedStream.Bytes(), gif));
    }
    EXPECT_EQ(dialog_.result(), QDialog::Accepted);
    Settle();
  }
  EXPECT_TRUE(errors_.Messages.isEmpty());
}

// A drag and a resize while a refresh works: the preview still shows the
// last picture, where it was dragged to, never an empty area.
TEST_F(MainDialogTest, PreviewKeepsItsPictureWhileARefreshWorks) {
  ShowWith(Picture());
  Settle();
  const auto look = [this] { return dialog_.Image1->grab().toImage().convertToFormat(QImage::Format_RGB32); };
  const QImage before = look();
  const QPoint placed = dialog_.Image1->pos();
  const test::TRefreshHold hold(dialog_.Refreshes(), HoldEvery);
  dialog_.SelectTab(TForm4::kGifTab);
  test::Settle();
  ASSERT_TRUE(dialog_.Refreshes().Busy());
  QTest::mousePress(&dialog_, Qt::LeftButton, {}, {5, 5});
  QTest::mouseMove(&dialog_, {25, 15});
  QTest::mouseRelease(&dialog_, Qt::LeftButton, {}, {25, 15});
  EXPECT_EQ(dialog_.Image1->pos(), placed + QPoint(20, 10));
  EXPECT_TRUE(look() == before);
  dialog_.resize(dialog_.width() + 30, dialog_.height() + 20);
  test::Settle();
  EXPECT_TRUE(look() == before);
}

TEST_F(MainDialogTest, EscapeLeavesItOpenAndClosingStoresTheGeometry) {
  ShowWith(Picture());
  Settle();
  QTest::keyClick(&dialog_, Qt::Key_Escape);
  EXPECT_TRUE(dialog_.isVisible());
  dialog_.move(33, 44);
  dialog_.close();
  EXPECT_FALSE(dialog_.isVisible());
  const TDialogGeometry stored = store_.LoadDialogGeometry();
  EXPECT_EQ(stored.Left, dialog_.frameGeometry().left());
  EXPECT_EQ(stored.Top, dialog_.frameGeometry().top());
  EXPECT_EQ(stored.Width, dialog_.frameGeometry().width());
  EXPECT_EQ(stored.Height, dialog_.frameGeometry().height());
}

TEST_F(MainDialogTest, EnterPressesOkOnlyWhenItHasTheFocus) {
  ShowWith(Picture());
  Settle();
  dialog_.TrackBar1->setFocus();
  QTest::keyClick(dialog_.TrackBar1, Qt::Key_Return);
  EXPECT_TRUE(dialog_.isVisible());
  dialog_.Button1->setFocus();
  QTest::keyClick(dialog_.Button1, Qt::Key_Return);
  EXPECT_FALSE(dialog_.isVisible());
  EXPECT_EQ(dialog_.result(), QDialog::Accepted);
}

// Caption and tab-dependent controls per tab.
struct TabCase {
  int tab;
  const char* caption;
  bool size, quality, depth, target, ok, canSave, margins, about;
};

const TabCase kTabs[] = {
    {TForm4::kJpegTab, "Pixolet - Jpeg Quality Setting", true, true, false, false, true, true, false, false},
    {TForm4::kPngTab, "Pixolet - PNG Quality Setting", true, false, true, false, true, true, false, false},
    {TForm4::kBmpTab, "Pixolet - Bitmap Quality Setting", true, false, true, false, true, true, false, false},
    {TForm4::kGifTab, "Pixolet - GIF Quality Setting", true, false, false, false, true, true, false, false},
    {TForm4::kAutomaticTab, "Pixolet - Jpeg Automatic Quality", true, false, false, true, true, true, false,
     false},
    {TForm4::kTrimTab, "Tarnwick Pixolet - Trim Option", false, false, false, false, false, false, true,
     false},
    {TForm4::kAboutTab, "Tarnwick Pixolet", false, false, false, false, false, false, false, true},
};

// The caption and the tab-dependent controls are those of the case's tab.
void ExpectLooksOf(const TForm4& dialog, const TabCase& c) {
  SCOPED_TRACE(c.caption);
  EXPECT_EQ(dialog.windowTitle(), c.caption);
  EXPECT_EQ(dialog.CMSize->isVisible(), c.size);
  for (QWidget* control : {static_cast<QWidget*>(dialog.TrackBar1), static_cast<QWidget*>(dialog.LabelQL),
                           static_cast<QWidget*>(dialog.Label1), static_cast<QWidget*>(dialog.Label2),
                           static_cast<QWidget*>(dialog.Label3)})
    EXPECT_EQ(control->isVisible(), c.quality) << control->metaObject()->className();
  EXPECT_EQ(dialog.ComboBox2->isVisible(), c.depth);
  EXPECT_EQ(dialog.ComboBox1->isVisible(), c.target);
  EXPECT_EQ(dialog.Button1->isVisible(), c.ok);
  for (const TFLEdit* field :
       {dialog.FLEditTrimTop, dialog.FLEditTrimLeft, dialog.FLEditTrimRight, dialog.FLEditTrimBottom})
    EXPECT_EQ(field->isVisible(), c.margins);
  EXPECT_EQ(dialog.Image2->isVisible(), c.about);
  EXPECT_EQ(dialog.LabelVersion1->isVisible(), c.about);
}

TEST_F(MainDialogTest, EachTabHasItsCaptionAndControls) {
  ShowWith(Picture());
  Settle();
  for (const TabCase& c : kTabs) {
    dialog_.SelectTab(c.tab);
    Settle();
    ExpectLooksOf(dialog_, c);
    EXPECT_EQ(dialog_.Button1->isEnabled(), c.canSave);
  }
  EXPECT_TRUE(errors_.Messages.isEmpty());
}

// Tabs chosen one after another while a refresh works: each shows its
// caption and controls at once, and no size or OK of another tab's; the
// work for the tabs passed over never runs, only the last tab's after the
// work in flight.
TEST_F(MainDialogTest, TabChangesDuringARefreshShowAtOnceAndOnlyTheLastIsEncoded) {
  const TBitmap source = Picture();
  ShowWith(source);
  Settle();
  refreshes_.clear();
  const QString jpegSize = dialog_.CMSize->text();
  // In flight all along: stopped, it is held on until let go.
  test::TRefreshHold hold(dialog_.Refreshes(), HoldEvery, test::TRefreshHold::TOnStop::kHoldOn);
  dialog_.TrackBar1->setValue(30);
  test::Settle();
  ASSERT_TRUE(dialog_.Refreshes().Busy());
  EXPECT_EQ(dialog_.CMSize->text(), jpegSize) << "its own tab's last size";
  EXPECT_TRUE(dialog_.Button1->isEnabled());
  for (const int tab : {TForm4::kPngTab, TForm4::kBmpTab, TForm4::kGifTab, TForm4::kAutomaticTab}) {
    dialog_.SelectTab(tab);
    ExpectLooksOf(dialog_, kTabs[tab]);  // before any event is handled
    EXPECT_EQ(dialog_.CMSize->text(), kCalculating);
    EXPECT_FALSE(dialog_.CMSize->isEnabled());
    EXPECT_FALSE(dialog_.Button1->isEnabled());
    test::Settle();
  }
  hold.Release();
  Settle();
  const std::vector<TRefreshInputs> passed = hold.Passed();
  ASSERT_EQ(passed.size(), 2u);
  EXPECT_EQ(passed[0].Tab, TForm4::kJpegTab);
  EXPECT_EQ(passed[1].Tab, TForm4::kAutomaticTab);
  ASSERT_EQ(refreshes_.size(), 1u);
  TJPEGImage jpeg;
  TMemoryStream expected;
  const int quality = EncodeAutomatic(source, {}, SizeLimitOfTarget(0), jpeg, expected);
  EXPECT_TRUE(std::ranges::equal(dialog_.EncodedStream.Bytes(), expected.Bytes()));
  EXPECT_EQ(dialog_.AutoQuality, quality);
  EXPECT_EQ(dialog_.CMSize->text(), SizeLabelText(expected.Size()));
  EXPECT_TRUE(dialog_.CMSize->isEnabled());
  EXPECT_TRUE(dialog_.Button1->isEnabled());
}

TEST_F(MainDialogTest, WindowHasOnlyTheCloseBoxAndKeepsItsMinimumSize) {
  ShowWith(Picture());
  const Qt::WindowFlags flags = dialog_.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                        Qt::WindowContextHelpButtonHint));
  // The minimum is an outer size: it holds for the frame the window really has.
  Settle();
  dialog_.resize(100, 100);
  EXPECT_EQ(dialog_.frameGeometry().size(), QSize(559, 480));
}

TEST_F(MainDialogTest, WheelOverTheTabStripChangesNothing) {
  ShowWith(Picture());
  Settle();
  refreshes_.clear();
  const QPoint at(20, dialog_.TabControl1Tabs->height() / 2);
  for (const int delta : {-120, 120}) {
    QWheelEvent wheel(at, dialog_.TabControl1Tabs->mapToGlobal(at), {}, {0, delta}, Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(dialog_.TabControl1Tabs, &wheel);
  }
  Settle();
  EXPECT_EQ(dialog_.SelectedTab(), TForm4::kJpegTab);
  EXPECT_TRUE(refreshes_.empty());
}

// The show centres the preview even when its refresh fails.
TEST_F(MainDialogTest, ShowCentresThePreviewWhenTheFirstRefreshFails) {
  ShowWith(TBitmap());
  ASSERT_EQ(errors_.Messages.size(), 1);
  const QSize area(dialog_.width(), dialog_.height() - dialog_.TabControl1->height());
  EXPECT_EQ(dialog_.Image1->pos(), QPoint((area.width() - dialog_.Image1->width()) / 2,
                                          (area.height() - dialog_.Image1->height()) / 2));
}

TEST_F(MainDialogTest, TabStripFollowsTheWidthAndKeepsItsHeight) {
  ShowWith(Picture());
  dialog_.resize(551 + 100, 495 + 60);
  EXPECT_EQ(dialog_.TabControl1->geometry(), QRect(0, 375 + 60, 651, 120));
  // Where each goes when the strip is 100 wider than designed. A label may be
  // wider, away from its anchored edge, when the face is wider than Tahoma.
  const std::pair<QWidget*, QRect> placed[] = {
      {dialog_.Button1, {117, 81, 375, 27}},          // stretches
      {dialog_.ComboBox1, {59, 47, 501, 21}},         // stretches
      {dialog_.ComboBox2, {67, 55, 501, 21}},         // stretches
      {dialog_.TrackBar1, {11, 44, 611, 33}},         // stretches
      {dialog_.Label2, {552, 28, 69, 13}},            // follows the right edge
      {dialog_.Label3, {498, 89, 69, 13}},            // follows the right edge
      {dialog_.LabelQL, {573, 81, 45, 21}},           // follows the right edge
      {dialog_.CMSize, {3, 83, 108, 13}},             // stays
      {dialog_.Label1, {11, 28, 96, 13}},             // stays
      {dialog_.Image2, {4, 24, 543, 92}},             // stays
      {dialog_.LabelVersion1, {357, 74, 31, 18}},     // stays
      {dialog_.FLEditTrimTop, {224, 27, 77, 22}},     // stays
      {dialog_.FLEditTrimLeft, {168, 53, 77, 22}},    // stays
      {dialog_.FLEditTrimRight, {264, 53, 77, 22}},   // stays
      {dialog_.FLEditTrimBottom, {224, 81, 77, 22}},  // stays
  };
  for (const auto& [control, geometry] : placed) {
    SCOPED_TRACE(control->metaObject()->className());
    const QRect at = control->geometry();
    if (control == dialog_.Label2 || control == dialog_.Label3) {
      EXPECT_EQ(at.topRight(), geometry.topRight());
    } else {
      EXPECT_EQ(at.topLeft(), geometry.topLeft());
    }
    EXPECT_EQ(at.height(), geometry.height());
    if (qobject_cast<QLabel*>(control) != nullptr && control != dialog_.CMSize) {
      EXPECT_GE(at.width(), geometry.width());
      EXPECT_GE(at.width(), control->sizeHint().width());  // the whole text shows
    } else {
      EXPECT_EQ(at.width(), geometry.width());
    }
  }
}

TEST_F(MainDialogTest, FocusGoesFromTheTabsThroughTheStripInOrder) {
  const std::vector<QWidget*> expected = {
      dialog_.TabControl1Tabs, dialog_.Button1,         dialog_.ComboBox1,     dialog_.ComboBox2,
      dialog_.LabelQL,         dialog_.TrackBar1,       dialog_.FLEditTrimTop, dialog_.FLEditTrimLeft,
      dialog_.FLEditTrimRight, dialog_.FLEditTrimBottom};
  std::vector<QWidget*> chain;
  for (QWidget* w = dialog_.TabControl1Tabs; chain.size() < expected.size(); w = w->nextInFocusChain())
    if (w->focusPolicy() & Qt::TabFocus) chain.push_back(w);
  EXPECT_EQ(chain, expected);
}

// The Trim fields have no label on screen and the other controls' labels
// are not tied to them: a screen reader tells them apart by these names.
TEST_F(MainDialogTest, ControlsHaveDistinctAccessibleNamesAndTrimFieldsSayTheirEdge) {
  struct Said {
    QWidget* Control;
    QAccessible::Text Kind;
    const char* Text;
  };
  // Qt on Linux names a list by its current item; a screen reader reads
  // the description after it.
  const Said said[] = {
      {dialog_.FLEditTrimTop, QAccessible::Name, "Top margin"},
      {dialog_.FLEditTrimLeft, QAccessible::Name, "Left margin"},
      {dialog_.FLEditTrimRight, QAccessible::Name, "Right margin"},
      {dialog_.FLEditTrimBottom, QAccessible::Name, "Bottom margin"},
      {dialog_.LabelQL, QAccessible::Name, "JPEG quality"},
      {dialog_.TrackBar1, QAccessible::Name, "JPEG quality slider"},
      {dialog_.CMSize, QAccessible::Name, "File size"},
      {dialog_.ComboBox1, QAccessible::Description, "File size limit"},
      {dialog_.ComboBox2, QAccessible::Description, "Color depth"},
      {dialog_.Image1, QAccessible::Name, "Preview of the encoded picture"},
  };
  std::set<QString> texts;
  for (const Said& expected : said) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(expected.Control);
    ASSERT_NE(accessible, nullptr) << expected.Text;
    EXPECT_EQ(accessible->text(expected.Kind), expected.Text);
    texts.insert(accessible->text(expected.Kind));
  }
  EXPECT_EQ(texts.size(), std::size(said));
  const std::pair<TFLEdit*, const char*> edges[] = {{dialog_.FLEditTrimTop, "top"},
                                                    {dialog_.FLEditTrimLeft, "left"},
                                                    {dialog_.FLEditTrimRight, "right"},
                                                    {dialog_.FLEditTrimBottom, "bottom"}};
  for (const auto& [field, edge] : edges)
    EXPECT_EQ(field->toolTip(), QStringLiteral("Pixels to cut off the %1 edge").arg(edge));
}

TEST_F(MainDialogTest, LargePictureIsCentredWithNegativeOffsets) {
  ShowWith(test::MakeBitmap24(1000, 801, test::Noise));
  // Truncated toward zero: (551 - 1000) / 2 and (495 - 120 - 801) / 2 with
  // the designed frame; the client is wider where the frame is thinner.
  EXPECT_EQ(dialog_.height(), 495);
  EXPECT_EQ(dialog_.Image1->pos(), QPoint(-((1000 - dialog_.width()) / 2), -213));
  EXPECT_EQ(dialog_.Image1->size(), QSize(1000, 801));
}

TEST_F(MainDialogTest, LeftDragMovesThePreviewWithTheMouseWithoutBounds) {
  ShowWith(Picture());
  Settle();
  const QPoint start = dialog_.Image1->pos();
  // Pressed beside the preview, not on it: the preview keeps its distance.
  const QPoint press(5, 5);
  ASSERT_FALSE(dialog_.Image1->geometry().contains(press));
  QTest::mousePress(&dialog_, Qt::LeftButton, {}, press);
  QTest::mouseMove(&dialog_, press + QPoint(30, -10));
  EXPECT_EQ(dialog_.Image1->pos(), start + QPoint(30, -10));
  QTest::mouseMove(&dialog_, press + QPoint(-900, 700));  // wholly out of view
  EXPECT_EQ(dialog_.Image1->pos(), start + QPoint(-900, 700));
  QTest::mouseRelease(&dialog_, Qt::LeftButton, {}, press + QPoint(-900, 700));
  QTest::mouseMove(&dialog_, press);
  EXPECT_EQ(dialog_.Image1->pos(), start + QPoint(-900, 700));

  // Only the left button starts a drag; releasing any button ends it.
  dialog_.Image1->move(start);
  QTest::mousePress(&dialog_, Qt::RightButton, {}, press);
  QTest::mouseMove(&dialog_, press + QPoint(7, 7));
  QTest::mouseRelease(&dialog_, Qt::RightButton, {}, press + QPoint(7, 7));
  EXPECT_EQ(dialog_.Image1->pos(), start);
  QTest::mousePress(&dialog_, Qt::LeftButton, {}, press);
  QTest::mouseRelease(&dialog_, Qt::MiddleButton, {}, press);
  QTest::mouseMove(&dialog_, press + QPoint(7, 7));
  EXPECT_EQ(dialog_.Image1->pos(), start);
  EXPECT_FALSE(dialog_.Dragging);

  // A press on the tab strip's bare part is not a drag.
  QTest::mousePress(dialog_.TabControl1, Qt::LeftButton, {}, QPoint(540, 60));
  EXPECT_FALSE(dialog_.Dragging);
  QTest::mouseRelease(dialog_.TabControl1, Qt::LeftButton, {}, QPoint(540, 60));
}

// Where the pointer last moved over the banner, and whether a click there
// opens the maker's page: the web icon's square, both edges included.
// Also run at scale 2, where the banner must be the 2x artwork, not the 1x
// one stretched.
TEST_F(MainDialogTest, AboutBannerIsTheArtworkForTheScreensScale) {
  dialog_.SelectTab(TForm4::kAboutTab);
  ShowWith(Picture());
  Settle();
  const bool sharp = dialog_.devicePixelRatioF() > 1;
  const QImage artwork(sharp ? ":/banner@2x.png" : ":/banner.png");
  const QPixmap shown = dialog_.Image2->pixmap();
  EXPECT_EQ(shown.deviceIndependentSize(), QSizeF(543, 92));
  EXPECT_EQ(shown.size(), QSize(543, 92) * (sharp ? 2 : 1));
  EXPECT_EQ(shown.toImage().convertToFormat(QImage::Format_RGB32),
            artwork.convertToFormat(QImage::Format_RGB32));
}

TEST_F(MainDialogTest, BannerOpensTheMakersPageOnlyFromItsWebIcon) {
  dialog_.SelectTab(TForm4::kAboutTab);
  ShowWith(Picture());
  Settle();
  ASSERT_TRUE(dialog_.Image2->isVisible());
  EXPECT_EQ(dialog_.Image2->pixmap().size(), QSize(543, 92));
  EXPECT_EQ(dialog_.LabelVersion1->text(), "1.71");
  const std::pair<QPoint, bool> cases[] = {
      {{397, 35}, true},  {{433, 35}, true},  {{397, 71}, true},  {{433, 71}, true},
      {{415, 53}, true},  {{396, 53}, false}, {{434, 53}, false}, {{415, 34}, false},
      {{415, 72}, false}, {{434, 72}, false}, {{10, 10}, false},
  };
  for (const auto& [at, opens] : cases) {
    SCOPED_TRACE(testing::Message() << at.x() << "," << at.y());
    urlOpener_.Opened.clear();
    QTest::mouseMove(dialog_.Image2, at);
    EXPECT_EQ(dialog_.Image2->cursor().shape(), opens ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QTest::mouseClick(dialog_.Image2, Qt::LeftButton, {}, at);
    ASSERT_EQ(urlOpener_.Opened.size(), opens ? 1u : 0u);
    if (opens) {
      EXPECT_EQ(urlOpener_.Opened[0].path(), "/entry/Pixolet");
    }
  }
  // The click counts where the pointer last moved, not where it is released.
  urlOpener_.Opened.clear();
  QTest::mouseMove(dialog_.Image2, {434, 53});
  QTest::mouseClick(dialog_.Image2, Qt::LeftButton, {}, {415, 53});
  EXPECT_TRUE(urlOpener_.Opened.empty());
  // Pressed on the icon and released off the banner, it is no click.
  QTest::mouseMove(dialog_.Image2, {415, 53});
  QTest::mousePress(dialog_.Image2, Qt::LeftButton, {}, {415, 53});
  QTest::mouseRelease(dialog_.Image2, Qt::LeftButton, {}, {415, 120});
  EXPECT_TRUE(urlOpener_.Opened.empty());
  EXPECT_EQ(TForm4::MakerPage().scheme(), "https");
}

// What an encoding tab must hold: the pipeline's file for the same picture,
// margins and settings, and the picture that file holds as the preview.
struct EncodingCase {
  const char* name;
  int tab;
  int depthItem;  // ComboBox2
  bool eightBit;  // what the tab writes
};

void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

const EncodingCase kEncodings[] = {
    {"Png24", TForm4::kPngTab, 0, false}, {"Png8", TForm4::kPngTab, 1, true},
    {"Bmp24", TForm4::kBmpTab, 0, false}, {"Bmp8", TForm4::kBmpTab, 1, true},
    {"Gif", TForm4::kGifTab, 0, true},    {"GifIgnoresTheDepthList", TForm4::kGifTab, 1, true},
};

class EncodingTabTest : public MainDialogTest, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(EncodingTabTest, HoldsTheFileAndShowsItsPicture) {
  const EncodingCase& c = GetParam();
  const TBitmap source = test::MakeBitmap24(61, 47, test::Noise);
  const TTrimMargins trim{2, 3, 4, 5};
  dialog_.TrimTop = trim.Top;
  dialog_.TrimBottom = trim.Bottom;
  dialog_.TrimLeft = trim.Left;
  dialog_.TrimRight = trim.Right;
  dialog_.SelectTab(c.tab);
  dialog_.ComboBox2->setCurrentIndex(c.depthItem);
  ShowWith(source);
  Settle();
  ASSERT_TRUE(errors_.Messages.isEmpty()) << errors_.Messages.join('\n').toStdString();

  TMemoryStream expected;
  if (c.tab == TForm4::kPngTab) {
    TPNGObject png;
    EncodePng(source, trim, c.eightBit, png, expected);
  } else if (c.tab == TForm4::kBmpTab) {
    EncodeBmp(source, trim, c.eightBit, expected);
  } else {
    TGIFImage gif;
    EncodeGif(source, trim, gif, expected);
  }
  EXPECT_TRUE(std::ranges::equal(dialog_.EncodedStream.Bytes(), expected.Bytes()));
  EXPECT_EQ(dialog_.CMSize->text(), SizeLabelText(expected.Size()));
  EXPECT_TRUE(dialog_.Button1->isEnabled());
  EXPECT_EQ(dialog_.ComboBox2->isVisible(), c.tab != TForm4::kGifTab);
  // The preview is the written picture: reduced colours included.
  EXPECT_EQ(test::ToRgb(ToBitmap(dialog_.Image1->Picture())),
            test::ToRgb(WorkingCopy(source, trim, c.eightBit)));
}

INSTANTIATE_TEST_SUITE_P(Tabs, EncodingTabTest, ::testing::ValuesIn(kEncodings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainDialogTest, ChangingTheDepthReencodesAtOnce) {
  dialog_.SelectTab(TForm4::kPngTab);
  ShowWith(Picture());
  Settle();
  const auto colourType = [](const std::vector<uint8_t>& file) {
    return test::SplitChunks(file).at(0).data.at(9);
  };
  for (const auto& [item, type] : {std::pair{1, 3}, std::pair{0, 2}}) {
    refreshes_.clear();
    dialog_.ComboBox2->setCurrentIndex(item);
    Settle();
    ASSERT_EQ(refreshes_.size(), 1u) << item;
    EXPECT_EQ(colourType(refreshes_[0]), type) << item;
  }
}

TEST_F(MainDialogTest, AutomaticSearchShowsThePanelAndLeavesTheTrackBar) {
  // Noise, so that 128K needs a real search and 1M fits at once.
  const TBitmap source = test::MakeBitmap24(400, 300, test::Noise);
  dialog_.SelectTab(TForm4::kAutomaticTab);
  dialog_.TrackBar1->setValue(37);
  dialog_.ComboBox1->setCurrentIndex(5);

  ShowWith(source);
  Settle();
  ASSERT_TRUE(errors_.Messages.isEmpty()) << errors_.Messages.join('\n').toStdString();

  // The notice shows while the search runs, centred on the dialog above the strip.
  const QSize outer = dialog_.frameGeometry().size();
  for (const int item : {4, -1}) {
    SCOPED_TRACE(item);
    {
      const test::TRefreshHold hold(dialog_.Refreshes(), HoldEvery);
      dialog_.ComboBox1->setCurrentIndex(item);
      test::Settle();
      ASSERT_TRUE(dialog_.Panel3->isVisible());
      EXPECT_EQ(dialog_.Panel3->pos(), QPoint((outer.width() - 185) / 2, (outer.height() - 120 - 41) / 2));
    }
    Settle();
    EXPECT_FALSE(dialog_.Panel3->isVisible());

    TJPEGImage jpeg;
    TMemoryStream expected;
    const int quality = EncodeAutomatic(source, {}, SizeLimitOfTarget(item), jpeg, expected);
    EXPECT_EQ(dialog_.AutoQuality, quality);
    EXPECT_TRUE(std::ranges::equal(dialog_.EncodedStream.Bytes(), expected.Bytes()));
    EXPECT_EQ(dialog_.TrackBar1->value(), 37);
    EXPECT_EQ(dialog_.Image1->size(), QSize(400, 300));
  }
  EXPECT_LT(dialog_.EncodedStream.Size(), 1048576);
  EXPECT_EQ(dialog_.AutoQuality, 99);

  // Black text on its own pale yellow, whatever the dialog's background;
  // gone at once when another tab is chosen during the search.
  const test::TRefreshHold hold(dialog_.Refreshes(), HoldEvery);
  dialog_.ComboBox1->setCurrentIndex(3);
  test::Settle();
  ASSERT_TRUE(dialog_.Panel3->isVisible());
  const QImage look = dialog_.Panel3->grab().toImage();
  EXPECT_EQ(look.pixel(look.width() / 2, 4), qRgb(255, 255, 193));
  int black = 0;
  for (int y = 0; y < look.height(); ++y)
    for (int x = 0; x < look.width(); ++x) black += look.pixel(x, y) == qRgb(0, 0, 0);
  EXPECT_GT(black, 20);
  dialog_.SelectTab(TForm4::kJpegTab);
  EXPECT_FALSE(dialog_.Panel3->isVisible());
}

TEST_F(MainDialogTest, MarginsThatLeaveNoPictureAreWrittenBack) {
  const TBitmap source = test::MakeBitmap24(100, 80, test::Noise);
  ShowTrimTab(source);
  dialog_.FLEditTrimLeft->SetValue("60");
  dialog_.FLEditTrimRight->SetValue("39");
  Settle();
  EXPECT_EQ(Margins(), (TTrimMargins{0, 0, 60, 39}));
  EXPECT_EQ(test::ToRgb(ToBitmap(dialog_.Image1->Picture())),
            test::ToRgb(CropSource(source, {0, 0, 60, 39})));  // one pixel wide

  // A step to 40 would leave nothing: the field shows 39 again, and nothing refreshes.
  refreshes_.clear();
  QTest::mouseClick(dialog_.FLEditTrimRight->findChild<TUpDown*>()->Arrow(TUDBtnType::btNext),
                    Qt::LeftButton);
  Settle();
  EXPECT_EQ(dialog_.FLEditTrimRight->text(), "39");
  EXPECT_EQ(dialog_.FLEditTrimRight->Value(), "39");
  EXPECT_EQ(Margins(), (TTrimMargins{0, 0, 60, 39}));
  EXPECT_TRUE(refreshes_.empty());

  dialog_.FLEditTrimBottom->SetValue("79");
  dialog_.FLEditTrimTop->SetValue("1");
  Settle();
  EXPECT_EQ(Margins(), (TTrimMargins{0, 79, 60, 39}));
  EXPECT_EQ(dialog_.FLEditTrimTop->text(), "0");
  EXPECT_EQ(dialog_.Image1->Picture().size(), QSize(1, 1));
  EXPECT_TRUE(errors_.Messages.isEmpty()) << errors_.Messages.join('\n').toStdString();
}

TEST_F(MainDialogTest, EveryTabShowsAndWritesTheCrop) {
  const TBitmap source = test::MakeBitmap24(61, 47, test::Noise);
  ShowTrimTab(source);
  TypeMargin(dialog_.FLEditTrimTop, "3");
  TypeMargin(dialog_.FLEditTrimLeft, "5");
  TypeMargin(dialog_.FLEditTrimRight, "7");
  TypeMargin(dialog_.FLEditTrimBottom, "2");
  Settle();
  const TTrimMargins trim{3, 2, 5, 7};
  ASSERT_EQ(Margins(), trim);
  const TBitmap crop = CropSource(source, trim);
  // The Trim tab shows the crop itself; so do the lossless 24-bit files.
  EXPECT_EQ(test::ToRgb(ToBitmap(dialog_.Image1->Picture())), test::ToRgb(crop));

  for (const int tab :
       {TForm4::kJpegTab, TForm4::kPngTab, TForm4::kBmpTab, TForm4::kGifTab, TForm4::kAutomaticTab}) {
    SCOPED_TRACE(tab);
    dialog_.SelectTab(tab);
    Settle();
    const auto bytes = dialog_.EncodedStream.Bytes();
    const QImage file = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(file.size(), QSize(49, 42));
    EXPECT_EQ(dialog_.Image1->Picture().size(), QSize(49, 42));
    if (tab == TForm4::kPngTab || tab == TForm4::kBmpTab) {
      EXPECT_EQ(test::ToRgb(ToBitmap(file)), test::ToRgb(crop));
    }
  }
  // Back on Trim the margins are as they were.
  dialog_.SelectTab(TForm4::kTrimTab);
  Settle();
  EXPECT_EQ(Margins(), trim);
  EXPECT_EQ(dialog_.FLEditTrimLeft->text(), "5");
  EXPECT_TRUE(errors_.Messages.isEmpty()) << errors_.Messages.join('\n').toStdString();
}

// A refresh of the same size allocates no new preview: it writes into the
// pixels the one before the last showed, while the last stays on screen,
// on the tabs whose refresh is a copy's worth of work.
TEST_F(MainDialogTest, SteadyRefreshesTakeTurnsWithTwoSetsOfPreviewPixels) {
  ShowWith(Picture());
  for (const TTrimMargins trim : {TTrimMargins{}, TTrimMargins{1, 2, 3, 4}}) {
    dialog_.TrimTop = trim.Top;
    dialog_.TrimBottom = trim.Bottom;
    dialog_.TrimLeft = trim.Left;
    dialog_.TrimRight = trim.Right;
    for (const int tab : {TForm4::kJpegTab, TForm4::kBmpTab, TForm4::kTrimTab}) {
      SCOPED_TRACE(testing::Message() << "tab " << tab << ", left margin " << trim.Left);
      dialog_.SelectTab(tab);
      Settle();
      std::set<const uchar*> pixels;
      for (int i = 0; i < 3; ++i) {
        dialog_.RefreshPreview();
        pixels.insert(dialog_.Image1->Picture().constBits());
      }
      EXPECT_EQ(pixels.size(), 2u);
      EXPECT_EQ(dialog_.Image1->Picture().size(),
                QSize(120 - trim.Left - trim.Right, 90 - trim.Top - trim.Bottom));
    }
  }
  EXPECT_TRUE(errors_.Messages.isEmpty()) << errors_.Messages.join('\n').toStdString();

  // A refresh that fails leaves the preview as it was.
  for (const int tab : {TForm4::kJpegTab, TForm4::kBmpTab, TForm4::kTrimTab}) {
    dialog_.TrimLeft = 0;
    dialog_.SelectTab(tab);
    Settle();
    const QImage before = dialog_.Image1->Picture();
    dialog_.TrimLeft = 500;
    EXPECT_THROW(dialog_.RefreshPreview(), TError) << tab;
    EXPECT_TRUE(dialog_.Image1->Picture() == before) << tab;
  }
}

TEST_F(MainDialogTest, TrimTabKeepsTheLastEncodeUntilAnEncodingTab) {
  ShowWith(Picture());
  Settle();
  const std::vector<uint8_t> before(dialog_.EncodedStream.Bytes().begin(),
                                    dialog_.EncodedStream.Bytes().end());
  const QString sizeBefore = dialog_.CMSize->text();
  const QPoint corner = dialog_.Image1->pos();
  dialog_.SelectTab(TForm4::kTrimTab);
  dialog_.FLEditTrimLeft->SetValue("20");
  dialog_.FLEditTrimTop->SetValue("10");
  Settle();
  EXPECT_TRUE(std::ranges::equal(dialog_.EncodedStream.Bytes(), before));
  EXPECT_EQ(dialog_.CMSize->text(), sizeBefore);
  EXPECT_EQ(dialog_.Image1->geometry(), QRect(corner, QSize(100, 80)));  // not re-centred

  dialog_.SelectTab(TForm4::kJpegTab);
  Settle();
  EXPECT_EQ(test::DecodeWithLibjpeg(dialog_.EncodedStream.Bytes()).width, 100);
  EXPECT_EQ(test::DecodeWithLibjpeg(dialog_.EncodedStream.Bytes()).height, 80);
}

TEST_F(MainDialogTest, TypedMarginAppliesWhenCommitted) {
  ShowTrimTab(Picture());  // 120 x 90
  dialog_.FLEditTrimLeft->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(dialog_.FLEditTrimLeft, "40");
  Settle();
  EXPECT_EQ(dialog_.TrimLeft, 0);  // typing alone commits nothing
  QTest::keyClick(dialog_.FLEditTrimLeft, Qt::Key_Return);
  Settle();
  EXPECT_EQ(dialog_.TrimLeft, 40);
  EXPECT_EQ(dialog_.Image1->Picture().size(), QSize(80, 90));

  // Typed and committed by leaving the field; too much, so written back.
  dialog_.FLEditTrimRight->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(dialog_.FLEditTrimRight, "80");
  dialog_.FLEditTrimBottom->setFocus(Qt::TabFocusReason);
  Settle();
  EXPECT_EQ(dialog_.FLEditTrimRight->text(), "0");
  EXPECT_EQ(Margins(), (TTrimMargins{0, 0, 40, 0}));
  EXPECT_TRUE(errors_.Messages.isEmpty()) << errors_.Messages.join('\n').toStdString();
}

TEST_F(MainDialogTest, MarginThatIsNoWholeNumberIsReportedOnceAndChangesNothing) {
  ShowTrimTab(Picture());
  const struct {
    const char* typed;
    bool enter;  // else the focus moves on
    const char* message;
  } cases[] = {
      {"5.6", true, "'5.6' is not a valid whole number"},
      {"5.6", false, "'5.6' is not a valid whole number"},
      {"1.2.3", true, "'1.2.3' is not a valid number"},
      {"", false, "'' is not a valid number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    dialog_.FLEditTrimLeft->setFocus(Qt::TabFocusReason);
    QTest::keyClick(dialog_.FLEditTrimLeft, Qt::Key_Backspace);
    QTest::keyClicks(dialog_.FLEditTrimLeft, c.typed);
    if (c.enter) {
      QTest::keyClick(dialog_.FLEditTrimLeft, Qt::Key_Return);
    } else {
      dialog_.FLEditTrimTop->setFocus(Qt::TabFocusReason);
    }
    // Shown once the event loop is back, not while the focus moves.
    EXPECT_TRUE(errors_.Messages.isEmpty());
    Settle();
    EXPECT_EQ(errors_.Messages, QStringList{c.message});
    EXPECT_EQ(Margins(), TTrimMargins{});
    errors_.Messages.clear();
    dialog_.FLEditTrimLeft->SetValue("0");
  }
  EXPECT_EQ(dialog_.Image1->Picture().size(), QSize(120, 90));
}

TEST(SizeLabelTextTest, WholeKilobytesGroupedByTheLocale) {
  const struct {
    int64_t bytes;
    QLocale locale;
    const char* text;
  } cases[] = {
      {0, QLocale(QLocale::English), "0 KB"},
      {1023, QLocale(QLocale::English), "0 KB"},
      {1024, QLocale(QLocale::English), "1 KB"},
      {2097152, QLocale(QLocale::English), "2,048 KB"},
      {2097152, QLocale::c(), "2,048 KB"},
      {2097152, QLocale(QLocale::German), "2.048 KB"},
      {int64_t{5} << 40, QLocale(QLocale::English), "5,368,709,120 KB"},
  };
  for (const auto& c : cases) EXPECT_EQ(SizeLabelText(c.bytes, c.locale), c.text) << c.bytes;
}

}  // namespace
}  // namespace pixolet
