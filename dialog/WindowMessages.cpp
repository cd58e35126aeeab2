#include "dialog/WindowMessages.h"

#include <QCoreApplication>

namespace pixolet {

void PostWindowMessage(QObject* receiver, QEvent::Type message) {
  QCoreApplication::postEvent(receiver, new QEvent(message));  // the queue owns the event
}

}  // namespace pixolet
