/*
 * Builds the value texts of object labels and adds the lines shared by closed shapes. The text
 * functions format in two steps, number first and unit suffix after it if the setting asks for
 * one. AppendClosedShapeLabelLines adds a line only if its mask bit is set and the object's getter
 * succeeds, so a value the shape can't supply leaves no gap.
 */
#include "app/measure/objects/LabelValues.h"

#include "app/measure/objects/Formatting.h"
#include "app/measure/objects/Mobj.h"

QString LabelLengthText(double value, bool calibrated) {
  QString t = FormatDecimal(value);
  if (measureDefaults.DrawSize_Unit) AppendLengthUnitSuffix(calibrated, t);
  return t;
}

QString LabelLengthPairText(double a, double b, bool calibrated) {
  QString t = FormatDecimalPair(a, b);
  if (measureDefaults.DrawSize_Unit) AppendLengthUnitSuffix(calibrated, t);
  return t;
}

QString LabelAreaText(double value, bool calibrated) {
  QString t = FormatDecimal(value);
  if (measureDefaults.DrawSize_Unit) AppendAreaUnitSuffix(t, calibrated);
  return t;
}

void AppendClosedShapeLabelLines(Mobj& o, QString& out, uint64_t perimeterItems, const char* perimeterKey,
                                 bool widthHeight, bool axes) {
  const bool cal = o.IsCalibrated();
  const uint64_t mix = o.labelMix;
  double v = 0, w = 0;
  QString t;
  if ((mix & (1u << 9)) && o.GetArea(v)) o.AppendLabelLine(out, LabelAreaText(v, cal), "ids_sheet4");
  if ((mix & perimeterItems) && o.GetPerimeter(v)) o.AppendLabelLine(out, LabelLengthText(v, cal), perimeterKey);
  // Both sizes must be available, or neither line is written; v is reused here, the earlier lines
  // being already formatted.
  if (widthHeight && (mix & (1u << 10)) && o.GetWidth(v) && o.GetHeight(w)) {
    o.AppendLabelLine(out, LabelLengthText(v, cal), "ids_width");
    o.AppendLabelLine(out, LabelLengthText(w, cal), "ids_height");
  }
  if (axes) {
    // The getter gives half axes, the label shows full ones: 3 and 5 print as 6 and 10.
    if ((mix & (1u << 5)) && o.GetRadiusPair(v, w)) o.AppendLabelLine(out, LabelLengthPairText(2 * v, 2 * w, cal), "ids_labelaxis");
    if ((mix & (1u << 12)) && o.GetEccentricity(v)) o.AppendLabelLine(out, FormatDecimal(v), "ids_ecce");
  }
  if ((mix & (1u << 19)) && o.FormatMeanIntensity(t, true)) o.AppendLabelLine(out, t, "ids_meanintensity");
}
