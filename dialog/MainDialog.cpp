#include "dialog/MainDialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QSlider>
#include <QTabBar>
#include <algorithm>
#include <exception>
#include <utility>

#include "component/FLEdit.h"
#include "core/Error.h"
#include "core/NumberText.h"
#include "dialog/BitmapAdapter.h"
#include "dialog/DialogServices.h"
#include "dialog/ErrorBox.h"
#include "dialog/PreviewImage.h"
#include "dialog/SizeLabel.h"
#include "dialog/WindowMessages.h"

namespace pixolet {
namespace {

// Designed sizes, in pixels at 96 dots per inch.
constexpr QSize kClientSize(551, 495);
constexpr int kTabStripHeight = 120;
constexpr QSize kMinimumOuterSize(559, 480);
// The designed frame around the client area: borders and title bar.
constexpr QSize kDesignedFrame(8, 34);
// The web icon in the About banner, both edges included.
constexpr QRect kLinkZone(QPoint(397, 35), QPoint(433, 71));
// The maker's web server. A placeholder until the real address is known.
constexpr char kMakerServer[] = "https://www.example.com";

enum class TAnchor { kTopLeft, kTopRight, kStretch };

void Place(QWidget* control, QRect designed, TAnchor anchor, int extraWidth) {
  if (anchor == TAnchor::kStretch) designed.setWidth(designed.width() + extraWidth);
  if (anchor == TAnchor::kTopRight) designed.translate(extraWidth, 0);
  // A face wider than the designed one would cut a label's text short: the
  // label widens away from the edge it is anchored to.
  if (const auto* label = qobject_cast<const QLabel*>(control)) {
    const int needed = label->sizeHint().width();
    if (needed > designed.width()) {
      if (anchor == TAnchor::kTopRight)
        designed.setLeft(designed.right() + 1 - needed);
      else
        designed.setWidth(needed);
    }
  }
  control->setGeometry(designed);
}

// A margin field, whole pixels from 0 to 1000 stepped by 1, at its designed
// place in the tab strip, which it keeps whatever the strip's width. Only
// their places tell the four apart on screen, so they say their edge in words.
TFLEdit* MakeTrimField(QWidget* tabStrip, QPoint designed, const QString& name, const QString& tip) {
  auto* field = new TFLEdit(tabStrip);
  field->setAccessibleName(name);
  field->setToolTip(tip);
  field->setGeometry(QRect(designed, QSize(77, 22)));
  // The order matters: the decimals before the maximum, both before the value.
  field->SetArrowKeys(false);
  field->SetKetaDec(0);
  field->SetIncrement(QStringLiteral("1"));
  field->SetMaxValue(QStringLiteral("1000"));
  field->SetMinValue(QStringLiteral("0"));
  field->SetOrientation(TUDOrientation::udHorizontal);
  field->SetSpinWidth(30);
  field->SetValue(QStringLiteral("0"));
  field->hide();
  return field;
}

struct TPlacement {
  QWidget* Control;
  QRect Designed;
  TAnchor Anchor;
};

}  // namespace

TForm4::TForm4(TGeometryStore& geometryStore, TErrorBox& errorBox, TUrlOpener& urlOpener, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      geometryStore_(geometryStore),
      errorBox_(errorBox),
      urlOpener_(urlOpener) {
  setWindowTitle(QStringLiteral("Tarnwick Pixolet"));
  // Its places, its English words and its slider's ends are drawn left to
  // right, also where Qt's words come in a right-to-left language.
  setLayoutDirection(Qt::LeftToRight);
  // The application-workspace colour behind the preview. Window frames here
  // cannot reach into the client area as glass, so there is no glass to extend.
  setBackgroundRole(QPalette::Dark);
  setAutoFillBackground(true);
  // Where Tahoma is missing, a narrow face comes closest to its widths.
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
                    QStringLiteral("Liberation Sans Narrow")});
  font.setPixelSize(11);
  setFont(font);
  setMinimumSize(kMinimumOuterSize - kDesignedFrame);
  resize(kClientSize);
  move(0, 0);  // designed position; the stored one is applied later

  BuildPreviewArea();
  BuildWaitPanel();
  BuildTabStrip();
  BuildAboutBanner();
  DescribeControls();
  ConnectHandlers();
  LayoutTabStrip();
}

