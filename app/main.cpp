#include <QApplication>
#include <QDir>
#include <QIcon>
#include <cstdio>
#include <optional>

#include "app/CommandLine.h"
#include "app/ExtensionQuestion.h"
#include "app/InstanceCheck.h"
#include "app/MainForm.h"
#include "app/QtTranslation.h"
#include "app/ReplaceQuestion.h"
#include "app/SaveFolder.h"
#include "app/Services.h"
#include "app/SettingsStore.h"
#include "dialog/BitmapAdapter.h"
#include "dialog/ErrorBox.h"
#include "dialog/MainDialog.h"

int main(int argc, char* argv[]) {
  QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
  // The name, and no display name: Qt would append that to every window title.
  QCoreApplication::setApplicationName(QStringLiteral("Pixolet"));
  QCoreApplication::setApplicationVersion(QStringLiteral(PIXOLET_VERSION));
  {
    // Answered before the window system starts, which needs a display.
    const QCoreApplication early(argc, argv);
    if (const std::optional<pixolet::TCommandLineAnswer> answer =
            pixolet::AnswerCommandLine(QCoreApplication::arguments(), pixolet::SessionHasDisplay())) {
      std::fputs(answer->Out.toLocal8Bit().constData(), stdout);
      std::fputs(answer->Error.toLocal8Bit().constData(), stderr);
      return answer->Status;
    }
  }
  QApplication app(argc, argv);
  // Wayland desktops find the launcher's name and icon through this.
  QGuiApplication::setDesktopFileName(QStringLiteral(PIXOLET_APP_ID));
  const pixolet::TQtTranslation qtWords;  // before the first window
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
