// User-interface styles: the eleven style numbers map onto the Fusion style, each with its own
// light palette or, for the black scheme, a dark one, and a few drawing changes (flat bars; in the
// dark style hidden toolbar separators, dark header highlights, flat tabs in the face colour,
// document and pane tabs from the black tab image, toolbar images turned light and disabled ones
// in the toolbar-disabled colour). The face and text colours that dialogs, panes and lists paint
// with are palette look-ups.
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
// The task panes' colours (the camera pane's groups) in the present style: the pane behind its
// groups, a group's task area, a caption's gradient from top to bottom, normal and under the
// mouse, and its text.
struct TaskPaneColours {
  QColor background, groupArea;
  QColor captionTop, captionBottom, hotTop, hotBottom;
  QColor captionText;
};
TaskPaneColours TaskPaneStyle();
// The fill of a progress bar in a status bar pane.
QColor StatusProgressColor(const QPalette& palette);
// The program's icon for its windows; empty when the drawing is missing.
QIcon ProgramIcon();
