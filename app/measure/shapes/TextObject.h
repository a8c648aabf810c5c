// The text annotation: a box showing a user's multi-line text in a chosen font, colour and
// alignment, with an optional frame and fill.
#pragma once

#include "app/measure/objects/Mobj.h"

#include <QFont>
#include <QString>

#include <memory>

class QWidget;

class Text : public Mobj {
 public:
  // An empty text with the current defaults, both corners at `at`.
  explicit Text(QPoint at = {});
  static std::unique_ptr<Mobj> Create(uint32_t tag);

  std::u16string text;
  LOGFONTW font;
  COLORREF textColour = 0x0000FF;
  uint32_t format = 1;  // 0 left, 1 centred, 2 right

  // The font at the view's zoom: the height in points scaled to the screen's pixels.
  QFont ZoomedFont() const;
  void TrackCreation(QPoint p, uint32_t flags) override;

  int GetMeasureType() const override { return MT_TEXT; }
  void GetDescriptor(core::MobjDescriptor& out) const override;
  void ClearContent() override;
  void Draw(QPainter& painter, bool output) override;
  QRect GetPaintBounds() const override;
  bool Serialize(RecordWriter& out, int dx, int dy) const override;
  bool Deserialize(RecordReader& in, int version) override;
  uint32_t GetSerializedSize() const override { return BaseSize() + 106 + 2 * uint32_t(text.size()); }
  bool GetCenter(QPointF& p) const override;
  bool FillPropertyRows(CPropertyRows& rows, uint32_t flag) override;
  bool ApplyProperty(const PropertyRow& row) override;
  bool SetKeyPoint(int index, const PropertyRow& row, int axis) override;
  bool HasValueItems() const override { return false; }
  // The text dialog; true for OK.
  bool EditWithDialog(QWidget* parent);
};
