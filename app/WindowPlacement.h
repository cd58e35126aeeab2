#pragma once

#include "app/SettingsStore.h"

class QWidget;

namespace pixolet {

// Moves and sizes the hidden dialog: top, left, outer width, outer height,
// each where present. Two departures from "applied as stored": a size larger
// than the free area of the screen the dialog lands on is cut to that area
// (never below the dialog's minimum) and the dialog moved into it; a dialog
// that would lie wholly off every screen is moved onto the nearest one. A
// partly visible dialog of a size that fits stays where it was put.
void ApplyDialogGeometry(QWidget& dialog, const TDialogGeometry& geometry);

}  // namespace pixolet
