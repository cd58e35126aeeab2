/*
 * Keeps the folder of the last save in a one-line file and picks where the next save dialog opens.
 * Remember writes the line; Remembered reads it back and accepts only a well-formed absolute path,
 * and Initial then checks that the folder still exists.
 */
#include "app/SaveFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <utility>

namespace pixolet {
namespace {

// Longer than any path the system takes: a file this large is not ours.
constexpr qint64 kMostBytes = qint64{64} * 1024;

QString UserStateFile() {
  QString base = qEnvironmentVariable("XDG_STATE_HOME");
  // An unset variable reads as empty, which is not absolute, so it takes the default just as a
  // relative path does.
  if (!QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.local/state");
  return base + QStringLiteral("/Tarnwick/Pixolet/last-save-folder");
}

bool IsFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

}  // namespace

TSaveFolder::TSaveFolder() : TSaveFolder(UserStateFile()) {}

TSaveFolder::TSaveFolder(QString stateFile) : stateFile_(std::move(stateFile)) {}

QString TSaveFolder::Remembered() const {
  QFile file(stateFile_);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMostBytes) return {};
  QByteArray bytes = file.readAll();
  // Only the newline that Remember adds is cut; one left inside the path rejects it below.
  if (bytes.endsWith('\n')) bytes.chop(1);
  // Stateless makes a character cut off at the end an error instead of input to be continued.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString path = utf8.decode(bytes);
  // One absolute path in UTF-8, or nothing.
  if (utf8.hasError() || path.contains(QChar(u'\n')) || path.contains(QChar(u'\0')) ||
      !QDir::isAbsolutePath(path))
    return {};
  return path;
}

QString TSaveFolder::Initial() const {
  if (QString last = Remembered(); IsFolder(last)) return last;
  // Qt names it even where the desktop's user folders were never made.
  if (QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
      IsFolder(pictures))
    return pictures;
  return QDir::homePath();
}

void TSaveFolder::Remember(const QString& savedFile) const {
  const QString folder = QFileInfo(savedFile).absolutePath();
  if (!QDir().mkpath(QFileInfo(stateFile_).absolutePath())) return;
  QSaveFile file(stateFile_);
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(folder.toUtf8() + '\n');
  // Fails if the write did, and then leaves the previous state file in place.
  file.commit();
}

}  // namespace pixolet