void TForm4::BuildPreviewArea() {
  Image1 = new TPreviewImage(this);
  Image1->setGeometry(0, 0, 553, 369);
}

// "Please Wait..." over the preview while the Automatic search runs.
void TForm4::BuildWaitPanel() {
  auto* panel = new QFrame(this);
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->resize(185, 41);
  QPalette panelColors = panel->palette();
  panelColors.setColor(QPalette::Window, QColor(255, 255, 193));
  panelColors.setColor(QPalette::WindowText, Qt::black);
  panel->setPalette(panelColors);
  // Its own colours, not the workspace role it would inherit from the dialog.
  panel->setBackgroundRole(QPalette::Window);
  panel->setForegroundRole(QPalette::WindowText);
  panel->setAutoFillBackground(true);
  panel->hide();
  Panel3 = panel;
  Label4 = new QLabel(QStringLiteral("Please Wait..."), Panel3);
  Label4->setGeometry(24, 8, 133, 24);
  // A 24-pixel character cell: the largest Arial (or its stand-in) whose line fits.
  QFont waitFont(QStringLiteral("Arial"));
  for (int pixels = 24; pixels > 1; --pixels) {
    waitFont.setPixelSize(pixels);
    if (QFontMetrics(waitFont).height() <= 24) break;
  }
  Label4->setFont(waitFont);
}

void TForm4::BuildTabStrip() {
  TabControl1 = new QFrame(this);
  TabControl1->setAutoFillBackground(true);
  TabControl1->setBackgroundRole(QPalette::Window);
  // A press on the strip's bare parts is the strip's, not the start of a drag.
  TabControl1->setAttribute(Qt::WA_NoMousePropagation);
  TabControl1Tabs = new QTabBar(TabControl1);
  for (const TTabFacts& tab : kTabs) TabControl1Tabs->addTab(QString::fromLatin1(tab.Label));
  TabControl1Tabs->setDrawBase(true);
  TabControl1Tabs->setExpanding(false);
  // A tab changes when the user picks it, not under a passing wheel.
  TabControl1Tabs->installEventFilter(this);

  CMSize = new QLabel(QStringLiteral("0 Kbyte"), TabControl1);
  CMSize->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  CMSize->setMinimumWidth(106);
  Label1 = new QLabel(QStringLiteral("High Compression <"), TabControl1);
  Label2 = new QLabel(QStringLiteral("> High Quality"), TabControl1);
  Label3 = new QLabel(QStringLiteral("Quality Level :"), TabControl1);
  Button1 = new QPushButton(QStringLiteral("OK"), TabControl1);
  // Neither default nor cancel: Enter presses OK only when it has the focus.
  Button1->setAutoDefault(false);
  Button1->setDefault(false);
  Button1->installEventFilter(this);
  ComboBox1 = new QComboBox(TabControl1);
  for (const TSizeTarget& target : kSizeTargets) ComboBox1->addItem(QString::fromLatin1(target.Item));
  ComboBox1->hide();
  ComboBox2 = new QComboBox(TabControl1);
  for (const TColorDepth& depth : kColorDepths) ComboBox2->addItem(QString::fromLatin1(depth.Item));
  ComboBox2->hide();
  LabelQL = new QLineEdit(TabControl1);
  TrackBar1 = new QSlider(Qt::Horizontal, TabControl1);
  TrackBar1->setRange(1, 100);
  TrackBar1->setValue(80);
  TrackBar1->setTickInterval(10);
  TrackBar1->setTickPosition(QSlider::TicksBelow);
  FLEditTrimTop = MakeTrimField(TabControl1, {224, 27}, QStringLiteral("Top margin"),
                                QStringLiteral("Pixels to cut off the top edge"));
  FLEditTrimLeft = MakeTrimField(TabControl1, {168, 53}, QStringLiteral("Left margin"),
                                 QStringLiteral("Pixels to cut off the left edge"));
  FLEditTrimRight = MakeTrimField(TabControl1, {264, 53}, QStringLiteral("Right margin"),
                                  QStringLiteral("Pixels to cut off the right edge"));
  FLEditTrimBottom = MakeTrimField(TabControl1, {224, 81}, QStringLiteral("Bottom margin"),
                                   QStringLiteral("Pixels to cut off the bottom edge"));
}

