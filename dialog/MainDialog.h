#pragma once

#include <QDialog>
#include <QImage>
#include <QPointF>
#include <QString>
#include <QUrl>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include "codecs/GIFImage.h"
#include "codecs/JPEGImage.h"
#include "codecs/PNGImage.h"
#include "core/Bitmap.h"
#include "core/Stream.h"
#include "dialog/PreviewPipeline.h"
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

// The compression dialog. Every change posts WM_REFRESH_PREVIEW; one
// handler, RefreshPreview, rebuilds the encode, the size and the preview from
// SourceBitmap. Controls keep their designer names; the capture flow sets
// them while Updating is set and reads them after the dialog ends.
class TForm4 final : public QDialog {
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

  // The WM_REFRESH_PREVIEW handler. Throws what the encoders throw, and
  // TCancelled when the dialog ended while it encoded.
  void RefreshPreview();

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
  // After every RefreshPreview that ran to its end.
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
  void SetCaptionAndControls(int tab);
  void SetQualityBoxText(const QString& text);
  void ShowSize();
  void RefreshJpeg();
  void RefreshPng();
  void RefreshBmp();
  void RefreshGif();
  void RefreshAutomatic();
  void RefreshTrim();
  bool EightBitChosen() const;
  // OK enabled when EncodedStream holds the finished bytes of the tab shown.
  void OfferFinishedBytes();
  // Runs an encode. A posted refresh runs it on a thread of its own while
  // this one goes on with events, so that a close is seen and stops it; the
  // first refresh, sent before the window is on screen, runs it here. On a
  // throw the preview gets shown back.
  void RunEncode(QImage& shown, const std::function<void()>& encode);
  // The encoded picture in the preview, and the bytes as the file to save.
  void ShowEncoded(TMemoryStream&& encoded, QImage&& shown);
  // The picture (a bitmap or the JPEG image's encoded data) in the preview.
  template <class Picture>
  void ShowPicture(const Picture& picture);
  void LayoutTabStrip();
  void RememberPreviewPlace();
  void CentrePreview();
  // The minimum outer size holds for the real frame once it is known.
  void FollowFrame();
  // Resizes without a refresh, the resize event coming now or later.
  void ResizeQuietly(QSize clientSize);

  // What a refresh encodes from. A refresh that failed is not run again on
  // the same inputs: it would fail the same way, and a resize would bring
  // its error box back; any change of input runs it again.
  struct TRefreshInputs {
    int Tab = 0;
    int Quality = 0;
    int SizeTarget = 0;
    int Depth = 0;
    TTrimMargins Margins;
    const uint8_t* Source = nullptr;
    int SourceWidth = 0;
    int SourceHeight = 0;
    friend bool operator==(const TRefreshInputs&, const TRefreshInputs&) = default;
  };
  TRefreshInputs RefreshInputs() const;
  // RefreshPreview, unless it failed last time on the same inputs.
  void RefreshPreviewOnce();
  std::optional<TRefreshInputs> failedInputs_;
  // The tab whose refresh last finished writing EncodedStream; -1 when none
  // has, or the last one on an encoding tab failed.
  int finishedTab_ = -1;
  // Set while a posted refresh handles events beside its encode.
  bool encodeAside_ = false;
  bool refreshing_ = false;
  // Refreshes asked for meanwhile, posted again once it ends, in turn.
  int deferredRefreshes_ = 0;
  // Requested when the dialog ends: the refresh running gives up.
  std::stop_source refreshStop_;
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
};

}  // namespace pixolet
