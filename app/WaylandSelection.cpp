#include "app/WaylandSelection.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "core/Bitmap.h"
#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace pixolet {

// What the program needs of the connection, whichever protocol it speaks.
class TWaylandSelection::TConnection {
 public:
  explicit TConnection(wl_display* display) : display_(display) {}
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;
  // The protocol's objects go first (the derived destructor), the display last.
  virtual ~TConnection() { wl_display_disconnect(display_); }

  wl_display* Display() const { return display_; }
  virtual void Receive(const QString& type, int fd) = 0;

  quint64 Serial = 0;
  QStringList Types;

 private:
  wl_display* display_;
};

namespace {

// The two protocols are one: ext_data_control_v1 is wlroots' protocol taken
// into wayland-protocols under another name.
struct TExtProtocol {
  using Manager = ext_data_control_manager_v1;
  using Device = ext_data_control_device_v1;
  using Offer = ext_data_control_offer_v1;
  using DeviceListener = ext_data_control_device_v1_listener;
  using OfferListener = ext_data_control_offer_v1_listener;
  static const wl_interface& Interface() { return ext_data_control_manager_v1_interface; }
  static Device* GetDevice(Manager* m, wl_seat* seat) {
    return ext_data_control_manager_v1_get_data_device(m, seat);
  }
  static void Listen(Device* d, const DeviceListener* l, void* data) {
    ext_data_control_device_v1_add_listener(d, l, data);
  }
  static void Listen(Offer* o, const OfferListener* l, void* data) {
    ext_data_control_offer_v1_add_listener(o, l, data);
  }
  static void Receive(Offer* o, const char* type, int fd) { ext_data_control_offer_v1_receive(o, type, fd); }
  static void Destroy(Manager* m) { ext_data_control_manager_v1_destroy(m); }
  static void Destroy(Device* d) { ext_data_control_device_v1_destroy(d); }
  static void Destroy(Offer* o) { ext_data_control_offer_v1_destroy(o); }
};

struct TWlrProtocol {
  using Manager = zwlr_data_control_manager_v1;
  using Device = zwlr_data_control_device_v1;
  using Offer = zwlr_data_control_offer_v1;
  using DeviceListener = zwlr_data_control_device_v1_listener;
  using OfferListener = zwlr_data_control_offer_v1_listener;
  static const wl_interface& Interface() { return zwlr_data_control_manager_v1_interface; }
  static Device* GetDevice(Manager* m, wl_seat* seat) {
    return zwlr_data_control_manager_v1_get_data_device(m, seat);
  }
  static void Listen(Device* d, const DeviceListener* l, void* data) {
    zwlr_data_control_device_v1_add_listener(d, l, data);
  }
  static void Listen(Offer* o, const OfferListener* l, void* data) {
    zwlr_data_control_offer_v1_add_listener(o, l, data);
  }
  static void Receive(Offer* o, const char* type, int fd) { zwlr_data_control_offer_v1_receive(o, type, fd); }
  static void Destroy(Manager* m) { zwlr_data_control_manager_v1_destroy(m); }
  static void Destroy(Device* d) { zwlr_data_control_device_v1_destroy(d); }
  static void Destroy(Offer* o) { zwlr_data_control_offer_v1_destroy(o); }
};

// The globals the registry announced that the program binds.
struct TGlobals {
  uint32_t Seat = 0, Ext = 0, Wlr = 0;  // names; 0 for none
};

void Announced(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t) {
  auto& globals = *static_cast<TGlobals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals.Seat == 0) globals.Seat = name;
  if (std::strcmp(interface, TExtProtocol::Interface().name) == 0) globals.Ext = name;
  if (std::strcmp(interface, TWlrProtocol::Interface().name) == 0) globals.Wlr = name;
}

void Removed(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener kRegistryListener = {Announced, Removed};

template <typename P>
class TProtocolConnection final : public TWaylandSelection::TConnection {
 public:
  // Version 1 of either: the selection, and (ext only) the primary
  // selection, whose offers are let go at once.
  TProtocolConnection(wl_display* display, wl_registry* registry, const TGlobals& globals,
                      uint32_t managerName)
      : TConnection(display) {
    seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, globals.Seat, &wl_seat_interface, 1));
    manager_ = static_cast<typename P::Manager*>(wl_registry_bind(registry, managerName, &P::Interface(), 1));
    device_ = P::GetDevice(manager_, seat_);
    P::Listen(device_, &kDeviceListener, this);
  }
  ~TProtocolConnection() override {
    for (const auto& [offer, types] : offers_) P::Destroy(offer);
    if (device_ != nullptr) P::Destroy(device_);
    P::Destroy(manager_);
    wl_seat_destroy(seat_);
  }

  void Receive(const QString& type, int fd) override {
    if (current_ != nullptr) P::Receive(current_, type.toUtf8().constData(), fd);
  }

 private:
  static void NewOffer(void* data, typename P::Device*, typename P::Offer* offer) {
    auto& self = *static_cast<TProtocolConnection*>(data);
    self.offers_[offer];
    P::Listen(offer, &kOfferListener, &self);
  }
  static void OfferedType(void* data, typename P::Offer* offer, const char* type) {
    auto& self = *static_cast<TProtocolConnection*>(data);
    self.offers_[offer] << QString::fromUtf8(type);
  }
  static void Selection(void* data, typename P::Device*, typename P::Offer* offer) {
    auto& self = *static_cast<TProtocolConnection*>(data);
    if (self.current_ != nullptr && self.current_ != offer) self.Drop(self.current_);
    self.current_ = offer;
    self.Types = offer != nullptr ? self.offers_[offer] : QStringList();
    ++self.Serial;
  }
  static void PrimarySelection(void* data, typename P::Device*, typename P::Offer* offer) {
    auto& self = *static_cast<TProtocolConnection*>(data);
    if (offer != nullptr && offer != self.current_) self.Drop(offer);
  }
  // The compositor took the device away (another seat's, say): no clipboard from now on.
  static void Finished(void* data, typename P::Device*) {
    auto& self = *static_cast<TProtocolConnection*>(data);
    if (self.current_ != nullptr) self.Drop(self.current_);
    self.current_ = nullptr;
    P::Destroy(self.device_);
    self.device_ = nullptr;
    self.Types.clear();
    ++self.Serial;
  }
  void Drop(typename P::Offer* offer) {
    offers_.erase(offer);
    P::Destroy(offer);
  }

  static constexpr
      typename P::DeviceListener kDeviceListener = {NewOffer, Selection, Finished, PrimarySelection};
  static constexpr typename P::OfferListener kOfferListener = {OfferedType};

  wl_seat* seat_ = nullptr;
  typename P::Manager* manager_ = nullptr;
  typename P::Device* device_ = nullptr;
  typename P::Offer* current_ = nullptr;
  std::map<typename P::Offer*, QStringList> offers_;  // and the types each offers
};