void TForm4::BuildAboutBanner() {
  Image2 = new QLabel(TabControl1);
  Image2->setGeometry(4, 24, 543, 92);
  // The @2x file name makes the reader draw it at half size in points.
  Image2->setPixmap(
      QPixmap(devicePixelRatioF() > 1 ? QStringLiteral(":/banner@2x.png") : QStringLiteral(":/banner.png")));
  Image2->setMouseTracking(true);
  Image2->installEventFilter(this);
  Image2->hide();
  LabelVersion1 = new QLabel(QStringLiteral(PIXOLET_VERSION), TabControl1);
  QFont versionFont(QStringLiteral("Arial"));
  versionFont.setPixelSize(16);
  versionFont.setFixedPitch(true);
  LabelVersion1->setFont(versionFont);
  Place(LabelVersion1, {357, 74, 31, 18}, TAnchor::kTopLeft, 0);
  // Over the banner, but the banner's pointer and clicks go through it.
  LabelVersion1->setAttribute(Qt::WA_TransparentForMouseEvents);
  LabelVersion1->hide();
}

// Names for screen readers, and the keyboard's focus order.
void TForm4::DescribeControls() {
  // What a screen reader says for the controls whose labels are not theirs.
  Image1->setAccessibleName(QStringLiteral("Preview of the encoded picture"));
  CMSize->setAccessibleName(QStringLiteral("File size"));
  LabelQL->setAccessibleName(QStringLiteral("JPEG quality"));
  TrackBar1->setAccessibleName(QStringLiteral("JPEG quality slider"));
  // Qt on Linux names a list by its current item and reads the description after it.
  for (const auto& [list, name] : {std::pair{ComboBox1, QStringLiteral("File size limit")},
                                   std::pair{ComboBox2, QStringLiteral("Color depth")}}) {
    list->setAccessibleName(name);
    list->setAccessibleDescription(name);
  }
  Image2->setAccessibleName(QStringLiteral("About Pixolet"));
  // Keyboard focus order: the tabs, then the controls of the strip.
  QWidget* const focusOrder[] = {TabControl1Tabs, Button1,         ComboBox1,     ComboBox2,
                                 LabelQL,         TrackBar1,       FLEditTrimTop, FLEditTrimLeft,
                                 FLEditTrimRight, FLEditTrimBottom};
  for (std::size_t i = 1; i < std::size(focusOrder); ++i) setTabOrder(focusOrder[i - 1], focusOrder[i]);
}

void TForm4::ConnectHandlers() {
  connect(TabControl1Tabs, &QTabBar::currentChanged, this,
          [this] { Guarded(errorBox_, this, [this] { TabControl1Change(); }); });
  for (QComboBox* list : {ComboBox1, ComboBox2})
    connect(list, &QComboBox::currentIndexChanged, this,
            [this] { Guarded(errorBox_, this, [this] { ComboBox1Change(); }); });
  connect(TrackBar1, &QSlider::valueChanged, this,
          [this] { Guarded(errorBox_, this, [this] { ComboBox1Change(); }); });
  connect(LabelQL, &QLineEdit::textChanged, this,
          [this] { Guarded(errorBox_, this, [this] { LabelQLChange(); }); });
  connect(Button1, &QPushButton::clicked, this,
          [this] { Guarded(errorBox_, this, [this] { Button1Click(); }); });
  // A field commits while the focus moves and while a refresh hides it: what
  // fails there is shown once the event loop is back, not in the middle.
  const auto reportLater = [this](auto handler) {
    return [this, handler] {
      try {
        (this->*handler)();
      } catch (...) {
        ShowErrorLater(CurrentErrorMessage());
      }
    };
  };
  for (TFLEdit* field : {FLEditTrimTop, FLEditTrimLeft, FLEditTrimRight, FLEditTrimBottom}) {
    connect(field, &TFLEdit::OnChange, this, reportLater(&TForm4::TrimChange));
    connect(field, &TFLEdit::OnValueChanged, this, reportLater(&TForm4::TrimFieldCommitted));
    connect(field, &TFLEdit::OnError, this, &TForm4::ShowErrorLater);
  }
}

TForm4::~TForm4() = default;

