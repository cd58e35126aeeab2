// The command line as desktop programs answer it: help and the version with
// no display needed, anything else refused with the usage, and a start with
// no display told so in one line; the manual names what --help shows.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <optional>
#include <string>

#include "app/CommandLine.h"
#include "support/Files.h"

namespace pixolet {
namespace {

std::string FirstLine(const QString& text) { return text.section(u'\n', 0, 0).toStdString(); }

TEST(CommandLineTest, AnswersHelpAndVersionAndRefusesTheRest) {
  const QString version = QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion();
  const struct {
    QStringList arguments;
    bool display;
    std::optional<int> status;  // none: the capture runs
    std::string out, error;     // how the first lines written begin
  } cases[] = {
      {{"pixolet", "--version"}, false, 0, version.toStdString(), ""},
      {{"pixolet", "-v"}, true, 0, version.toStdString(), ""},
      {{"pixolet", "--help"}, false, 0, "Usage: ", ""},
      {{"pixolet", "-h"}, true, 0, "Usage: ", ""},
      {{"pixolet", "--bogus"}, true, kUsageStatus, "", "Unknown option 'bogus'."},
      {{"pixolet", "--help-all"}, true, kUsageStatus, "", "Unknown option 'help-all'."},
      {{"pixolet", "shot.png"}, true, kUsageStatus, "", "Unexpected argument 'shot.png'."},
      {{"pixolet"},
       false,
       kNoDisplayStatus,
       "",
       "pixolet: no display: start it from a desktop session (DISPLAY or WAYLAND_DISPLAY)"},
      {{"pixolet"}, true, std::nullopt, "", ""},
      // Qt's own options are the application's to take.
      {{"pixolet", "-platform", "offscreen"}, false, std::nullopt, "", ""},
      {{"pixolet", "-style", "Fusion", "-reverse"}, true, std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(u' ').toStdString() + (c.display ? " (display)" : " (no display)"));
    const std::optional<TCommandLineAnswer> answer = AnswerCommandLine(c.arguments, c.display);
    ASSERT_EQ(answer.has_value(), c.status.has_value());
    if (!answer) continue;
    EXPECT_EQ(answer->Status, *c.status);
    EXPECT_TRUE(FirstLine(answer->Out).starts_with(c.out)) << answer->Out.toStdString();
    EXPECT_TRUE(FirstLine(answer->Error).starts_with(c.error)) << answer->Error.toStdString();
    EXPECT_EQ(answer->Out.isEmpty(), c.out.empty());
    EXPECT_EQ(answer->Error.isEmpty(), c.error.empty());
    // A refusal shows the usage after its reason.
    if (answer->Status == kUsageStatus) {
      EXPECT_TRUE(answer->Error.contains(u"\nUsage: ")) << answer->Error.toStdString();
    }
  }
}

TEST(CommandLineTest, TheManualNamesEveryOptionAndStatus) {
  const auto bytes = test::ReadFileBytes(PIXOLET_MANUAL_SOURCE);
  const QString manual =
      QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  const QString help = AnswerCommandLine({"pixolet", "--help"}, true)->Out;
  const QRegularExpression option(QStringLiteral("(?:^|[ ,])(--?[a-z-]+)"));
  int named = 0;
  for (const QString& line : help.section(QStringLiteral("Options:\n"), 1).split(u'\n', Qt::SkipEmptyParts)) {
    const QString names = line.trimmed().section(QStringLiteral("  "), 0, 0);  // before the text
    for (auto m = option.globalMatch(names); m.hasNext(); ++named) {
      QString roff = m.next().captured(1);
      roff.replace(u'-', QStringLiteral("\\-"));
      EXPECT_TRUE(manual.contains(roff)) << roff.toStdString() << " is not in the manual";
    }
  }
  EXPECT_EQ(named, 4);  // -h, --help, -v, --version
  const QString statuses =
      manual.section(QStringLiteral(".SH EXIT STATUS"), 1).section(QStringLiteral(".SH"), 0, 0);
  for (const int status : {0, kNoDisplayStatus, kUsageStatus})
    EXPECT_TRUE(statuses.contains(QStringLiteral(".B %1\n").arg(status))) << status;
}

// The program itself, where nothing names a display: it answers, and never
// reaches Qt's window system, which would abort.
TEST(CommandLineTest, TheProgramAnswersWithoutADisplay) {
  const std::string program =
      "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + std::string(PIXOLET_PROGRAM) + " ";
  const auto run = [&](const std::string& arguments, bool errors) {
    return test::RunCommand("(" + program + arguments + (errors ? " 2>&1 >/dev/null)" : " 2>/dev/null)"));
  };
  const test::CommandRun version = run("--version", false);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.output, "Pixolet " PIXOLET_VERSION "\n");
  const test::CommandRun help = run("--help", false);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.output.substr(0, help.output.find('\n')), "Usage: " PIXOLET_PROGRAM " [options]");
  const test::CommandRun bogus = run("--bogus", true);
  EXPECT_EQ(bogus.exitCode, kUsageStatus);
  EXPECT_EQ(bogus.output.substr(0, bogus.output.find('\n')), "Unknown option 'bogus'.");
  const test::CommandRun none = run("", true);
  EXPECT_EQ(none.exitCode, kNoDisplayStatus);
  EXPECT_EQ(none.output,
            "pixolet: no display: start it from a desktop session (DISPLAY or WAYLAND_DISPLAY)\n");
  // A window system chosen by name needs none: the splash, then the quiet
  // end of an empty clipboard.
  const test::ScopedTempDir home("pixolet-home");
  const test::CommandRun chosen =
      test::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME -u XDG_STATE_HOME HOME='" +
                       home.Path().string() + "' QT_QPA_PLATFORM=offscreen " + PIXOLET_PROGRAM + " 2>&1");
  EXPECT_EQ(chosen.exitCode, 0) << chosen.output;
  EXPECT_EQ(chosen.output.find("no display"), std::string::npos) << chosen.output;
}

}  // namespace
}  // namespace pixolet
