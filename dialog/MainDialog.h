#pragma once

#include <QDialog>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <QUrl>
#include <exception>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "codecs/GIFImage.h"
#include "codecs/JPEGImage.h"
#include "codecs/PNGImage.h"
#include "core/Bitmap.h"
#include "core/Stream.h"
#include "dialog/PreviewPipeline.h"
#include "dialog/RefreshScheduler.h"
#include "dialog/TabFacts.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTabBar;

namespace pixolet {

class TErrorBox;
class TFLEdit;
class TPreviewImage;
class TGeometryStore;
class TUrlOpener;

// The compression dialog. Every change posts WM_REFRESH_PREVIEW; its
// handler shows the tab's looks at once and asks the refresh scheduler for
// the state the controls are in, whose work rebuilds the encode, the size
// and the preview from SourceBitmap beside the dialog's events. Controls
// keep their designer names; the capture flow sets them while Updating is
// set and reads them after the dialog ends.
class TForm4 final : public QDialog, private TRefreshClient {
  Q_OBJECT

 public:
  // The tabs, in order; dialog/TabFacts.h holds what each one is.
  using enum TTab;

  // geometryStore receives the geometry at every close; errorBox shows what
  // a refresh or a handler throws; urlOpener opens the maker's page.
  TForm4(TGeometryStore& geometryStore, TErrorBox& errorBox, TUrlOpener& urlOpener,
         QWidget* parent = nullptr);
  ~TForm4() override;

  int SelectedTab() const;
  void SelectTab(int tab);
  // Whether OK can produce this tab's file yet.
  static bool CanSave(int tab);
  // Resizes the shown dialog to a client size that only fits it to its
  // window frame, once the frame is known: not a change of the user's, so it
  // posts no refresh.
  void FitToFrame(QSize clientSize);
  // The page a click on the About banner's web icon opens.
  static QUrl MakerPage();

  // The refresh of what the controls say, here and now, whatever ran
  // before: the first one, before the window is on screen. Throws what the
  // encoders throw. The posted WM_REFRESH_PREVIEW asks Refreshes() instead.
  void RefreshPreview();
  // The refreshes: one at a time, of the newest state the controls are in.
  TRefreshScheduler& Refreshes() { return refreshes_; }
  // Once the dialog has ended with OK: waits, with events handled and the
  // busy pointer shown, until EncodedStream holds the file of the choice
  // shown at OK. Throws what that encode threw.
  void AwaitEncoded();
  // Stops the refresh in flight: nobody will save what it makes.
  void StopRefreshes() { refreshes_.StopAll(); }
  // The dialog was moved from own, its place as restored, only to keep
  // clear of other dialogs: a close while it stays where it was moved
  // stores own, so that dialogs do not creep across the screen run by run.
  void MovedAsideFrom(QPoint own);

  // Guard: while set, the change handlers request no refresh.
  bool Updating = true;
  TBitmap SourceBitmap;
  TMemoryStream EncodedStream;
  TJPEGImage JpegImage;
  TPNGObject PngImage;
  TGIFImage GifImage;
  // The quality of the Automatic search's last encode.
  int AutoQuality = 0;
  int TrimTop = 0;
  int TrimBottom = 0;
  int TrimLeft = 0;
  int TrimRight = 0;
  // A left-button drag of the preview; where the mouse was relative to the
  // preview's top-left corner when it began.
  bool Dragging = false;
  int DragOffsetX = 0;
  int DragOffsetY = 0;

  TPreviewImage* Image1;
  QWidget* TabControl1;
  QTabBar* TabControl1Tabs;
  QLabel* CMSize;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QPushButton* Button1;
  QComboBox* ComboBox1;
  QComboBox* ComboBox2;
  QLineEdit* LabelQL;
  QSlider* TrackBar1;
  // "Please Wait..." over the preview while the Automatic search runs.
  QWidget* Panel3;
  QLabel* Label4;
  // The margins of the Trim tab, whole pixels from 0 to 1000.
  TFLEdit* FLEditTrimTop;
  TFLEdit* FLEditTrimLeft;
  TFLEdit* FLEditTrimRight;
  TFLEdit* FLEditTrimBottom;
  // The About tab: the banner, its web icon a link, and the version over it.
  QLabel* Image2;
  QLabel* LabelVersion1;