int TForm4::SelectedTab() const { return TabControl1Tabs->currentIndex(); }

void TForm4::SelectTab(int tab) { TabControl1Tabs->setCurrentIndex(tab); }

bool TForm4::CanSave(int tab) {
  const TTabFacts* facts = TabFacts(tab);
  return facts != nullptr && facts->Saves();
}

QUrl TForm4::MakerPage() { return {QLatin1String(kMakerServer) + QLatin1String("/entry/Pixolet")}; }

void TForm4::PostRefresh() { PostWindowMessage(this, WM_REFRESH_PREVIEW); }

void TForm4::ShowErrorLater(const QString& message) noexcept {
  try {
    QMetaObject::invokeMethod(
        this, [this, message] { Guarded(errorBox_, this, [&] { errorBox_.Show(this, message); }); },
        Qt::QueuedConnection);
  } catch (...) {
    // No memory left to queue the report: nothing more can be shown.
  }
}

void TForm4::TabControl1Change() {
  // The tab's looks at once, also while a refresh encodes: never another
  // tab's size or controls under it, and OK never offers another tab's bytes.
  const int tab = SelectedTab();
  SetCaptionAndControls(tab);
  ShowSize();
  OfferFinishedBytes();
  ShowWaitPanel();
  if (!Updating) PostRefresh();
}

void TForm4::OfferFinishedBytes() {
  const int tab = SelectedTab();
  Button1->setEnabled(CanSave(tab) && finishedTab_ == tab);
}

void TForm4::ComboBox1Change() {
  if (!Updating && PicturePresent()) PostRefresh();
}

void TForm4::LabelQLChange() {
  if (Updating || !PicturePresent()) return;
  // A display, not an input: it always snaps back to the track bar.
  SetQualityBoxText(QString::number(TrackBar1->value()));
  PostRefresh();
}

void TForm4::Button1Click() { done(QDialog::Accepted); }

TTrimMargins TForm4::TrimFieldMargins() const {
  const auto whole = [](const TFLEdit* field) { return ParseWholeNumber(field->Value().toStdString()); };
  return {whole(FLEditTrimTop), whole(FLEditTrimBottom), whole(FLEditTrimLeft), whole(FLEditTrimRight)};
}

void TForm4::TrimChange() {
  if (Updating) return;
  // The committed numbers, not the text being typed.
  const TTrimMargins margins = TrimFieldMargins();
  if (margins.Left + margins.Right < SourceBitmap.Width() &&
      margins.Top + margins.Bottom < SourceBitmap.Height()) {
    TrimTop = margins.Top;
    TrimBottom = margins.Bottom;
    TrimLeft = margins.Left;
    TrimRight = margins.Right;
    PostRefresh();
    return;
  }
  // Margins that leave no picture: the fields show the accepted ones again.
  Updating = true;
  const auto done = qScopeGuard([this] { Updating = false; });
  FLEditTrimTop->SetValue(QString::number(TrimTop));
  FLEditTrimBottom->SetValue(QString::number(TrimBottom));
  FLEditTrimLeft->SetValue(QString::number(TrimLeft));
  FLEditTrimRight->SetValue(QString::number(TrimRight));
}

void TForm4::TrimFieldCommitted() {
  // A commit that leaves the typed text as it stands changes no text, so
  // TrimChange has not seen the number: without this the field would show a
  // margin that the encodes do not use.
  if (Updating) return;
  try {
    if (TrimFieldMargins() == Margins()) return;
  } catch (const TError&) {
    return;  // a fraction is reformatted on commit, and TrimChange has reported it
  }
  TrimChange();
}

void TForm4::SetQualityBoxText(const QString& text) {
  // Unchanged text raises no change event, which ends the exchange with LabelQLChange.
  if (LabelQL->text() != text) LabelQL->setText(text);
}

