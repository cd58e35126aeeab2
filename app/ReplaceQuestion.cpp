/*
 * Tidies the name a save dialog returned, adds a missing extension and, when its caller finds the
 * file there, asks before it is replaced.
 */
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

QString TrimmedName(const QString& name) {
  qsizetype kept = name.size();
  while (kept > 0 && (name[kept - 1].isSpace() || name[kept - 1] == u'.')) --kept;
  return kept == 0 ? name : name.left(kept);
}

QString CompletedName(const QString& confirmed, const QString& suffix) {
  if (QFileInfo(confirmed).isDir()) return confirmed;
  const QString name = QFileInfo(confirmed).fileName();
  // Cuts as many characters off the path as the bare name loses: "/p/shot. " loses 2 and, with
  // suffix "jpg", ends as "/p/shot.jpg".
  QString trimmed = confirmed.chopped(name.size() - TrimmedName(name).size());
  // Only the name is searched, so the dot in "/a.b/shot" does not count.
  if (suffix.isEmpty() || QFileInfo(trimmed).fileName().contains(u'.')) return trimmed;
  return trimmed + u'.' + suffix;
}

}  // namespace pixolet
