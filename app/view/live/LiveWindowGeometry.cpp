/*
 * Works out, without keeping any state, where the live windows put things: the inset and its
 * corner for focus stacking, and the scroll position, visible part, read part and frame place for
 * stitching. The stitching functions take a StitchViewport snapshot and treat each axis on its
 * own. Frame y comes in counted from the canvas bottom and is turned to count from the top before
 * it is zoomed.
 */
#include "app/view/live/LiveWindowGeometry.h"

#include <algorithm>
#include <cstdlib>

#include "app/core/MulDiv.h"

namespace live {

int EdfInsetPercent(int sizeCode) {
  static constexpr int kPercent[] = {40, 35, 30, 25, 20, 15, 10};
  return sizeCode >= 0 && sizeCode < 7 ? kPercent[sizeCode] : 25;
}

int EdfCorner(int stored) {
  if (stored == 0) return 1;
  return unsigned(stored) > 4u ? 4 : stored;
}

int EdfMethod(int stored) { return std::clamp(stored, 0, 2); }

Rect EdfInsetRect(int corner, int cw, int ch, int percent, int w, int h) {
  // In a client 1024 wide, 25 percent gives an inset 256 wide, and a 640 x 480 picture makes it
  // 192 high.
  const int iw = int(int64_t(cw) * percent / 100);
  const int ih = w > 0 ? MulDiv(h, iw, w) : 0;
  switch (corner) {
    case 2: return {cw - iw, ch - ih, cw, ch};
    case 3: return {0, 0, iw, ih};
    case 4: return {cw - iw, 0, cw, ih};
    default: return {0, ch - ih, iw, ch};
  }
}

int EdfCornerAt(int x, int y, int current, int cw, int ch, int percent, int w, int h) {
  for (int c = 1; c <= 4; ++c)
    if (EdfInsetRect(c, cw, ch, percent, w, h).Contains(x, y)) return c;
  return current;
}

namespace {

// One axis of FollowPosition: position p, client c, zoomed frame size fs at zoomed place f.
int FollowAxis(int canvas, int num, int den, int p, int c, int fs, int f, bool follow) {
  if (c >= MulDiv(canvas, num, den)) return 0;
  if (fs <= c) {
    // A frame 640 wide at 1280 in a client of 1000 gives 1280 - 180 = 1100. Near the canvas edge
    // the result can be negative; the scroll bar limits it.
    if (follow || f < p || f + fs > p + c) return f - (c - fs) / 2;
    return p;
  }
  return p;
}

// One axis of VisibleCanvasRect.
void VisibleAxis(int canvas, int num, int den, int p, int c, int& lo, int& hi) {
  if (c < MulDiv(canvas, num, den)) {
    // At zoom 1/2 with a canvas of 2560, position 800 and client 500 give 1600 to 2600, which is
    // shifted back to 1560 to 2560 so that the length stays.
    lo = MulDiv(p, den, num);
    hi = lo + MulDiv(c, den, num);
    if (hi > canvas) {
      lo = std::max(canvas - (hi - lo), 0);
      hi = canvas;
    }
  } else {
    lo = 0, hi = canvas;
  }
}

}  // namespace

void FollowPosition(const StitchViewport& v, int frameX, int frameY, bool follow, int& x, int& y) {
  const int fw = MulDiv(v.w, v.num, v.den), fh = MulDiv(v.h, v.num, v.den);
  const int fx = MulDiv(frameX, v.num, v.den);
  // In a canvas 1920 high, a frame 480 high at 960 from the bottom has its top at 479.
  // StitchFrameRect has the same formula, and the two must agree.
  const int fy = MulDiv(v.canvasH - frameY - v.h - 1, v.num, v.den);
  x = FollowAxis(v.canvasW, v.num, v.den, v.px, v.cw, fw, fx, follow);
  y = FollowAxis(v.canvasH, v.num, v.den, v.py, v.ch, fh, fy, follow);
}

Rect VisibleCanvasRect(const StitchViewport& v) {
  Rect r;
  VisibleAxis(v.canvasW, v.num, v.den, v.px, v.cw, r.left, r.right);
  VisibleAxis(v.canvasH, v.num, v.den, v.py, v.ch, r.top, r.bottom);
  return r;
}

Rect ReadCanvasRect(const StitchViewport& v, const Rect& visible) {
  return {std::max(visible.left - v.w / 2, 0), std::max(visible.top - v.h / 2, 0),
          std::min(visible.right + v.w / 2, v.canvasW), std::min(visible.bottom + v.h / 2, v.canvasH)};
}

Rect ZoomedRect(const Rect& r, int num, int den) {
  return {MulDiv(r.left, num, den), MulDiv(r.top, num, den), MulDiv(r.right, num, den), MulDiv(r.bottom, num, den)};
}

Rect StitchFrameRect(const StitchViewport& v, int frameX, int frameY) {
  Rect f;
  f.left = MulDiv(frameX, v.num, v.den);
  f.right = f.left + MulDiv(v.w, v.num, v.den);
  f.top = MulDiv(v.canvasH - frameY - v.h - 1, v.num, v.den);
  f.bottom = f.top + MulDiv(v.h, v.num, v.den);
  return f;
}

QString StitchScoreText(const QString& label, float matchPercent) {
  // Written as a negation so that NaN gives no text either.
  if (!(matchPercent > 0)) return QString();
  return QString::asprintf("%s: %.1f%%", label.toUtf8().constData(), double(matchPercent));
}

bool StitchFrameMoved(int anchorX, int anchorY, int frameX, int frameY, bool followMode) {
  const int threshold = followMode ? 16 : 0;
  return std::abs(anchorX - frameX) > threshold || std::abs(anchorY - frameY) > threshold;
}

}  // namespace live
