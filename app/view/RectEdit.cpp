/*
 * Works out the geometry of dragging rectangles and lines: the hit test yields a handle number,
 * and the resize functions turn that number into the edges to move. Nothing is kept between calls,
 * so the caller holds the shape and the handle and passes each mouse step as dx and dy. An empty
 * image size leaves the shape as it was.
 */
#include "app/view/RectEdit.h"

#include <algorithm>
#include <utility>

// Handles are tested before the inside and in number order, so where their squares overlap on a
// small rectangle the lowest number wins. The inside begins h pixels in from each edge, so the
// border between two handles gives -1.
int HitTestRectHandles(QPoint p, const QRect& rect, const QRect& bounds, int h, bool coversAll) {
  // Window rectangles here are (left, top, right, bottom) with right/bottom exclusive.
  const int l = rect.left(), t = rect.top(), r = rect.left() + rect.width(), b = rect.top() + rect.height();
  const QPoint pts[8] = {{l, t}, {l + (r - l) / 2, t}, {r, t}, {r, t + (b - t) / 2},
                         {r, b}, {l + (r - l) / 2, b}, {l, b}, {l, t + (b - t) / 2}};
  // The squares are half open: with h = 4 and a handle at x = 10, x from 6 to 13 hits.
  for (int i = 0; i < 8; ++i)
    if (p.x() >= pts[i].x() - h && p.x() < pts[i].x() + h && p.y() >= pts[i].y() - h && p.y() < pts[i].y() + h)
      return i + 1;
  if (rect.width() >= bounds.width() && rect.height() >= bounds.height()) return -1;
  if (!(p.x() >= l + h && p.x() < r - h && p.y() >= t + h && p.y() < b - h)) return -1;
  if (coversAll) return -1;
  return 0;
}

bool MoveRectInBounds(double dx, double dy, LiveRect& r, double W, double H) {
  if (W <= 0 || H <= 0) return false;
  // Shortens the step instead of clamping the edges, which keeps the size: left 5, right 25 and dx
  // -8 give dx -5 and a rectangle from 0 to 20.
  if (r.left + dx < 0) dx = -r.left;
  else if (r.right + dx > W) dx = W - r.right;
  if (r.top + dy < 0) dy = -r.top;
  else if (r.bottom + dy > H) dy = H - r.bottom;
  if (dx == 0 && dy == 0) return false;
  r.left = float(r.left + dx), r.right = float(r.right + dx);
  r.top = float(r.top + dy), r.bottom = float(r.bottom + dy);
  return true;
}

namespace {

struct Edges {
  bool left, top, right, bottom;
};

bool EdgesOf(int handle, Edges& e) {
  switch (handle) {
    case 1: e = {true, true, false, false}; return true;
    case 2: e = {false, true, false, false}; return true;
    case 3: e = {false, true, true, false}; return true;
    case 4: e = {false, false, true, false}; return true;
    case 5: e = {false, false, true, true}; return true;
    case 6: e = {false, false, false, true}; return true;
    case 7: e = {true, false, false, true}; return true;
    case 8: e = {true, false, false, false}; return true;
    default: return false;
  }
}

void MoveEdges(const Edges& e, double dx, double dy, LiveRect& r, double W, double H) {
  auto cl = [](double v, double hi) { return float(std::clamp(v, 0.0, hi)); };
  if (e.left) r.left = cl(r.left + dx, W);
  if (e.right) r.right = cl(r.right + dx, W);
  if (e.top) r.top = cl(r.top + dy, H);
  if (e.bottom) r.bottom = cl(r.bottom + dy, H);
}

}  // namespace

bool ResizeRectByHandle(double dx, double dy, int& handle, LiveRect& r, double W, double H) {
  if (W <= 0 || H <= 0) return false;
  Edges e{};
  // Handles outside 1 to 8 change nothing but still return true; the table lookups below rely on
  // this check.
  if (!EdgesOf(handle, e)) return true;
  MoveEdges(e, dx, dy, r, W, H);
  const bool flipX = r.left > r.right, flipY = r.top > r.bottom;
  if (flipX) std::swap(r.left, r.right);
  if (flipY) std::swap(r.top, r.bottom);
  if (flipX && flipY) {
    static const int both[9] = {0, 5, 2, 7, 4, 1, 6, 3, 8};
    handle = both[handle];
  } else if (flipX) {
    // Indexed by the old handle. Dragging the right edge (4) of 10..20 by -15 puts it at 5; the
    // swap gives 5..10 and the table gives 8, so the left handle carries the drag on.
    static const int horiz[9] = {0, 3, 2, 1, 8, 7, 6, 5, 4};
    handle = horiz[handle];
  } else if (flipY) {
    static const int vert[9] = {0, 7, 6, 5, 4, 3, 2, 1, 8};
    handle = vert[handle];
  }
  return true;
}

bool ResizeRectByHandleMinSize(double dx, double dy, int handle, LiveRect& r, double minWidth, double W, double H) {
  if (W <= 0 || H <= 0) return false;
  Edges e{};
  if (!EdgesOf(handle, e)) return true;
  MoveEdges(e, dx, dy, r, W, H);
  const double minHeight = 32;
  // Also catches an edge dragged past its opposite, as the width is then negative: minWidth 50,
  // left 100 and right dragged to 90 give right 150.
  if (r.right - r.left < minWidth) {
    if (e.left) r.left = float(r.right - minWidth);
    else if (e.right) r.right = float(r.left + minWidth);
  }
  if (r.bottom - r.top < minHeight) {
    if (e.top) r.top = float(r.bottom - minHeight);
    else if (e.bottom) r.bottom = float(r.top + minHeight);
  }
  return true;
}

void MoveLinePoints(double dx, double dy, int which, double line[4], double W, double H) {
  if (W <= 0 || H <= 0) return;
  auto clampPoint = [&](double& x, double& y) {
    x = std::clamp(x, 0.0, W);
    y = std::clamp(y, 0.0, H);
  };
  // Each end takes two entries, x then y, so end 1 is line[2] and line[3].
  if (which == 0 || which == 1) {
    double& x = line[2 * which];
    double& y = line[2 * which + 1];
    x += dx, y += dy;
    clampPoint(x, y);
    return;
  }
  if (line[0] + dx < 0) dx = -line[0];
  else if (line[2] + dx > W) dx = W - line[2];
  if (line[1] + dy < 0) dy = -line[1];
  else if (line[3] + dy > H) dy = H - line[3];
  line[0] += dx, line[1] += dy, line[2] += dx, line[3] += dy;
  clampPoint(line[0], line[1]);
  clampPoint(line[2], line[3]);
}
