// A marked position: an upright cross with one handle and a label of its coordinates.
#pragma once

#include "app/measure/objects/Mobj.h"

class Point : public Mobj {
 public:
  // An empty point with the point defaults (label mask, cross size, pen).
  Point();
  // A new point of the point tool at an image position.
  explicit Point(QPoint at);
  static std::unique_ptr<Mobj> Create(uint32_t tag);

  uint32_t crossSize = 8;  // half length of the arms, image pixels

  int GetMeasureType() const override { return MT_POINT; }
  void GetDescriptor(core::MobjDescriptor& out) const override;
  void Draw(QPainter& painter, bool output) override;
  QRect GetPaintBounds() const override;
  int GetHandleCount() const override { return 1; }
  QRectF GetHandleRect(int i) const override;
  bool HitTest(QPoint p) const override;
  bool IsInsideRect(const MRect& r) const override;
  void MoveHandle(int i, int x, int y, uint32_t flags) override;
  Qt::CursorShape GetHandleCursor(int i) const override { return (void)i, Qt::SizeAllCursor; }
  bool Serialize(RecordWriter& out, int dx, int dy) const override;
  bool Deserialize(RecordReader& in, int version) override;
  uint32_t GetSerializedSize() const override { return BaseSize() + 4; }
  int GetLabelAnchor(QPoint& out) const override;
  QPoint GetLabelBasePoint() const override { return {rect.left, rect.top}; }
  int GetEndPoints(std::vector<QPointF>& out) const override;
  bool GetCenter(QPointF& p) const override;
  bool FillPropertyRows(CPropertyRows& rows, uint32_t flag) override;
  bool SetKeyPoint(int index, const PropertyRow& row, int axis) override;
  bool ApplyProperty(const PropertyRow& row) override;
  bool BuildLabelItems(QString& out) override;
  bool HasValueItems() const override { return true; }

 private:
  // The cross's box in image pixels.
  struct Box {
    int64_t left, top, right, bottom;
  };
  Box CrossBox() const;
  void SetPosition(int x, int y);
};
