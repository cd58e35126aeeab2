#include "dialog/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>
#include <stdexcept>

namespace pixolet {

void TQtErrorBox::Show(QWidget* parent, const QString& message) {
  QMessageBox::critical(parent, QApplication::applicationDisplayName(), message);
}

QString CurrentErrorMessage() {
  try {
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
