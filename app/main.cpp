#include <QApplication>

#include "app/MainForm.h"
#include "app/Services.h"
#include "app/SettingsStore.h"
#include "dialog/ErrorBox.h"
#include "dialog/MainDialog.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Tarnwick"));
  QApplication::setApplicationName(QStringLiteral("Pixolet"));
  QApplication::setApplicationDisplayName(QStringLiteral("Pixolet"));
  QApplication::setApplicationVersion(QStringLiteral(PIXOLET_VERSION));
  // The flow ends the program, whichever windows it showed on the way.
  QApplication::setQuitOnLastWindowClosed(false);

  pixolet::TQtErrorBox errorBox;
  pixolet::TSettingsStore settings;
  pixolet::TQtClipboard clipboard;
  pixolet::TQtSaveDialog saveDialog;
  pixolet::TForm3 form3(settings, clipboard, saveDialog, errorBox);
  pixolet::TForm4 form4(settings, errorBox);
  form3.SetDialog(&form4);
  QObject::connect(&form3, &pixolet::TForm3::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
  form3.show();
  return QApplication::exec();
}
