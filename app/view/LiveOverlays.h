// Overlays over live images and the pipette readout: labelled region frames, the focus-area
// cell, auto-focus state texts and the placement of the readout beside the cursor.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>

class QPainter;

// One labelled region frame, clamped to the clip rectangle (right and bottom one pixel inside).
void DrawRegionFrame(QPainter& p, const QRect& clip, const QColor& colour, const QString& label, int left, int top,
                     int right, int bottom);
// The region's label by type (0 exposure, 1 white balance, 2 region of interest, 3 black
// balance, 6 focus); empty for other types.
QString RegionLabel(int type);
QColor RegionColour(int type);
// Auto-focus state texts: table A (focus-region labels) or B (corner texts); empty: none.
QString AfStateText(bool tableA, int state);
// The cell index under a live-image point in a columns x rows grid; -1 for an empty grid.
int FocusCellFromPoint(int x, int y, int liveWidth, int liveHeight, int columns, int rows);
// Where the readout of the given size stands for an anchor point: 8 px right of it, centred
// vertically, kept inside the image rectangle vertically, and left of the anchor when it would
// pass the image's right edge.
QRect PlacePipetteReadout(QPoint anchor, QSize text, const QRect& imageRect);
// How long a picked focus cell stays drawn.
constexpr uint32_t kFocusCellShowMs = 3000;
