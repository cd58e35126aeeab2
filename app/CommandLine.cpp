/*
 * Settles whether a start ends with a text and an exit status or goes on to the capture.
 * AnswerCommandLine registers its options first, parses, then tests for a bad option, help,
 * version, a stray argument and a missing display in that order; the first match decides. The
 * texts go back to the caller, and SessionHasDisplay reads from the environment what the display
 * test needs.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace pixolet {
namespace {

// Qt's own options, which QApplication takes from the command line itself:
// those with a value, then those without.
constexpr const char* kQtValueOptions[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
    "style",       "stylesheet",         "qmljsdebugger"};
constexpr const char* kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

}  // namespace

std::optional<TCommandLineAnswer> AnswerCommandLine(const QStringList& arguments, bool hasDisplay) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Saves the picture on the clipboard as a JPEG, PNG, BMP or GIF file.\n"
                     "It has no arguments: every run is one capture. Qt's options, such as\n"
                     "-platform wayland, are taken too."));
  // Qt's options have one dash and long names: "-platform wayland".
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  // Qt's own help option also offers --help-all, whose text only Qt's
  // parser can print, ending the program on the way.
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Displays help on commandline options."));
  parser.addOption(help);
  const QCommandLineOption version = parser.addVersionOption();
  // The value name makes the parser take the next word too: without it, "wayland" in "-platform
  // wayland" would be refused below as an unexpected argument.
  for (const char* name : kQtValueOptions) {
    QCommandLineOption option(QLatin1String(name), QString(), QStringLiteral("value"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  for (const char* name : kQtFlags) {
    QCommandLineOption option{QLatin1String(name)};
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }

  // Unlike process(), parse() neither prints nor exits: it returns false for an unknown option or
  // a missing value.
  if (!parser.parse(arguments))
    return TCommandLineAnswer{kUsageStatus, {}, parser.errorText() + u'\n' + parser.helpText()};
  if (parser.isSet(help)) return TCommandLineAnswer{0, parser.helpText(), {}};
  if (parser.isSet(version))
    return TCommandLineAnswer{
        0, QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion() + u'\n', {}};
  if (!parser.positionalArguments().isEmpty())
    return TCommandLineAnswer{
        kUsageStatus,
        {},
        QStringLiteral("Unexpected argument '%1'.\n").arg(parser.positionalArguments()[0]) +
            parser.helpText()};
  // Tested last, so that --help and --version work without a display. "-platform offscreen" gets
  // past it, as the platform is then named outright.
  if (!hasDisplay && !parser.isSet(QStringLiteral("platform")))
    return TCommandLineAnswer{
        kNoDisplayStatus,
        {},
        QStringLiteral(
            "pixolet: no display: start it from a desktop session (DISPLAY or WAYLAND_DISPLAY)\n")};
  return std::nullopt;
}

bool SessionHasDisplay() {
  // A variable that is set but empty counts as unset.
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
         !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

}  // namespace pixolet
