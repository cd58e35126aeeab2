#pragma once

#include <QByteArray>

class QWidget;

namespace pixolet {

// What a window of another start of this program may come forward with, as
// if the user had turned to it; asked for while window (shown, and given
// the keyboard by the user's start) has it. On Wayland an xdg-activation
// token, on X the server's time of now; empty where the desktop gives none.
QByteArray ActivationToken(QWidget& window);

// Brings window forward, with the token of another start (or none) where it
// is one for this desktop; without, as far as the desktop lets a program.
void BringForward(QWidget& window, const QByteArray& activation);

}  // namespace pixolet
