// The program's own mouse cursors (resources 145, 143, 194, 172, 153, 490, 491), drawn from
// their SVG pictures once at start-up and shared by every window. The system's cursors (arrow,
// sizing, cross) are Qt's shapes.
#pragma once

#include <QCursor>

enum AppCursorId : int {
  kCursorTrack = 145,         // Track
  kCursorTrackScroll = 143,   // Track while drag-scrolling
  kCursorLineBody = 194,      // the calibration line's body
  kCursorCountAdd = 172,      // manual count: add a mark
  kCursorCountDelete = 153,   // manual count: delete mode
  kCursorObjectSplit = 490,   // object split
  kCursorPipette = 491,       // pipette and colour picking
};

// Draws the seven cursors at the screen's DPI; later calls keep the first set.
void LoadAppCursors();
// One of the seven (loaded on first use when start-up has not run); the arrow for other ids.
const QCursor& AppCursor(int id);
