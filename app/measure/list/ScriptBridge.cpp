/*
 * Turns measured objects into Lua tables, runs a user script's main function over them and reads
 * its return value back as a boolean, a number or a text. RunLuaMeasureScript drives it: it loads
 * the script into a new Lua state, has PushToLua build one table per object, adds a table with
 * unit and resolution, and calls main with both. PushToLua sets the common fields and then picks a
 * field builder by measurement type. The builders share one stack rule: the object's table is on
 * top when a helper starts and on top again when it ends. The last functions decide which list
 * column a script belongs to and what caption it gets.
 */
#include "app/measure/list/ScriptBridge.h"

#include "app/core/LengthUnits.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/list/LuaSandbox.h"
#include "app/measure/list/MeasureRows.h"
#include "app/measure/settings/Definitions.h"
#include "app/measure/settings/ListLayout.h"
#include "platform/lokyra/Lokyra.h"

#include <lua.hpp>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Atomic, so that scripts run on different threads would not lose a count.
std::atomic<long> scriptBridgeRuns{0};

// Needs the target table on top of the stack. The pushed value moves that table to index -2, and
// lua_setfield pops the value again, so the stack ends as it began. The other LuaSet helpers keep
// to the same rule.
void LuaSetNumber(lua_State* L, const char* name, double v) {
  lua_pushnumber(L, v);
  lua_setfield(L, -2, name);
}

// Stores two numbers as an array: the script reads name[1] and name[2], not x and y.
void LuaSetPair(lua_State* L, const char* name, double a, double b) {
  lua_createtable(L, 2, 0);
  lua_pushnumber(L, a);
  lua_rawseti(L, -2, 1);
  lua_pushnumber(L, b);
  lua_rawseti(L, -2, 2);
  lua_setfield(L, -2, name);
}

// Unlike the LuaSet helpers this leaves its new table on the stack; the caller must store it with
// lua_setfield or lua_rawseti, or every later index -2 points at the wrong table.
void LuaPushXY(lua_State* L, double x, double y) {
  lua_createtable(L, 2, 0);
  lua_pushnumber(L, x);
  lua_rawseti(L, -2, 1);
  lua_pushnumber(L, y);
  lua_rawseti(L, -2, 2);
}

void LuaSetType(lua_State* L, const char* type) {
  lua_pushstring(L, type);
  lua_setfield(L, -2, "type");
}

// {x = integer, y = integer} tables; set as `name`, or left on the stack without one.
void LuaPushPointList(lua_State* L, const QPoint* p, size_t n, const char* name) {
  lua_createtable(L, int(n), 0);
  for (size_t i = 0; i < n; ++i) {
    lua_createtable(L, 0, 2);
    lua_pushinteger(L, p[i].x());
    lua_setfield(L, -2, "x");
    lua_pushinteger(L, p[i].y());
    lua_setfield(L, -2, "y");
    // Lua arrays start at 1, so point 0 becomes entry 1.
    lua_rawseti(L, -2, int(i + 1));
  }
  if (name) lua_setfield(L, -2, name);
}

void LuaPushPoints(lua_State* L, std::initializer_list<QPoint> points) { LuaPushPointList(L, points.begin(), points.size(), "pt"); }

// When the object has no such value the field is left out, and the script reads nil instead of a
// misleading 0. The helpers below that ask a getter work the same way.
void LuaSetArea(lua_State* L, const Mobj& o) {
  double v = 0;
  if (o.GetArea(v)) LuaSetNumber(L, "area", v);
}
void LuaSetLength(lua_State* L, const Mobj& o) {
  double v = 0;
  if (o.GetPerimeter(v)) LuaSetNumber(L, "length", v);
}
void LuaSetCenter(lua_State* L, const Mobj& o) {
  QPointF c;
  if (!o.GetCenter(c)) return;
  LuaPushXY(L, c.x(), c.y());
  lua_setfield(L, -2, "center");
}
void LuaSetRadiusPair(lua_State* L, const Mobj& o) {
  double a = 0, b = 0;
  if (o.GetRadiusPair(a, b)) LuaSetPair(L, "radius", a, b);
}
void LuaSetEccentricity(lua_State* L, const Mobj& o) {
  double v = 0;
  if (o.GetEccentricity(v)) LuaSetNumber(L, "eccentricity", v);
}

