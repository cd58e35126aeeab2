#pragma once

#include <QEvent>

namespace pixolet {

// The program's own window messages as posted Qt events: queued, handled in
// posting order, never merged. Numbered after the message numbers they stand for.
inline constexpr QEvent::Type WM_REFRESH_PREVIEW = static_cast<QEvent::Type>(QEvent::User + 0x0401);
inline constexpr QEvent::Type WM_RUN_CAPTURE = static_cast<QEvent::Type>(QEvent::User + 0x0402);

// Posts a parameterless message to receiver; the event loop owns the event.
void PostWindowMessage(QObject* receiver, QEvent::Type message);

}  // namespace pixolet