// Dispatches what has arrived, without waiting for more.
void DispatchArrived(wl_display* display) {
  // A connection that failed dispatches nothing more, and would loop here.
  while (wl_display_prepare_read(display) != 0)
    if (wl_display_dispatch_pending(display) < 0) return;
  wl_display_flush(display);
  pollfd ready{wl_display_get_fd(display), POLLIN, 0};
  if (::poll(&ready, 1, 0) > 0)
    wl_display_read_events(display);
  else
    wl_display_cancel_read(display);
  wl_display_dispatch_pending(display);
}

}  // namespace

std::unique_ptr<TWaylandSelection> TWaylandSelection::Connect() {
  // Without WAYLAND_DISPLAY libwayland would try "wayland-0": another session's, maybe.
  if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return nullptr;
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return nullptr;
  TGlobals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  if (wl_display_roundtrip(display) < 0 || globals.Seat == 0 || (globals.Ext == 0 && globals.Wlr == 0)) {
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return nullptr;
  }
  std::unique_ptr<TConnection> connection;
  if (globals.Ext != 0)
    connection = std::make_unique<TProtocolConnection<TExtProtocol>>(display, registry, globals, globals.Ext);
  else
    connection = std::make_unique<TProtocolConnection<TWlrProtocol>>(display, registry, globals, globals.Wlr);
  // What was bound stays; the registry goes, and its listener's data here with it.
  wl_registry_destroy(registry);
  // The device answers with the selection of now.
  if (wl_display_roundtrip(display) < 0) return nullptr;
  return std::unique_ptr<TWaylandSelection>(new TWaylandSelection(std::move(connection)));
}

TWaylandSelection::TWaylandSelection(std::unique_ptr<TConnection> connection)
    : connection_(std::move(connection)),
      notifier_(new QSocketNotifier(wl_display_get_fd(connection_->Display()), QSocketNotifier::Read, this)) {
  // Changed is told here, never from inside libwayland's dispatch, so that
  // its receivers may look at the selection at once.
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    const quint64 before = Serial();
    Update();
    // A connection the compositor dropped stays readable for ever.
    if (wl_display_get_error(connection_->Display()) != 0) notifier_->setEnabled(false);
    if (Serial() != before) emit Changed();
  });
}

TWaylandSelection::~TWaylandSelection() {
  delete notifier_;  // before its socket closes
}

void TWaylandSelection::Update() { DispatchArrived(connection_->Display()); }

quint64 TWaylandSelection::Serial() const { return connection_->Serial; }

// The compositor sends the types with the selection: nothing to wait for.
QStringList TWaylandSelection::Types(QDeadlineTimer) { return connection_->Types; }

QByteArray TWaylandSelection::Read(const QString& type, QDeadlineTimer deadline) {
  if (!connection_->Types.contains(type)) return {};
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return {};
  connection_->Receive(type, pipe[1]);
  wl_display_flush(connection_->Display());
  ::close(pipe[1]);  // the owner holds its own copy now
  // More than any picture the program takes can be stored in is no picture.
  const int64_t most = MaxPicturePixels() * 8 + (int64_t{1} << 20);
  QByteArray bytes;
  bool whole = false;
  for (;;) {
    pollfd ready{pipe[0], POLLIN, 0};
    const int waited =
        ::poll(&ready, 1, static_cast<int>(std::min<qint64>(deadline.remainingTime(), INT_MAX)));
    if (waited < 0 && errno == EINTR) continue;
    if (waited <= 0) break;  // the deadline, or a failure
    const qsizetype had = bytes.size();
    bytes.resize(had + 65536);
    const ssize_t got = ::read(pipe[0], bytes.data() + had, 65536);
    bytes.resize(had + std::max<ssize_t>(got, 0));
    if (got == 0) {
      whole = true;
      break;
    }
    if ((got < 0 && errno != EINTR && errno != EAGAIN) || bytes.size() > most) break;
  }
  ::close(pipe[0]);
  return whole ? bytes : QByteArray();
}

}  // namespace pixolet
