/*
 * Draws, hit-tests, moves, stores and describes one image position marked by a cross. The position
 * lives in rect as a box of zero size; the arms are added from crossSize whenever a box is needed,
 * so both must be kept in image pixels. Handle drags and key point edits both go through
 * SetPosition, then tell the owner, then report the new geometry. Settings edits go through
 * ApplyProperty, which reports a change only when a value differs. Measured results leave in
 * calibrated units, divided by PixelsPerUnit.
 */
#include "app/measure/objects/Point.h"

#include "app/core/MulDiv.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/objects/Formatting.h"
#include "app/measure/objects/ObjectRecord.h"
#include "app/measure/objects/PropertyRows.h"
#include "platform/lokyra/Lokyra.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

Point::Point() : Mobj(0) {
  labelMix = measureDefaults.POINT.labelMix;
  // Clamped while still signed: a negative default becomes 2, where a cast made first would turn
  // it into a huge number and clamp it to 16.
  crossSize = uint32_t(std::clamp(measureDefaults.POINT.len, 2, 16));
  logpen = measureDefaults.POINT.logpen;
}

// The delegated constructor sets the point defaults first; ApplyCustomTypeDefaults comes last and
// so runs on an object with its defaults and its position in place.
Point::Point(QPoint at) : Point() {
  rect = MRect{at.x(), at.y(), at.x(), at.y()};
  ApplyCustomTypeDefaults();
}

std::unique_ptr<Mobj> Point::Create(uint32_t tag) {
  (void)tag;
  return std::make_unique<Point>();
}

// Works in signed 64 bits. With the unsigned crossSize, 3 - 8 would wrap to a large positive
// number instead of -5, and sides near the int limits could overflow.
Point::Box Point::CrossBox() const {
  const int64_t s = crossSize;
  const MRect r = rect.Normalized();
  return {r.left - s, r.top - s, r.right + s, r.bottom + s};
}

void Point::Draw(QPainter& painter, bool output) {
  int num, den;
  Zoom(num, den);
  const int64_t s = crossSize;
  const int x1 = MulDiv(rect.left - s, num, den), x2 = MulDiv(rect.right + s, num, den);
  const int y1 = MulDiv(rect.top - s, num, den), y2 = MulDiv(rect.bottom + s, num, den);
  // The centre is taken from the scaled ends, so the arms cross in the middle of what is drawn. At
  // x 100, size 8 and zoom 3/2 the ends are 138 and 162 and the centre is 150.
  const int mx = x1 + (x2 - x1) / 2, my = y1 + (y2 - y1) / 2;
  painter.setPen(CreateZoomedPen());
  painter.drawLine(mx, y1, mx, y2);
  painter.drawLine(x1, my, x2, my);
  DrawLabel(painter, output);
}

QRect Point::GetPaintBounds() const {
  int num, den;
  Zoom(num, den);
  const int64_t s = crossSize;
  // The same corner arithmetic as in Draw; a change to one needs the other, or parts of the cross
  // fall outside the repainted area.
  const int x1 = MulDiv(rect.left - s, num, den), x2 = MulDiv(rect.right + s, num, den);
  const int y1 = MulDiv(rect.top - s, num, den), y2 = MulDiv(rect.bottom + s, num, den);
  // The pen's width and the antialiased edge around the arms.
  const int pen = int(std::ceil(GetZoomedPenWidth())) + 2;
  return QRect(QPoint(x1, y1), QPoint(x2, y2)).normalized().adjusted(-pen, -pen, pen, pen);
}

// Handles count from 1, and the single one covers the whole cross. Both corners start from left
// and top, which relies on the rect having no size.
QRectF Point::GetHandleRect(int i) const {
  if (i != 1) return {};
  const double s = crossSize;
  return QRectF(QPointF(rect.left - s, rect.top - s), QPointF(rect.left + s, rect.top + s));
}

// The whole box counts, edges included, not just the arms: for a point at (100, 100) with size 8,
// (107, 93) is a hit.
bool Point::HitTest(QPoint p) const {
  const Box b = CrossBox();
  return p.x() >= b.left && p.x() <= b.right && p.y() >= b.top && p.y() <= b.bottom;
}

// The full cross must fit, not only its centre: with size 8 at x 100 the range has to reach from
// 92 to 108.
bool Point::IsInsideRect(const MRect& r) const {
  const Box b = CrossBox();
  const MRect n = r.Normalized();
  return b.left >= n.left && b.right <= n.right && b.top >= n.top && b.bottom <= n.bottom;
}

void Point::SetPosition(int x, int y) { rect = MRect{x, y, x, y}; }

