#include "app/Services.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>

#include "app/Unit2.h"

namespace pixolet {

bool TQtClipboard::HasPicture() const {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
  return data != nullptr && data->hasImage();
}

QImage TQtClipboard::Picture() const { return QGuiApplication::clipboard()->image(QClipboard::Clipboard); }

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

void TQtSplash::ShowSplash() {
  TVersionWindow window;
  window.exec();
}

void TQtUrlOpener::Open(const QUrl& url) { QDesktopServices::openUrl(url); }

}  // namespace pixolet