// Expects the object's table on top. With `angles` false the vertex angles and their deviation are
// left out, as for an open line of segments.
void LuaSetSegments(lua_State* L, const Mobj& o, bool angles) {
  lua_newtable(L);
  double v = 0;
  for (uint32_t i = 0; i < o.GetSegmentCount(); ++i)
    if (o.GetSegmentLength(int(i), v)) {
      lua_pushnumber(L, v);
      // The entry keeps the segment's own number even when a length is unavailable: if the second
      // of three fails, entries 1 and 3 are set and 2 stays nil.
      lua_rawseti(L, -2, int(i + 1));
    }
  lua_setfield(L, -2, "segmentlength");
  if (o.GetSegmentLengthDeviation(v)) LuaSetNumber(L, "lengthdeviation", v);
  if (!angles) return;
  lua_newtable(L);
  for (uint32_t i = 0; i < o.GetVertexAngleCount(); ++i)
    if (o.GetVertexAngle(int(i), v)) {
      lua_pushnumber(L, v);
      lua_rawseti(L, -2, int(i + 1));
    }
  lua_setfield(L, -2, "segmentangle");
  if (o.GetVertexAngleDeviation(v)) LuaSetNumber(L, "angledeviation", v);
}

// The defining points as the handles give them (image pixels), from handle `first` on.
std::vector<QPoint> LuaHandlePoints(const Mobj& o, int first, int count) {
  // Handle numbers start at 1. The loop stops at the first handle that gives no point, so the
  // result can be shorter than `count`, and it is empty for a count of 0 or less. toPoint rounds
  // to whole pixels: (10.6, 3.2) becomes (11, 3).
  std::vector<QPoint> out;
  QPointF p;
  for (int i = first; i < first + count && o.GetHandlePoint(i, p); ++i) out.push_back(p.toPoint());
  return out;
}

void LuaSetPointList(lua_State* L, const std::vector<QPoint>& points) { LuaPushPointList(L, points.data(), points.size(), "pt"); }

bool LuaPushRectFields(lua_State* L, const Mobj& r, int type) {
  const QPoint p1(r.rect.left, r.rect.top), p2(r.rect.right, r.rect.bottom);
  switch (type) {
    case MT_RECT2: {
      LuaSetType(L, "rect");
      LuaPushPoints(L, {p1, p2});
      // The points stay in image pixels while width and height are divided into length units: left
      // 10, right 110 and 50 pixels per unit give a width of 2. The absolute value allows for
      // corners stored in either order.
      const double k = r.PixelsPerUnit();
      LuaSetNumber(L, "width", std::abs(r.rect.right - r.rect.left) / k);
      LuaSetNumber(L, "height", std::abs(r.rect.bottom - r.rect.top) / k);
      LuaSetArea(L, r);
      LuaSetLength(L, r);
      return true;
    }
    case MT_ELLIPSE2P:
      LuaSetType(L, "ellipse2p");
      LuaPushPoints(L, {p1, p2});
      LuaSetArea(L, r);
      LuaSetLength(L, r);
      LuaSetEccentricity(L, r);
      LuaSetRadiusPair(L, r);
      return true;
    // The two-point and three-point lines, whether free, vertical or horizontal, all reach the
    // script as "line" with two end points and a length.
    default:
      LuaSetType(L, "line");
      LuaPushPoints(L, {p1, p2});
      LuaSetLength(L, r);
      return true;
  }
}

