#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace pixolet {

// What a start answers at the command line, before any window.
struct TCommandLineAnswer {
  int Status = 0;
  QString Out;    // for standard output
  QString Error;  // for standard error
};

inline constexpr int kNoDisplayStatus = 1;
inline constexpr int kUsageStatus = 2;

// --help and --version are answered, an unknown option or any argument is
// refused with the usage, and a start with no display to show on is told
// so; none when the capture is to run. arguments are the program's, its
// name first; Qt's own options (-platform, -style and the like) pass on.
// hasDisplay: whether the session names a display (DISPLAY, WAYLAND_DISPLAY).
std::optional<TCommandLineAnswer> AnswerCommandLine(const QStringList& arguments, bool hasDisplay);

// Whether this session names a display for Qt, or the platform is chosen.
bool SessionHasDisplay();

}  // namespace pixolet
