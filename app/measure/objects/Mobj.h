// The root of every measurement and annotation object drawn over an image: the fields every
// class shares, the operations each class may override (with the root's answer), handles, hit
// tests, moves and their limits, zoomed pens, names, labels and list cells. Shapes are kept in
// image pixels; getters answer calibrated units. User-interface thread only.
#pragma once

#include "app/core/MobjDescriptor.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/measure/settings/MeasureText.h"

#include <QPen>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QStaticText>
#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CLayer;
class CLayerSet;
class CPropertyRows;
struct PropertyRow;
class QPainter;
class RecordReader;
class RecordWriter;

// A rectangle as the records keep it: corners not normalised (line ends, a point's two corners).
struct MRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const MRect&) const = default;
  bool IsEmpty() const { return right <= left || bottom <= top; }
  MRect Normalized() const;
};

struct IntensityStats {
  int32_t count = -1;  // -1 in a cache: not computed
  uint32_t minimum = 0, maximum = 0;
  double mean = 0, deviation = 0, sampleDeviation = 0;
};

// Last result of one user script column for one object.
struct ScriptValue {
  std::u16string text;
  double number = 0;
  bool isNumber = false;  // the script gave a number (not a bool, text or nothing)
};

// Edit flags: Shift, Ctrl, a forced point, a move by the arrow keys.
constexpr uint32_t kEditShift = 4, kEditCtrl = 8, kEditForced = 0x1000, kEditArrowKeys = 0x2000;
// Caches survive an edit whose flags carry neither the forced nor the arrow-key bit.
inline bool KeepCaches(uint32_t flags) { return (flags & (kEditForced | kEditArrowKeys)) == 0; }

// Label placement codes of GetLabelAnchor.
enum LabelPlacement : int { kNoLabel = 0, kLabelBelowRight = 1, kLabelAboveRight = 4, kLabelRightCentred = 7 };

// The name item of the label mask.
constexpr uint64_t kNameItemBit = 0x800;

class Mobj {
 public:
  explicit Mobj(uint32_t tag);
  Mobj(uint32_t tag, const MRect& rect);
  virtual ~Mobj();
  Mobj(const Mobj&) = delete;
  Mobj& operator=(const Mobj&) = delete;

