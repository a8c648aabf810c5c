// Value texts of object labels: lengths and areas with the unit suffix when "DrawSize_Unit" is
// on, and the lines every closed shape writes (area, perimeter, sizes, mean intensity).
#pragma once

#include <QString>

#include <cstdint>

class Mobj;

QString LabelLengthText(double value, bool calibrated);
QString LabelLengthPairText(double a, double b, bool calibrated);
QString LabelAreaText(double value, bool calibrated);
// The closed-shape lines of the label mask: area (item 9), perimeter (any of `perimeterItems`,
// captioned `perimeterKey`), width and height (item 10) when `widthHeight`, axes (5) and
// eccentricity (12) when `axes`, mean intensity (19).
void AppendClosedShapeLabelLines(Mobj& object, QString& out, uint64_t perimeterItems, const char* perimeterKey,
                                 bool widthHeight, bool axes);
