#include "app/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace pixolet {

TQtTranslation::TQtTranslation(const QLocale& locale) {
  // qtbase_de.qm and the like: the locale's languages in its order of preference.
  if (translator_.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    installed_ = QCoreApplication::installTranslator(&translator_);
}

TQtTranslation::~TQtTranslation() {
  if (installed_) QCoreApplication::removeTranslator(&translator_);
}

}  // namespace pixolet
