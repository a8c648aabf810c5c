// Constructions of straight lines in a fixed relation: two parallels and their distance, a
// perpendicular (on a line, or from a third point), four parallels and the distance of their
// mid-lines, the profile degree and flatness ratio of two segments, a parallel through a third
// point, and open-ended series of parallels or perpendiculars to one base line.
#pragma once

#include "app/measure/objects/Mobj.h"

#include <memory>
#include <vector>

enum Line2Subtype : int32_t {
  kParallel2 = 0,
  kVertical4 = 1,
  kVertical3 = 2,
  kParallel4 = 3,
  kProfileDegree = 4,
  kFlatnessRatio = 5,
  kParallelAny = 6,
  kParallel3 = 7,
  kVerticalAny = 8,
};

// `options` bit: list distances from the base line.
constexpr uint32_t kLine2Cumulative = 1;

// q moved onto the line through a parallel to the line (l0, l1), rounded.
QPoint ProjectOntoParallel(QPoint q, QPoint a, QPoint l0, QPoint l1);
double Line2PointLineDistance(QPointF p, QPointF a, QPointF b);
double ParallelLinesDistance(QPointF a, QPointF b, QPointF c, QPointF d);
// True when p0 pairs with p2 (and p1 with p3), false when p0 pairs with p3.
bool PairEndpoints(QPoint p0, QPoint p1, QPoint p2, QPoint p3);

class Line2 : public Mobj {
 public:
  // An empty object for a record: the measurement-line pen of the parallels.
  Line2();
  // A new object of the tool at its first click.
  Line2(int32_t subtype, QPoint first);
  static std::unique_ptr<Mobj> Create(uint32_t tag);
  static int32_t SubtypeForMeasureType(int type);

  QPoint points[8];
  int32_t pointCount = 0;
  int32_t subtype = kParallel2;
  std::vector<QPoint> pointList;
  uint32_t options = 0;
  uint32_t blogpenx = 0;
  LOGPEN logpenx;
  QPoint markerOffset;
  QRect secondLabelRect;

  bool IsList() const { return subtype == kParallelAny || subtype == kVerticalAny; }
  bool ValidSubtype() const { return subtype >= 0 && subtype <= 8; }
  // The mid-lines of PARALLEL4 (image pixels); false without all eight points.
  bool MidLines(QPointF& a0, QPointF& a1, QPointF& b0, QPointF& b1) const;
  // The distance marker of PARALLEL2 and PARALLEL4: start, end, and whether the start slid.
  bool Marker(QPointF& s, QPointF& e, bool& shifted) const;
  // An open list ends: the moving point goes; false when fewer than three points remain.
  bool EndList();

  void TrackCreation(QPoint p, uint32_t flags) override;
  bool AddCreationPoint(QPoint p, uint32_t flags) override;
  void MovePart(int dx, int dy, int part, uint32_t flags) override;
  void BeginHandleDrag(int handle, uint32_t flags) override;

  int GetShapeKind() const override;
  int GetMeasureType() const override;
  void GetDescriptor(core::MobjDescriptor& out) const override;
  void ClearContent() override {}
  void Draw(QPainter& painter, bool output) override;
  QRect GetPaintBounds() const override;
  // The single label, then the segment labels of the lists.
  void DrawLabel(QPainter& painter, bool output) override;
  int GetHandleCount() const override { return IsList() ? int(pointList.size()) : pointCount; }
  bool GetHandlePoint(int i, QPointF& out) const override;
  void MoveHandle(int i, int x, int y, uint32_t flags) override;
  Qt::CursorShape GetHandleCursor(int i) const override { return (void)i, Qt::SizeAllCursor; }
  bool CanMoveBy(QPoint& delta) const override;
  void MoveBy(int dx, int dy, uint32_t flags) override;
  void Translate(int dx, int dy) override;
  bool HitTest(QPoint p) const override;
  bool IsInsideRect(const MRect& r) const override;
  int HitTestSegment(QPoint p) const override;
  bool HitTestLabel(QPoint viewPoint, int* part) const override;
  void MoveLabel(int dx, int dy, uint32_t part) override;
  bool Serialize(RecordWriter& out, int dx, int dy) const override;
  bool Deserialize(RecordReader& in, int version) override;
  uint32_t GetSerializedSize() const override;
  int GetLabelAnchor(QPoint& out) const override;
  QPoint GetLabelBasePoint() const override { return IsList() && !pointList.empty() ? pointList[0] : points[0]; }
  bool HasValueItems() const override;
  bool HasSingleLabel() const override;
  bool BuildLabelItems(QString& out) override;
  void DrawPartLabels(QPainter* painter, bool output) override;
  void ResetCachedRects() override { secondLabelRect = QRect(); }
  int GetEndPoints(std::vector<QPointF>& out) const override;
  bool GetPerimeter(double& v) const override;
  bool GetPerimeter2(double& v) const override;
  bool GetAngle(double& v) const override;
  bool GetAngle2(double& v) const override;
  bool GetFirstPoint(QPointF& p) const override;
  bool GetSecondPoint(QPointF& p) const override;
  bool GetDistance(double& v) const override;
  uint32_t GetSegmentCount() const override;
  bool GetSegmentLength(int i, double& v) const override;
  bool GetAverageSegmentLength(double& v) const override;
  bool FillPropertyRows(CPropertyRows& rows, uint32_t flag) override;
  bool ApplyProperty(const PropertyRow& row) override;
  bool SetKeyPoint(int index, const PropertyRow& row, int axis) override;

 private:
  void ApplySubtypeDefaults();
  void Changed(uint32_t flags);
  void Changed(bool keep);
  // The foot of points[2] on line 1, truncated (VERTICAL3).
  void RecomputeFoot();
  void FourPointConstraint();
  // The points that moves and clamps consider.
  std::vector<QPoint*> PointsInUse();
  std::vector<QPoint> PointsInUse() const;
  bool ClampOver(const std::vector<QPoint>& pts, QPoint& delta) const;
  // The reference line of list segment i (image pixels).
  void SegmentReference(int i, QPointF& a, QPointF& b) const;
  QPoint snapshot_[8];
};
