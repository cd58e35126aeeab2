#include "app/Services.h"

#include <QBuffer>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImageReader>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <algorithm>
#include <span>
#include <utility>

#include "app/ReplaceQuestion.h"
#include "app/Unit2.h"
#include "app/WaylandSelection.h"
#include "app/WindowActivation.h"
#include "app/X11Selection.h"
#include "codecs/PNGReader.h"
#include "core/Error.h"
#include "dialog/BitmapAdapter.h"
#include "dialog/SizeLabel.h"

namespace pixolet {
namespace {

struct TTakenPicture {
  TBitmap Picture;
  std::optional<QSize> Oversized;
};

// The bitmap now, and Qt's picture gone with it.
TTakenPicture Checked(QImage picture) {
  if (picture.isNull()) return {};
  if (!PictureFits(picture.size())) return {TBitmap(), picture.size()};
  return {ToBitmap(std::exchange(picture, QImage())), std::nullopt};
}

// The picture in bytes of one type, its size looked at before a pixel is
// decoded, so that a picture too large for us is named, not tried. PNG goes
// through the program's own reader, which reads every valid PNG exactly;
// anything else, and bytes labelled PNG that are not, through Qt by content,
// as Qt reads a clipboard: owners mislabel.
TTakenPicture ReadBytes(const QString& type, QByteArray bytes) {
  if (type == u"image/png") {
    const std::span<const uint8_t> file(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                        static_cast<std::size_t>(bytes.size()));
    std::optional<TPngSize> size;
    try {
      size = ReadPngSize(file);
    } catch (const TError&) {
      // Not a PNG after all.
    }
    if (size) {
      if (!PictureFits(size->Width, size->Height))
        return {TBitmap(), QSize(static_cast<int>(size->Width), static_cast<int>(size->Height))};
      try {
        return {ReadPng(file), std::nullopt};
      } catch (const TError&) {
        return {};  // damaged: the next type offered may do
      }
    }
  }
  QBuffer buffer(&bytes);
  QImageReader reader(&buffer);
  const QSize size = reader.size();
  if (size.isValid() && !PictureFits(size)) return {TBitmap(), size};
  return Checked(reader.read());
}

// The types Qt tries for a clipboard picture, in its order: PNG first.
QStringList PictureTypes() {
  QStringList types{QStringLiteral("image/png")};
  for (const QByteArray& type : QImageReader::supportedMimeTypes())
    if (type != "image/png") types << QString::fromLatin1(type);
  return types;
}

struct TOfferedBytes {
  QString Type;
  QByteArray Bytes;
};

// The bytes of the first picture type offered that has any.
TOfferedBytes FirstOffered(const QMimeData& data) {
  for (const QString& type : PictureTypes()) {
    if (!data.hasFormat(type)) continue;
    QByteArray bytes = data.data(type);
    if (!bytes.isEmpty()) return {type, std::move(bytes)};
  }
  return {};
}

// The selection as Qt's clipboard offers its data: each type's bytes read
// when asked for, by the look's deadline. A picture is offered as Qt's own
// image type too, as Qt's clipboard offers it.
class TSelectionData final : public QMimeData {
 public:
  TSelectionData(TSelectionSource& selection, QStringList types, QDeadlineTimer deadline)
      : selection_(selection), types_(std::move(types)), deadline_(deadline) {}
  QStringList formats() const override { return types_; }
  bool hasFormat(const QString& type) const override {
    if (type == u"application/x-qt-image")
      return std::ranges::any_of(PictureTypes(), [this](const QString& t) { return types_.contains(t); });
    return types_.contains(type);
  }

 protected:
  QVariant retrieveData(const QString& type, QMetaType) const override {
    return types_.contains(type) ? QVariant(selection_.Read(type, deadline_)) : QVariant();
  }