void TForm4::SetCaptionAndControls(int tab) {
  const TTabFacts& look = kTabs.at(static_cast<std::size_t>(tab));
  setWindowTitle(QString::fromLatin1(look.Caption));
  CMSize->setVisible(look.Size);
  for (QWidget* control :
       {static_cast<QWidget*>(TrackBar1), static_cast<QWidget*>(Label1), static_cast<QWidget*>(Label2),
        static_cast<QWidget*>(Label3), static_cast<QWidget*>(LabelQL)})
    control->setVisible(look.Quality);
  ComboBox2->setVisible(look.ColorDepth);
  ComboBox1->setVisible(look.SizeTarget);
  Button1->setVisible(look.Ok);
  for (TFLEdit* field : {FLEditTrimTop, FLEditTrimLeft, FLEditTrimRight, FLEditTrimBottom})
    field->setVisible(look.Margins);
  Image2->setVisible(look.About);
  LabelVersion1->setVisible(look.About);
}

void TForm4::ShowSize() {
  const int tab = SelectedTab();
  if (finishedTab_ == tab) {
    CMSize->setEnabled(true);
    CMSize->setText(SizeLabelText(EncodedStream.Size()));
    return;
  }
  if (!CanSave(tab)) return;  // hidden, keeping what the last encoding tab showed
  // Greyed, as a control whose value is on its way; nothing once it failed.
  CMSize->setEnabled(false);
  const std::optional<TRefreshInputs>& newest = refreshes_.Newest();
  const bool failed = refreshes_.NewestFailed() && newest->Tab == tab;
  CMSize->setText(failed ? QString() : QStringLiteral("Calculating\u2026"));
}

void TForm4::ShowWaitPanel() {
  const TRefreshInputs* running = refreshes_.Running();
  const bool searching =
      !ended_ && running != nullptr && running->Tab == kAutomaticTab && SelectedTab() == kAutomaticTab;
  if (searching == !Panel3->isHidden()) return;
  if (!searching) {
    Panel3->hide();
    return;
  }
  // Centred on the dialog's outer size above the tab strip, truncating toward zero.
  const QSize outer = frameGeometry().size();
  Panel3->move((outer.width() - Panel3->width()) / 2,
               (outer.height() - TabControl1->height() - Panel3->height()) / 2);
  Panel3->show();
  Panel3->raise();
}

void TForm4::SetBusyPointer(bool busy) {
  // Over every window of the program, until the work ends however it ends.
  if (busy == busyPointer_) return;
  busyPointer_ = busy;
  if (busy)
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QGuiApplication::restoreOverrideCursor();
}

TRefreshInputs TForm4::RefreshInputs() const {
  TRefreshInputs inputs;
  inputs.Tab = SelectedTab();
  if (inputs.Tab == kAboutTab) return inputs;  // shows what the last encoding tab left
  if (inputs.Tab == kJpegTab) inputs.Quality = TrackBar1->value();
  if (inputs.Tab == kPngTab || inputs.Tab == kBmpTab)
    inputs.ColorBits = ColorDepthBits(ComboBox2->currentIndex());
  if (inputs.Tab == kAutomaticTab) inputs.SizeLimit = SizeLimitOfTarget(ComboBox1->currentIndex());
  inputs.Margins = Margins();
  inputs.Source = SourceBitmap.Bits().data();
  inputs.SourceWidth = SourceBitmap.Width();
  inputs.SourceHeight = SourceBitmap.Height();
  return inputs;
}

void TForm4::RequestRefresh() {
  if (ended_) return;  // it would run for a window nobody sees
  const int tab = SelectedTab();
  SetCaptionAndControls(tab);
  if (tab == kJpegTab) SetQualityBoxText(QString::number(TrackBar1->value()));
  refreshes_.Request(RefreshInputs());
  ShowSize();
  OfferFinishedBytes();
  ShowWaitPanel();
}

void TForm4::RefreshPreview() {
  const int tab = SelectedTab();
  SetCaptionAndControls(tab);
  if (tab == kJpegTab) SetQualityBoxText(QString::number(TrackBar1->value()));
  refreshes_.RunHere(RefreshInputs());
}

namespace {

// The picture a refresh of inputs shows, as BitmapAdapter makes it.
QImage::Format ShownFormat(const TRefreshInputs& inputs) {
  const bool eightBit = inputs.Tab == kGifTab || inputs.ColorBits == 8;
  return eightBit ? QImage::Format_Indexed8 : QImage::Format_BGR888;
}

QSize ShownSize(const TRefreshInputs& inputs) {
  const TTrimMargins& m = inputs.Margins;
  return {inputs.SourceWidth - m.Left - m.Right, inputs.SourceHeight - m.Top - m.Bottom};
}

}  // namespace

