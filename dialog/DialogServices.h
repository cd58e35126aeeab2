#pragma once

#include <QRect>
#include <QUrl>

// What the dialog asks of the program around it, behind small interfaces as
// TErrorBox is, so that the dialog needs nothing from the layer above it.
namespace pixolet {

class TGeometryStore {
 public:
  virtual ~TGeometryStore() = default;
  // Keeps the dialog's outer geometry for its next run. Throws TError when
  // it cannot be kept.
  virtual void StoreDialogGeometry(const QRect& outer) = 0;
};

class TUrlOpener {
 public:
  virtual ~TUrlOpener() = default;
  // Hands the address to the desktop's browser; a failure is not reported.
  virtual void Open(const QUrl& url) = 0;
};

}  // namespace pixolet