  // ---- the slots every class may override ----
  virtual void BeginHandleDrag(int handle, uint32_t flags) { (void)handle, (void)flags; }
  virtual int GetShapeKind() const { return int(shapeTag); }
  virtual void ClearContent();
  virtual int GetMeasureType() const = 0;
  // The shape kind, key points (image pixels) and name for the image commands; the root writes
  // the name alone.
  virtual void GetDescriptor(core::MobjDescriptor& out) const;
  // The drawing of the shape at the view's zoom, then its label; `output` paints for burn-in.
  virtual void Draw(QPainter& painter, bool output) = 0;
  virtual int GetHandleCount() const { return 8; }
  virtual bool GetHandlePoint(int i, QPointF& out) const;
  virtual QRectF GetHandleRect(int i) const;
  virtual bool HitTest(QPoint p) const;
  virtual bool IsInsideRect(const MRect& r) const;
  virtual bool HitTestLabel(QPoint viewPoint, int* part) const;
  virtual int HitTestSegment(QPoint p) const { return (void)p, -1; }
  virtual bool CanMoveBy(QPoint& delta) const;
  virtual void MoveHandle(int i, int x, int y, uint32_t flags);
  virtual bool AddCreationPoint(QPoint p, uint32_t flags) { return (void)p, (void)flags, false; }
  // The point that follows the pointer while the object is created.
  virtual void TrackCreation(QPoint p, uint32_t flags) { (void)p, (void)flags; }
  // Moves one part (HitTestSegment's number) of the object.
  virtual void MovePart(int dx, int dy, int part, uint32_t flags) { (void)dx, (void)dy, (void)part, (void)flags; }
  virtual void MoveBy(int dx, int dy, uint32_t flags);
  virtual void MoveLabel(int dx, int dy, uint32_t flags);
  virtual Qt::CursorShape GetHandleCursor(int i) const;
  virtual void Translate(int dx, int dy);
  // Writes the whole record (base and class fields) shifted by (-dx, -dy).
  virtual bool Serialize(RecordWriter& out, int dx, int dy) const;
  // Reads the body after size and tag by the block's version; `in` holds the rest of the record.
  virtual bool Deserialize(RecordReader& in, int version);
  virtual uint32_t GetSerializedSize() const;
  virtual int GetLabelAnchor(QPoint& out) const { return (void)out, kNoLabel; }
  virtual QPoint GetLabelBasePoint() const { return {}; }
  // Defining points in calibrated units; the count written.
  virtual int GetEndPoints(std::vector<QPointF>& out) const { return (void)out, 0; }
  virtual bool GetAreaPair(double& a, double& b) const { return (void)a, (void)b, false; }
  virtual bool GetArea(double& v) const { return (void)v, false; }
  virtual bool GetPerimeter(double& v) const { return (void)v, false; }
  virtual bool GetAngle(double& v) const { return (void)v, false; }
  virtual bool GetFirstPoint(QPointF& p) const { return (void)p, false; }
  virtual bool GetSecondPoint(QPointF& p) const { return (void)p, false; }
  virtual bool GetCenter(QPointF& p) const { return (void)p, false; }
  virtual bool GetCenterPair(QPointF& a, QPointF& b) const { return (void)a, (void)b, false; }
  virtual bool GetRadius(double& v) const { return (void)v, false; }
  virtual bool GetRadiusPair(double& a, double& b) const { return (void)a, (void)b, false; }
  virtual bool GetPerimeter2(double& v) const { return (void)v, false; }
  virtual bool GetAngle2(double& v) const { return (void)v, false; }
  virtual bool GetDistance(double& v) const { return (void)v, false; }
  virtual bool GetWidth(double& v) const { return (void)v, false; }
  virtual bool GetHeight(double& v) const { return (void)v, false; }
  virtual bool GetEccentricity(double& v) const { return (void)v, false; }
  virtual uint32_t GetSegmentCount() const { return 0; }
  virtual bool GetSegmentLength(int i, double& v) const { return (void)i, (void)v, false; }
  virtual uint32_t GetVertexAngleCount() const { return 0; }
  virtual bool GetVertexAngle(int i, double& v) const { return (void)i, (void)v, false; }
  virtual bool GetAverageSegmentLength(double& v) const;
  virtual bool GetAverageVertexAngle(double& v) const;
  virtual bool GetSegmentLengthDeviation(double& v) const;
  virtual bool GetVertexAngleDeviation(double& v) const;
  virtual bool GetMeanIntensity(IntensityStats& out) const { return (void)out, false; }
  // Rows asked by `flag`: bit 0 settings, bit 1 key points, bit 2 values.
  virtual bool FillPropertyRows(CPropertyRows& rows, uint32_t flag);
  virtual bool SetKeyPoint(int index, const PropertyRow& row, int axis);
  virtual bool ApplyProperty(const PropertyRow& row) { return (void)row, false; }
  virtual void DrawLabel(QPainter& painter, bool output);
  virtual bool BuildLabelItems(QString& out);
  virtual bool HasValueItems() const { return false; }
  virtual bool HasSingleLabel() const { return true; }
  virtual void DrawPartLabels(QPainter* painter, bool output) { (void)painter, (void)output; }
  virtual void ResetCachedRects() {}
  // What the shape's drawing covers on the painter at the view's zoom (pen widths, arrow heads,
  // marks and texts that belong to the shape), its labels apart; empty when not known (the
  // shape is then always drawn).
  virtual QRect GetPaintBounds() const { return {}; }
  virtual float GetZoomedPenWidth() const { return GetZoomedWidth(logpen.lopnWidth.x); }
  // The object's pen at the view's zoom.
  virtual QPen CreateZoomedPen() const;

  // ---- shared behaviour ----
  // Image pixels per unit of the current length unit; 1 without calibration.
  double PixelsPerUnit() const;
  bool IsCalibrated() const;
  bool IsSelected() const;
  CLayerSet* Set() const;
  void InvalidateView() const;
  void OnGeometryChanged(bool keep, bool notify);
  void NotifyPropertyChanged(int code);
  int ClampXToImage(int& x) const;
  // The tool ends the object's creation.
  void FinishCreation(bool notifyLayer);
  // A measurement tool is creating the object.
  bool IsBeingEdited() const;
  bool HitTestPenBox(const MRect& box, QPointF p) const;
  bool HitTestBox(const MRect& box, QPointF p) const;
  bool HitTestLine(int x1, int y1, int x2, int y2, QPointF p) const;
  bool HitTestLineF(double x1, double y1, double x2, double y2, QPointF p) const;
  float GetZoomedWidth(int width) const;
  int HitHandle(QPointF p) const;
  // Handle squares of the selected object, inverted over what lies below.
  void DrawHandles(QPainter& painter) const;
  // What DrawHandles covers on the painter.
  QRect GetHandleBounds() const;
  // What a screen drawing of the object covers on the painter: the shape, the labels of the last
  // layout and, with `handles`, the handle squares; empty when the shape's bounds are not known.
  QRect GetPaintArea(bool handles) const;
  // Adds the script keys the label defaults show for the object's type.
  void ApplyCustomTypeDefaults();