bool LuaPushPolyFields(lua_State* L, const Mobj& p, int type) {
  std::vector<QPointF> outer;
  // Just the count of the outer points is used here; the coordinates come from the handles, which
  // are in image pixels.
  const int n = p.GetEndPoints(outer);
  const std::vector<QPoint> pts = LuaHandlePoints(p, 1, n);
  switch (type) {
    case MT_POLY:
      if (n <= 2) return false;
      LuaSetType(L, "poly");
      LuaSetPointList(L, pts);
      LuaSetArea(L, p);
      LuaSetLength(L, p);
      LuaSetCenter(L, p);
      LuaSetSegments(L, p, true);
      return true;
    case MT_ELLIPSE3P:
    case MT_ELLIPSE5P: {
      double a = 0, b = 0, angle = 0;
      QPointF c;
      // Checked before any field is set, because the foci below need both radii and the centre.
      if (!p.GetRadiusPair(a, b) || !p.GetCenter(c)) return false;
      LuaSetType(L, type == MT_ELLIPSE3P ? "ellipse3p" : "ellipse5p");
      LuaSetPointList(L, pts);
      LuaSetArea(L, p);
      LuaSetLength(L, p);
      LuaSetCenter(L, p);
      if (p.GetAngle(angle)) LuaSetNumber(L, "angle", angle);
      LuaSetEccentricity(L, p);
      LuaSetRadiusPair(L, p);
      // The foci in image pixels, on the major axis either side of the centre.
      const double k = p.PixelsPerUnit();
      // The distance from centre to focus is the root of a² - b², turned from units into pixels: a
      // = 5, b = 3 and k = 10 give 4 * 10 = 40. The clamp to 0 keeps the root from becoming NaN
      // when a is smaller than b.
      const double f = std::sqrt(std::max(0.0, a * a - b * b)) * k;
      // The angle goes straight into cos and sin, so it is in radians, as is the "angle" field. If
      // GetAngle gave nothing it is still 0 and the foci lie on a horizontal line.
      const QPointF centre = c * k, d(f * std::cos(angle), f * std::sin(angle));
      lua_createtable(L, 2, 0);
      LuaPushXY(L, (centre + d).x(), (centre + d).y());
      lua_rawseti(L, -2, 1);
      LuaPushXY(L, (centre - d).x(), (centre - d).y());
      lua_rawseti(L, -2, 2);
      lua_setfield(L, -2, "f");
      return true;
    }
    case MT_LINEMULTI:
      if (n <= 1) return false;
      LuaSetType(L, "linemulti");
      LuaSetPointList(L, pts);
      LuaSetLength(L, p);
      LuaSetSegments(L, p, false);
      return true;
    case MT_CURVE1:
      if (n <= 1) return false;
      LuaSetType(L, "curve1");
      LuaSetPointList(L, pts);
      LuaSetLength(L, p);
      return true;
    case MT_CURVE2:
      if (n <= 1) return false;
      LuaSetType(L, "curve2");
      LuaSetPointList(L, pts);
      LuaSetLength(L, p);
      LuaSetSegments(L, p, true);
      return true;
    case MT_POLYHOLLOWNESS:
    case MT_NCR1:
    case MT_NCR2: {
      // The inner contour's handles follow the outer ones: with 4 outer points and 7 handles, the
      // inner points are handles 5 to 7.
      const std::vector<QPoint> inner = LuaHandlePoints(p, n + 1, p.GetHandleCount() - n);
      if (n < 3 || inner.size() < 3) return false;
      const bool ncr = type != MT_POLYHOLLOWNESS;
      LuaSetType(L, ncr ? "ncr" : "polyhollowness");
      // For these types "pt" holds two point lists, pt[1] the outer and pt[2] the inner contour,
      // where other shapes have one flat list.
      lua_createtable(L, 2, 0);
      LuaPushPointList(L, pts.data(), pts.size(), nullptr);
      lua_rawseti(L, -2, 1);
      LuaPushPointList(L, inner.data(), inner.size(), nullptr);
      lua_rawseti(L, -2, 2);
      lua_setfield(L, -2, "pt");
      double a = 0, b = 0;
      if (p.GetAreaPair(a, b)) {
        LuaSetPair(L, "area", a, b);
        // Sorting the areas makes the result independent of which contour was drawn larger. Areas
        // 20 and 100 give an ncr of 20 / 80 = 0.25, or a hollowness of 20 percent.
        const double small = std::min(a, b), large = std::max(a, b);
        if (ncr) LuaSetNumber(L, "ncr", small / (large - small));
        else LuaSetNumber(L, "hollowness", small * 100 / large);
      }
      return true;
    }
    default: return false;
  }
}

// Both lengths or none: a script that finds "length" on such a shape can read both entries.
void LuaSetLengthPair(lua_State* L, const Mobj& o) {
  double a = 0, b = 0;
  if (o.GetPerimeter(a) && o.GetPerimeter2(b)) LuaSetPair(L, "length", a, b);
}
void LuaSetDistance(lua_State* L, const Mobj& o) {
  double v = 0;
  if (o.GetDistance(v)) LuaSetNumber(L, "distance", v);
}
// A finite value only: a ratio over a zero length has no number to give.
void LuaSetRatio(lua_State* L, const char* name, double v) {
  if (std::isfinite(v)) LuaSetNumber(L, name, v);
}

