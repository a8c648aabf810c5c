/*
 * Gives measuring objects their common behaviour: handles, hit tests, moving, records, label texts
 * and list cells. Edits of the rectangle tell the owning layer and then pass through
 * OnGeometryChanged, which drops cached values and sends the change notice. Label drawing goes
 * from DrawLabel through BuildLabelText to DrawLabelText, which also leaves behind the rectangles
 * that label hit tests and GetPaintArea read later. Shape coordinates are image pixels, label
 * rectangles are view pixels, and Zoom supplies the ratio between the two. WriteBase and ReadBase
 * share one field order and must change together.
 */
#include "app/measure/objects/Mobj.h"

#include "app/measure/settings/MeasureTypeNames.h"
#include "app/measure/tools/ToolSlots.h"

#include "app/core/Dpi.h"
#include "app/core/LengthUnits.h"
#include "app/core/MulDiv.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/objects/Formatting.h"
#include "app/measure/list/ScriptCells.h"
#include "app/measure/objects/NamePrefixes.h"
#include "app/measure/objects/ObjectRecord.h"
#include "app/measure/objects/PropertyRows.h"
#include "app/measure/settings/Definitions.h"
#include "app/measure/settings/ListLayout.h"
#include "app/measure/settings/MeasureModule.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/win/Utf.h"

#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// A resolution at or below this counts as no calibration. PixelsPerUnit and IsCalibrated both
// compare with it, so that the number and its unit agree.
constexpr double kNoResolution = 2.220446049250313e-16;
constexpr double kPi = 3.14159265358979323846;

// Per-axis accept range of the hit tests: a box thinner than the hit size grows to it.
bool InHitRange(double lo, double hi, double s, double v) {
  const double e = hi - lo;
  // The growth is split evenly: a range of 10 to 12 with a hit size of 6 lacks 4, so it becomes 8
  // to 14. A range already as wide as the hit size stays as it is.
  if (s > e) {
    lo -= (s - e) / 2;
    hi += (s - e) / 2;
  }
  return v >= lo && v <= hi;
}

// Averages a per-part getter over parts 0 to count - 1. The division has no guard, so callers must
// rule out a count of 0 first.
double MeanOf(const Mobj& o, uint32_t count, bool (Mobj::*get)(int, double&) const, double& out) {
  double sum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    double v = 0;
    (o.*get)(int(i), v);
    sum += v;
  }
  out = sum / count;
  return out;
}

// Makes two passes, one for the mean and one for the squared differences, and divides by count -
// 1. Lengths 2, 4 and 6 have the mean 4 and squares adding to 8, so the result is sqrt(8 / 2) = 2.
// A single part has no deviation, and the check keeps the divisor above 0.
bool SampleDeviation(const Mobj& o, uint32_t count, bool (Mobj::*get)(int, double&) const, double& out) {
  if (count < 2) return false;
  double mean = 0;
  MeanOf(o, count, get, mean);
  double sq = 0;
  for (uint32_t i = 0; i < count; ++i) {
    double v = 0;
    (o.*get)(int(i), v);
    sq += (v - mean) * (v - mean);
  }
  out = std::sqrt(sq / (count - 1));
  return true;
}

}  // namespace