  // ---- names and labels ----
  // The own name, else the automatic name; empty when there is none.
  QString GetName() const;
  void SetName(const QString& text);
  bool IsLabelShown() const;
  bool BuildLabelText(QString& out);
  void AppendLabelLine(QString& text, const QString& value, const char* captionKey) const;
  bool LabelHasSeveralValues() const;

  // ---- shared property rows (ObjectRows.cpp) ----
  void AddNameRow(CPropertyRows& rows) const;
  void AddLabelItemsRow(CPropertyRows& rows) const;
  void AddLabelColourRow(CPropertyRows& rows) const;
  void AddPenRows(CPropertyRows& rows, COLORREF defaultColour) const;
  void AddFillRows(CPropertyRows& rows, COLORREF defaultColour) const;
  void AddWidthRow(CPropertyRows& rows) const;
  void AddHeightRow(CPropertyRows& rows) const;
  void AddPointRow(CPropertyRows& rows, const QString& caption, QPoint p) const;
  void AddPointRowF(CPropertyRows& rows, const QString& caption, QPointF p) const;
  void AddAreaRow(CPropertyRows& rows) const;
  void AddPerimeterRow(CPropertyRows& rows, const QString& caption) const;
  void AddCenterRow(CPropertyRows& rows, const QString& caption) const;
  void AddDiameterRow(CPropertyRows& rows) const;
  void AddRadiusRow(CPropertyRows& rows) const;
  void AddDistanceRow(CPropertyRows& rows, const QString& caption) const;
  void AddAngleRows(CPropertyRows& rows) const;
  void AddSlopeRow(CPropertyRows& rows, double dx, double dy) const;
  // Appliers: true when the row was theirs, changed or not; a change repaints and tells 13.
  bool ApplyLabelItems(const PropertyRow& row);
  bool ApplyLabelPos(const PropertyRow& row);
  bool ApplyPenRow(const PropertyRow& row);
  bool ApplyFillRow(const PropertyRow& row);
  // Row 38 (label colour).
  bool ApplyLabelColour(const PropertyRow& row);
  // After a property change: repaint through the layer, then change 13.
  void PropertyChanged();

  // ---- list cells (false: empty cell); the Append forms add the same text as UTF-8 ----
  bool AppendCenter(std::string& out) const;
  bool AppendArea(std::string& out) const;
  bool AppendPerimeter(std::string& out) const;
  bool AppendAngle(std::string& out) const;
  bool AppendFirstPoint(std::string& out) const;
  bool AppendSecondPoint(std::string& out) const;
  bool AppendDistance(std::string& out) const;
  bool AppendRadius(std::string& out) const;
  bool AppendDiameter(std::string& out) const;
  bool AppendMeanIntensity(std::string& out, bool reuse);
  bool AppendTypeName(std::string& out) const;
  bool FormatCenter(QString& out) const;
  bool FormatArea(QString& out) const;
  bool FormatPerimeter(QString& out) const;
  bool FormatAngle(QString& out) const;
  bool FormatFirstPoint(QString& out) const;
  bool FormatSecondPoint(QString& out) const;
  bool FormatDistance(QString& out) const;
  bool FormatRadius(QString& out) const;
  bool FormatDiameter(QString& out) const;
  bool FormatMeanIntensity(QString& out, bool reuse);
  bool GetCachedMeanIntensity(double& mean, bool reuse);
  bool FormatTypeName(QString& out) const;

