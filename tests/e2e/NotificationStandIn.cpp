// A stand-in for the desktop's notification service on the session bus: it
// owns org.freedesktop.Notifications, prints "ready" once it does, then one
// line per notification: "Notify|app|summary|body|icon|desktop-entry". It
// never answers, so a program that waited for the answer would hang until
// the bus's time-out.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <cstdio>

namespace {

class TStandIn final : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    if (message.member() != QLatin1String("Notify") || message.arguments().size() != 8) return false;
    const QVariantList a = message.arguments();
    const QVariantMap hints = qdbus_cast<QVariantMap>(a[6]);
    std::printf("Notify|%s|%s|%s|%s|%s\n", qPrintable(a[0].toString()), qPrintable(a[3].toString()),
                qPrintable(a[4].toString()), qPrintable(a[2].toString()),
                qPrintable(hints.value(QStringLiteral("desktop-entry")).toString()));
    std::fflush(stdout);
    message.setDelayedReply(true);  // and never replies
    return true;
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  TStandIn standIn;
  if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &standIn) ||
      !bus.registerService(QStringLiteral("org.freedesktop.Notifications")))
    return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  return QCoreApplication::exec();
}