 signals:
  // After every refresh whose picture and file went on show.
  void Refreshed();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 public slots:
  // Stores the geometry, then ends the dialog; every way out passes here.
  void done(int result) override;

 private:
  // The constructor's parts: the widgets, their names, their handlers.
  void BuildPreviewArea();
  void BuildWaitPanel();
  void BuildTabStrip();
  void BuildAboutBanner();
  void DescribeControls();
  void ConnectHandlers();

  void TabControl1Change();
  void ComboBox1Change();
  void LabelQLChange();
  void Button1Click();
  void TrimChange();
  void TrimFieldCommitted();
  // The error box, once the event loop runs again.
  void ShowErrorLater(const QString& message) noexcept;
  void FormShow();
  void FormClose();
  void Panel1MouseDown(const QMouseEvent& event);
  void Panel1MouseMove(const QMouseEvent& event);
  void Panel1MouseUp();
  void Image2MouseMove(QPoint pos);
  void Image2Click();

  bool PicturePresent() const { return !SourceBitmap.Empty(); }
  TTrimMargins Margins() const { return {TrimTop, TrimBottom, TrimLeft, TrimRight}; }
  // The fields' committed numbers. Throws TError when one is not whole.
  TTrimMargins TrimFieldMargins() const;
  void PostRefresh();
  // The WM_REFRESH_PREVIEW handler: the tab's looks, then the state the
  // controls are in to the scheduler.
  void RequestRefresh();
  // What the controls say, as a refresh reads it.
  TRefreshInputs RefreshInputs() const;
  void SetCaptionAndControls(int tab);
  void SetQualityBoxText(const QString& text);
  // The size of the tab's finished bytes; while its first ones are made, or
  // after they failed, no size of another tab's.
  void ShowSize();
  // "Please Wait..." while the Automatic search runs for the tab shown.
  void ShowWaitPanel();
  // OK enabled when EncodedStream holds the finished bytes of the tab shown.
  void OfferFinishedBytes();
  void SetBusyPointer(bool busy);

  void RefreshStarting(const TRefreshInputs& inputs, TRefreshOutcome& outcome) override;
  void RefreshWork(const TRefreshInputs& inputs, const std::stop_token& stop,
                   TRefreshOutcome& outcome) override;
  void RefreshEnded(const TRefreshInputs& inputs, TRefreshOutcome&& outcome,
                    std::exception_ptr failure) override;
  void RefreshFailed(std::exception_ptr failure) override;
  void RefreshDropped(TRefreshOutcome&& outcome) override;
  void RefreshesBusy(bool busy) override;

  void LayoutTabStrip();
  void RememberPreviewPlace();
  void CentrePreview();
  // The minimum outer size holds for the real frame once it is known.
  void FollowFrame();
  // Resizes without a refresh, the resize event coming now or later.
  void ResizeQuietly(QSize clientSize);

  // The tab whose refresh last finished writing EncodedStream; -1 when none
  // has, or the last one on an encoding tab failed.
  int finishedTab_ = -1;
  // Set from the end of the dialog to its next show: nothing more is
  // asked for, and the failure of the encode OK waits for is kept for it.
  bool ended_ = false;
  std::exception_ptr okFailure_;
  bool busyPointer_ = false;
  // Where the dialog was restored to and where it was moved aside to.
  std::optional<std::pair<QPoint, QPoint>> movedAside_;
  // The crop or the reduced picture of the BMP and Trim tabs, kept so that
  // the next refresh of the same size writes into the same pixels.
  TBitmap workingCopy_;

  TGeometryStore& geometryStore_;
  TErrorBox& errorBox_;
  TUrlOpener& urlOpener_;
  // The preview's centre as a fraction of the client width and height.
  QPointF previewCentre_{0.5, 0.5};
  // The window frame the minimum size was last set for.
  QSize knownFrame_;
  // Client sizes asked for quietly whose resize events have not come yet.
  std::vector<QSize> quietSizes_;
  // Last: its work, which reads the members above, ends before they go.
  TRefreshScheduler refreshes_{*this};
};

}  // namespace pixolet
