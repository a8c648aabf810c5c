// Objects made of circles: the circle by centre and radius point, by a diameter or by three
// points, the arc through three points, the annulus by centre and two radius points or by three
// points and a ring point, two circles (by centre and radius point or by three points each) and
// the circle hollowness shape. Defining points are integer image pixels; circles are computed.
#pragma once

#include "app/measure/objects/Mobj.h"

#include <QLineF>

#include <memory>

enum CircleSubtype : uint32_t {
  kCircle1 = 0,
  kCircle2 = 1,
  kCircle3 = 2,
  kCircleArc = 3,
  kAnnulus = 4,
  kTwoCircle1 = 5,
  kTwoCircle3 = 6,
  kCircleHollowness = 7,
  kAnnulus3 = 8,
};

// overlayFlags: the diameter line, the centre cross.
constexpr uint32_t kCircleDiameter = 1, kCircleCentreCross = 2;

// The circle through three points; false for collinear points or a circle that is not finite.
bool CircleThroughThreePoints(QPoint p0, QPoint p1, QPoint p2, QPointF& centre, double& radius);
// The arc through three points, from its start to its end with increasing angle (clockwise on
// the screen, y down), passing the middle point.
struct ArcThroughPoints {
  QPointF centre;
  QPoint start, end;
  double radius = 0, startAngle = 0, endAngle = 0, sweep = 0;
};
bool ArcThroughThreePoints(QPoint p0, QPoint p1, QPoint p2, ArcThroughPoints& out);
// The centre cross's arms about a centre in view pixels: the zoomed pen width plus the handle
// size on each side, one pixel more to the right and downwards.
void CircleCentreCross(QPointF centreView, int penWidth, int num, int den, QLineF& horizontal, QLineF& vertical);

class Circle : public Mobj {
 public:
  // An empty object for a record.
  Circle();
  // A new object of the circle tool at its first click.
  Circle(QPoint first, uint32_t subtype);
  static std::unique_ptr<Mobj> Create(uint32_t tag);
  static uint32_t SubtypeForMeasureType(int type);

  uint32_t subtype = kCircle1;
  QPoint points1[3], points2[3];
  int32_t pointCount = 0;
  QPoint partLabelOffsets[2];
  QRect partLabelRects[2];
  uint32_t overlayFlags = 0;

  bool ValidSubtype() const { return subtype <= kAnnulus3; }
  bool IsTwoCircleKind() const { return subtype == kTwoCircle1 || subtype == kTwoCircle3 || subtype == kCircleHollowness; }
  // Circles of the defining points, in image pixels.
  bool GetCircle(QPointF& c, double& r) const;
  bool GetFirstCircle(QPointF& c, double& r) const;
  bool GetSecondCircle(QPointF& c, double& r) const;
  bool GetTwoCircles(QPointF& c1, QPointF& c2, double& r1, double& r2) const;
  bool GetAnnulusCenter(QPointF& c) const;
  bool GetAnnulusRadius1(double& r) const;
  bool GetAnnulusRadius2(double& r) const;
  bool GetAnnulus(QPointF& c, double& r1, double& r2) const;
  bool GetArc(ArcThroughPoints& arc) const;
  // The placed defining points in placement order.
  std::vector<QPoint> PlacedPoints() const;

  void TrackCreation(QPoint p, uint32_t flags) override;
  bool AddCreationPoint(QPoint p, uint32_t flags) override;
  void MovePart(int dx, int dy, int part, uint32_t flags) override;

  int GetShapeKind() const override;
  int GetMeasureType() const override;
  void GetDescriptor(core::MobjDescriptor& out) const override;
  void ClearContent() override {}
  void Draw(QPainter& painter, bool output) override;
  QRect GetPaintBounds() const override;
  int GetHandleCount() const override;
  bool GetHandlePoint(int i, QPointF& out) const override;
  void MoveHandle(int i, int x, int y, uint32_t flags) override;
  Qt::CursorShape GetHandleCursor(int i) const override;
  bool CanMoveBy(QPoint& delta) const override;
  void MoveBy(int dx, int dy, uint32_t flags) override;
  void Translate(int dx, int dy) override;
  bool HitTest(QPoint p) const override;
  bool IsInsideRect(const MRect& r) const override;
  int HitTestSegment(QPoint p) const override;
  bool Serialize(RecordWriter& out, int dx, int dy) const override;
  bool Deserialize(RecordReader& in, int version) override;
  uint32_t GetSerializedSize() const override { return BaseSize() + 76; }
  int GetLabelAnchor(QPoint& out) const override;
  QPoint GetLabelBasePoint() const override { return ValidSubtype() ? points1[0] : QPoint(); }
  bool HasValueItems() const override;
  bool BuildLabelItems(QString& out) override;
  void ResetCachedRects() override { partLabelRects[0] = partLabelRects[1] = QRect(); }
  bool GetArea(double& v) const override;
  bool GetAreaPair(double& a, double& b) const override;
  bool GetPerimeter(double& v) const override;
  bool GetPerimeter2(double& v) const override;
  bool GetAngle(double& v) const override;
  bool GetFirstPoint(QPointF& p) const override;
  bool GetSecondPoint(QPointF& p) const override;
  bool GetCenter(QPointF& p) const override;
  bool GetCenterPair(QPointF& a, QPointF& b) const override;
  bool GetRadius(double& v) const override;
  bool GetRadiusPair(double& a, double& b) const override;
  bool GetDistance(double& v) const override;
  bool GetMeanIntensity(IntensityStats& out) const override;
  bool FillPropertyRows(CPropertyRows& rows, uint32_t flag) override;
  bool ApplyProperty(const PropertyRow& row) override;
  bool SetKeyPoint(int index, const PropertyRow& row, int axis) override;

 private:
  void ApplySubtypeDefaults();
  void Changed(uint32_t flags);
  // The hit tolerance in image pixels.
  double HitTolerance() const;
  bool RingHit(QPointF c, double r, QPointF p, double t) const;
  bool HitCircleOrPolyline(bool first, QPointF p, double t) const;
  // The defining point a placed-point number stands for.
  QPoint* PlacedPoint(int n);
  // Constrains a point by its role (second or third point of a circle) and the key flags.
  QPoint Constrain(int n, QPoint p, uint32_t flags, bool trackCtrlFirst) const;
  // The delta clamped over `pts` (no limit when any point of the object lies outside).
  bool ClampOver(const std::vector<QPoint>& pts, QPoint& delta) const;
  void MoveCircleBy(bool first, QPoint delta, uint32_t flags);
};
