/*
 * Reads the X clipboard through an xcb connection and an unshown window of its own. Types and Read
 * both go through Convert, which asks the selection's owner to write a value into a property of
 * that window, then waits for it until the deadline. XFIXES events raise serial_, whether the
 * notifier's Update or a wait inside Convert takes them in. announced_ follows serial_, and
 * Changed is emitted where the two differ, from the event loop and not from inside a look.
 */
#include "app/X11Selection.h"

#include <poll.h>
#include <xcb/xfixes.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "core/Bitmap.h"

namespace pixolet {
namespace {

struct TFree {
  // xcb's replies and events are the caller's to free.
  void operator()(void* p) const { std::free(p); }  // NOLINT(cppcoreguidelines-no-malloc)
};
template <typename T>
using TReply = std::unique_ptr<T, TFree>;

// Creates the atom if the server has none of that name (the 0 argument), and waits for the reply;
// XCB_ATOM_NONE when that fails.
uint32_t InternAtom(xcb_connection_t* c, const QByteArray& name) {
  const TReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr));
  return reply ? reply->atom : uint32_t{XCB_ATOM_NONE};
}

// More than any picture the program takes can be stored in is no picture.
int64_t MostBytes() { return MaxPicturePixels() * 8 + (int64_t{1} << 20); }

}  // namespace

std::unique_ptr<TX11Selection> TX11Selection::Connect() {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) return nullptr;
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  // xcb_connect returns a connection object even when it fails, so that one too has to be
  // disconnected.
  const auto fail = [c] {
    xcb_disconnect(c);
    return nullptr;
  };
  if (xcb_connection_has_error(c) != 0) return fail();
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (xfixes == nullptr || xfixes->present == 0) return fail();
  // XFIXES answers nothing before its version is asked.
  const TReply<xcb_xfixes_query_version_reply_t> version(
      xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 1, 0), nullptr));
  if (!version) return fail();
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The display's name picks the screen: ":0.1" gives screenNumber 1, so one step from the first.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return fail();

  // A window of its own, never shown, for the owners' answers.
  const uint32_t window = xcb_generate_id(c);
  // The pieces of an incremental transfer are told by property events; without this mask Convert
  // would wait for them until its deadline.
  const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  const TAtoms atoms{InternAtom(c, "CLIPBOARD"), InternAtom(c, "TARGETS"), InternAtom(c, "INCR")};
  // An owner that goes away counts as a change just as a new one does, so a clipboard that became
  // empty raises the serial too.
  xcb_xfixes_select_selection_input(c, window, atoms.Clipboard,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  xcb_flush(c);
  return std::unique_ptr<TX11Selection>(new TX11Selection(c, window, atoms, xfixes->first_event));
}

TX11Selection::TX11Selection(xcb_connection_t* connection, uint32_t window, TAtoms atoms,
                             uint8_t firstXfixesEvent)
    : connection_(connection),
      window_(window),
      atoms_(atoms),
      firstXfixesEvent_(firstXfixesEvent),
      notifier_(new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read, this)),
      property_(InternAtom(connection, "PIXOLET_SELECTION")) {
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    Update();
    // A broken connection's socket stays readable, and the notifier would fire without end.
    if (xcb_connection_has_error(connection_) != 0) notifier_->setEnabled(false);  // no more events
    if (serial_ != announced_) {
      announced_ = serial_;
      emit Changed();
    }
  });
}

// A look takes in events itself while it waits, which the socket's notifier
// then never sees.
void TX11Selection::AnnounceLater() {
  if (serial_ == announced_) return;
  QTimer::singleShot(0, this, [this] {
    // Two looks may each have queued a timer for the same change; the first to run brings
    // announced_ up to date and the second stops here.
    if (serial_ == announced_) return;
    announced_ = serial_;
    emit Changed();
  });
}

TX11Selection::~TX11Selection() {
  delete notifier_;  // before its socket closes
  xcb_destroy_window(connection_, window_);
  xcb_disconnect(connection_);
}

void TX11Selection::Handle(const void* event) {
  // The top bit only marks an event that another client sent; the type is in the other seven.
  const auto type = static_cast<const xcb_generic_event_t*>(event)->response_type & 0x7F;
  if (type == firstXfixesEvent_ + XCB_XFIXES_SELECTION_NOTIFY) ++serial_;
}

void TX11Selection::Update() {
  while (const TReply<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) Handle(event.get());
}

// Takes in events until one is wanted; false at the deadline or on a lost connection. Each passes
// through Handle first, so a change of owner during the wait still counts, and those not wanted
// are dropped.
bool TX11Selection::WaitFor(QDeadlineTimer deadline,
                            const std::function<bool(const xcb_generic_event_t&)>& wanted) {
  for (;;) {
    // The queue comes before the poll: xcb may have read events from the socket while it waited
    // for some reply, and the poll would then sleep although they are there.
    if (const TReply<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) {
      Handle(event.get());
      if (wanted(*event)) return true;
      continue;
    }
    if (xcb_connection_has_error(connection_) != 0) return false;
    pollfd ready{xcb_get_file_descriptor(connection_), POLLIN, 0};
    // A deadline that never expires has -1 remaining, which poll takes as no limit; an expired one
    // gives 0 and only looks.
    const int waited =
        ::poll(&ready, 1, static_cast<int>(std::min<qint64>(deadline.remainingTime(), INT_MAX)));
    if (waited < 0 && errno == EINTR) continue;
    if (waited <= 0) return false;
  }
}

