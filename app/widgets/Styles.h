// User-interface styles: the eleven style numbers map onto the Fusion style, each with its own
// light palette or, for the black scheme, a dark one, and a few drawing changes (flat bars; in the
// dark style hidden toolbar separators, dark header highlights, flat tabs in the face colour,
// document and pane tabs from the black tab image, toolbar images turned light and disabled ones
// in the toolbar-disabled colour, task-pane captions in black). Task panes mark their parts with
// the "taskPanePart" property ("pane", "group", "caption") for the style to draw. The face and
// text colours that dialogs, panes and lists paint with are palette look-ups.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>

#include <cstdint>

#include "app/core/ColorRef.h"

constexpr int kStyleObsidianBlack = 4;

// The palette of a style number (clamped to 0..10).
QPalette StylePalette(int style);
// Installs the style on the application; returns the clamped number.
int InstallUiStyle(int style);
int CurrentUiStyle();
// The dark style is in force (the black colour scheme).
bool IsDarkStyle();

COLORREF GetStyleFaceColor();
COLORREF GetStyleTextColor();
// The fill of a progress bar in a status bar pane.
QColor StatusProgressColor(const QPalette& palette);
// The program's icon for its windows; empty when the drawing is missing.
QIcon ProgramIcon();