void TForm4::RefreshStarting(const TRefreshInputs& inputs, TRefreshOutcome& outcome) {
  // The picture on show stays there until the new one is ready. The new one
  // is written into the spare pixels when they fit; the PNG writer's copies
  // of the picture are the largest of any tab, and no spare sits beside them.
  if (inputs.Tab == kPngTab)
    Image1->DropSpare();
  else if (inputs.Tab != kAboutTab)
    outcome.Shown = Image1->TakeSpare(ShownSize(inputs), ShownFormat(inputs));
  ShowWaitPanel();
}

void TForm4::RefreshWork(const TRefreshInputs& inputs, const std::stop_token& stop,
                         TRefreshOutcome& outcome) {
  JpegImage.SetStop(stop);
  PngImage.SetStop(stop);
  GifImage.SetStop(stop);
  const TTrimMargins& margins = inputs.Margins;
  QImage& shown = outcome.Shown;
  switch (inputs.Tab) {
    case kJpegTab:
      EncodeJpeg(SourceBitmap, margins, inputs.Quality, JpegImage, outcome.Encoded);
      ThrowIfStopped(stop);
      // The preview shows what the file holds rather than the picture that went in.
      ReloadFromStream(JpegImage, outcome.Encoded);
      ToQImage(JpegImage, shown);
      break;
    case kPngTab: {
      // The pixels may be SourceBitmap itself, lent: let go of them however the case ends.
      const auto release = qScopeGuard([this] { PngImage.ReleaseBitmap(); });
      EncodePng(SourceBitmap, margins, inputs.ColorBits == 8, PngImage, outcome.Encoded);
      ThrowIfStopped(stop);
      ToQImage(PngImage.Header().PixelStore(), shown);
      break;
    }
    case kBmpTab:
      // The preview's copy is made on a worker while the file is written.
      EncodeBmp(
          SourceBitmap, margins, inputs.ColorBits == 8, workingCopy_, outcome.Encoded,
          [&shown](const TBitmap& written) { ToQImage(written, shown); }, TWorkerPool::Shared(), stop);
      break;
    case kGifTab:
      EncodeGif(SourceBitmap, margins, GifImage, outcome.Encoded);
      ThrowIfStopped(stop);
      ToQImage(GifImage.Bitmap(), shown);
      break;
    case kAutomaticTab:
      outcome.AutoQuality =
          EncodeAutomatic(SourceBitmap, margins, inputs.SizeLimit, JpegImage, outcome.Encoded);
      ThrowIfStopped(stop);
      ReloadFromStream(JpegImage, outcome.Encoded);
      ToQImage(JpegImage, shown);
      break;
    case kTrimTab:
      // The crop itself, unencoded: the stream and the size keep the last encode.
      ToQImage(CropSource(SourceBitmap, margins, workingCopy_), shown);
      break;
    default:
      break;  // About shows what the last encoding tab left
  }
}

void TForm4::RefreshEnded(const TRefreshInputs& inputs, TRefreshOutcome&& outcome,
                          std::exception_ptr failure) {
  if (failure) {
    // The preview and the bytes stay as they were; OK offers nothing of this tab.
    Image1->KeepSpare(std::move(outcome.Shown));
    if (CanSave(inputs.Tab)) finishedTab_ = -1;
  } else {
    if (CanSave(inputs.Tab)) {
      EncodedStream = std::move(outcome.Encoded);
      finishedTab_ = inputs.Tab;
      if (inputs.Tab == kAutomaticTab) AutoQuality = outcome.AutoQuality;
    }
    if (inputs.Tab != kAboutTab) {
      Image1->SetPicture(std::move(outcome.Shown));
      RememberPreviewPlace();
    }
  }
  ShowSize();
  OfferFinishedBytes();
  ShowWaitPanel();
  if (!failure) emit Refreshed();
}

void TForm4::RefreshFailed(std::exception_ptr failure) {
  if (ended_) {
    okFailure_ = failure;  // for the save that waits on it
    return;
  }
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    ShowErrorLater(CurrentErrorMessage());
  }
}

void TForm4::RefreshDropped(TRefreshOutcome&& outcome) {
  Image1->KeepSpare(std::move(outcome.Shown));
  ShowWaitPanel();
}

