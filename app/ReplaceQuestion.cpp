#include "app/ReplaceQuestion.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace pixolet {

bool TQtReplaceQuestion::MayReplace(const QString& fileName) {
  // The texts are the file dialog's, so Qt's translations cover them.
  return QMessageBox::warning(nullptr, QFileDialog::tr("Save As"),
                              QFileDialog::tr("%1 already exists.\nDo you want to replace it?")
                                  .arg(QFileInfo(fileName).fileName()),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

QString CompletedName(const QString& confirmed, const QString& suffix) {
  const QFileInfo file(confirmed);
  if (suffix.isEmpty() || file.isDir() || file.fileName().contains(u'.')) return confirmed;
  return confirmed + u'.' + suffix;
}

}  // namespace pixolet
