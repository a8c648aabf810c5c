// Defaults of new measurement and annotation objects and the general measurement settings,
// kept in the measurement module's registry key.
#pragma once

#include "app/measure/settings/ListLayout.h"
#include "app/measure/settings/MeasureText.h"

#include <cstdint>

using COLORREF = uint32_t;

struct LOGPEN {
  uint32_t lopnStyle = 0;  // 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot
  struct {
    int32_t x = 0, y = 0;
  } lopnWidth;
  COLORREF lopnColor = 0;
};

struct LOGBRUSH {
  uint32_t lbStyle = 0;  // solid
  COLORREF lbColor = 0;
  uintptr_t lbHatch = 0;
};

struct LOGFONTW {
  int32_t lfHeight = 0, lfWidth = 0, lfEscapement = 0, lfOrientation = 0, lfWeight = 0;
  uint8_t lfItalic = 0, lfUnderline = 0, lfStrikeOut = 0, lfCharSet = 0, lfOutPrecision = 0, lfClipPrecision = 0,
          lfQuality = 0, lfPitchAndFamily = 0;
  char16_t lfFaceName[32] = {};
};

constexpr uint8_t DEFAULT_CHARSET = 1;

// Groups, by what their members are.
struct ShapeDefaults {
  LOGPEN logpen;
  uint64_t labelMix = 0;
};
struct FilledShapeDefaults : ShapeDefaults {
  int32_t bBrush = 0;
  LOGBRUSH logbrush;
};
struct AuxLineDefaults : ShapeDefaults {
  int32_t blogpenx = 1;
  LOGPEN logpenx;
};
struct PointDefaults : ShapeDefaults {
  int32_t len = 8;
};
struct AngleDefaults : ShapeDefaults {
  int32_t Marker = 0;
};
struct Angle4Defaults : AngleDefaults {
  uint8_t arrow = 0;
};
struct LineDefaults : ShapeDefaults {
  int32_t arrow1 = 0, arrow2 = 0;
  uint8_t labelpos = 0;
  int32_t midpoint = 0, auxiliary = 0;
};
struct Line3Defaults : ShapeDefaults {
  int32_t arrow = 0;
};
struct CrossShapeDefaults : FilledShapeDefaults {
  int32_t bCross = 0;
};
struct PolyDefaults : FilledShapeDefaults {
  int32_t bConnectionPoint = 0;
  int32_t Random_Connection = 16;  // the minimum length squared
};
struct CircleDefaults : FilledShapeDefaults {
  uint8_t labelpos = 0;
  int32_t bDiameter = 1, bCenter = 0;
};
struct ParallelAnyDefaults : AuxLineDefaults {
  int32_t cumulative = 0;
};
struct Curve1Defaults : ShapeDefaults {
  int32_t bConnectionPoint = 1;
};
struct Curve2Defaults : Curve1Defaults {
  uint8_t labelpos = 0;
};
struct LineMultiDefaults : ShapeDefaults {
  uint8_t labelpos = 0;
};
struct ArrowDefaults {
  LOGPEN logpen;
  int32_t arrow = 0;
};
struct ScalebarDefaults {
  LOGPEN logpen;  // lopnWidth.x: bar width in per cent
  int32_t fontsizePercent = 100;
  COLORREF color = 0x0000FF, bkcolor = 0xFFFFFF;
  int32_t bkmode = 1, mag = 0, hstyle = 1, fnWeight = 0, rotate = 0;
};
struct TextDefaults {
  int32_t bPen = 0;
  LOGPEN logpen;
  int32_t bBrush = 0;
  LOGBRUSH logbrush;
  LOGFONTW logfont;
  COLORREF color = 0x0000FF;
  int32_t format = 1;
};

struct MeasureDefaults {
  PointDefaults POINT;
  AngleDefaults ANGLE;
  Angle4Defaults ANGLE4P;
  LineDefaults LINE;
  Line3Defaults LINE3P;
  CrossShapeDefaults RECTANGLE, ELLIPSE;
  PolyDefaults POLY;
  AuxLineDefaults PARALLEL, VERTICAL, PARALLEL4, VERTICALANY;
  ParallelAnyDefaults PARALLELANY;
  CircleDefaults CIRCLE;
  ShapeDefaults ARC;
  FilledShapeDefaults ANNULUS, TWOCIRCLE;
  Curve1Defaults CURVE1;
  Curve2Defaults CURVE2;
  LineMultiDefaults LINEMULTI;
  ShapeDefaults PROFILEDEGREE, CIRCLEHOLLOWNESS, POLYHOLLOWNESS, FLATNESSRATIO, POLY2, PARALLEL3, NCR;
  ArrowDefaults ARROW;
  ScalebarDefaults SCALEBAR;
  TextDefaults TEXT;

  int32_t Decimal = 2;
  bool ShowAllAngle = false;
  bool DrawSize_Unit = true;
  bool DrawSize_Space = false;
  int32_t Label_FontSize = 9;
  COLORREF Label_Color = 0x0000FF;
  bool Auto_Name = true;
  int32_t Cursor = 0;
  bool HideMoving = false;
  bool ShowSubobj = true;
  bool StaCount = false, StaMean = false, StaPopulation = false, StaMax = false, StaMin = false, StaSample = false;
  char16_t faceName[32] = {};  // the module's default face: the menu font's
};

extern MeasureDefaults measureDefaults;

// One row of the group table: value prefix, the measurement types served, shape kind (-1 none),
// label group key (null none), and the factory pen colour, fill colour (-1 none) and label mask.
struct MeasureGroupInfo {
  const char* group;
  MeasureType serves[3];
  int shapeKind;
  const char* labelKey;
  COLORREF pen;
  int64_t fill;
  uint64_t labelMix;
};
extern const MeasureGroupInfo kMeasureGroups[30];

void SetFactoryMeasureDefaults();
// The menu font as a LOGFONT height: negative character height in pixels.
int32_t MenuFontHeight();
// Reads every value of the module's key; absent, mistyped or out-of-range values keep the
// factory value or are clamped. Calls RecreateLabelFonts after the label font size.
void LoadMeasureDefaults();
// Writes every value (the start-up-only ones excepted) in one store write; false on failure.
bool SaveMeasureDefaults();

// Label defaults of the groups and their script items.
void BuildLabelDefaultsTypes();
void SyncLabelDefaultsWithScripts();
void SyncTypeLabelsWithScripts();
