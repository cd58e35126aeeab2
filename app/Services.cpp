#include "app/Services.h"

#include <QBuffer>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>

#include "app/Unit2.h"
#include "dialog/BitmapAdapter.h"

namespace pixolet {
namespace {

struct TTakenPicture {
  QImage Picture;
  std::optional<QSize> Oversized;
};

TTakenPicture Checked(QImage picture) {
  if (picture.isNull() || PictureFits(picture.size())) return {std::move(picture), std::nullopt};
  return {QImage(), picture.size()};
}

// The types Qt tries for a clipboard picture, in its order: PNG first.
QStringList PictureTypes() {
  QStringList types{QStringLiteral("image/png")};
  for (const QByteArray& type : QImageReader::supportedMimeTypes())
    if (type != "image/png") types << QString::fromLatin1(type);
  return types;
}

// As Qt reads a clipboard picture, but with its size looked at before a
// pixel is decoded, so that a picture too large for us is named, not tried.
TTakenPicture ReadPicture(const QMimeData& data) {
  for (const QString& type : PictureTypes()) {
    if (!data.hasFormat(type)) continue;
    QByteArray bytes = data.data(type);
    if (bytes.isEmpty()) continue;
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);  // by content, as Qt does: owners mislabel
    const QSize size = reader.size();
    if (size.isValid() && !PictureFits(size)) return {QImage(), size};
    TTakenPicture taken = Checked(reader.read());
    if (!taken.Picture.isNull() || taken.Oversized) return taken;
  }
  // Offered only as Qt's own in-process image, or in no type that decoded.
  return Checked(QGuiApplication::clipboard()->image(QClipboard::Clipboard));
}

}  // namespace

void TQtClipboard::Take() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
  if (data == nullptr || data->formats().isEmpty()) return;
  hasPicture_ = data->hasImage();
  TTakenPicture taken = hasPicture_ ? ReadPicture(*data) : TTakenPicture{};
  picture_ = std::move(taken.Picture);
  oversized_ = taken.Oversized;
}

std::optional<QString> TQtSaveDialog::AskFileName(const TSaveFileType& type) {
  QFileDialog dialog;
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(type.Filter);
  dialog.setDefaultSuffix(type.DefaultSuffix);
  dialog.setSizeGripEnabled(true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

void TQtSplash::ShowSplash(TClipboardService& clipboard) {
  TVersionWindow window;
  QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, &window,
                   [&clipboard] { clipboard.Take(); });
  QObject::connect(&window, &TVersionWindow::Closing, &window, [&clipboard] { clipboard.Take(); });
  window.exec();
}

void TQtUrlOpener::Open(const QUrl& url) { QDesktopServices::openUrl(url); }

}  // namespace pixolet
