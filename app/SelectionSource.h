#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QStringList>

namespace pixolet {

// The desktop's clipboard as the program reads it on a connection of its
// own, with a deadline on every answer it waits for: an owner that serves
// once, goes or hangs holds the program no longer than the caller allows.
class TSelectionSource : public QObject {
  Q_OBJECT

 public:
  ~TSelectionSource() override;

  // Takes in what the desktop has announced since; never waits.
  virtual void Update() = 0;
  // A new number for every selection the desktop announces; an offer's
  // bytes never change, so a selection read once need not be read again.
  virtual quint64 Serial() const = 0;
  // The types the selection is offered in; none when the clipboard is empty
  // or its owner does not say by the deadline.
  virtual QStringList Types(QDeadlineTimer deadline) = 0;
  // The selection's bytes in type, to the end; empty when its owner has not
  // sent them all by the deadline (or the selection has gone).
  virtual QByteArray Read(const QString& type, QDeadlineTimer deadline) = 0;

 signals:
  // The desktop announced another selection.
  void Changed();
};

}  // namespace pixolet
