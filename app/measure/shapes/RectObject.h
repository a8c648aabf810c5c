// Objects two points describe: the axis-aligned rectangle and ellipse, straight lines with their
// vertical and horizontal variants, the plain arrow, and the dimension lines that add a third
// point for their offset.
#pragma once

#include "app/measure/objects/Mobj.h"

#include <memory>

enum RectSubtype : uint32_t {
  kRect2 = 0,
  kEllipse2P = 2,
  kLine = 3,
  kVLine = 4,
  kHLine = 5,
  kArrow = 6,
  kLine3P = 7,
  kVLine3P = 8,
  kHLine3P = 9,
};

// Overlay bits.
constexpr uint32_t kOverlayMidpoint = 1, kOverlayAuxiliary = 2, kOverlayCross = 4;

class Rect : public Mobj {
 public:
  // An empty object for a record (base fields only).
  Rect();
  // A new object of a subtype with its defaults, both points at `at`.
  Rect(uint32_t subtype, QPoint at);
  static std::unique_ptr<Mobj> Create(uint32_t tag);
  // The subtype the rectangle tool makes for a measurement type (LINE for an unknown one).
  static uint32_t SubtypeForMeasureType(int type);

  uint32_t subtype = kRect2;
  int32_t arrow1 = 0, arrow2 = 0;
  QPoint thirdPoint;
  int32_t pointCount = 0;
  uint32_t overlayFlags = 0;

  bool IsLineKind() const { return subtype == kLine || subtype == kVLine || subtype == kHLine; }
  bool IsThreePoint() const { return subtype == kLine3P || subtype == kVLine3P || subtype == kHLine3P; }
  QPoint P1() const { return {rect.left, rect.top}; }
  QPoint P2() const { return {rect.right, rect.bottom}; }
  // Feet of the perpendiculars from P1 and P2 on the dimension line through the third point.
  void Feet(QPointF& f1, QPointF& f2) const;
  // The extension lines' overrun beyond the feet, image pixels.
  static double Overrun();

  // ---- creation ----
  void TrackCreation(QPoint p, uint32_t flags) override;
  bool AddCreationPoint(QPoint p, uint32_t flags) override;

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
  bool Serialize(RecordWriter& out, int dx, int dy) const override;
  bool Deserialize(RecordReader& in, int version) override;
  uint32_t GetSerializedSize() const override { return BaseSize() + (IsThreePoint() ? 24 : 16); }
  int GetLabelAnchor(QPoint& out) const override;
  QPoint GetLabelBasePoint() const override { return P1(); }
  bool BuildLabelItems(QString& out) override;
  bool HasValueItems() const override { return subtype != kArrow; }
  bool HasSingleLabel() const override;
  int GetEndPoints(std::vector<QPointF>& out) const override;
  bool GetArea(double& v) const override;
  bool GetPerimeter(double& v) const override;
  bool GetAngle(double& v) const override;
  bool GetFirstPoint(QPointF& p) const override;
  bool GetSecondPoint(QPointF& p) const override;
  bool GetCenter(QPointF& p) const override;
  bool GetRadiusPair(double& a, double& b) const override;
  bool GetWidth(double& v) const override;
  bool GetHeight(double& v) const override;
  bool GetEccentricity(double& v) const override;
  bool GetMeanIntensity(IntensityStats& out) const override;
  bool FillPropertyRows(CPropertyRows& rows, uint32_t flag) override;
  bool ApplyProperty(const PropertyRow& row) override;
  bool SetKeyPoint(int index, const PropertyRow& row, int axis) override;

 private:
  void ApplySubtypeDefaults();
  void Changed(uint32_t flags);
  bool ValidSubtype() const { return subtype == 0 || (subtype >= 2 && subtype <= 9); }
};
