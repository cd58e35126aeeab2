// An owner of the X clipboard that offers a PNG and stalls in the middle of
// sending it, as one killed or frozen mid-transfer does: it answers TARGETS,
// starts an incremental transfer of the file given, sends the first piece,
// and never another. Prints "ready" once it owns the clipboard, then
// "stalled" once the first piece is sent; it runs until it is killed.
// usage: pixolet_stalled_owner FILE
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < 2) return 2;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c) != 0) return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t clipboard = Atom(c, "CLIPBOARD"), targets = Atom(c, "TARGETS"), png = Atom(c, "image/png"),
                   incr = Atom(c, "INCR");
  xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
  xcb_flush(c);
  std::puts("ready");
  std::fflush(stdout);

  xcb_window_t requestor = XCB_WINDOW_NONE;
  xcb_atom_t property = XCB_ATOM_NONE;
  bool sent = false;
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    const uint8_t type = event->response_type & 0x7F;
    if (type == XCB_SELECTION_REQUEST) {
      const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
      xcb_selection_notify_event_t answer{};
      answer.response_type = XCB_SELECTION_NOTIFY;
      answer.time = request->time;
      answer.requestor = request->requestor;
      answer.selection = request->selection;
      answer.target = request->target;
      answer.property = request->property;
      if (request->target == targets) {
        const xcb_atom_t offered[] = {targets, png};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, XCB_ATOM_ATOM,
                            32, 2, offered);
      } else if (request->target == png && !sent) {
        // The size first; the requestor's delete of the property asks for the pieces.
        const auto size = static_cast<uint32_t>(file.size());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, incr, 32, 1,
                            &size);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, request->requestor, XCB_CW_EVENT_MASK, &events);
        requestor = request->requestor;
        property = request->property;
      } else {
        answer.property = XCB_ATOM_NONE;
      }
      xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                     reinterpret_cast<const char*>(&answer));
      xcb_flush(c);
    } else if (type == XCB_PROPERTY_NOTIFY && !sent) {
      const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
      if (change->window == requestor && change->atom == property && change->state == XCB_PROPERTY_DELETE) {
        // Half the file, and then nothing.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, png, 8,
                            static_cast<uint32_t>(file.size() / 2), file.data());
        xcb_flush(c);
        sent = true;
        std::puts("stalled");
        std::fflush(stdout);
      }
    }
    std::free(event);
  }
  return 0;
}
