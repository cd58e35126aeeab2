#pragma once

#include <QRect>
#include <QSize>
#include <functional>
#include <vector>

#include "app/SettingsStore.h"

class QWidget;

namespace pixolet {

// Moves and sizes the hidden dialog: top, left, outer width, outer height,
// each where present. Two departures from "applied as stored": a size larger
// than the free area of the screen the dialog lands on is cut to that area
// (never below the dialog's minimum) and the dialog moved into it; a dialog
// that would lie wholly off every screen is moved onto the nearest one. A
// partly visible dialog of a size that fits stays where it was put.
// Before a window is first shown Qt cannot know its frame; the stored outer
// size is fitted to the frame once it is known, by fitShown (the dialog's
// own quiet resize) or else by a plain resize.
void ApplyDialogGeometry(QWidget& dialog, const TDialogGeometry& geometry,
                         std::function<void(QSize)> fitShown = {});

// Moves the hidden dialog off the places of other dialogs' frames, a step
// down and to the right at a time, so that the title bar of each shows; back
// at the top-left corner of the screen's free area where it would leave it.
void KeepClearOf(QWidget& dialog, const std::vector<QRect>& frames);

}  // namespace pixolet
