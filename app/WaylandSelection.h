#pragma once

#include <memory>

#include "app/SelectionSource.h"

class QSocketNotifier;

namespace pixolet {

// The clipboard as clipboard managers read it: through the compositor's
// data-control protocol (ext_data_control_v1, or wlroots' and KWin's
// zwlr_data_control_v1), on a Wayland connection of the program's own. No
// window of ours needs the keyboard for it, which a fullscreen window keeps
// on some desktops.
class TWaylandSelection final : public TSelectionSource {
 public:
  // None without a Wayland display, a seat or a data-control protocol.
  static std::unique_ptr<TWaylandSelection> Connect();
  ~TWaylandSelection() override;

  void Update() override;
  quint64 Serial() const override;
  QStringList Types(QDeadlineTimer deadline) override;
  QByteArray Read(const QString& type, QDeadlineTimer deadline) override;

  class TConnection;  // the protocol spoken, behind one face

 private:
  explicit TWaylandSelection(std::unique_ptr<TConnection> connection);

  std::unique_ptr<TConnection> connection_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace pixolet
