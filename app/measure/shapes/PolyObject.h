// Objects a list of points describes: closed polygons drawn by clicks or freehand, open curves,
// points on one straight line, the rectangle from three points, the ellipse fitted to three or
// five points, and the kinds of an outer and an inner polygon. The shape tag is the kind.
#pragma once

#include "app/measure/objects/Mobj.h"
#include "app/measure/shapes/ShapeGeometry.h"

#include <memory>
#include <vector>

enum PolyKind : uint32_t {
  kPolyRect3 = 3,
  kPolyEllipseFit = 5,
  kPolyPolygon = 6,
  kPolyCurve1 = 16,
  kPolyCurve2 = 17,
  kPolyLineMulti = 19,
  kPolyHollowness = 22,
  kPolyFreehand = 26,
  kPolyNcr1 = 29,
  kPolyNcr2 = 30,
};

// polyFlags bits.
constexpr uint32_t kPolyVertexMarks = 1, kPolyThreePointEllipse = 2, kPolyCentreCross = 4;

// What the tool does after RemoveLastPoint.
enum class RemoveAnswer { kGoOn, kDelete };

class Poly : public Mobj {
 public:
  // An empty object for a record.
  explicit Poly(uint32_t kind);
  // A new object of the tool: its kind's defaults, the corners of `rect` at the click.
  Poly(uint32_t kind, QPoint at, bool threePointEllipse);
  static std::unique_ptr<Mobj> Create(uint32_t tag);
  // The kind the polygon tool makes for a measurement type (the polygon for one not listed).
  static uint32_t KindForMeasureType(int type);

  std::vector<QPoint> points, innerPoints;
  bool innerActive = false;
  bool fitValid = false;
  EllipseFit fit;
  uint32_t polyFlags = 0;

  bool IsTwoPolygonKind() const { return shapeTag == kPolyHollowness || shapeTag == kPolyNcr1 || shapeTag == kPolyNcr2; }
  bool IsFreehandKind() const { return shapeTag == kPolyCurve1 || shapeTag == kPolyFreehand || shapeTag == kPolyNcr2; }
  // Points written as 16-bit pairs from block version 6 on.
  bool PacksPoints() const { return shapeTag == kPolyCurve1 || shapeTag == kPolyFreehand || shapeTag == kPolyNcr2; }
  // The polygon tool is creating this object.
  bool IsToolCreating() const { return IsBeingEdited(); }

  // ---- creation and vertex edits of the polygon tool ----
  void TrackCreation(QPoint p, uint32_t flags) override;
  bool AddCreationPoint(QPoint p, uint32_t flags) override;
  // The right button while creating: true to go on, false when the tool deletes the object (or,
  // for an inner polygon, when it starts again).
  bool RemoveLastPoint();
  void InsertVertex(QPoint p, int index);
  void RemoveVertex(int i, bool inner);
  bool CanEditVertices() const;
  // Moves the outer (part 0) or inner (part 1) polygon.
  void MovePart(int dx, int dy, int part, uint32_t flags) override;
  // Refits the ellipse of the fit kind; the answer becomes fitValid.
  void Refit();
  void RecomputeBounds();

  int GetMeasureType() const override;
  void GetDescriptor(core::MobjDescriptor& out) const override;
  void ClearContent() override;
  void Draw(QPainter& painter, bool output) override;
  QRect GetPaintBounds() const override;
  // Curves and multi-lines with item 13 label each segment with its length before the label.
  void DrawLabel(QPainter& painter, bool output) override;
  int GetHandleCount() const override { return int(points.size() + innerPoints.size()); }
  bool GetHandlePoint(int i, QPointF& out) const override;
  QRectF GetHandleRect(int i) const override;
  void MoveHandle(int i, int x, int y, uint32_t flags) override;
  Qt::CursorShape GetHandleCursor(int i) const override { return (void)i, Qt::CrossCursor; }
  bool CanMoveBy(QPoint& delta) const override;
  void MoveBy(int dx, int dy, uint32_t flags) override;
  void Translate(int dx, int dy) override;
  bool HitTest(QPoint p) const override;
  bool IsInsideRect(const MRect& r) const override;
  int HitTestSegment(QPoint p) const override;
  bool Serialize(RecordWriter& out, int dx, int dy) const override;
  bool Deserialize(RecordReader& in, int version) override;
  uint32_t GetSerializedSize() const override;
  int GetLabelAnchor(QPoint& out) const override;
  QPoint GetLabelBasePoint() const override { return points.empty() ? QPoint() : points[0]; }
  bool HasValueItems() const override;
  bool BuildLabelItems(QString& out) override;
  int GetEndPoints(std::vector<QPointF>& out) const override;
  bool GetArea(double& v) const override;
  bool GetAreaPair(double& a, double& b) const override;
  bool GetPerimeter(double& v) const override;
  bool GetAngle(double& v) const override;
  bool GetCenter(QPointF& p) const override;
  bool GetRadiusPair(double& a, double& b) const override;
  bool GetWidth(double& v) const override;
  bool GetHeight(double& v) const override;
  bool GetEccentricity(double& v) const override;
  uint32_t GetSegmentCount() const override;
  bool GetSegmentLength(int i, double& v) const override;
  uint32_t GetVertexAngleCount() const override;
  bool GetVertexAngle(int i, double& v) const override;
  bool GetMeanIntensity(IntensityStats& out) const override;
  bool FillPropertyRows(CPropertyRows& rows, uint32_t flag) override;
  bool ApplyProperty(const PropertyRow& row) override;
  bool SetKeyPoint(int index, const PropertyRow& row, int axis) override;

 private:
  std::vector<QPoint>& Active() { return innerActive ? innerPoints : points; }
  void EnsureCapacity(std::vector<QPoint>& array);
  QPoint ConstrainTracked(const std::vector<QPoint>& a, QPoint p, uint32_t flags) const;
  void AfterChange(uint32_t flags);
  bool PointOutsideImage() const;
  double Scale() const { return PixelsPerUnit(); }
};

// The fourth corner of the rectangle of three corners.
inline QPoint FourthCorner(QPoint p0, QPoint p1, QPoint p2) { return p0 + p2 - p1; }
