// Angle measurements: three points with the vertex in the middle, or two independent lines of
// two points each whose crossing the object finds; both may show a marker.
#pragma once

#include "app/measure/objects/Mobj.h"

#include <memory>

class Angle : public Mobj {
 public:
  enum Kind : uint8_t { kThreePoint = 0, kFourPoint = 1 };
  // An empty complete three-point angle for a record.
  Angle();
  // A new angle of the tool at its first click.
  Angle(QPoint first, uint8_t kind);
  static std::unique_ptr<Mobj> Create(uint32_t tag);

  QPoint points[3];
  int32_t pointCount = 3;
  uint8_t angleKind = kThreePoint;
  QPoint point4;
  uint8_t arrow = 0;
  uint32_t markerFlags = 0;

  bool IsComplete() const { return pointCount == (angleKind == kFourPoint ? 4 : 3); }
  // The crossing of the two lines of a complete four-point angle, image pixels.
  bool Intersection(QPointF& x) const;

  void TrackCreation(QPoint p, uint32_t flags) override;
  bool AddCreationPoint(QPoint p, uint32_t flags) override;
  void MovePart(int dx, int dy, int part, uint32_t flags) override;

  int GetMeasureType() const override { return angleKind == kFourPoint ? MT_ANGLE4 : MT_ANGLE3; }
  void GetDescriptor(core::MobjDescriptor& out) const override;
  void Draw(QPainter& painter, bool output) override;
  QRect GetPaintBounds() const override;
  int GetHandleCount() const override { return pointCount; }
  bool GetHandlePoint(int i, QPointF& out) const override;
  void MoveHandle(int i, int x, int y, uint32_t flags) override;
  Qt::CursorShape GetHandleCursor(int i) const override { return (void)i, Qt::SizeAllCursor; }
  bool CanMoveBy(QPoint& delta) const override;
  void MoveBy(int dx, int dy, uint32_t flags) override;
  void Translate(int dx, int dy) override;
  bool HitTest(QPoint p) const override;
  int HitTestSegment(QPoint p) const override;
  bool IsInsideRect(const MRect& r) const override;
  bool Serialize(RecordWriter& out, int dx, int dy) const override;
  bool Deserialize(RecordReader& in, int version) override;
  uint32_t GetSerializedSize() const override { return BaseSize() + (angleKind == kFourPoint ? 38 : 29); }
  int GetLabelAnchor(QPoint& out) const override;
  QPoint GetLabelBasePoint() const override { return points[0]; }
  bool HasValueItems() const override { return IsComplete(); }
  bool BuildLabelItems(QString& out) override;
  int GetEndPoints(std::vector<QPointF>& out) const override;
  bool GetAngle(double& v) const override;
  bool GetFirstPoint(QPointF& p) const override;
  bool GetSecondPoint(QPointF& p) const override;
  bool GetCenter(QPointF& p) const override;
  bool FillPropertyRows(CPropertyRows& rows, uint32_t flag) override;
  bool ApplyProperty(const PropertyRow& row) override;
  bool SetKeyPoint(int index, const PropertyRow& row, int axis) override;

 private:
  // The placed points (three of `points` at most, then point4 of a complete four-point angle).
  std::vector<QPoint> Placed() const;
  void Changed(uint32_t flags);
  void DrawMarker(QPainter& painter, QPointF v, QPointF u, QPointF w, double r, bool square, double start,
                  double end) const;
};

// Direction from `origin` to `p`, counter-clockwise with y pointing up on the screen.
double DirectionFrom(QPointF p, QPointF origin);
// The point `d` from `f` towards `t`.
QPointF PointTowards(QPointF f, QPointF t, double d);
// Root record size (with the 8-byte header) of a block version before script keys existed.
uint32_t RootRecordSize(int version);
