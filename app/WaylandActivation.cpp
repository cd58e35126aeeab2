#include "app/WaylandActivation.h"

#include <poll.h>
#include <qpa/qplatformnativeinterface.h>
#include <unistd.h>
#include <wayland-client.h>

#include <QGuiApplication>
#include <QWindow>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>

#include "xdg-activation-v1-client-protocol.h"

namespace pixolet {
namespace {

struct TRequest {
  uint32_t ActivationName = 0;
  std::optional<uint32_t> EnterSerial;
  bool Done = false;
  QByteArray Token;
};

void Announced(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t) {
  if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
    static_cast<TRequest*>(data)->ActivationName = name;
}
void Removed(void*, wl_registry*, uint32_t) {}
constexpr wl_registry_listener kRegistryListener = {Announced, Removed};

// A keyboard of our own on Qt's seat hears of the focus it has now: Qt keeps
// only the serials of keys and buttons, and a launcher's key went elsewhere.
void Keymap(void*, wl_keyboard*, uint32_t, int fd, uint32_t) { ::close(fd); }
void Enter(void* data, wl_keyboard*, uint32_t serial, wl_surface*, wl_array*) {
  static_cast<TRequest*>(data)->EnterSerial = serial;
}
void Leave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void Key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void Modifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void RepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}
constexpr wl_keyboard_listener kKeyboardListener = {Keymap, Enter, Leave, Key, Modifiers, RepeatInfo};

void TokenDone(void* data, xdg_activation_token_v1*, const char* token) {
  auto& request = *static_cast<TRequest*>(data);
  request.Token = token;
  request.Done = true;
}
constexpr xdg_activation_token_v1_listener kTokenListener = {TokenDone};

// Our objects live on a queue of their own, so that Qt's dispatch never sees
// them and this never dispatches Qt's.
class TPrivateQueue {
 public:
  explicit TPrivateQueue(wl_display* display) : display_(display), queue_(wl_display_create_queue(display)) {}
  TPrivateQueue(const TPrivateQueue&) = delete;
  TPrivateQueue& operator=(const TPrivateQueue&) = delete;
  ~TPrivateQueue() { wl_event_queue_destroy(queue_); }

  // A proxy for object whose new objects come to this queue.
  template <typename T>
  T* Wrap(T* object) {
    auto* wrapper = static_cast<T*>(wl_proxy_create_wrapper(object));
    if (wrapper != nullptr) wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue_);
    return wrapper;
  }

  // Dispatches this queue's events until done() holds; false on the
  // deadline or a failed connection. Qt's event thread may be reading too:
  // libwayland then lets the last reader read for both.
  template <typename F>
  bool DispatchUntil(QDeadlineTimer deadline, F done) {
    while (!done()) {
      while (wl_display_prepare_read_queue(display_, queue_) != 0)
        if (wl_display_dispatch_queue_pending(display_, queue_) < 0) return false;
      if (done()) {
        wl_display_cancel_read(display_);
        return true;
      }
      wl_display_flush(display_);
      pollfd ready{wl_display_get_fd(display_), POLLIN, 0};
      const int waited =
          ::poll(&ready, 1, static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 0, INT_MAX)));
      if (waited > 0) {
        if (wl_display_read_events(display_) < 0) return false;
      } else {
        wl_display_cancel_read(display_);
        // The deadline, or a failure that would fail again at once.
        if (waited == 0 || errno != EINTR) return false;
      }
      if (wl_display_dispatch_queue_pending(display_, queue_) < 0) return false;
    }
    return true;
  }

  // Sends a sync on this queue and waits for its answer: everything asked
  // before it has been answered then.
  bool Roundtrip(QDeadlineTimer deadline) {
    wl_display* wrapped = Wrap(display_);
    if (wrapped == nullptr) return false;
    bool answered = false;
    static constexpr wl_callback_listener kSynced = {
        [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback* sync = wl_display_sync(wrapped);
    wl_proxy_wrapper_destroy(wrapped);
    wl_callback_add_listener(sync, &kSynced, &answered);
    const bool ok = DispatchUntil(deadline, [&] { return answered; });
    wl_callback_destroy(sync);
    return ok;
  }

 private:
  wl_display* display_;
  wl_event_queue* queue_;
};

template <auto Destroy>
struct TDestroyer {
  template <typename T>
  void operator()(T* object) const {
    Destroy(object);
  }
};
template <typename T, auto Destroy>
using TOwned = std::unique_ptr<T, TDestroyer<Destroy>>;

}  // namespace

QByteArray RequestWaylandActivationToken(QWindow& window, QDeadlineTimer deadline) {
  QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
  auto* display = static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"));
  auto* seat = static_cast<wl_seat*>(native->nativeResourceForIntegration("wl_seat"));
  auto* surface = static_cast<wl_surface*>(native->nativeResourceForWindow("surface", &window));
  if (display == nullptr || surface == nullptr) return {};

  TRequest request;
  TPrivateQueue queue(display);
  // Declared after the queue: its objects go before it.
  TOwned<wl_registry, wl_registry_destroy> registry;
  if (wl_display* wrapped = queue.Wrap(display)) {
    registry.reset(wl_display_get_registry(wrapped));
    wl_proxy_wrapper_destroy(wrapped);
  }
  if (registry == nullptr) return {};
  wl_registry_add_listener(registry.get(), &kRegistryListener, &request);
  if (!queue.Roundtrip(deadline) || request.ActivationName == 0) return {};
  const TOwned<xdg_activation_v1, xdg_activation_v1_destroy> activation(static_cast<xdg_activation_v1*>(
      wl_registry_bind(registry.get(), request.ActivationName, &xdg_activation_v1_interface, 1)));

  const auto release = [](wl_keyboard* keyboard) {
    if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
      wl_keyboard_release(keyboard);
    else
      wl_keyboard_destroy(keyboard);
  };
  std::unique_ptr<wl_keyboard, decltype(release)> keyboard(nullptr, release);
  // Only a seat with a keyboard may be asked for one: the compositor ends
  // the connection of a client that asks another.
  if (seat != nullptr && native->nativeResourceForIntegration("wl_keyboard") != nullptr) {
    if (wl_seat* wrapped = queue.Wrap(seat)) {
      keyboard.reset(wl_seat_get_keyboard(wrapped));
      wl_proxy_wrapper_destroy(wrapped);
      wl_keyboard_add_listener(keyboard.get(), &kKeyboardListener, &request);
    }
  }
  // The keyboard's enter, if the window has the focus, comes before the sync's answer.
  if (!queue.Roundtrip(deadline)) return {};
  const auto qtSerial =
      static_cast<uint32_t>(reinterpret_cast<quintptr>(native->nativeResourceForIntegration("serial")));

  const TOwned<xdg_activation_token_v1, xdg_activation_token_v1_destroy> token(
      xdg_activation_v1_get_activation_token(activation.get()));
  xdg_activation_token_v1_add_listener(token.get(), &kTokenListener, &request);
  const uint32_t serial = request.EnterSerial.value_or(qtSerial);
  if (seat != nullptr && serial != 0) xdg_activation_token_v1_set_serial(token.get(), serial, seat);
  xdg_activation_token_v1_set_app_id(token.get(), PIXOLET_APP_ID);
  xdg_activation_token_v1_set_surface(token.get(), surface);
  xdg_activation_token_v1_commit(token.get());
  if (!queue.DispatchUntil(deadline, [&] { return request.Done; })) return {};
  return request.Token;
}

}  // namespace pixolet