  // ---- fields ----
  MRect rect;
  CLayer* owner = nullptr;
  uint32_t shapeTag;
  uint32_t bPen = 0;
  LOGPEN logpen;
  uint32_t bBrush = 0;
  LOGBRUSH logbrush;
  QPoint labelOffset;
  uint64_t labelMix = 0;
  uint8_t labelpos = 0;
  COLORREF labelColor;
  std::u16string name;  // at most 63 units
  QRect labelRect;      // view coordinates; empty: no label shown
  // View coordinates: every label text of the last drawing or layout (the single label, part and
  // segment labels).
  QRect labelBounds;
  // GetPaintBounds as of the owner set's layout `paintBoundsGeneration` (0: none).
  mutable QRect paintBoundsCache;
  mutable uint32_t paintBoundsGeneration = 0;
  bool complete = false;
  std::vector<std::string> scriptLabelKeys;
  IntensityStats intensityCache;
  std::map<std::string, ScriptValue> scriptValueCache;
  // The screen label's text and size from the owner set's last layout (see layoutGeneration).
  QString labelTextCache;
  QSize labelSizeCache;
  uint32_t labelCacheGeneration = 0;
  // The same text laid out once for the screen (empty: not yet).
  QStaticText labelStaticCache;

 protected:
  // Zoom of the owner's view state (1/1 without one) and the image rectangle (empty without).
  void Zoom(int& num, int& den) const;
  MRect ImageRect() const;
  // The margin a pen of `width` (unzoomed) adds around what it strokes, with the antialiased
  // edge: the whole zoomed width, which also covers the joins of wide pens.
  int PenMargin(int width) const;
  // Base body after size and tag, and the root's record head.
  bool WriteBase(RecordWriter& out, int dx, int dy) const;
  bool ReadBase(RecordReader& in, int version);
  uint32_t BaseSize() const;
  // The label text drawn at the class's anchor.
  // `size`, when given, holds the text's size once measured (an empty size is measured).
  // `laidOut`, when given, keeps the text's screen layout between drawings (an empty one is made).
  void DrawLabelText(QPainter& painter, const QString& text, QPoint anchor, int code, bool output,
                     QSize* size = nullptr, QStaticText* laidOut = nullptr);
  // The length of each segment of `vertices` (image pixels) in the length unit beside it, moved
  // by the label offset: from the segment's first vertex with label position mode 1, else 4
  // screen pixels right of its midpoint, the text's height centred there. Leaves the label
  // rectangle alone.
  void DrawSegmentLabels(QPainter& painter, const std::vector<QPoint>& vertices, bool output);
};

// Shape-kind predicates of the list's statistics.
bool IsClosedShapeKind(int kind);
bool IsMultiSegmentKind(int kind);
// The angle prints as 90 degrees in the current unit and decimals.
bool PrintsAsRightAngle(double radians);
// Angle in the current angle unit.
double AngleInUnit(double radians);

// Geometry helpers.
double LineDirection(QPointF p1, QPointF p2);
double AngleBetweenLines(QPointF p0, QPointF p1, QPointF p2, QPointF p3);
// Clamps a move of `r` so that it leaves its union with `bounds` no further; true when the
// clamped move is not zero.
bool ClampMoveDelta(QPoint& delta, const MRect& r, const MRect& bounds);
// Pens: width 1 or less cosmetic, wider ones with flat caps.
QPen PenFromLogpen(const LOGPEN& logpen);
QPen ZoomedPenFromLogpen(LOGPEN logpen, int num, int den);
QPen ZoomedDottedPen(LOGPEN logpen, int num, int den);
QColor ColourOf(COLORREF c);
// Label rectangle placed by its code (its top-left corner on the anchor at entry).
void PlaceLabelRect(QRect& r, int code);

// What a drawing reaches, gathered point by point in the painter's coordinates.
class PaintExtent {
 public:
  void Add(QPointF p) {
    if (p.x() < left_) left_ = p.x();
    if (p.x() > right_) right_ = p.x();
    if (p.y() < top_) top_ = p.y();
    if (p.y() > bottom_) bottom_ = p.y();
  }
  // A point of the image at the zoom.
  void AddImage(QPointF p, double zoom) { Add(QPointF(p.x() * zoom, p.y() * zoom)); }
  void AddRect(const QRectF& r) { Add(r.topLeft()), Add(r.bottomRight()); }
  bool IsEmpty() const { return left_ > right_; }
  // The whole pixels covered, grown by `margin` on every side; empty when nothing was added or
  // what was added is not finite.
  QRect Grown(double margin) const;

 private:
  double left_ = 1e300, top_ = 1e300, right_ = -1e300, bottom_ = -1e300;
};