MRect MRect::Normalized() const {
  return {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
}

Mobj::Mobj(uint32_t tag) : shapeTag(tag), labelColor(measureDefaults.Label_Color) {}
Mobj::Mobj(uint32_t tag, const MRect& r) : rect(r), shapeTag(tag), labelColor(measureDefaults.Label_Color) {}
// No tool may keep pointing at an object that goes.
Mobj::~Mobj() { DetachFromTools(this); }

// ReadBase starts with this, since it appends the script keys it reads: without the clearing, an
// object read twice would hold them twice.
void Mobj::ClearContent() {
  scriptLabelKeys.clear();
  intensityCache = IntensityStats{};
  scriptValueCache.clear();
}

CLayerSet* Mobj::Set() const { return owner ? owner->Set() : nullptr; }

// Falls back to 1:1 without a set or with a ratio that isn't positive. Callers divide by num as
// well as by den and rely on neither being 0.
void Mobj::Zoom(int& num, int& den) const {
  num = den = 1;
  if (CLayerSet* s = Set()) {
    num = s->ViewState().zoomNum;
    den = s->ViewState().zoomDen;
    if (num <= 0 || den <= 0) num = den = 1;
  }
}

MRect Mobj::ImageRect() const {
  CLayerSet* s = Set();
  return s ? s->imageRect : MRect{};
}

// The zoomed pen counts as at least one pixel, and two more are added as a border. A pen of 4 at
// zoom 3:2 gives 6 + 2 = 8; a negative width counts as 0.
int Mobj::PenMargin(int width) const {
  int num, den;
  Zoom(num, den);
  return std::max(1, MulDiv(std::max(width, 0), num, den)) + 2;
}

QRect PaintExtent::Grown(double margin) const {
  constexpr double kLimit = 1e9;
  // Checked before the casts below, because converting a double outside the range of int is
  // undefined. The comparisons are written to hold for good values and then negated, so a NaN is
  // turned away too.
  if (IsEmpty() || !(left_ > -kLimit && right_ < kLimit && top_ > -kLimit && bottom_ < kLimit)) return {};
  // Rounding goes outwards throughout: with a margin of 1.5, m is 3, and an extent from 2.3 to 7.6
  // becomes -1 to 11.
  const int m = int(std::ceil(margin)) + 1;
  return QRect(QPoint(int(std::floor(left_)) - m, int(std::floor(top_)) - m),
               QPoint(int(std::ceil(right_)) + m, int(std::ceil(bottom_)) + m));
}

// Handles run from 1 at left/top round to 8 at the middle of the left side; odd numbers are
// corners, even ones side middles. MoveHandle and GetHandleCursor use the same numbering. The
// rectangle is taken as it stands, so with left greater than right handle 1 lies on the right.
// Middles keep their half pixel.
bool Mobj::GetHandlePoint(int i, QPointF& out) const {
  const double cx = rect.left + (rect.right - rect.left) * 0.5, cy = rect.top + (rect.bottom - rect.top) * 0.5;
  switch (i) {
    case 1: out = {double(rect.left), double(rect.top)}; return true;
    case 2: out = {cx, double(rect.top)}; return true;
    case 3: out = {double(rect.right), double(rect.top)}; return true;
    case 4: out = {double(rect.right), cy}; return true;
    case 5: out = {double(rect.right), double(rect.bottom)}; return true;
    case 6: out = {cx, double(rect.bottom)}; return true;
    case 7: out = {double(rect.left), double(rect.bottom)}; return true;
    case 8: out = {double(rect.left), cy}; return true;
    default: return false;
  }
}

QRectF Mobj::GetHandleRect(int i) const {
  QPointF p;
  if (!GetHandlePoint(i, p)) return {};
  int num, den;
  Zoom(num, den);
  // Dividing by the zoom keeps handles the same size on the screen: at 2:1 the square covers half
  // as many image pixels.
  const double h = double(HANDLE_HALF_SIZE) * den / num;
  return QRectF(QPointF(p.x() - h, p.y() - h), QPointF(p.x() + h, p.y() + h));
}

bool Mobj::HitTest(QPoint p) const { return HitTestPenBox(rect, p); }

// Both rectangles are put upright first, as dragging can leave sides crossed. Touching edges count
// as inside.
bool Mobj::IsInsideRect(const MRect& r) const {
  const MRect a = rect.Normalized(), b = r.Normalized();
  return a.left >= b.left && a.right <= b.right && a.top >= b.top && a.bottom <= b.bottom;
}

// Tests view coordinates against the rectangle left by the last drawing or layout. A label that
// wasn't placed has an empty rectangle and can't be hit.
bool Mobj::HitTestLabel(QPoint viewPoint, int* part) const {
  if (labelRect.isEmpty() || !labelRect.contains(viewPoint)) return false;
  if (part) *part = 0;
  return true;
}

// Besides answering, this shortens `delta` to the part of the move that is possible; MoveBy then
// uses the shortened value.
bool Mobj::CanMoveBy(QPoint& delta) const { return ClampMoveDelta(delta, rect, ImageRect()); }

void Mobj::MoveHandle(int i, int x, int y, uint32_t flags) {
  const MRect img = ImageRect();
  // std::clamp needs its upper bound not to be below the lower one, which the std::max ensures
  // even for an image rectangle with crossed sides.
  x = std::clamp(x, img.left, std::max(img.left, img.right));
  y = std::clamp(y, img.top, std::max(img.top, img.bottom));
  MRect r = rect;
  switch (i) {
    case 2: r.top = y; break;
    case 3: r.right = x, r.top = y; break;
    case 4: r.right = x; break;
    case 5: r.right = x, r.bottom = y; break;
    case 6: r.bottom = y; break;
    case 7: r.left = x, r.bottom = y; break;
    case 8: r.left = x; break;
    // Handle 1 and any number outside 2 to 8 move the left/top corner. No case reorders the sides,
    // so dragging past the opposite corner leaves them crossed, and the handle keeps its number
    // during the drag.
    default: r.left = x, r.top = y; break;
  }
  if (!(r == rect)) {
    rect = r;
    if (owner) owner->OnObjectChanged(this);
  }
  // Runs even if the rectangle stayed the same; only the layer's notice above depends on a real
  // change.
  OnGeometryChanged(KeepCaches(flags), true);
}

void Mobj::MoveBy(int dx, int dy, uint32_t flags) {
  if (dx == 0 && dy == 0) return;
  QPoint d(dx, dy);
  if (!CanMoveBy(d)) return;
  // Uses d, which CanMoveBy may have shortened, and not the requested dx and dy. Moving all four
  // sides by the same amount keeps the size.
  rect.left += d.x(), rect.right += d.x(), rect.top += d.y(), rect.bottom += d.y();
  if (owner) owner->OnObjectChanged(this);
  OnGeometryChanged(KeepCaches(flags), true);
}

void Mobj::MoveLabel(int dx, int dy, uint32_t flags) {
  if (flags != 0 || labelRect.isEmpty()) return;
  CLayerSet* s = Set();
  const QRect bounds = s ? s->ImageToScreenRect(s->imageRect) : QRect();
  // QRect::right() is left + width - 1, so the far edges are computed from the size. Both
  // rectangles need the same kind of edge for the clamping to come out right.
  const MRect b{bounds.left(), bounds.top(), bounds.left() + bounds.width(), bounds.top() + bounds.height()};
  const MRect lr{labelRect.left(), labelRect.top(), labelRect.left() + labelRect.width(),
                 labelRect.top() + labelRect.height()};
  QPoint d(dx, dy);
  if (!ClampMoveDelta(d, lr, bounds.isEmpty() ? MRect{} : b)) return;
  labelOffset += d;
  if (owner) owner->OnObjectChanged(this);
}

Qt::CursorShape Mobj::GetHandleCursor(int i) const {
  switch (i) {
    case 1: case 5: return Qt::SizeFDiagCursor;
    case 2: case 6: return Qt::SizeVerCursor;
    case 3: case 7: return Qt::SizeBDiagCursor;
    case 4: case 8: return Qt::SizeHorCursor;
    default: return Qt::ArrowCursor;
  }
}

// Subtracts, as WriteBase does with its offsets: it re-expresses the rectangle relative to a new
// origin at (dx, dy). Unlike MoveBy it neither clamps to the image nor tells anyone.
void Mobj::Translate(int dx, int dy) {
  rect.left -= dx, rect.right -= dx, rect.top -= dy, rect.bottom -= dy;
}

// ---- records ----

uint32_t Mobj::BaseSize() const {
  // The 211 bytes are the fixed fields of WriteBase: 60 up to the brush, 1 zero byte, 8 for the
  // label offset, 128 for the name, 1 for labelpos, 8 for the mask, 1 for the key count and 4 for
  // the colour. A key adds its length byte and at most 255 characters, so one of 36 adds 37. A
  // field added to WriteBase has to be added here.
  uint32_t n = 211;
  for (const auto& k : scriptLabelKeys) n += uint32_t(std::min<size_t>(k.size(), 255)) + 1;
  return n;
}

uint32_t Mobj::GetSerializedSize() const { return BaseSize(); }

bool Mobj::Serialize(RecordWriter& out, int dx, int dy) const { return WriteBase(out, dx, dy); }

bool Mobj::WriteBase(RecordWriter& out, int dx, int dy) const {
  // The size and the tag lead the record, but ReadBase starts at the rectangle: both must have
  // been consumed before it is called.
  out.U32(GetSerializedSize());
  out.U32(shapeTag);
  out.I32(rect.left - dx), out.I32(rect.top - dy), out.I32(rect.right - dx), out.I32(rect.bottom - dy);
  out.U32(bPen);
  out.U32(logpen.lopnStyle), out.I32(logpen.lopnWidth.x), out.I32(logpen.lopnWidth.y), out.U32(logpen.lopnColor);
  out.U32(bBrush);
  out.U32(logbrush.lbStyle), out.U32(logbrush.lbColor), out.U32(uint32_t(logbrush.lbHatch));
  // Holds the place of the single label item number that ReadBase still reads for records from
  // version 4 on. The full mask follows further down.
  out.U8(0);
  out.I32(labelOffset.x()), out.I32(labelOffset.y());
  out.FixedText(name, 64);
  out.U8(labelpos);
  out.U64(labelMix);
  // The count and the key lengths are stored in one byte each, hence the two limits of 255.
  const size_t keys = std::min<size_t>(scriptLabelKeys.size(), 255);
  out.U8(uint8_t(keys));
  for (size_t i = 0; i < keys; ++i) {
    const std::string& k = scriptLabelKeys[i];
    const size_t n = std::min<size_t>(k.size(), 255);
    out.U8(uint8_t(n));
    out.Bytes(k.data(), n);
  }
  out.U32(labelColor);
  return out.ok();
}

bool Mobj::Deserialize(RecordReader& in, int version) { return ReadBase(in, version); }

// Reads the fields in the order of WriteBase, taking the later ones only if the record's version
// has them. A field that the version lacks keeps the value the object already had, except for what
// ClearContent resets. `complete` is set only after a full read, so a failed one doesn't mark the
// object as finished.
bool Mobj::ReadBase(RecordReader& in, int version) {
  ClearContent();
  uint32_t hatch = 0;
  in.I32(rect.left), in.I32(rect.top), in.I32(rect.right), in.I32(rect.bottom);
  in.U32(bPen);
  in.U32(logpen.lopnStyle), in.I32(logpen.lopnWidth.x), in.I32(logpen.lopnWidth.y), in.U32(logpen.lopnColor);
  in.U32(bBrush);
  in.U32(logbrush.lbStyle), in.U32(logbrush.lbColor), in.U32(hatch);
  logbrush.lbHatch = hatch;
  if (version >= 4) {
    uint8_t single = 0;
    in.U8(single);
    // Before version 15 a label showed one item, stored by number; it becomes a mask with that one
    // bit, so 9 turns into 512. Numbers from 64 up give an empty mask, as shifting a 64-bit value
    // that far is undefined.
    if (version < 15) labelMix = single < 64 ? uint64_t(1) << single : 0;
    int32_t ox = 0, oy = 0;
    in.I32(ox), in.I32(oy);
    labelOffset = QPoint(ox, oy);
    char16_t field[64] = {};
    in.FixedText(field, 64);
    // Cuts the name at its terminator, so the padding of the fixed field doesn't become part of
    // it.
    name.assign(field, win::U16Len(field));
  }
  if (version >= 11) in.U8(labelpos);
  if (version >= 15) in.U64(labelMix);
  if (version >= 20) {
    uint8_t count = 0;
    in.U8(count);
    // Checking the reader in each round ends the loop early on a short record, whatever count it
    // announced.
    for (int i = 0; i < count && in.ok(); ++i) {
      uint8_t n = 0;
      in.U8(n);
      std::string key(n, '\0');
      if (!in.Bytes(key.data(), n)) break;
      // Keys of script objects that are gone are dropped.
      if (!key.empty() && scriptObjectList && FindScriptObject(key)) scriptLabelKeys.push_back(std::move(key));
    }
  }
  if (version >= 21) in.U32(labelColor);
  if (!in.ok()) return false;
  complete = true;
  return true;
}

// ---- getters of several parts ----

bool Mobj::GetAverageSegmentLength(double& v) const {
  const uint32_t n = GetSegmentCount();
  // Keeps MeanOf from dividing by 0 for a shape without segments.
  if (n == 0) return false;
  MeanOf(*this, n, &Mobj::GetSegmentLength, v);
  return true;
}

bool Mobj::GetAverageVertexAngle(double& v) const {
  const uint32_t n = GetVertexAngleCount();
  if (n == 0) return false;
  MeanOf(*this, n, &Mobj::GetVertexAngle, v);
  return true;
}

bool Mobj::GetSegmentLengthDeviation(double& v) const {
  return SampleDeviation(*this, GetSegmentCount(), &Mobj::GetSegmentLength, v);
}

bool Mobj::GetVertexAngleDeviation(double& v) const {
  return SampleDeviation(*this, GetVertexAngleCount(), &Mobj::GetVertexAngle, v);
}

// ---- property rows ----

bool Mobj::FillPropertyRows(CPropertyRows& rows, uint32_t flag) {
  // Script rows are wanted only if bit 4 of the flag is set. Having none to add still counts as
  // success.
  if (!(flag & 4) || !scriptObjectList) return true;
  for (const auto& script : *scriptObjectList) {
    // Only scripts without a measure type of their own that are drawn for this object's type get a
    // row; the next check drops those linked to no column.
    if (!script.measureType.empty() || script.drawType != GetMeasureType()) continue;
    if (script.column.empty() && script.columnId == 0) continue;
    // The linked column's name, else the header of the built-in column of that number.
    QString caption;
    if (const ColumnTypeDefinition* c = FindColumnType(script.column)) caption = QString::fromStdU16String(c->name);
    else if (const char* key = script.column.empty() ? ListHeaderKey(script.columnId) : nullptr) caption = LoText(key);
    QString text = LoText("ids_na");
    // Scripts are evaluated only for a finished object. During construction, or without a value,
    // the row keeps the "ids_na" text.
    if (const ScriptValue* v = complete ? ScriptValueOf(*this, script) : nullptr) text = QString::fromStdU16String(v->text);
    rows.AddNamedText(caption, text, kValueScript);
  }
  return true;
}

// Key point 0 is the left/top corner and 1 the right/bottom one. Returns false for another index
// or an unchanged point, and then nothing is notified. A real change always drops the cached
// values, whereas the mouse paths let KeepCaches decide.
bool Mobj::SetKeyPoint(int index, const PropertyRow& row, int axis) {
  (void)axis;
  MRect r = rect;
  if (index == 0) {
    r.left = row.point.x(), r.top = row.point.y();
  } else if (index == 1) {
    r.right = row.point.x(), r.bottom = row.point.y();
  } else {
    return false;
  }
  if (r == rect) return false;
  rect = r;
  if (owner) owner->OnObjectChanged(this);
  OnGeometryChanged(false, true);
  return true;
}

// ---- shared behaviour ----

double Mobj::PixelsPerUnit() const {
  // Returns the divisor that turns pixels into the current unit: a resolution of 200 with a unit
  // ratio of 2 gives 100 pixels per unit. Without calibration or with an unknown unit it is 1, so
  // values stay in pixels; it is never 0 or negative.
  CLayerSet* s = Set();
  const double res = s ? s->resolution : 0;
  const int unit = currentLengthUnit;
  const double ratio = unit >= 0 && unit < kLengthUnitCount ? lengthUnits[unit].ratio : 0;
  if (res <= kNoResolution || ratio <= 0) return 1;
  return res / ratio;
}

// Must test the same conditions as PixelsPerUnit, otherwise a pixel count could be printed with a
// length unit.
bool Mobj::IsCalibrated() const {
  CLayerSet* s = Set();
  const int unit = currentLengthUnit;
  const double ratio = unit >= 0 && unit < kLengthUnitCount ? lengthUnits[unit].ratio : 0;
  return s && s->resolution > kNoResolution && ratio > 0;
}

bool Mobj::IsSelected() const {
  CLayerSet* s = Set();
  if (!s || !s->CurrentLayer()) return false;
  return s->ViewState().IsSelected(this);
}

void Mobj::InvalidateView() const {
  if (CLayerSet* s = Set()) s->Invalidate();
}

// With `keep` the cached values survive, for changes that don't affect them. Otherwise the script
// values go, also those of the group the object belongs to. The notice comes last, so a listener
// that asks for values at once gets fresh ones.
void Mobj::OnGeometryChanged(bool keep, bool notify) {
  if (!keep) {
    scriptValueCache.clear();
    // A count of -1 makes GetCachedMeanIntensity measure again; the other numbers may stay, since
    // they aren't read before that.
    intensityCache.count = -1;
    if (owner)
      if (CMobjGroup* g = owner->FindGroupOf(this)) g->scriptValueCache.clear();
  }
  if (notify && !MeasureChangeSilenced(Set())) {
    CLayerSet* s = Set();
    MeasureChangeRecord record{keep, s ? s->IndexOfLayer(owner) : -1, owner ? owner->IndexOfObject(this) : -1};
    NotifyMeasureChanged(kChangeGeometry, s, &record);
  }
}

void Mobj::NotifyPropertyChanged(int code) {
  CLayerSet* s = Set();
  // Finding the object's index walks its layer: not for a notice nobody hears (a block read).
  if (MeasureChangeSilenced(s)) return;
  // The record's `true` says that cached values may be kept: a property such as the finished state
  // doesn't alter the geometry.
  MeasureChangeRecord record{true, s ? s->IndexOfLayer(owner) : -1, owner ? owner->IndexOfObject(this) : -1};
  NotifyMeasureChanged(code, s, &record);
}

// Corrects x in place and returns the value it had, so a caller can tell how far it was moved.
int Mobj::ClampXToImage(int& x) const {
  const int old = x;
  const MRect img = ImageRect();
  x = std::clamp(x, img.left, std::max(img.left, img.right));
  return old;
}

void Mobj::FinishCreation(bool notifyLayer) {
  // Set before the notices, because listeners may ask for script values, which FillPropertyRows
  // withholds from unfinished objects.
  complete = true;
  if (notifyLayer && owner) owner->OnObjectChanged(this);
  // Values cached while the shape was still being drawn would otherwise outlive it.
  scriptValueCache.clear();
  NotifyPropertyChanged(kChangeObjectFinished);
}

bool Mobj::IsBeingEdited() const { return IsUnderConstruction(this); }

bool Mobj::HitTestBox(const MRect& box, QPointF p) const {
  int num, den;
  Zoom(num, den);
  // The hit distance is meant in screen pixels; at zoom 1:4 it covers four times as many image
  // pixels.
  const double s = MIN_HIT_DISTANCE * den / num;
  const MRect b = box.Normalized();
  return InHitRange(b.left, b.right, s, p.x()) && InHitRange(b.top, b.bottom, s, p.y());
}

bool Mobj::HitTestPenBox(const MRect& box, QPointF p) const {
  // An integer half: a pen of width 5 widens the box by 2 on each side.
  const int w = logpen.lopnWidth.x / 2;
  MRect b = box.Normalized();
  b.left -= w, b.top -= w, b.right += w, b.bottom += w;
  return HitTestBox(b, p);
}

// The box test comes first and limits hits to the neighbourhood of the segment; the distance below
// is measured to the endless line through both points and would accept hits far beyond the ends.
bool Mobj::HitTestLine(int x1, int y1, int x2, int y2, QPointF p) const {
  if (!HitTestPenBox(MRect{x1, y1, x2, y2}, p)) return false;
  int num, den;
  Zoom(num, den);
  const double s = MIN_HIT_DISTANCE * den / num;
  const double w = logpen.lopnWidth.x / 2;
  const double dx = double(x2) - x1, dy = double(y1) - y2;
  const double len2 = dx * dx + dy * dy;
  // Both ends coincide: there is no direction to measure from and the division would be by 0, so
  // the box test decides alone.
  if (len2 == 0) return true;
  // The cross product of the line's direction with the vector from its first point to p. Its
  // square over the squared length is the squared distance, so no root is needed: for (0,0) to
  // (10,0) and p = (5,3) it is 30, and 900 / 100 = 9 is compared with the squared tolerance.
  const double o = -(double(x1) * dy) - double(y1) * dx + (p.y() * dx + p.x() * dy);
  return o * o / len2 <= std::max(s * s, w * w);
}

// The same test as HitTestLine for fractional end points. Half the pen is fractional here as well:
// a width of 3 counts as 1.5, not 1.
bool Mobj::HitTestLineF(double x1, double y1, double x2, double y2, QPointF p) const {
  int num, den;
  Zoom(num, den);
  const double s = MIN_HIT_DISTANCE * den / num;
  const double w = logpen.lopnWidth.x / 2.0;
  const double lx = std::min(x1, x2) - w, hx = std::max(x1, x2) + w;
  const double ly = std::min(y1, y2) - w, hy = std::max(y1, y2) + w;
  if (!InHitRange(lx, hx, s, p.x()) || !InHitRange(ly, hy, s, p.y())) return false;
  const double dx = x2 - x1, dy = y1 - y2;
  const double len2 = dx * dx + dy * dy;
  if (len2 == 0) return true;
  const double o = -(x1 * dy) - y1 * dx + (p.y() * dx + p.x() * dy);
  return o * o / len2 <= std::max(s * s, w * w);
}

float Mobj::GetZoomedWidth(int width) const {
  if (width <= 0) return 1.0f;
  int num, den;
  Zoom(num, den);
  return std::max(1.0f, float(width) * float(num) / float(den));
}

int Mobj::HitHandle(QPointF p) const {
  const int n = GetHandleCount();
  // Where handles overlap on a small shape the lowest number wins; 0 means that none was hit.
  for (int i = 1; i <= n; ++i) {
    const QRectF r = GetHandleRect(i);
    if (p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom()) return i;
  }
  return 0;
}

void Mobj::DrawHandles(QPainter& painter) const {
  const int n = GetHandleCount();
  if (n < 1) return;
  int num, den;
  Zoom(num, den);
  std::vector<QPoint> seen;
  seen.reserve(size_t(n));
  const int h = HANDLE_HALF_SIZE;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  // Handles invert what lies beneath, so they show on any background. Drawing a square twice at
  // one place would erase it, which is why `seen` skips repeated positions.
  painter.setCompositionMode(QPainter::RasterOp_NotDestination);
  painter.setPen(QPen(Qt::white, 0));
  painter.setBrush(Qt::NoBrush);
  for (int i = 1; i <= n; ++i) {
    QPointF hp;
    if (!GetHandlePoint(i, hp)) continue;
    // Compared after conversion to view pixels, where different handles can coincide: at 1:1 a
    // shape one pixel wide has its top middle at 0.5, which truncates to the left corner's 0.
    const QPoint v(int(hp.x() * num / den), int(hp.y() * num / den));
    if (std::find(seen.begin(), seen.end(), v) != seen.end()) continue;
    seen.push_back(v);
    painter.drawRect(QRect(v.x() - h, v.y() - h, 2 * h, 2 * h));
  }
  painter.restore();
}

QRect Mobj::GetHandleBounds() const {
  const int n = GetHandleCount();
  int num, den;
  Zoom(num, den);
  const int h = HANDLE_HALF_SIZE;
  QRect out;
  for (int i = 1; i <= n; ++i) {
    QPointF hp;
    if (!GetHandlePoint(i, hp)) continue;
    // Must round as DrawHandles does, or the area to repaint could miss a drawn square.
    const QPoint v(int(hp.x() * num / den), int(hp.y() * num / den));
    // The square's outline with its right and bottom edges.
    out |= QRect(v.x() - h - 1, v.y() - h - 1, 2 * h + 3, 2 * h + 3);
  }
  return out;
}

QRect Mobj::GetPaintArea(bool handles) const {
  const CLayerSet* s = Set();
  // Every change of an object, the zoom or the settings makes the set lay out again: the bounds
  // hold while its layout does.
  if (!s || paintBoundsGeneration != s->layoutGeneration) {
    paintBoundsCache = GetPaintBounds();
    // Without a set there is no layout to compare with, and the bounds are computed on each call.
    paintBoundsGeneration = s ? s->layoutGeneration : 0;
  }
  QRect area = paintBoundsCache;
  if (area.isEmpty()) return {};
  // Labels are kept in view coordinates with the scroll added, the shape's bounds without it, so
  // the scroll is taken off before they are united.
  if (!labelBounds.isEmpty()) {
    // Glyphs may reach a little past the metrics' box.
    area |= labelBounds.translated(s ? -s->ViewState().scroll : QPoint()).adjusted(-2, -2, 2, 2);
  }
  if (handles) area |= GetHandleBounds();
  return area;
}

QPen Mobj::CreateZoomedPen() const {
  int num, den;
  Zoom(num, den);
  return ZoomedPenFromLogpen(logpen, num, den);
}

void Mobj::ApplyCustomTypeDefaults() {
  if (!scriptObjectList || !labelDefaultsList) return;
  const LabelDefaults* entry = nullptr;
  // The first entry that lists this type decides; later ones for the same type are not looked at.
  for (const auto& d : *labelDefaultsList) {
    if (std::find(d.measureTypes.begin(), d.measureTypes.end(), MeasureType(GetMeasureType())) != d.measureTypes.end()) {
      entry = &d;
      break;
    }
  }
  if (!entry) return;
  for (const auto& script : *scriptObjectList) {
    if (script.drawType == MT_NONE || script.drawType != GetMeasureType()) continue;
    for (const auto& item : entry->labelItems)
      if (item.guid == script.guid && item.enable) {
        // Keys are appended to the present list, so this belongs to setting up an object whose
        // list is still empty. The break adds a script once even if the entry names it again.
        scriptLabelKeys.push_back(script.guid);
        break;
      }
  }
}

// ---- names and labels ----

void Mobj::SetName(const QString& text) {
  std::u16string s = text.toStdU16String();
  // WriteBase stores the name in a field of 64 UTF-16 units; 63 leaves room for the terminator.
  if (s.size() > 63) s.resize(63);
  name = std::move(s);
}

void Mobj::GetDescriptor(core::MobjDescriptor& out) const { out.name = GetName(); }

// A name that was set wins. Otherwise, with automatic names on and an owning layer, it is made
// from the type's prefix and the layer's number: prefix "L" and 3 give "L3". It isn't stored, so
// it can change when the layer's numbering does.
QString Mobj::GetName() const {
  if (!name.empty()) return QString::fromStdU16String(name);
  if (!measureDefaults.Auto_Name || !owner) return QString();
  const QString prefix = GetNamePrefix(NamePrefixIndex(GetMeasureType()));
  if (prefix.isEmpty()) return QString();
  const int n = owner->AutoNameNumber(this);
  return n > 0 ? prefix + QString::number(n) : QString();
}

// The reasons to hide come first and outrank everything selected for the label; one group that
// hides its members' labels is enough. After that, the label shows if it has a name to print, or
// if value items or scripts are chosen and the shape can supply values.
bool Mobj::IsLabelShown() const {
  if (GetShapeKind() == 7) return false;
  if (measureDefaults.HideMoving && IsBeingEdited()) return false;
  if (owner)
    for (const auto& g : owner->Groups())
      if (g.showMemberLabels == 0 && g.Contains(this)) return false;
  if ((labelMix & kNameItemBit) && (!name.empty() || measureDefaults.Auto_Name)) return true;
  if (((labelMix & ~kNameItemBit) != 0 || !scriptLabelKeys.empty()) && HasValueItems()) return true;
  return false;
}

bool Mobj::LabelHasSeveralValues() const {
  // The mask goes in as two 32-bit halves, low half first, so item 33 arrives as bit 1 of the
  // second.
  return LabelHasSeveralItems(scriptLabelKeys, uint32_t(labelMix), uint32_t(labelMix >> 32));
}

void Mobj::AppendLabelLine(QString& text, const QString& value, const char* captionKey) const {
  // A caption is needed only to tell several values apart; a lone value stands without one.
  const QString line = captionKey && LabelHasSeveralValues() ? LoText(captionKey) + ": " + value : value;
  if (!text.isEmpty()) text += '\n';
  text += line;
}

bool Mobj::BuildLabelItems(QString& out) {
  if (!scriptObjectList) return !out.isEmpty();
  const bool captions = LabelHasSeveralValues();
  // Has to run before the loop, which only reads scriptValueCache. A script that still has no
  // value there is left out of the label.
  EvaluateLabelScripts(*this);
  // The lines follow the order of the script list, not that of the object's keys. They are added
  // behind what `out` already holds.
  for (const auto& script : *scriptObjectList) {
    if (script.drawType != GetMeasureType()) continue;
    if (std::find(scriptLabelKeys.begin(), scriptLabelKeys.end(), script.guid) == scriptLabelKeys.end()) continue;
    auto it = scriptValueCache.find(script.guid);
    if (it == scriptValueCache.end()) continue;
    QString value = QString::fromStdU16String(it->second.text);
    if (measureDefaults.DrawSize_Unit) {
      switch (script.valueType) {
        case MV_LENGTH: AppendLengthUnitSuffix(IsCalibrated(), value); break;
        case MV_ANGLE: AppendAngleUnitSuffix(value); break;
        case MV_AREA: AppendAreaUnitSuffix(value, IsCalibrated()); break;
        case MV_PERCENT: value += '%'; break;
        default: break;
      }
    }
    QString caption;
    if (const ColumnTypeDefinition* c = FindColumnType(script.column)) caption = QString::fromStdU16String(c->name);
    if (!out.isEmpty()) out += '\n';
    out += captions ? caption + ": " + value : value;
  }
  return !out.isEmpty();
}

bool Mobj::BuildLabelText(QString& out) {
  out.clear();
  if (!IsLabelShown()) return false;
  if (labelMix & kNameItemBit) out = GetName();
  if (((labelMix & ~kNameItemBit) != 0 || !scriptLabelKeys.empty()) && HasValueItems()) {
    QString items;
    if (BuildLabelItems(items) && !items.isEmpty()) {
      // A name with one value reads as an equation, such as "L3=12.5"; with several values the
      // name gets a line of its own.
      if (!out.isEmpty()) out += LabelHasSeveralValues() ? QStringLiteral("\n") : QStringLiteral("=");
      out += items;
    }
  }
  return !out.isEmpty();
}

// The anchor starts as the top left corner of the text. Lifting by the full height makes it the
// bottom left corner, by half the height the middle of the left side; other codes leave it alone.
void PlaceLabelRect(QRect& r, int code) {
  const int h = r.height();
  if (code == kLabelAboveRight) r.moveTop(r.top() - h);
  else if (code == kLabelRightCentred) r.moveTop(r.top() - h / 2);
}

void Mobj::DrawLabelText(QPainter& painter, const QString& text, QPoint anchor, int code, bool output, QSize* known,
                         QStaticText* laidOut) {
  CLayerSet* s = Set();
  const QFont& font = output && s && s->outputFont ? *s->outputFont : LabelFont();
  QSize size = known ? *known : QSize();
  // A default QSize is invalid and means not measured yet. The result is handed back through
  // `known`, so later drawings of the same text skip the measuring.
  if (!size.isValid()) {
    size = QFontMetrics(font).size(0, text);
    if (known) *known = size;
  }
  if (size.width() < 1) {
    labelRect = QRect();
    return;
  }
  QRect r(anchor, size);
  PlaceLabelRect(r, code);
  // The painter stands at the image's corner; the rectangle kept for hit tests is the view's.
  labelRect = s ? r.translated(s->ViewState().scroll) : r;
  // labelRect holds the label placed last, labelBounds the union of them all, which GetPaintArea
  // needs for shapes with several labels. Both are set before the next check, because a layout run
  // wants the places without the drawing.
  labelBounds |= labelRect;
  if (s && s->measuringLabels) return;
  // Each object sets what it draws with: the set's painting keeps the painter's state around
  // them all, and a save per label costs as much as its text.
  painter.setFont(font);
  painter.setPen(ColourOf(labelColor));
  // One line goes by its baseline, the short way; lines are laid out in the rectangle. A text
  // kept between drawings is laid out once: the same glyphs at the same places.
  if (laidOut && !output) {
    // An empty static text means that it wasn't laid out yet; DrawLabel resets it whenever the
    // label reads differently.
    if (laidOut->text().isEmpty()) {
      QString lines = text;
      // Static plain text breaks lines at the line separator character, not at a newline.
      lines.replace(u'\n', QChar::LineSeparator);
      laidOut->setTextFormat(Qt::PlainText);
      laidOut->setText(lines);
    }
    painter.drawStaticText(r.topLeft(), *laidOut);
  } else if (text.contains(u'\n')) {
    painter.drawText(r, Qt::AlignLeft | Qt::AlignTop, text);
  } else {
    painter.drawText(QPointF(r.left(), r.top() + QFontMetricsF(font).ascent()), text);
  }
  if (!output && IsSelected()) {
    QPen dotted(QColor(0, 0, 255), 0, Qt::DotLine);
    dotted.setCosmetic(true);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(dotted);
    painter.setBrush(Qt::NoBrush);
    // An outline drawn with drawRect reaches one pixel past the width and height, hence the -1.
    painter.drawRect(r.adjusted(0, 0, -1, -1));
    painter.restore();
  }
}

// Labels each segment between neighbouring vertices with its length, so n vertices give n - 1
// labels. The texts add to labelBounds but leave labelRect alone.
void Mobj::DrawSegmentLabels(QPainter& painter, const std::vector<QPoint>& vertices, bool output) {
  if (vertices.size() < 2) return;
  CLayerSet* s = Set();
  const QFont& font = output && s && s->outputFont ? *s->outputFont : LabelFont();
  const QFontMetrics fm(font);
  int num, den;
  Zoom(num, den);
  const double perUnit = PixelsPerUnit();
  const bool calibrated = IsCalibrated();
  // Four pixels at 96 dpi, scaled with the screen: 8 at 192 dpi.
  const int shift = MulDiv(4, ScreenDpiX(), 96);
  // A layout only places the texts.
  const bool measuring = s && s->measuringLabels;
  painter.save();
  painter.setFont(font);
  painter.setPen(ColourOf(labelColor));
  for (size_t k = 1; k < vertices.size(); ++k) {
    const QPoint a = vertices[k - 1], b = vertices[k];
    QPoint at;
    // With labelpos 1 the text goes to the segment's first vertex, otherwise beside its middle.
    // The sums are made in 64 bits, so large coordinates can't overflow before they are scaled.
    if (labelpos == 1) {
      at = QPoint(MulDiv(int64_t(a.x()) + labelOffset.x(), num, den), MulDiv(int64_t(a.y()) + labelOffset.y(), num, den));
    } else {
      // Integer halves of the coordinate sums, as the label offsets were stored against them.
      const int64_t mx = (int64_t(a.x()) + b.x()) / 2 + labelOffset.x(), my = (int64_t(a.y()) + b.y()) / 2 + labelOffset.y();
      at = QPoint(MulDiv(mx, num, den) + shift, MulDiv(my, num, den));
    }
    const double dx = double(b.x()) - a.x(), dy = double(b.y()) - a.y();
    // The pixel length divided by the pixels per unit: from (0,0) to (3,4) it is 5 pixels, printed
    // as 5 without calibration.
    QString text = FormatDecimal(std::sqrt(dx * dx + dy * dy) / perUnit);
    AppendLengthUnitSuffix(calibrated, text);
    QRect r(at, fm.size(0, text));
    PlaceLabelRect(r, kLabelRightCentred);
    labelBounds |= s ? r.translated(s->ViewState().scroll) : r;
    if (!measuring) painter.drawText(r, Qt::AlignLeft | Qt::AlignTop, text);
  }
  painter.restore();
}

void Mobj::DrawLabel(QPainter& painter, bool output) {
  // Must be emptied first: DrawLabelText only adds to labelBounds, and a label that is no longer
  // shown must not stay clickable.
  labelRect = labelBounds = QRect();
  ResetCachedRects();
  if (!IsLabelShown()) return;
  QPoint anchor;
  if (HasSingleLabel()) {
    // The text and its size are made once a layout of the set; output is made afresh.
    CLayerSet* s = Set();
    if (output || !s || labelCacheGeneration != s->layoutGeneration) {
      QString text;
      if (!BuildLabelText(text)) text.clear();
      // A text laid out before stays while it reads the same (it follows a change of font).
      if (text != labelTextCache) labelStaticCache = QStaticText();
      labelTextCache = std::move(text);
      // Marks the size as unknown, so that DrawLabelText measures it even if the text is the same
      // but the font has changed.
      labelSizeCache = QSize();
      // Output may be measured with the output font, so its text and size aren't tagged with the
      // set's current layout, which would offer them for reuse on the screen.
      labelCacheGeneration = output || !s ? 0 : s->layoutGeneration;
    }
    // An empty text is cached as well, so a hidden or empty label isn't built again until the next
    // layout.
    if (labelTextCache.isEmpty()) return;
    const int code = GetLabelAnchor(anchor);
    if (code != kNoLabel) DrawLabelText(painter, labelTextCache, anchor, code, output, &labelSizeCache, &labelStaticCache);
    return;
  }
  bool parts = ((labelMix & ~kNameItemBit) != 0 || !scriptLabelKeys.empty()) && HasValueItems();
  if (labelMix & kNameItemBit) {
    const QString n = GetName();
    const int code = n.isEmpty() ? kNoLabel : GetLabelAnchor(anchor);
    if (code != kNoLabel) DrawLabelText(painter, n, anchor, code, output);
    // A shape without an anchor writes its name among its part labels.
    else if (!n.isEmpty() && HasValueItems()) parts = true;
  }
  if (parts) DrawPartLabels(&painter, output);
}

// ---- list cells ----

bool Mobj::AppendCenter(std::string& out) const {
  // As in the other Append functions for cells, false means that the shape has no such value, and
  // `out` is then left untouched.
  QPointF p;
  if (!GetCenter(p)) return false;
  AppendDecimalPoint(out, p.x(), p.y());
  return true;
}

bool Mobj::AppendArea(std::string& out) const {
  double a = 0, b = 0;
  // A pair takes precedence over a single value, here and for the radius, so shapes that have two
  // values show both in one cell.
  if (GetAreaPair(a, b)) return AppendDecimalPair(out, a, b), true;
  if (GetArea(a)) return AppendDecimal(out, a), true;
  return false;
}

bool Mobj::AppendPerimeter(std::string& out) const {
  double a = 0, b = 0;
  if (!GetPerimeter(a)) return false;
  if (GetPerimeter2(b)) AppendDecimalPair(out, a, b);
  else AppendDecimal(out, a);
  return true;
}

bool Mobj::AppendAngle(std::string& out) const {
  double a = 0, b = 0;
  if (!GetAngle(a)) return false;
  // Getters supply radians; the conversion to the chosen unit happens only here, when the text is
  // made.
  if (GetAngle2(b)) AppendDecimalPair(out, AngleInUnit(a), AngleInUnit(b));
  else AppendDecimal(out, AngleInUnit(a));
  return true;
}

bool Mobj::AppendFirstPoint(std::string& out) const {
  QPointF p;
  if (!GetFirstPoint(p)) return false;
  AppendDecimalPoint(out, p.x(), p.y());
  return true;
}

bool Mobj::AppendSecondPoint(std::string& out) const {
  QPointF p;
  if (!GetSecondPoint(p)) return false;
  AppendDecimalPoint(out, p.x(), p.y());
  return true;
}

bool Mobj::AppendDistance(std::string& out) const {
  double v = 0;
  if (!GetDistance(v)) return false;
  AppendDecimal(out, v);
  return true;
}

bool Mobj::AppendRadius(std::string& out) const {
  double a = 0, b = 0;
  if (GetRadiusPair(a, b)) return AppendDecimalPair(out, a, b), true;
  if (GetRadius(a)) return AppendDecimal(out, a), true;
  return false;
}

bool Mobj::AppendDiameter(std::string& out) const {
  double a = 0, b = 0;
  if (GetRadiusPair(a, b)) return AppendDecimalPair(out, a * 2, b * 2), true;
  if (GetRadius(a)) return AppendDecimal(out, a * 2), true;
  return false;
}

bool Mobj::GetCachedMeanIntensity(double& mean, bool reuse) {
  // The cached mean is used only if the caller allows it and the count isn't -1. Otherwise it is
  // measured again, and a failure clears the cache, so that no older mean is returned later.
  if (!(reuse && intensityCache.count != -1)) {
    IntensityStats s;
    if (!GetMeanIntensity(s)) {
      intensityCache = IntensityStats{};
      return false;
    }
    intensityCache = s;
  }
  mean = intensityCache.mean;
  return true;
}

bool Mobj::AppendMeanIntensity(std::string& out, bool reuse) {
  double mean = 0;
  if (!GetCachedMeanIntensity(mean, reuse)) return false;
  AppendDecimal(out, mean);
  return true;
}

bool Mobj::AppendTypeName(std::string& out) const {
  // The name the user reads in the menus, in the user's language.
  if (GetMeasureType() == MT_NONE) return false;
  const QString name = GetMeasureTypeName(GetMeasureType());
  if (name.isEmpty()) return false;
  // The cell texts are UTF-8 bytes, which CellTextOf decodes again for the QString versions.
  out += name.toUtf8().toStdString();
  return true;
}

namespace {

// A list cell's text object from its bytes.
template <class Append>
bool CellTextOf(QString& out, Append append) {
  // Appends to a local string first, so `out` keeps its old text when there is no value.
  std::string text;
  if (!append(text)) return false;
  out = QString::fromUtf8(text.data(), qsizetype(text.size()));
  return true;
}

}  // namespace

// The Format functions wrap their Append counterparts, so both kinds of caller get the same digits
// and the same choice between pair and single value.
bool Mobj::FormatCenter(QString& out) const { return CellTextOf(out, [this](std::string& t) { return AppendCenter(t); }); }
bool Mobj::FormatArea(QString& out) const { return CellTextOf(out, [this](std::string& t) { return AppendArea(t); }); }
bool Mobj::FormatPerimeter(QString& out) const {
  return CellTextOf(out, [this](std::string& t) { return AppendPerimeter(t); });
}
bool Mobj::FormatAngle(QString& out) const { return CellTextOf(out, [this](std::string& t) { return AppendAngle(t); }); }
bool Mobj::FormatFirstPoint(QString& out) const {
  return CellTextOf(out, [this](std::string& t) { return AppendFirstPoint(t); });
}
bool Mobj::FormatSecondPoint(QString& out) const {
  return CellTextOf(out, [this](std::string& t) { return AppendSecondPoint(t); });
}
bool Mobj::FormatDistance(QString& out) const {
  return CellTextOf(out, [this](std::string& t) { return AppendDistance(t); });
}
bool Mobj::FormatRadius(QString& out) const { return CellTextOf(out, [this](std::string& t) { return AppendRadius(t); }); }
bool Mobj::FormatDiameter(QString& out) const {
  return CellTextOf(out, [this](std::string& t) { return AppendDiameter(t); });
}
bool Mobj::FormatMeanIntensity(QString& out, bool reuse) {
  return CellTextOf(out, [this, reuse](std::string& t) { return AppendMeanIntensity(t, reuse); });
}
bool Mobj::FormatTypeName(QString& out) const {
  return CellTextOf(out, [this](std::string& t) { return AppendTypeName(t); });
}

// ---- free helpers ----

bool IsClosedShapeKind(int kind) {
  switch (kind) {
    case 3: case 5: case 6: case 10: case 12: case 13: case 21: case 22: case 26: case 29: case 30: return true;
    default: return false;
  }
}

bool IsMultiSegmentKind(int kind) { return kind == 16 || kind == 17 || kind == 19; }

double AngleInUnit(double radians) {
  // Radians, degrees and multiples of pi, in this order: a right angle gives about 1.5708, 90 or
  // 0.5. An unknown unit falls back to degrees.
  constexpr double kFactor[3] = {1, 57.29577951308232, 0.3183098861837907};
  const int u = angleUnit >= 0 && angleUnit < 3 ? angleUnit : 1;
  return radians * kFactor[u];
}

// Compares the printed texts, not the numbers: an angle counts as right as soon as the reader sees
// the same text as for 90 degrees, so the result depends on the number format.
bool PrintsAsRightAngle(double radians) { return FormatDecimal(AngleInUnit(radians)) == FormatDecimal(AngleInUnit(kPi / 2)); }

// Gives the slope of a line from 0 up to, but not including, pi, with y growing downwards. The
// order of the points doesn't matter: (0,0) and (1,-1) give pi/4 either way, as atan2 returns
// 3pi/4 for one order and -pi/4 for the other. Equal points count as vertical.
double LineDirection(QPointF p1, QPointF p2) {
  if (p1.x() == p2.x()) return kPi / 2;
  if (p1.y() == p2.y()) return 0;
  const double a = std::atan2(p1.y() - p2.y(), p1.x() - p2.x());
  return a > 0 ? kPi - a : -a;
}

double AngleBetweenLines(QPointF p0, QPointF p1, QPointF p2, QPointF p3) {
  constexpr double eps = 1.1920928955078125e-7;
  const double d1 = p1.x() - p0.x(), d2 = p3.x() - p2.x();
  const auto fold = [](double a) { return a > kPi / 2 ? a - kPi / 2 : kPi / 2 - a; };
  // A vertical line has no finite slope, so these cases must be settled before the divisions by d1
  // and d2.
  const bool v1 = std::fabs(d1) < eps, v2 = std::fabs(d2) < eps;
  if (v1 && v2) return 0;
  if (v1) return fold(std::atan2(p3.y() - p2.y(), d2));
  if (v2) return fold(std::atan2(p1.y() - p0.y(), d1));
  const double k1 = (p1.y() - p0.y()) / d1, k2 = (p3.y() - p2.y()) / d2, q = k2 * k1 + 1;
  // For perpendicular slopes the product is -1 and q is 0, so the quotient below would have no
  // usable value. Slopes 0 and 1 give q = 1 and atan(1) = pi/4.
  if (std::fabs(q) < eps) return kPi / 2;
  const double e = std::atan(std::fabs((k2 - k1) / q));
  return e > kPi / 2 ? kPi - e : e;
}

// Shortens a move so that the shape stays within the bounds; false means that nothing of it is
// left. The allowed area is united with the shape itself, so one already partly outside isn't
// pulled back but can't go further out either.
bool ClampMoveDelta(QPoint& delta, const MRect& r, const MRect& bounds) {
  MRect u = r.Normalized();
  if (!bounds.IsEmpty()) {
    const MRect b = bounds.Normalized();
    if (u.IsEmpty()) u = b;  // an empty shape (a point) adds nothing
    else u = {std::min(u.left, b.left), std::min(u.top, b.top), std::max(u.right, b.right), std::max(u.bottom, b.bottom)};
  }
  const auto clamp = [](int d, int lo, int hi) { return d < lo ? lo : (d > hi ? hi : d); };
  // A shape from 10 to 30 in an image from 0 to 100 may move by -10 to 70, so 90 becomes 70. Both
  // sides are tried against each limit because r can have its sides crossed.
  const int dx = clamp(delta.x(), std::max(u.left - r.left, u.left - r.right), std::min(u.right - r.right, u.right - r.left));
  const int dy = clamp(delta.y(), std::max(u.top - r.top, u.top - r.bottom), std::min(u.bottom - r.bottom, u.bottom - r.top));
  delta = QPoint(dx, dy);
  return dx != 0 || dy != 0;
}

// A COLORREF keeps red in its lowest byte, so 0x0000FF is pure red and the value can't be passed
// to QColor as an RGB number.
QColor ColourOf(COLORREF c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

QPen PenFromLogpen(const LOGPEN& logpen) {
  static const Qt::PenStyle kStyles[5] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine, Qt::DashDotDotLine};
  // Styles outside the table are drawn solid.
  const Qt::PenStyle style = logpen.lopnStyle < 5 ? kStyles[logpen.lopnStyle] : Qt::SolidLine;
  QPen pen(ColourOf(logpen.lopnColor));
  pen.setStyle(style);
  // Thin pens become cosmetic, which keeps them one pixel wide under any painter scaling. Wider
  // ones get flat caps, so that the line ends at its end points and isn't lengthened by half the
  // pen.
  if (logpen.lopnWidth.x <= 1) {
    pen.setWidth(0);
    pen.setCosmetic(true);
  } else {
    pen.setWidth(logpen.lopnWidth.x);
    pen.setCapStyle(Qt::FlatCap);
  }
  return pen;
}

QPen ZoomedPenFromLogpen(LOGPEN logpen, int num, int den) {
  // Works on a by-value copy, so the object's own pen keeps its unzoomed width: 3 at zoom 2:1
  // draws as 6, while the stored pen stays at 3.
  logpen.lopnWidth.x = MulDiv(logpen.lopnWidth.x, num, den);
  return PenFromLogpen(logpen);
}

QPen ZoomedDottedPen(LOGPEN logpen, int num, int den) {
  // Index 2 is the dotted entry of the style table in PenFromLogpen; width and colour stay those
  // of the given pen.
  logpen.lopnStyle = 2;
  return ZoomedPenFromLogpen(logpen, num, den);
}
