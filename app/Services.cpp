#include "app/Services.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>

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

}  // namespace pixolet
