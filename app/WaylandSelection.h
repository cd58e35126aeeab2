#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QStringList>
#include <memory>

class QSocketNotifier;

namespace pixolet {

// The clipboard as clipboard managers read it: through the compositor's
// data-control protocol (ext_data_control_v1, or wlroots' and KWin's
// zwlr_data_control_v1), on a Wayland connection of the program's own. No
// window of ours needs the keyboard for it, which a fullscreen window keeps
// on some desktops.
class TWaylandSelection final : public QObject {
  Q_OBJECT

 public:
  // None without a Wayland display, a seat or a data-control protocol.
  static std::unique_ptr<TWaylandSelection> Connect();
  ~TWaylandSelection() override;

  // Takes in what the compositor has announced since; never waits.
  void Update();
  // A new number for every selection the compositor announces.
  quint64 Serial() const;
  // The types the selection is offered in; none when the clipboard is empty.
  QStringList Types() const;
  // The selection's bytes in type, to the end; empty when its owner has not
  // sent them all by the deadline (or the selection has gone).
  QByteArray Read(const QString& type, QDeadlineTimer deadline) const;

 signals:
  // The compositor announced another selection.
  void Changed();

 public:
  class TConnection;  // the protocol spoken, behind one face

 private:
  explicit TWaylandSelection(std::unique_ptr<TConnection> connection);

  std::unique_ptr<TConnection> connection_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace pixolet
