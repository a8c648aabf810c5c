// The property rows and appliers that the object classes share.
#include "app/measure/layers/Layers.h"
#include "app/measure/objects/Formatting.h"
#include "app/measure/objects/Mobj.h"
#include "app/measure/objects/PropertyRows.h"
#include "platform/lokyra/Lokyra.h"

#include <cmath>

namespace {

// Text of a value row whose Format or GetAngle call gives no result, so the row keeps its place in
// the pane and is not dropped.
QString NotAvailable() { return LoText("ids_na"); }

}  // namespace

// The row carries a preview, not the name itself: a name of five characters or more arrives as its
// first character and "...". Nothing is trimmed, so blanks in the name count as characters.
void Mobj::AddNameRow(CPropertyRows& rows) const {
  rows.AddText(kRowName, MakeTextPreview(QString::fromStdU16String(name), false));
}

// Fills the row by hand because none of the CPropertyRows helpers sets the label items fields. The
// mask and the keys are copies; ApplyLabelItems later compares the same two with the object.
void Mobj::AddLabelItemsRow(CPropertyRows& rows) const {
  PropertyRow r;
  r.kind = PropertyRow::Kind::Setting;
  r.id = kRowLabelItems;
  r.isLabelItems = true;
  r.measureType = GetMeasureType();
  r.shapeKind = GetShapeKind();
  r.mask = labelMix;
  r.keys = scriptLabelKeys;
  rows.rows.push_back(std::move(r));
}

void Mobj::AddLabelColourRow(CPropertyRows& rows) const {
  rows.AddValueWithDefault(kRowLabelColour, labelColor, measureDefaults.Label_Color);
}

// Only the x part of lopnWidth carries the pen width. The ids used here are the three that
// ApplyPenRow answers to, so a row added here needs its case there.
void Mobj::AddPenRows(CPropertyRows& rows, COLORREF defaultColour) const {
  rows.AddRangedValue(kRowPenWidth, logpen.lopnWidth.x, 0, 8);
  rows.AddValueWithDefault(kRowPenColour, logpen.lopnColor, defaultColour);
  rows.AddRangedValue(kRowPenStyle, logpen.lopnStyle, 0, 4);
}

void Mobj::AddFillRows(CPropertyRows& rows, COLORREF defaultColour) const {
  rows.AddValue(kRowBrush, bBrush);
  rows.AddValueWithDefault(kRowFillColour, logbrush.lbColor, defaultColour);
}

// The absolute difference lets a rect with swapped sides work: left 30 and right 10 give 20, shown
// as 20 pixels, or as 5 when calibrated at 4 pixels per unit.
void Mobj::AddWidthRow(CPropertyRows& rows) const {
  const int n = std::abs(rect.right - rect.left);
  rows.AddNamedText(LoText("ids_width"), IsCalibrated() ? FormatDecimal(n / PixelsPerUnit()) : QString::number(n), 4);
}

void Mobj::AddHeightRow(CPropertyRows& rows) const {
  const int n = std::abs(rect.bottom - rect.top);
  rows.AddNamedText(LoText("ids_height"), IsCalibrated() ? FormatDecimal(n / PixelsPerUnit()) : QString::number(n), 5);
}

void Mobj::AddPointRow(CPropertyRows& rows, const QString& caption, QPoint p) const {
  const double k = PixelsPerUnit();
  const QString text = IsCalibrated() ? FormatDecimalPoint(p.x() / k, p.y() / k)
                                      : QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y());
  rows.AddNamedText(caption, text, kValuePoint);
}

// The scale falls back to 1 without a calibration, so the pixels pass through unchanged but still
// get decimal formatting, where AddPointRow prints whole numbers.
void Mobj::AddPointRowF(CPropertyRows& rows, const QString& caption, QPointF p) const {
  const double k = IsCalibrated() ? PixelsPerUnit() : 1;
  rows.AddNamedText(caption, FormatDecimalPoint(p.x() / k, p.y() / k), kValuePointF);
}

void Mobj::AddAreaRow(CPropertyRows& rows) const {
  QString t;
  rows.AddNamedText(LoText("ids_sheet4"), FormatArea(t) ? t : NotAvailable(), 1);
}

void Mobj::AddPerimeterRow(CPropertyRows& rows, const QString& caption) const {
  QString t;
  rows.AddNamedText(caption, FormatPerimeter(t) ? t : NotAvailable(), 0);
}

void Mobj::AddCenterRow(CPropertyRows& rows, const QString& caption) const {
  QString t;
  rows.AddNamedText(caption, FormatCenter(t) ? t : NotAvailable(), 6);
}

void Mobj::AddDiameterRow(CPropertyRows& rows) const {
  QString t;
  rows.AddNamedText(LoText("ids_sheet3"), FormatDiameter(t) ? t : NotAvailable(), 8);
}

void Mobj::AddRadiusRow(CPropertyRows& rows) const {
  QString t;
  rows.AddNamedText(LoText("ids_radius"), FormatRadius(t) ? t : NotAvailable(), 7);
}