void TForm4::RefreshesBusy(bool busy) { SetBusyPointer(busy && !ended_); }

void TForm4::AwaitEncoded() {
  if (refreshes_.Busy()) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restorePointer = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    QEventLoop loop;
    connect(&refreshes_, &TRefreshScheduler::Settled, &loop, &QEventLoop::quit);
    loop.exec();
  }
  if (okFailure_) std::rethrow_exception(std::exchange(okFailure_, nullptr));
}

void TForm4::MovedAsideFrom(QPoint own) { movedAside_.emplace(own, pos()); }

bool TForm4::event(QEvent* event) {
  if (event->type() == WM_REFRESH_PREVIEW) {
    Guarded(errorBox_, this, [this] { RequestRefresh(); });
    return true;
  }
  return QDialog::event(event);
}

bool TForm4::eventFilter(QObject* watched, QEvent* event) {
  if (watched == TabControl1Tabs && event->type() == QEvent::Wheel) return true;
  if (watched == Image2) {
    if (event->type() == QEvent::MouseMove) {
      Image2MouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
    } else if (event->type() == QEvent::MouseButtonRelease) {
      // The release comes here only after a press here; a click ends inside.
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton && Image2->rect().contains(mouse->position().toPoint()))
        Guarded(errorBox_, this, [this] { Image2Click(); });
    }
  }
  if (watched == Button1 && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      Button1->click();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TForm4::keyPressEvent(QKeyEvent* event) {
  // Escape does not end this dialog; only OK and the close box do.
  if (event->key() == Qt::Key_Escape) return;
  QDialog::keyPressEvent(event);
}

void TForm4::Image2MouseMove(QPoint pos) {
  Image2->setCursor(kLinkZone.contains(pos) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TForm4::Image2Click() {
  // Only where the pointer shows the hand, over the web icon.
  if (Image2->cursor().shape() == Qt::PointingHandCursor) urlOpener_.Open(MakerPage());
}

void TForm4::mousePressEvent(QMouseEvent* event) {
  Panel1MouseDown(*event);
  QDialog::mousePressEvent(event);
}

void TForm4::mouseMoveEvent(QMouseEvent* event) {
  Panel1MouseMove(*event);
  QDialog::mouseMoveEvent(event);
}

void TForm4::mouseReleaseEvent(QMouseEvent* event) {
  Panel1MouseUp();
  QDialog::mouseReleaseEvent(event);
}

// A left press anywhere above the tab strip, on the preview or beside it,
// starts a drag. The dialog holds the mouse until the button is released, so
// the preview follows it out of the window too; no bounds apply.
void TForm4::Panel1MouseDown(const QMouseEvent& event) {
  if (event.button() != Qt::LeftButton) return;
  const QPoint at = event.position().toPoint();
  DragOffsetX = at.x() - Image1->x();
  DragOffsetY = at.y() - Image1->y();
  Dragging = true;
}

void TForm4::Panel1MouseMove(const QMouseEvent& event) {
  if (!Dragging) return;
  const QPoint at = event.position().toPoint();
  Image1->move(at.x() - DragOffsetX, at.y() - DragOffsetY);
  RememberPreviewPlace();
}

void TForm4::Panel1MouseUp() { Dragging = false; }

void TForm4::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) Guarded(errorBox_, this, [this] { FormShow(); });
}

void TForm4::FormShow() {
  ended_ = false;
  okFailure_ = nullptr;
  FollowFrame();
  // Sent, not posted: the first encode is in place before the first paint.
  // As a sent message, a failure is reported where it happens, and the
  // preview is centred all the same.
  Guarded(errorBox_, this, [this] { RefreshPreview(); });
  CentrePreview();
}

void TForm4::CentrePreview() {
  // Truncating toward zero; negative when the picture is larger than the area.
  Image1->move((width() - Image1->width()) / 2, (height() - TabControl1->height() - Image1->height()) / 2);
  RememberPreviewPlace();
}

void TForm4::FollowFrame() {
  const QSize frame = frameGeometry().size() - size();
  if (!isVisible() || frame.isNull() || frame == knownFrame_) return;
  knownFrame_ = frame;
  const QSize minimum = (kMinimumOuterSize - frame).expandedTo(QSize(0, 0));
  const QSize grown = size().expandedTo(minimum);
  if (grown != size()) quietSizes_.push_back(grown);  // setMinimumSize grows it
  setMinimumSize(minimum);
}

void TForm4::FitToFrame(QSize clientSize) {
  FollowFrame();
  ResizeQuietly(clientSize);
}

void TForm4::ResizeQuietly(QSize clientSize) {
  const QSize expected = clientSize.expandedTo(minimumSize()).boundedTo(maximumSize());
  if (expected != size()) quietSizes_.push_back(expected);
  resize(clientSize);
}

void TForm4::moveEvent(QMoveEvent* event) {
  QDialog::moveEvent(event);
  FollowFrame();
}

void TForm4::RememberPreviewPlace() {
  const QRectF place = Image1->geometry();
  previewCentre_ = {(place.x() + place.width() / 2) / width(), (place.y() + place.height() / 2) / height()};
}

void TForm4::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  LayoutTabStrip();
  if (!event->oldSize().isValid() || event->oldSize() == event->size()) return;  // shown, not resized
  // The preview is anchored to no side: its centre stays at the fraction of
  // the client area where it was last placed, so no rounding builds up.
  Image1->move(qRound(previewCentre_.x() * width() - Image1->width() / 2.0),
               qRound(previewCentre_.y() * height() - Image1->height() / 2.0));
  // A size asked for quietly is not the user's; any other size means the
  // window manager decided otherwise, and what was asked for will not come.
  const auto quiet = std::find(quietSizes_.begin(), quietSizes_.end(), event->size());
  const bool asked = quiet != quietSizes_.end();
  quietSizes_.erase(quietSizes_.begin(), asked ? quiet + 1 : quietSizes_.end());
  FollowFrame();
  if (asked) return;
  Guarded(errorBox_, this, [this] {
    if (!Updating && PicturePresent()) PostRefresh();
  });
}

