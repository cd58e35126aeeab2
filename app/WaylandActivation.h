#pragma once

#include <QByteArray>
#include <QDeadlineTimer>

class QWindow;

namespace pixolet {

// An xdg-activation token for window, which has the keyboard now, on Qt's
// own Wayland connection (a token must name an input event the compositor
// sent that client): what another process may activate its window with, as
// if the user had turned to it. Empty where the compositor gives none by
// the deadline, or Qt does not draw through Wayland.
QByteArray RequestWaylandActivationToken(QWindow& window, QDeadlineTimer deadline);

}  // namespace pixolet
