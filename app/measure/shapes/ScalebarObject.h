// The scale bar annotation: a bar of a real length (calibrated image) or of a pixel count, with
// end ticks, its length text above, optionally the magnification name below, an optional
// background box and a rotation in quarter turns. Sizes are per cent of sizes taken from the
// image height, so a bar keeps its proportions on images of any size.
#pragma once

#include "app/measure/objects/Mobj.h"

#include <QFont>
#include <QString>

#include <memory>
#include <vector>

class QWidget;

// Style flags.
constexpr uint32_t kBarTransparent = 0x01, kBarNormal = 0x02, kBarBold = 0x04, kBarHeavy = 0x08, kBarNoTicks = 0x10,
                   kBarHalfTicks = 0x20, kBarMagnification = 0x40;

class Scalebar : public Mobj {
 public:
  // A bar with the current defaults at an image point (no length yet).
  explicit Scalebar(QPoint anchor = {});
  static std::unique_ptr<Mobj> Create(uint32_t tag);

  uint32_t fontPercent = 100;
  COLORREF textColour = 0x0000FF, backColour = 0xFFFFFF;
  double length = 0;       // metres; 0 in pixel mode
  int32_t pixelLength = -1;  // > 0: pixel mode
  uint32_t rotation = 0;
  uint32_t style = kBarNormal;
  // Sizes of the texts at the last drawing, view pixels; 0 before it.
  int32_t textWidth = 0, textHeight = 0, magWidth = 0, magHeight = 0;

  QPoint Anchor() const { return {rect.left, rect.top}; }
  // Derived sizes in image pixels; 0 for a layer set without an image.
  int PenWidth() const;
  int FontSize() const;
  // The bar's length in image pixels; false when it has none.
  bool BarLength(int& l) const;
  bool GetBarRect(MRect& out) const;
  bool HasMagnificationText() const;
  // The length text with its unit; false (and empty) when there is none.
  bool FormatText(QString& out) const;
  // The font of the texts at the view's zoom; false when it is smaller than a pixel.
  bool MakeFont(QFont& font) const;

  int GetMeasureType() const override { return MT_SCALEBAR; }
  void Draw(QPainter& painter, bool output) override;
  QRect GetPaintBounds() const override;
  int GetHandleCount() const override { return 0; }
  bool HitTest(QPoint p) const override;
  bool IsInsideRect(const MRect& r) const override;
  bool Serialize(RecordWriter& out, int dx, int dy) const override;
  bool Deserialize(RecordReader& in, int version) override;
  uint32_t GetSerializedSize() const override { return BaseSize() + 32; }
  bool GetPerimeter(double& v) const override;
  float GetZoomedPenWidth() const override;
  QPen CreateZoomedPen() const override;
  bool FillPropertyRows(CPropertyRows& rows, uint32_t flag) override;
  bool ApplyProperty(const PropertyRow& row) override;
  bool SetKeyPoint(int index, const PropertyRow& row, int axis) override;
  bool HasValueItems() const override { return false; }
  // The length or pixel dialog; true when a new value was stored.
  bool EditWithDialog(QWidget* parent);

 private:
  int ImageHeight() const;
  int Margin() const;
  // The union of the grown bar and text rectangles in image pixels (the boxed hit area).
  bool BoxedArea(std::vector<MRect>& parts) const;
  // Where the upright drawing puts its pieces, view pixels about the anchor's view point.
  struct BarLayout {
    QRect box, textRect, magRect;  // box: empty when transparent
    QFont font;
    QString mag;
    bool fontOk = false;
    int wz = 0, x0 = 0, x1 = 0, yb = 0, top = 0, bottom = 0;
    int textWidth = 0, textHeight = 0, magWidth = 0, magHeight = 0;
  };
  void LayOut(QPoint anchorView, const QString& text, bool hasText, BarLayout& out) const;
  void DrawUnrotated(QPainter& painter, QPoint anchorView, const QString& text, bool hasText);
};

// The Scale Bar command: asks the bar's length (or, on an uncalibrated image, its pixels), then
// adds the bar at the image point to the current layer and selects it; false when cancelled.
bool AddScaleBarToSet(CLayerSet& set, QPoint at, QWidget* parent);

// The length in a unit (-1: the current one) without unit: at least two decimals, trailing
// zeros trimmed, small values written with leading zeros ("0.0025"). Empty when the unit has no
// positive ratio or the length is not positive.
QString FormatScalebarLength(int unit, double metres);
// Removes trailing zero digits, then one trailing decimal point.
void TrimTrailingZeros(QString& text);