void Mobj::AddDistanceRow(CPropertyRows& rows, const QString& caption) const {
  QString t;
  rows.AddNamedText(caption, FormatDistance(t) ? t : NotAvailable(), 10);
}

// Shows the angle in one row through FormatAngle, or, with ShowAllAngle set, in three rows that
// share id 2 and differ only in caption and factor.
void Mobj::AddAngleRows(CPropertyRows& rows) const {
  if (!measureDefaults.ShowAllAngle) {
    QString t;
    rows.AddNamedText(LoText("ids_angle"), FormatAngle(t) ? t : NotAvailable(), 2);
    return;
  }
  // Factors from radians: unchanged, 180/pi for degrees and 1/pi for multiples of pi. An angle of
  // 1.5708 gives about 1.5708, 90 and 0.5.
  constexpr double kFactor[3] = {1, 57.29577951308232, 0.3183098861837907};
  static const char* const kUnitKeys[3] = {"ids_angle0", "ids_angle1", "ids_angle2"};
  double a = 0, b = 0;
  // The second angle is asked for only when the first exists, and b is read only when pair is
  // true.
  const bool has = GetAngle(a), pair = has && GetAngle2(b);
  for (int u = 0; u < 3; ++u) {
    const QString caption = QStringLiteral("%1 (%2)").arg(LoText("ids_angle"), LoText(kUnitKeys[u]));
    QString text = NotAvailable();
    if (has) text = pair ? FormatDecimalPair(a * kFactor[u], b * kFactor[u]) : FormatDecimal(a * kFactor[u]);
    rows.AddNamedText(caption, text, 2);
  }
}

// The sign is turned because y grows downwards in the image: dx 4 and dy -3, a line that rises to
// the right, give 0.75.
void Mobj::AddSlopeRow(CPropertyRows& rows, double dx, double dy) const {
  QString text;
  // Testing dy first makes two equal points read 0 instead of not available, and keeps a level
  // line from giving a negative zero.
  if (dy == 0) text = FormatDecimal(0);
  else if (dx == 0) text = NotAvailable();
  else text = FormatDecimal(-(dy / dx));
  rows.AddNamedText(LoText("ids_slope"), text, 3);
}

// The owner hears of the change before the general notification goes out. An object without an
// owner still sends the notification.
void Mobj::PropertyChanged() {
  if (owner) owner->OnObjectChanged(this);
  NotifyPropertyChanged(kChangeProperty);
}

// True means that the row was meant for this applier, not that something changed. Callers chain
// the appliers on that answer, as Point::ApplyProperty does.
bool Mobj::ApplyLabelItems(const PropertyRow& row) {
  if (row.id != kRowLabelItems) return false;
  if (row.mask != labelMix || row.keys != scriptLabelKeys) {
    labelMix = row.mask;
    scriptLabelKeys = row.keys;
    PropertyChanged();
  }
  return true;
}

bool Mobj::ApplyLabelPos(const PropertyRow& row) {
  if (row.id != kRowLabelPos) return false;
  // Narrowed before the comparison, so the test sees what would be stored: 256 becomes 0 and is no
  // change when labelpos is 0.
  const uint8_t v = uint8_t(row.value);
  if (v != labelpos) {
    labelpos = v;
    PropertyChanged();
  }
  return true;
}

// Takes the three pen rows and answers false for another id, which leaves the row to the caller's
// next applier.
bool Mobj::ApplyPenRow(const PropertyRow& row) {
  bool changed = false;
  switch (row.id) {
    case kRowPenWidth:
      // The old value must be compared before the assignment below; after it the two would always
      // be equal and no change would be reported.
      changed = logpen.lopnWidth.x != int32_t(row.value);
      logpen.lopnWidth.x = int32_t(row.value);
      break;
    case kRowPenColour:
      changed = logpen.lopnColor != COLORREF(row.value);
      logpen.lopnColor = COLORREF(row.value);
      break;
    case kRowPenStyle:
      changed = logpen.lopnStyle != uint32_t(row.value);
      logpen.lopnStyle = uint32_t(row.value);
      break;
    default: return false;
  }
  if (changed) PropertyChanged();
  return true;
}

bool Mobj::ApplyFillRow(const PropertyRow& row) {
  bool changed = false;
  if (row.id == kRowBrush) {
    // Any value but zero counts as 1, so a row value of 5 on an object whose bBrush is 1 reports
    // no change.
    const uint32_t v = row.value != 0 ? 1 : 0;
    changed = bBrush != v;
    bBrush = v;
  } else if (row.id == kRowFillColour) {
    changed = logbrush.lbColor != COLORREF(row.value);
    logbrush.lbColor = COLORREF(row.value);
  } else {
    return false;
  }
  if (changed) PropertyChanged();
  return true;
}

bool Mobj::ApplyLabelColour(const PropertyRow& row) {
  if (row.id != kRowLabelColour) return false;
  if (labelColor != COLORREF(row.value)) {
    labelColor = COLORREF(row.value);
    PropertyChanged();
  }
  return true;
}
