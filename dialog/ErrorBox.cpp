/*
 * Turns the exception being handled into text and shows messages in a modal Qt box, with break
 * points added for wrapping.
 */
#include "dialog/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>
#include <stdexcept>

namespace pixolet {

QString Breakable(const QString& text) {
  constexpr qsizetype kLongestRun = 20;
  QString out;
  out.reserve(text.size() + text.size() / kLongestRun + 8);
  qsizetype run = 0;
  for (const QChar c : text) {
    out += c;
    // 45 letters in a row get a break after the 20th and the 40th.
    run = c.isSpace() ? 0 : run + 1;
    if (c == u'/' || run == kLongestRun) {
      out += QChar(0x200B);  // zero-width space
      run = 0;
    }
  }
  return out;
}

void TQtErrorBox::Show(QWidget* parent, const QString& message) {
  QMessageBox::critical(parent, QApplication::applicationDisplayName(), Breakable(message));
}

QString CurrentErrorMessage() {
  try {
    // Rethrows the exception being handled, so a catch block must be active; without one the
    // program terminates.
    throw;
  } catch (const std::bad_alloc&) {
    return QStringLiteral("Out of memory.");
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unknown error.");
  }
}

}  // namespace pixolet