// Circles take their defining points from the handles: the placed points come first, each
// determined circle's centre handle after its points.
bool LuaPushCircleFields(lua_State* L, const Mobj& c, int type) {
  double r = 0, a = 0, b = 0;
  QPointF centre, centre2;
  switch (type) {
    case MT_CIRCLE1: case MT_CIRCLE2: case MT_CIRCLE3: case MT_ARC: {
      // An unfinished circle has no radius or centre, so it is refused before the table gets any
      // field.
      if (!c.GetRadius(r) || !c.GetCenter(centre)) return false;
      const bool arc = type == MT_ARC;
      LuaSetType(L, arc ? "arc" : "circle");
      LuaSetPointList(L, LuaHandlePoints(c, 1, type == MT_CIRCLE3 || arc ? 3 : 2));
      LuaSetNumber(L, "radius", r);
      LuaPushXY(L, centre.x(), centre.y());
      lua_setfield(L, -2, "center");
      LuaSetLength(L, c);
      // An arc has a length but no enclosed area, so its "area" stays nil.
      if (!arc) LuaSetArea(L, c);
      return true;
    }
    case MT_ANNULUS: case MT_ANNULUS3:
      // Both radii answer only once the ring point is placed.
      if (!c.GetRadiusPair(a, b) || !c.GetCenter(centre)) return false;
      LuaSetType(L, "annulus");
      LuaSetPointList(L, LuaHandlePoints(c, 1, type == MT_ANNULUS ? 3 : 4));
      LuaPushXY(L, centre.x(), centre.y());
      lua_setfield(L, -2, "center");
      LuaSetPair(L, "radius", a, b);
      LuaSetArea(L, c);
      LuaSetLengthPair(L, c);
      return true;
    case MT_TWOCIRCLE1: case MT_TWOCIRCLE3: case MT_CIRCLEHOLLOWNESS: {
      if (!c.GetRadiusPair(a, b) || !c.GetCenterPair(centre, centre2)) return false;
      std::vector<QPoint> pts;
      if (type == MT_TWOCIRCLE1) {
        pts = LuaHandlePoints(c, 1, 4);
      } else {
        // Three points, the first centre, three points, the second centre.
        pts = LuaHandlePoints(c, 1, 3);
        // Handle 4 is the first circle's centre and is skipped, so "pt" holds handles 1, 2, 3, 5,
        // 6 and 7, the points that define the circles.
        for (const QPoint& p : LuaHandlePoints(c, 5, 3)) pts.push_back(p);
      }
      LuaSetType(L, type == MT_CIRCLEHOLLOWNESS ? "circlehollowness" : "twocircle");
      LuaSetPointList(L, pts);
      double area1 = 0, area2 = 0;
      const bool areas = c.GetAreaPair(area1, area2);
      if (areas) LuaSetPair(L, "area", area1, area2);
      LuaSetLengthPair(L, c);
      LuaSetPair(L, "radius", a, b);
      lua_createtable(L, 2, 0);
      LuaPushXY(L, centre.x(), centre.y());
      lua_rawseti(L, -2, 1);
      LuaPushXY(L, centre2.x(), centre2.y());
      lua_rawseti(L, -2, 2);
      lua_setfield(L, -2, "center");
      if (type == MT_CIRCLEHOLLOWNESS) {
        // The smaller area as a percentage of the larger: 25 and 100 give 25. Two zero areas give
        // NaN, which LuaSetRatio drops.
        if (areas) LuaSetRatio(L, "hollowness", std::min(area1, area2) * 100 / std::max(area1, area2));
      } else {
        LuaSetDistance(L, c);
      }
      return true;
    }
    default: return false;
  }
}

