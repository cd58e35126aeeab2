#include "app/Services.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>

#include "app/Unit2.h"

namespace pixolet {

void TQtClipboard::Take() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
  if (data == nullptr || data->formats().isEmpty()) return;
  hasPicture_ = data->hasImage();
  picture_ = hasPicture_ ? QGuiApplication::clipboard()->image(QClipboard::Clipboard) : QImage();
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
