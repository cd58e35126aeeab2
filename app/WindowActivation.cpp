#include "app/WindowActivation.h"

#include <qpa/qplatformnativeinterface.h>
#include <xcb/xcb.h>

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include "app/WaylandActivation.h"

namespace pixolet {
namespace {

bool OnWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }
bool OnX() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// The compositor answers in a millisecond or two; the splash waits no longer than this.
constexpr int kTokenMilliseconds = 300;

const QByteArray kWaylandPrefix = "wayland:";
const QByteArray kXPrefix = "x11:";

}  // namespace

QByteArray ActivationToken(QWidget& window) {
  QWindow* handle = window.windowHandle();
  if (handle == nullptr) return {};
  if (OnWayland()) {
    const QByteArray token = RequestWaylandActivationToken(*handle, QDeadlineTimer(kTokenMilliseconds));
    return token.isEmpty() ? QByteArray() : kWaylandPrefix + token;
  }
  if (OnX()) {
    // The user started this program just now; a window manager that keeps
    // windows from taking the focus lets one activated as of now have it.
    const auto now =
        reinterpret_cast<quintptr>(QGuiApplication::platformNativeInterface()->nativeResourceForScreen(
            "gettimestamp", handle->screen()));
    return now == 0 ? QByteArray() : kXPrefix + QByteArray::number(static_cast<qulonglong>(now));
  }
  return {};
}

void BringForward(QWidget& window, const QByteArray& activation) {
  window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  window.raise();
  if (OnWayland() && activation.startsWith(kWaylandPrefix)) {
    // Qt activates with the token it finds here, once.
    qputenv("XDG_ACTIVATION_TOKEN", activation.sliced(kWaylandPrefix.size()));
  } else if (OnX() && activation.startsWith(kXPrefix) && window.windowHandle() != nullptr) {
    bool ok = false;
    const auto time = static_cast<xcb_timestamp_t>(activation.sliced(kXPrefix.size()).toUInt(&ok));
    using TSetTime = void (*)(QScreen*, xcb_timestamp_t);
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    // Qt asks to be activated as of its latest time, and tells the window
    // manager the user's: both are the other start's now.
    // (The function is handed out under a type of no arguments' kind.)
    for (const char* name : {"setapptime", "setappusertime"})
      if (const auto set = reinterpret_cast<TSetTime>(
              reinterpret_cast<void (*)()>(native->nativeResourceFunctionForScreen(name)));
          ok && set != nullptr)
        set(window.windowHandle()->screen(), time);
  }
  window.activateWindow();
}

}  // namespace pixolet
