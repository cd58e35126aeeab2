#include "app/X11Compositing.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <memory>

namespace pixolet {

bool X11CompositorRuns() {
  // Only where Qt draws through X: the offscreen platform has an X
  // interface too, without a connection.
  if (QGuiApplication::platformName() != u"xcb") return false;
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 != nullptr ? x11->connection() : nullptr;
  if (c == nullptr) return false;
  // A compositing manager owns _NET_WM_CM_Sn for the screen it blends.
  const QByteArray name = "_NET_WM_CM_S0";
  const auto free = [](void* p) { std::free(p); };  // NOLINT(cppcoreguidelines-no-malloc): xcb's replies
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(free)> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.constData()),
                            nullptr),
      free);
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(free)> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr), free);
  return owner && owner->owner != XCB_WINDOW_NONE;
}

}  // namespace pixolet