// The handle count serves as the test for a finished object: shapes with a fixed number of points
// must have exactly that many, the "any" kinds at least three.
bool LuaPushLine2Fields(lua_State* L, const Mobj& o, int type) {
  const int n = o.GetHandleCount();
  double a = 0, b = 0;
  switch (type) {
    case MT_PARALLEL2: case MT_VERTICAL4: case MT_PROFILEDEGREE: case MT_FLATNESSRATIO:
      if (n != 4) return false;
      LuaSetType(L, type == MT_PARALLEL2       ? "parallel2"
                    : type == MT_VERTICAL4     ? "vertical"
                    : type == MT_PROFILEDEGREE ? "profiledegree"
                                               : "flatnessratio");
      LuaSetPointList(L, LuaHandlePoints(o, 1, 4));
      LuaSetLengthPair(L, o);
      if (type == MT_PARALLEL2) LuaSetDistance(L, o);
      if ((type == MT_PROFILEDEGREE || type == MT_FLATNESSRATIO) && o.GetPerimeter(a) && o.GetPerimeter2(b)) {
        // The difference relative to the longer line, in percent: lengths 80 and 100 give 20, in
        // either order.
        if (type == MT_PROFILEDEGREE) LuaSetRatio(L, "profiledegree", (std::max(a, b) - std::min(a, b)) * 100 / std::max(a, b));
        else LuaSetRatio(L, "flatnessratio", a / b);
      }
      return true;
    case MT_VERTICAL3: {
      // The fourth stored point is the foot on the first line.
      if (n != 4) return false;
      const std::vector<QPoint> pts = LuaHandlePoints(o, 1, 4);
      if (pts.size() != 4) return false;
      LuaSetType(L, "vertical");
      LuaSetLength(L, o);
      // The foot is derived, not placed, so it is kept out of "pt" and given as its own field. It
      // is an array, foot[1] and foot[2], while the entries of "pt" have x and y.
      LuaSetPointList(L, std::vector<QPoint>(pts.begin(), pts.begin() + 3));
      lua_createtable(L, 2, 0);
      lua_pushinteger(L, pts[3].x());
      lua_rawseti(L, -2, 1);
      lua_pushinteger(L, pts[3].y());
      lua_rawseti(L, -2, 2);
      lua_setfield(L, -2, "foot");
      return true;
    }
    case MT_PARALLEL4:
      if (n != 8) return false;
      LuaSetType(L, "parallel4");
      LuaSetPointList(L, LuaHandlePoints(o, 1, 8));
      LuaSetDistance(L, o);
      return true;
    case MT_PARALLEL3:
      if (n != 3) return false;
      LuaSetType(L, "parallel3");
      LuaSetPointList(L, LuaHandlePoints(o, 1, 3));
      LuaSetDistance(L, o);
      return true;
    case MT_PARALLELANY: case MT_VERTICALANY:
      if (n < 3) return false;
      LuaSetType(L, type == MT_PARALLELANY ? "parallelany" : "verticalany");
      LuaSetPointList(L, LuaHandlePoints(o, 1, n));
      LuaSetDistance(L, o);
      if (type == MT_VERTICALANY) LuaSetLength(L, o);
      return true;
    default: return false;
  }
}

// The class's own fields by its measurement type; false when the object cannot present itself.
// Texts and scale bars present the common fields only; arrows and the other kinds none.
bool LuaPushClassFields(lua_State* L, const Mobj& o) {
  const int type = o.GetMeasureType();
  switch (type) {
    case MT_POINT:
      LuaSetType(L, "point");
      // A point is stored in the left and top of its rectangle; "pt" is still a list, with one
      // entry.
      LuaPushPoints(L, {QPoint(o.rect.left, o.rect.top)});
      return true;
    case MT_ANGLE3:
    case MT_ANGLE4: {
      const int n = type == MT_ANGLE4 ? 4 : 3;
      if (o.GetHandleCount() != n) return false;
      LuaSetType(L, "angle");
      LuaSetPointList(L, LuaHandlePoints(o, 1, n));
      double v = 0;
      if (o.GetAngle(v)) LuaSetNumber(L, "angle", v);
      return true;
    }
    case MT_RECT2: case MT_ELLIPSE2P: case MT_LINE: case MT_VLINE: case MT_HLINE:
    case MT_LINE3P: case MT_VLINE3P: case MT_HLINE3P:
      return LuaPushRectFields(L, o, type);
    case MT_POLY: case MT_ELLIPSE3P: case MT_ELLIPSE5P: case MT_LINEMULTI: case MT_CURVE1: case MT_CURVE2:
    case MT_POLYHOLLOWNESS: case MT_NCR1: case MT_NCR2:
      return LuaPushPolyFields(L, o, type);
    case MT_CIRCLE1: case MT_CIRCLE2: case MT_CIRCLE3: case MT_ARC: case MT_ANNULUS: case MT_ANNULUS3:
    case MT_TWOCIRCLE1: case MT_TWOCIRCLE3: case MT_CIRCLEHOLLOWNESS:
      return LuaPushCircleFields(L, o, type);
    case MT_PARALLEL2: case MT_VERTICAL4: case MT_VERTICAL3: case MT_PARALLEL4: case MT_PROFILEDEGREE:
    case MT_FLATNESSRATIO: case MT_PARALLELANY: case MT_PARALLEL3: case MT_VERTICALANY:
      return LuaPushLine2Fields(L, o, type);
    case MT_TEXT:
    case MT_SCALEBAR:
      return true;
    default: return false;
  }
}

}  // namespace