void Point::MoveHandle(int i, int x, int y, uint32_t flags) {
  (void)i;
  const MRect img = ImageRect();
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires even when the image rect is empty or reversed.
  x = std::clamp(x, img.left, std::max(img.left, img.right));
  y = std::clamp(y, img.top, std::max(img.top, img.bottom));
  // All four sides are compared, so a rect that has a size is still collapsed to a point when its
  // corner already matches.
  if (x == rect.left && y == rect.top && x == rect.right && y == rect.bottom) return;
  SetPosition(x, y);
  if (owner) owner->OnObjectChanged(this);
  OnGeometryChanged(KeepCaches(flags), true);
}

// Writes crossSize after the base body, in the order Deserialize reads it. These four bytes are
// the 4 in GetSerializedSize.
bool Point::Serialize(RecordWriter& out, int dx, int dy) const {
  return Mobj::Serialize(out, dx, dy) && out.U32(crossSize);
}

bool Point::Deserialize(RecordReader& in, int version) {
  if (!Mobj::Deserialize(in, version) || !in.U32(crossSize)) return false;
  // The arms stay within what the property row allows, whatever the record says.
  crossSize = std::clamp<uint32_t>(crossSize, 2, 16);
  return true;
}

// Anchors at the top end of the upright arm: a point at (100, 50) with no offset, size 8 and zoom
// 2 gives (200, 84).
int Point::GetLabelAnchor(QPoint& out) const {
  int num, den;
  Zoom(num, den);
  out = QPoint(MulDiv(labelOffset.x() + rect.left, num, den),
               MulDiv(int64_t(labelOffset.y()) + rect.top - int64_t(crossSize), num, den));
  return kLabelAboveRight;
}

// Replaces what was in the vector. With a count of 1, relations that need a line's two ends turn a
// point away.
int Point::GetEndPoints(std::vector<QPointF>& out) const {
  const double k = PixelsPerUnit();
  out.assign(1, QPointF(rect.left / k, rect.top / k));
  return 1;
}

bool Point::GetCenter(QPointF& p) const {
  const double k = PixelsPerUnit();
  p = QPointF(rect.left / k, rect.top / k);
  return true;
}

bool Point::FillPropertyRows(CPropertyRows& rows, uint32_t flag) {
  if (flag & 1) {
    AddNameRow(rows);
    AddLabelItemsRow(rows);
    AddLabelColourRow(rows);
    rows.AddRangedValue(0, crossSize, 2, 16);
    rows.AddValueWithDefault(kRowPenColour, logpen.lopnColor, measureDefaults.POINT.logpen.lopnColor);
  }
  if (flag & 4) {
    AddPointRow(rows, LoText("ids_position"), QPoint(rect.left, rect.top));
    // Only the values bit is passed on, so the base is not asked for settings or key points here.
    Mobj::FillPropertyRows(rows, 4);
  }
  if (flag & 2) rows.AddKeyPoint(QString(), QPoint(rect.left, rect.top));
  return true;
}

// The row holds the complete point, so index and axis are not needed. Unlike ApplyProperty, true
// here means that the point really moved.
bool Point::SetKeyPoint(int index, const PropertyRow& row, int axis) {
  (void)index, (void)axis;
  if (row.point == QPoint(rect.left, rect.top) && rect.right == rect.left && rect.bottom == rect.top) return false;
  SetPosition(row.point.x(), row.point.y());
  if (owner) owner->OnObjectChanged(this);
  OnGeometryChanged(false, true);
  return true;
}

bool Point::ApplyProperty(const PropertyRow& row) {
  if (ApplyLabelItems(row) || ApplyLabelColour(row)) return true;
  bool changed = false;
  if (row.id == 0) {
    // Clamped at 64 bits before narrowing: 4294967301 becomes 16, while a cast made first would
    // leave 5.
    const uint32_t v = uint32_t(std::clamp<int64_t>(row.value, 2, 16));
    changed = v != crossSize;
    crossSize = v;
  } else if (row.id == kRowPenColour) {
    changed = logpen.lopnColor != COLORREF(row.value);
    logpen.lopnColor = COLORREF(row.value);
  } else {
    return false;
  }
  if (changed) PropertyChanged();
  return true;
}

// The coordinates come before the base class's lines. The result tells whether out holds any text,
// including text it had on entry.
bool Point::BuildLabelItems(QString& out) {
  if (labelMix & 0x2) {
    QString value;
    if (FormatCenter(value)) {
      AppendLengthUnitSuffix(IsCalibrated(), value);
      AppendLabelLine(out, value, nullptr);
    }
  }
  Mobj::BuildLabelItems(out);
  return !out.isEmpty();
}

void Point::GetDescriptor(core::MobjDescriptor& out) const {
  Mobj::GetDescriptor(out);
  out.kind = 0;
  // Set after the base has filled the descriptor, and in image pixels, unlike the scaled point of
  // GetEndPoints.
  out.points = {QPointF(rect.left, rect.top)};
}
