/*
 * Settles which name a picture is saved under when the typed extension belongs to another format.
 * NameWithExtension works out the corrected name, or none when there is nothing to ask, and
 * ChosenName puts both names to the user. Both compare formats through one table, so two spellings
 * of one format do not clash.
 */
#include "app/ExtensionQuestion.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <array>

namespace pixolet {
namespace {

struct TFormatExtension {
  const char* Extension;
  const char* Format;
};
// Every extension the formats the program writes are known by.
constexpr std::array<TFormatExtension, 7> kExtensions{{
    {"jpg", "JPEG"},
    {"jpeg", "JPEG"},
    {"jpe", "JPEG"},
    {"png", "PNG"},
    {"bmp", "BMP"},
    {"gif", "GIF"},
    {"dib", "BMP"},
}};

const char* FormatOf(const QString& extension) {
  for (const TFormatExtension& known : kExtensions)
    if (extension.compare(QLatin1String(known.Extension), Qt::CaseInsensitive) == 0) return known.Format;
  return nullptr;
}

}  // namespace

std::optional<QString> NameWithExtension(const QString& fileName, const QString& suffix) {
  const QString extension = QFileInfo(fileName).suffix();
  const char* named = FormatOf(extension);
  const char* written = FormatOf(suffix);
  // With suffix "jpg", "shot.png" goes on (PNG against JPEG), while "shot.jpeg" (JPEG twice) and
  // "shot.txt" (not in the table) end here.
  if (named == nullptr || written == nullptr || qstrcmp(named, written) == 0) return std::nullopt;
  return fileName.left(fileName.size() - extension.size()) + suffix;
}

QString TQtExtensionQuestion::ChosenName(const QString& typed, const QString& suggested) {
  const QString typedName = QFileInfo(typed).fileName();
  const QString suggestedName = QFileInfo(suggested).fileName();
  QMessageBox box(
      QMessageBox::Question, QFileDialog::tr("Save As"),
      QStringLiteral("%1 ends in .%2, but the file will be a %3 file.")
          .arg(typedName, QFileInfo(typed).suffix(), QLatin1String(FormatOf(QFileInfo(suggested).suffix()))));
  QPushButton* suggestedButton =
      box.addButton(QStringLiteral("Save as %1").arg(suggestedName), QMessageBox::AcceptRole);
  box.addButton(QStringLiteral("Keep %1").arg(typedName), QMessageBox::RejectRole);
  box.setDefaultButton(suggestedButton);
  // Escape or closing the box counts as a click on this button, so only the Keep button leads to
  // typed below.
  box.setEscapeButton(suggestedButton);
  box.exec();
  return box.clickedButton() == suggestedButton ? suggested : typed;
}

}  // namespace pixolet