// Leaves exactly one new table on the stack when it returns true and nothing when it returns
// false.
bool PushToLua(lua_State* L, const Mobj& object) {
  lua_newtable(L);
  lua_pushstring(L, object.GetName().toUtf8().constData());
  lua_setfield(L, -2, "name");
  if (object.owner) {
    const int row = GroupRowOfObject(*object.owner, object);
    // An object without an owner or a group row gets no "group" field, so scripts must allow for
    // nil.
    if (row >= 0) {
      lua_pushinteger(L, row);
      lua_setfield(L, -2, "group");
    }
  }
  if (!LuaPushClassFields(L, object)) {
    // The builders refuse before they set a field or push anything, so the object's table is on
    // top here and one pop restores the stack.
    lua_pop(L, 1);
    return false;
  }
  return true;
}

// The state is local to the call, so globals a script sets do not carry over to the next run. An
// empty result, with the kind LuaResult starts with, means there is nothing to show.
LuaResult RunLuaMeasureScript(const Mobj* const* objects, size_t count, std::string_view code) {
  // Counted before the checks, so calls that end early are included.
  ++scriptBridgeRuns;
  LuaResult result;
  if (!objects || count == 0) return result;
  luabox::State state;
  if (!state) return result;
  lua_State* L = state.get();
  std::string error;
  // A script that does not compile, or fails before main, shows why in its cell.
  if (!state.Run(code, &error)) {
    if (!error.empty()) result.kind = LuaResult::Kind::String, result.text = std::move(error);
    return result;
  }
  // A script without a main pushes nil here; the protected call below then fails and Lua's message
  // becomes the cell's text.
  lua_getglobal(L, "main");
  lua_createtable(L, int(count), 0);
  for (size_t i = 0; i < count; ++i) {
    // One object that cannot present itself cancels the whole run: main would otherwise get a list
    // with a gap and work out a wrong total or mean.
    if (!PushToLua(L, *objects[i])) return result;
    lua_rawseti(L, -2, int(i + 1));
  }
  lua_createtable(L, 0, 3);
  const LengthUnitRecord& unit = lengthUnits[currentLengthUnit];
  lua_pushstring(L, LengthUnitText(unit.abbreviation, 16).toUtf8().constData());
  lua_setfield(L, -2, "unitabbr");
  LuaSetNumber(L, "unitratio", unit.ratio);
  // The resolution comes from the first object's set and applies to the whole call; 0 tells the
  // script that there is no set.
  const CLayerSet* set = objects[0]->Set();
  LuaSetNumber(L, "resolution", set ? set->resolution : 0);
  // Two arguments, the object list and the settings table, and one result; a main that returns
  // nothing yields nil. Errors in the script end up here instead of ending the program.
  if (lua_pcall(L, 2, 1, 0) != 0) {
    size_t n = 0;
    // An error value need not be a string; a table or nil raised by the script leaves the result
    // empty. Taking the length along keeps text with embedded zero bytes whole.
    const char* s = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &n) : nullptr;
    if (s && n > 0) {
      result.kind = LuaResult::Kind::String;
      result.text.assign(s, n);
    }
    return result;
  }
  if (lua_type(L, -1) == LUA_TBOOLEAN) {
    result.kind = LuaResult::Kind::Bool;
    result.boolean = lua_toboolean(L, -1) != 0;
  } else if (lua_isnumber(L, -1)) {
    result.kind = LuaResult::Kind::Number;
    result.number = lua_tonumber(L, -1);
  } else if (lua_type(L, -1) == LUA_TSTRING) {
    size_t n = 0;
    const char* s = lua_tolstring(L, -1, &n);
    result.kind = LuaResult::Kind::String;
    result.text.assign(s, n);
  }
  return result;
}

long LuaScriptRunCount() { return scriptBridgeRuns.load(); }

// A user column matches by its guid, and its type must still be defined. A script whose column
// type is gone falls back to its columnId: with an unknown guid and columnId 5 it belongs to
// built-in column 5.
bool ColumnDefMatches(const ScriptObjectDefinition& script, const ListColumnRef& column) {
  if (column.IsUser()) return !script.column.empty() && script.column == column.guid && FindColumnType(script.column);
  return (script.column.empty() || !FindColumnType(script.column)) && script.columnId == column.id;
}

// Follows the same preference as ColumnDefMatches: the user column's name while its type is
// defined, otherwise the translated header of the built-in column. An id without a header key
// gives an empty caption.
std::u16string ScriptColumnCaption(const ScriptObjectDefinition& script) {
  if (const ColumnTypeDefinition* c = FindColumnType(script.column)) return c->name;
  const char* key = ListHeaderKey(script.columnId);
  return key ? LoText(key).toStdU16String() : std::u16string();
}
