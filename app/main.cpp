#include <QApplication>
#include <QDir>
#include <QIcon>

#include "app/ExtensionQuestion.h"
#include "app/InstanceCheck.h"
#include "app/MainForm.h"
#include "app/ReplaceQuestion.h"
#include "app/SaveFolder.h"
#include "app/Services.h"
#include "app/SettingsStore.h"
#include "dialog/BitmapAdapter.h"
#include "dialog/ErrorBox.h"
#include "dialog/MainDialog.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Tarnwick"));
  // The name, and no display name: Qt would append that to every window title.
  QApplication::setApplicationName(QStringLiteral("Pixolet"));
  QApplication::setApplicationVersion(QStringLiteral(PIXOLET_VERSION));
  // Wayland desktops find the launcher's name and icon through this.
  QGuiApplication::setDesktopFileName(QStringLiteral(PIXOLET_APP_ID));
  QIcon icon;
  for (const QFileInfo& size : QDir(QStringLiteral(":/icons")).entryInfoList()) icon.addFile(size.filePath());
  QApplication::setWindowIcon(icon);
  pixolet::AllowLargePictures();
  // The flow ends the program, whichever windows it showed on the way.
  QApplication::setQuitOnLastWindowClosed(false);

  pixolet::TQtErrorBox errorBox;
  pixolet::TSettingsStore settings;
  pixolet::TQtClipboard clipboard;
  pixolet::TQtSaveDialog saveDialog;
  const pixolet::TSaveFolder saveFolder;
  pixolet::TDesktopNotifications notifications;
  pixolet::TQtSplash splash;
  pixolet::TQtUrlOpener urlOpener;
  pixolet::TQtReplaceQuestion replaceQuestion;
  pixolet::TQtExtensionQuestion extensionQuestion;
  pixolet::TLocalInstanceCheck instances;
  pixolet::TForm3 form3(settings, splash, clipboard, saveDialog, saveFolder, notifications, errorBox,
                        replaceQuestion, extensionQuestion, instances);
  pixolet::TForm4 form4(settings, errorBox, urlOpener);
  form3.SetDialog(&form4);
  QObject::connect(&form3, &pixolet::TForm3::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
  form3.show();
  return QApplication::exec();
}
