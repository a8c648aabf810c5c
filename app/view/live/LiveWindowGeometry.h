// The arithmetic of the live focus-stacking and live stitching windows: stored values read into
// their ranges, the inset corners, and the canvas parts the stitching view follows, shows and
// reads. Rectangles have exclusive right and bottom edges; canvas y counts from the top unless
// a name says otherwise.
#pragma once

#include <QString>

namespace live {

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool operator==(const Rect&) const = default;
};

// "EDF"\"Size" as the inset width in percent of the client width (unknown codes: 25).
int EdfInsetPercent(int sizeCode);
// "EDF"\"Pos" as a corner 1..4 (1 bottom-left, 2 bottom-right, 3 top-left, 4 top-right): 0
// becomes 1, anything above 4 (negative values compared unsigned) 4.
int EdfCorner(int stored);
// "EDF"\"Method" clamped to 0..2.
int EdfMethod(int stored);
// The inset of a corner in a client of cw x ch for a live picture of w x h (any corner other
// than 2, 3, 4 is placed as 1).
Rect EdfInsetRect(int corner, int cw, int ch, int percent, int w, int h);
// The first corner (1..4) whose inset holds the point; `current` when none does.
int EdfCornerAt(int x, int y, int current, int cw, int ch, int percent, int w, int h);

// The stitching view's zoom and place: zoom num/den, scroll position (px, py), client cw x ch,
// canvas cvw x cvh, live frame w x h.
struct StitchViewport {
  int num = 1, den = 1;
  int px = 0, py = 0;
  int cw = 0, ch = 0;
  int canvasW = 0, canvasH = 0;
  int w = 0, h = 0;
};
// The scroll position that shows the frame at (frameX, frameY from the canvas bottom): the
// whole canvas when it fits, the frame centred when it fits and follow mode is on or it left the
// client, else the position kept.
void FollowPosition(const StitchViewport& v, int frameX, int frameY, bool follow, int& x, int& y);
// The part of the canvas the client shows, in canvas pixels.
Rect VisibleCanvasRect(const StitchViewport& v);
// The visible part grown by half a frame on each side, within the canvas.
Rect ReadCanvasRect(const StitchViewport& v, const Rect& visible);
// A canvas rectangle at the zoom (view coordinates).
Rect ZoomedRect(const Rect& r, int num, int den);
// The current frame in view coordinates.
Rect StitchFrameRect(const StitchViewport& v, int frameX, int frameY);
// The score text after the localised label, "label: 0.5%"; empty when the score is 0 or less.
QString StitchScoreText(const QString& label, float matchPercent);
// Follow the frame when it moved more than the threshold (16 in follow mode, else 0).
bool StitchFrameMoved(int anchorX, int anchorY, int frameX, int frameY, bool followMode);

}  // namespace live