 private:
  TSelectionSource& selection_;
  QStringList types_;
  QDeadlineTimer deadline_;
};

// As Qt reads a clipboard picture, but with its size looked at before a
// pixel is decoded, so that a picture too large for us is named, not tried.
// first holds the first type's bytes, already fetched.
TTakenPicture ReadPicture(const QMimeData& data, TOfferedBytes first) {
  const QStringList types = PictureTypes();
  // The types before the first offered one offer nothing.
  for (qsizetype i = std::max<qsizetype>(types.indexOf(first.Type), 0); i < types.size(); ++i) {
    const QString& type = types[i];
    QByteArray bytes = type == first.Type     ? std::exchange(first.Bytes, {})
                       : data.hasFormat(type) ? data.data(type)
                                              : QByteArray();
    if (bytes.isEmpty()) continue;
    TTakenPicture taken = ReadBytes(type, std::move(bytes));
    if (!taken.Picture.Empty() || taken.Oversized) return taken;
  }
  // Offered only as Qt's own in-process image, or in no type that decoded.
  if (dynamic_cast<const TSelectionData*>(&data) != nullptr) return {};
  return Checked(QGuiApplication::clipboard()->image(QClipboard::Clipboard));
}

}  // namespace

void TClipboardService::WatchChanges(QObject& context, std::function<void()> changed) {
  QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, &context, std::move(changed));
}

TQtClipboard::TQtClipboard() {
  // Whether Qt draws on Wayland or through XWayland; not for a screen of no desktop.
  const QString platform = QGuiApplication::platformName();
  if (platform == u"wayland" || platform == u"xcb") selection_ = TWaylandSelection::Connect();
  if (selection_ == nullptr && platform == u"xcb") selection_ = TX11Selection::Connect();
}

TQtClipboard::~TQtClipboard() = default;

void TQtClipboard::WatchChanges(QObject& context, std::function<void()> changed) {
  if (selection_ != nullptr)
    QObject::connect(selection_.get(), &TSelectionSource::Changed, &context, changed);
  TClipboardService::WatchChanges(context, std::move(changed));
}

// An offer's bytes never change: a selection looked at once is not looked
// at again. A look that finds the clipboard empty keeps what an earlier look
// took, as an owner that served once (and went) leaves it.
void TQtClipboard::TakeSelection() {
  selection_->Update();
  const quint64 serial = selection_->Serial();
  if (takenSelection_ == serial) return;
  // Nor is an owner that did not answer asked again: it has had its time.
  takenSelection_ = serial;
  const QDeadlineTimer deadline(
      std::max(firstLook_->remainingTime(), static_cast<qint64>(kLookMilliseconds)));
  QStringList types = selection_->Types(deadline);
  if (types.isEmpty()) return;
  const TSelectionData data(*selection_, std::move(types), deadline);
  hasPicture_ = data.hasImage();
  picture_ = TBitmap();
  TTakenPicture taken = hasPicture_ ? ReadPicture(data, FirstOffered(data)) : TTakenPicture{};
  oversized_ = taken.Oversized;
  picture_ = std::move(taken.Picture);
}

void TQtClipboard::Take() {
  if (!firstLook_) firstLook_ = QDeadlineTimer(kFirstLookMilliseconds);
  if (selection_ != nullptr) {
    TakeSelection();
    return;
  }
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
  if (data == nullptr || data->formats().isEmpty()) return;
  hasPicture_ = data->hasImage();
  TOfferedBytes offered = hasPicture_ ? FirstOffered(*data) : TOfferedBytes{};
  if (hasPicture_ && !offered.Bytes.isEmpty() && offered.Type == takenType_ && offered.Bytes == takenBytes_)
    return;
  takenType_ = offered.Type;
  takenBytes_ = offered.Bytes;
  picture_ = TBitmap();  // before the new one is made: one picture's pixels at a time
  // The bitmap now, while the splash is up.
  TTakenPicture taken = hasPicture_ ? ReadPicture(*data, std::move(offered)) : TTakenPicture{};
  oversized_ = taken.Oversized;
  picture_ = std::move(taken.Picture);
}

TBitmap TQtClipboard::TakePicture() {
  takenBytes_.clear();
  takenType_.clear();
  takenSelection_.reset();
  return std::exchange(picture_, TBitmap());
}