std::optional<std::pair<QByteArray, uint32_t>> TX11Selection::Convert(uint32_t target,
                                                                      QDeadlineTimer deadline) {
  if (deadline.hasExpired()) return std::nullopt;  // no request that nobody waits for
  // The owner may still write to the old property after the wait ends. The next request uses a
  // fresh one, PIXOLET_SELECTION_1 after the first give-up, so that a late answer naming the old
  // one doesn't match.
  const auto giveUp = [this]() -> std::optional<std::pair<QByteArray, uint32_t>> {
    property_ = InternAtom(connection_, "PIXOLET_SELECTION_" + QByteArray::number(++abandoned_));
    return std::nullopt;
  };
  // Clears what an earlier request may have left, so that a value found later belongs to this one.
  xcb_delete_property(connection_, window_, property_);
  xcb_convert_selection(connection_, window_, atoms_.Clipboard, target, property_, XCB_CURRENT_TIME);
  xcb_flush(connection_);
  uint32_t property = XCB_ATOM_NONE;
  const bool answered = WaitFor(deadline, [&](const xcb_generic_event_t& event) {
    if ((event.response_type & 0x7F) != XCB_SELECTION_NOTIFY) return false;
    const auto& answer = reinterpret_cast<const xcb_selection_notify_event_t&>(event);
    // The answer to this request, not a late one to a request given up on.
    if (answer.requestor != window_ || answer.target != target) return false;
    if (answer.property != property_ && answer.property != XCB_ATOM_NONE) return false;
    property = answer.property;
    return true;
  });
  if (!answered) return giveUp();
  // The owner refused the target, or there is no owner. The request is over, so the property can
  // serve again.
  if (property == XCB_ATOM_NONE) return std::nullopt;
  // The property's value, deleted as it is read: for an incremental
  // transfer, the delete is what asks the owner for the next piece.
  const auto take = [this]() -> std::optional<std::pair<QByteArray, uint32_t>> {
    // The length counts four-byte units, so this asks for nearly 4 GiB at once. The server deletes
    // a property only when the read reaches its end.
    const TReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
        nullptr));
    if (!reply) return std::nullopt;
    return std::pair{QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                xcb_get_property_value_length(reply.get())),
                     reply->type};
  };
  // If the value is the INCR marker, taking it has also deleted it, which starts the transfer.
  auto value = take();
  if (!value || value->second != atoms_.Incr) return value;
  QByteArray whole;
  const auto newValue = [this](const xcb_generic_event_t& event) {
    const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(event);
    // Our own deletes raise property events as well; the state tells them from the owner's new
    // pieces.
    return (event.response_type & 0x7F) == XCB_PROPERTY_NOTIFY && change.window == window_ &&
           change.atom == property_ && change.state == XCB_PROPERTY_NEW_VALUE;
  };
  for (;;) {
    if (!WaitFor(deadline, newValue)) return giveUp();
    const auto piece = take();
    if (!piece) return std::nullopt;
    // An empty piece ends the transfer: pieces of 60, 60 and 10 KB and then an empty one make 130
    // KB.
    if (piece->first.isEmpty()) return std::pair{whole, piece->second};
    whole += piece->first;
    if (whole.size() > MostBytes()) return std::nullopt;
  }
}

// An atom keeps its number as long as the server runs, so each name needs asking once; Types fills
// the same map from the owner's list.
uint32_t TX11Selection::Atom(const QString& name) {
  const auto known = atomsByName_.constFind(name);
  if (known != atomsByName_.cend()) return *known;
  return atomsByName_[name] = InternAtom(connection_, name.toUtf8());
}

QStringList TX11Selection::Types(QDeadlineTimer deadline) {
  Update();
  if (typesSerial_ == serial_) return types_;
  // The serial may rise while Convert waits. If it was 5 when asked and is 6 afterwards, the list
  // is kept under 5, and the next call asks again.
  const quint64 asked = serial_;
  const auto targets = Convert(atoms_.Targets, deadline);
  AnnounceLater();
  // Nothing is cached here, so the next call tries again.
  if (!targets) return {};
  typesSerial_ = asked;
  types_.clear();
  if (targets->second != XCB_ATOM_ATOM) return types_;
  const auto* atoms = reinterpret_cast<const uint32_t*>(targets->first.constData());
  const auto count = static_cast<std::size_t>(targets->first.size()) / sizeof(uint32_t);
  std::vector<xcb_get_atom_name_cookie_t> cookies;
  cookies.reserve(count);
  // All requests go out before the first reply is awaited, so that a long list doesn't cost a
  // round trip for each name.
  for (std::size_t i = 0; i < count; ++i) cookies.push_back(xcb_get_atom_name(connection_, atoms[i]));
  for (std::size_t i = 0; i < count; ++i) {
    const TReply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(connection_, cookies[i], nullptr));
    if (!name) continue;
    const QString type =
        QString::fromUtf8(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
    atomsByName_[type] = atoms[i];
    types_ << type;
  }
  return types_;
}

// Empty both on failure and for an empty value; the type the owner answered with is not passed on.
QByteArray TX11Selection::Read(const QString& type, QDeadlineTimer deadline) {
  const auto value = Convert(Atom(type), deadline);
  AnnounceLater();
  return value ? value->first : QByteArray();
}

}  // namespace pixolet