void TForm4::LayoutTabStrip() {
  TabControl1->setGeometry(0, height() - kTabStripHeight, width(), kTabStripHeight);
  TabControl1Tabs->setGeometry(0, 0, width(), TabControl1Tabs->sizeHint().height());
  // Designed positions inside the tab strip, and how each follows its width.
  const TPlacement placements[] = {
      {Label1, {11, 28, 96, 13}, TAnchor::kTopLeft},     {Label2, {452, 28, 69, 13}, TAnchor::kTopRight},
      {Label3, {398, 89, 69, 13}, TAnchor::kTopRight},   {Button1, {117, 81, 275, 27}, TAnchor::kStretch},
      {ComboBox1, {59, 47, 401, 21}, TAnchor::kStretch}, {ComboBox2, {67, 55, 401, 21}, TAnchor::kStretch},
      {LabelQL, {473, 81, 45, 21}, TAnchor::kTopRight},  {TrackBar1, {11, 44, 511, 33}, TAnchor::kStretch},
  };
  const int extraWidth = width() - kClientSize.width();
  for (const TPlacement& p : placements) Place(p.Control, p.Designed, p.Anchor, extraWidth);
  // Fixed: its text is right-aligned against the OK button.
  CMSize->setGeometry(3, 83, 108, 13);
}

void TForm4::done(int result) {
  FormClose();
  ended_ = true;
  SetBusyPointer(false);
  QCoreApplication::removePostedEvents(this, WM_REFRESH_PREVIEW);
  // OK saves what the controls say: its encode goes on while the save
  // dialog asks for a name. Any other work, and every other end, would
  // encode for a window nobody sees.
  if (result == QDialog::Accepted && CanSave(SelectedTab()))
    refreshes_.Request(RefreshInputs());
  else
    refreshes_.StopAll();
  ShowWaitPanel();
  QDialog::done(result);
}

void TForm4::FormClose() {
  QRect frame = frameGeometry();
  // Still where it was moved aside to: the place of its own is the one kept.
  if (movedAside_ && frame.topLeft() == movedAside_->second) frame.moveTopLeft(movedAside_->first);
  movedAside_.reset();
  try {
    geometryStore_.StoreDialogGeometry(frame);
  } catch (...) {
    // Storing the geometry never keeps the dialog open, and is not reported.
  }
}

}  // namespace pixolet