void SetUpSaveDialog(QFileDialog& dialog, const TSaveFileType& type, const QString& folder,
                     const QString& name) {
  // The desktop's choosers show no title of their own.
  dialog.setWindowTitle(QFileDialog::tr("Save As"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontUseNativeDialog, false);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  dialog.setNameFilter(type.Filter);
  dialog.setDirectory(folder);
  dialog.selectFile(name);
  dialog.setSizeGripEnabled(true);
  auto* view = dialog.findChild<QTreeView*>();
  if (view == nullptr) return;  // the desktop's chooser: it sizes itself
  // Qt's own dialog adds the extension before it looks for the file, so its
  // question is about the name that is written. A desktop chooser asks
  // about the name as typed, and Qt would add the extension only after.
  dialog.setDefaultSuffix(type.DefaultSuffix);
  // Qt's own dialog gives its size, type and date columns fixed widths that
  // cut today's dates and sizes short: they fit their texts instead, and the
  // dialog widens by what they need beyond Qt's widths.
  QHeaderView* header = view->header();
  const QFontMetrics metrics(view->font());
  const int padding = 2 * view->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, view) + 8;
  const QString widest[] = {
      QStringLiteral("1,023.99 KiB"), QStringLiteral("plain text document"),
      QLocale().toString(QDateTime(QDate(2026, 12, 16), QTime(20, 0, 4)), QLocale::ShortFormat)};
  int extra = 0;
  for (int column = 1; column <= 3 && column < header->count(); ++column) {
    extra +=
        std::max(0, metrics.horizontalAdvance(widest[column - 1]) + padding - header->sectionSize(column));
    header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  int width = dialog.width() + extra;
  if (const QScreen* screen = dialog.screen()) width = std::min(width, screen->availableGeometry().width());
  dialog.resize(width, dialog.height());
}

namespace {

// Qt's own dialog completes the name in its field, and asks about it, as
// it stands: the spaces and dots a name ends in go first, as the desktops'
// choosers drop them, so that "shot " is asked about as "shot.jpg".
class TTrimmingFileDialog final : public QFileDialog {
 public:
  void accept() override {
    if (auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
      const QString trimmed = TrimmedName(field->text());
      if (trimmed != field->text()) field->setText(trimmed);
    }
    QFileDialog::accept();
  }
};

}  // namespace

std::optional<QString> TQtSaveDialog::AskFileName(const TSaveFileType& type, const QString& folder,
                                                  const QString& name) {
  TTrimmingFileDialog dialog;
  SetUpSaveDialog(dialog, type, folder, name);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

TSavedNotice SavedNotice(const QString& fileName, qint64 size) {
  const QFileInfo file(fileName);
  return {QStringLiteral("Saved %1, %2").arg(file.fileName(), SizeLabelText(size)),
          QDir::toNativeSeparators(file.absolutePath())};
}

QVariantList SavedNotification(const QString& fileName, qint64 size) {
  const TSavedNotice notice = SavedNotice(fileName, size);
  // The body may be read as markup: a folder named with < or & shows as
  // named. An expiry of -1 leaves it to the server's default.
  return {QStringLiteral("Pixolet"),
          0U,
          QStringLiteral(PIXOLET_APP_ID),
          notice.Summary,
          notice.Body.toHtmlEscaped(),
          QStringList(),
          QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral(PIXOLET_APP_ID)}},
          -1};
}

void TDesktopNotifications::FileSaved(const QString& fileName, qint64 size) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage notify = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  notify.setArguments(SavedNotification(fileName, size));
  // Sent, not called: the answer is never waited for. The bus starts a
  // service that it knows how to start, or answers an error that nobody reads.
  bus.send(notify);
}

void TQtSplash::ShowSplash(TClipboardService& clipboard,
                           const std::function<void(const QByteArray& activation)>& whileClosing) {
  TVersionWindow window;
  clipboard.WatchChanges(window, [&clipboard] { clipboard.Take(); });
  QObject::connect(&window, &TVersionWindow::Closing, &window, [&window, &clipboard, &whileClosing] {
    clipboard.Take();
    // Only a picture can bring another start's dialog forward.
    whileClosing(clipboard.HasPicture() ? ActivationToken(window) : QByteArray());
  });
  // A first look as soon as the splash is up, and another when it becomes
  // the active window, so that the picture is decoded and converted while
  // the splash shows anyway: the look as it closes then usually finds the
  // same bytes and has nothing left to do.
  QTimer::singleShot(0, &window, [&clipboard] { clipboard.Take(); });
  QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &window,
                   [&window, &clipboard](QWindow* focus) {
                     if (focus != nullptr && focus == window.windowHandle()) clipboard.Take();
                   });
  window.exec();
}

void TQtUrlOpener::Open(const QUrl& url) { QDesktopServices::openUrl(url); }

}  // namespace pixolet
