#pragma once

#include <xcb/xcb.h>

#include <QHash>
#include <functional>
#include <memory>
#include <optional>

#include "app/SelectionSource.h"

class QSocketNotifier;

namespace pixolet {

// The X server's CLIPBOARD selection, read on an X connection of the
// program's own (incremental transfers included), each wait bounded by the
// caller's deadline; Qt's own reads wait 5 s for every answer, and a frozen
// owner held the splash for 15 s. XFIXES tells of each new owner.
class TX11Selection final : public TSelectionSource {
 public:
  // None without DISPLAY, or an X server without XFIXES.
  static std::unique_ptr<TX11Selection> Connect();
  ~TX11Selection() override;

  void Update() override;
  quint64 Serial() const override { return serial_; }
  QStringList Types(QDeadlineTimer deadline) override;
  QByteArray Read(const QString& type, QDeadlineTimer deadline) override;

 private:
  struct TAtoms {
    uint32_t Clipboard, Targets, Incr;
  };
  TX11Selection(xcb_connection_t* connection, uint32_t window, TAtoms atoms, uint8_t firstXfixesEvent);
  // Takes events until one is wanted; false once the deadline has passed
  // or the connection failed.
  bool WaitFor(QDeadlineTimer deadline, const std::function<bool(const xcb_generic_event_t&)>& wanted);
  void Handle(const void* event);
  // The owner's answer to a conversion to target: the property's bytes, and
  // its type; none when it refuses or does not answer by the deadline.
  std::optional<std::pair<QByteArray, uint32_t>> Convert(uint32_t target, QDeadlineTimer deadline);
  uint32_t Atom(const QString& name);
  // Tells of a new owner seen since the last telling, once back in the event loop.
  void AnnounceLater();

  xcb_connection_t* connection_;
  uint32_t window_;
  TAtoms atoms_;
  uint8_t firstXfixesEvent_;
  QSocketNotifier* notifier_ = nullptr;
  quint64 serial_ = 1;
  quint64 announced_ = 1;
  // Where owners put their answers; a fresh one after a request given up
  // on, so that its owner's late answer lands where nobody looks.
  uint32_t property_;
  int abandoned_ = 0;
  std::optional<quint64> typesSerial_;  // the selection types_ were asked of
  QStringList types_;
  QHash<QString, uint32_t> atomsByName_;
};

}  // namespace pixolet
