/*
 * Keeps the default pens, fills, label masks, fonts and options of the measurement shapes, and
 * carries them between a shared record and the registry. One value table drives both loading and
 * saving: an entry names the registry value, finds its member and gives the rule that turns a
 * stored number into an acceptable one. The factory defaults must be set before loading, because a
 * missing or refused value mostly leaves the member as it is. Saving also writes the live list
 * layout, while loading does not read it. The last part keeps the label item lists in step with
 * the scripts and measurement types.
 */
#include "app/measure/settings/MeasureDefaults.h"
#include "app/core/Dpi.h"

#include "app/measure/objects/Formatting.h"
#include "app/measure/settings/Definitions.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/core/ZoomTable.h"
#include "platform/registry/Registry.h"
#include "platform/win/Utf.h"

#include <QApplication>
#include <QFontInfo>

#include <algorithm>
#include <cmath>
#include <cstring>

// The one live record: the factory step resets it, loading overwrites it member by member and
// saving reads it.
MeasureDefaults measureDefaults;

// Rows 0..26 must keep the order of the list in ShapeGroup, which is addressed by row number. The
// last three rows have no shape kind and are set up by hand in SetFactoryMeasureDefaults. The
// shape kind has gaps (4 and 7, for example), so it can't stand in for the row. Colours are
// COLORREF values with red in the low byte, so 0x0000FF is red; a fill of -1 marks a group without
// a brush.
const MeasureGroupInfo kMeasureGroups[30] = {
    {"POINT", {MT_POINT}, 0, "point", 0xFF3E00, -1, 0x2},
    {"ANGLE", {MT_ANGLE3}, 1, "angle3p", 0x00FFFF, -1, 0x100},
    {"ANGLE4P", {MT_ANGLE4}, 1, "angle4p", 0x00FFFF, -1, 0x100},
    {"LINE", {MT_LINE, MT_HLINE, MT_VLINE}, 2, "line", 0x0000FF, -1, 0x4},
    {"LINE3P", {MT_LINE3P, MT_VLINE3P, MT_HLINE3P}, 2, "line3p", 0x0000FF, -1, 0x4},
    {"RECTANGLE", {MT_RECT2, MT_RECT3}, 3, "rect", 0x805000, 0xC0C0C0, 0x200},
    {"ELLIPSE", {MT_ELLIPSE2P, MT_ELLIPSE5P, MT_ELLIPSE3P}, 5, "ellipse", 0x0042FF, 0xC0C0C0, 0x20},
    {"POLY", {MT_POLY}, 6, "poly1", 0x508000, 0xC0C0C0, 0x200},
    {"PARALLEL", {MT_PARALLEL2}, 8, "parallel2", 0xC000FF, -1, 0x10},
    {"VERTICAL", {MT_VERTICAL4, MT_VERTICAL3}, 9, "vertical", 0x008000, -1, 0x4},
    {"CIRCLE", {MT_CIRCLE1, MT_CIRCLE2, MT_CIRCLE3}, 10, "circle", 0x00C0C0, 0xC0C0C0, 0x80},
    {"ARC", {MT_ARC}, 11, "arc", 0x00FFD2, -1, 0x4},
    {"ANNULUS", {MT_ANNULUS, MT_ANNULUS3}, 12, "annulus", 0x00C0C0, 0xC0C0C0, 0x80},
    {"TWOCIRCLE", {MT_TWOCIRCLE3, MT_TWOCIRCLE1}, 13, "twocircle", 0x00C026, 0xC0C0C0, 0x10},
    {"PARALLEL4", {MT_PARALLEL4}, 14, "parallel4", 0x800080, -1, 0x10},
    {"CURVE1", {MT_CURVE1}, 16, "curve1", 0x508000, -1, 0x4},
    {"CURVE2", {MT_CURVE2}, 17, "curve2", 0x508000, -1, 0x4000},
    {"LINEMULTI", {MT_LINEMULTI}, 19, "linemulti", 0x508000, -1, 0x2000},
    {"PROFILEDEGREE", {MT_PROFILEDEGREE}, 20, "profiledegree", 0x605078, -1, 0x10000},
    {"CIRCLEHOLLOWNESS", {MT_CIRCLEHOLLOWNESS}, 21, "circlehollowness", 0x6078FF, -1, 0x20000},
    {"POLYHOLLOWNESS", {MT_POLYHOLLOWNESS}, 22, "polyhollowness", 0x5050C0, -1, 0x20000},
    {"FLATNESSRATIO", {MT_FLATNESSRATIO}, 23, "flatnessratio", 0x60C060, -1, 0x40000},
    {"PARALLELANY", {MT_PARALLELANY}, 25, "parallelany", 0x800080, -1, 0x300000},
    {"POLY2", {MT_POLY2}, 26, "poly2", 0x508000, -1, 0x200},
    {"PARALLEL3", {MT_PARALLEL3}, 27, "parallel3", 0x8000FF, -1, 0x10},
    {"VERTICALANY", {MT_VERTICALANY}, 28, "verticalany", 0x008000, -1, 0x300004},
    {"NCR", {MT_NCR1, MT_NCR2}, 29, "ncr", 0xFFFF80, -1, 0x800000},
    {"ARROW", {MT_ARROW}, -1, nullptr, 0x0000FF, -1, 0},
    {"SCALEBAR", {MT_SCALEBAR}, -1, nullptr, 0x0000FF, -1, 0},
    {"TEXT", {MT_TEXT}, -1, nullptr, 0x800000, 0xC0C0C0, 0},
};

namespace {

// The shape groups (rows 0..26 of the group table) in the record.
ShapeDefaults* ShapeGroup(MeasureDefaults& d, int row) {
  // The row is not checked, so callers must stay within 0..26. A new shape group needs its place
  // here, in the group table and in the loop bounds of 27.
  ShapeDefaults* const groups[27] = {&d.POINT,          &d.ANGLE,          &d.ANGLE4P,       &d.LINE,
                                     &d.LINE3P,         &d.RECTANGLE,      &d.ELLIPSE,       &d.POLY,
                                     &d.PARALLEL,       &d.VERTICAL,       &d.CIRCLE,        &d.ARC,
                                     &d.ANNULUS,        &d.TWOCIRCLE,      &d.PARALLEL4,     &d.CURVE1,
                                     &d.CURVE2,         &d.LINEMULTI,      &d.PROFILEDEGREE, &d.CIRCLEHOLLOWNESS,
                                     &d.POLYHOLLOWNESS, &d.FLATNESSRATIO,  &d.PARALLELANY,   &d.POLY2,
                                     &d.PARALLEL3,      &d.VERTICALANY,    &d.NCR};
  return groups[row];
}
FilledShapeDefaults* FilledGroup(MeasureDefaults& d, const char* group) {
  // The names must match the group table exactly; a group missing here gets null, and the factory
  // step then sets no brush for it.
  const std::pair<const char*, FilledShapeDefaults*> filled[] = {{"RECTANGLE", &d.RECTANGLE}, {"ELLIPSE", &d.ELLIPSE},
                                                                 {"POLY", &d.POLY},           {"CIRCLE", &d.CIRCLE},
                                                                 {"ANNULUS", &d.ANNULUS},     {"TWOCIRCLE", &d.TWOCIRCLE}};
  for (auto [name, g] : filled)
    if (std::strcmp(name, group) == 0) return g;
  return nullptr;
}

// How a member is held and how a stored value becomes it.
enum class Field { I32, U32, U8, U64, Bool, Face };
// LoadValue applies these rules. Saving writes members as they are, except for Connection, which
// is turned back into its length.
enum class Rule {
  Any,           // taken as stored
  Range,         // taken when lo..hi as an unsigned number, else the factory value
  Bool,          // value != 0
  Position,      // the low byte when 0 or 1, else 0
  Clamp,         // signed, into lo..hi
  ByteClamp,     // the low byte, above hi -> hi
  UClamp,        // unsigned, above hi -> hi
  PercentClamp,  // unsigned, into lo..hi
  Weight,        // 400 or 700, else the factory value
  Mask,          // REG_QWORD, older encodings, then the kind's items
  Connection,    // length n held as n * n
  FontHeight,    // |h| into 4..144, with its sign
  FontItalic,    // the low byte
  Face,          // a non-empty REG_SZ of at most 31 units, else the default face
  HStyle,        // with the older "SCALEBAR_nohstyle"
};

// The member is reached through an untyped pointer that is cast according to the field kind, so
// the field kind must match the member's real type; the compiler can't check it. The bounds matter
// only to rules that read them. An entry with saved off is loaded but left out when saving.
struct ValueSpec {
  const char* name;
  Field field;
  Rule rule;
  void* (*member)(MeasureDefaults&);
  int64_t lo = 0, hi = 0;
  bool saved = true;
};

// A lambda without captures converts to a plain function pointer, so the table can address nested
// members such as a pen's width inside a group.
#define MEMBER(path) [](MeasureDefaults& d) -> void* { return &d.path; }
#define VALUE(name, field, rule, path) ValueSpec{name, Field::field, Rule::rule, MEMBER(path)}
#define RANGED(name, field, rule, path, lo, hi) ValueSpec{name, Field::field, Rule::rule, MEMBER(path), lo, hi}
// These flags are read from the registry but SaveMeasureDefaults does not write them back.
#define STARTUP(name, path) ValueSpec{name, Field::Bool, Rule::Bool, MEMBER(path), 0, 0, false}
// The registry name and the member come from the same group name, so they can't drift apart: POINT
// gives "POINT_logpen.lopnColor". Renaming a group member would therefore also rename its stored
// values.
#define COLOR(G) VALUE(#G "_logpen.lopnColor", U32, Any, G.logpen.lopnColor)
// Style 0..4 runs from PS_SOLID to PS_DASHDOTDOT. A style or width outside its range is refused,
// not moved to the nearest bound.
#define PEN(G)                                                            \
  COLOR(G), RANGED(#G "_logpen.lopnStyle", U32, Range, G.logpen.lopnStyle, 0, 4), \
      RANGED(#G "_logpen.lopnWidth.x", I32, Range, G.logpen.lopnWidth.x, 0, 8)
// For the groups that have a second pen for auxiliary lines; the members ending in x belong to it.
#define AUXPEN(G)                                                                       \
  VALUE(#G "_blogpenx", I32, Any, G.blogpenx), VALUE(#G "_logpenx.lopnColor", U32, Any, G.logpenx.lopnColor), \
      RANGED(#G "_logpenx.lopnStyle", U32, Range, G.logpenx.lopnStyle, 0, 4),                               \
      RANGED(#G "_logpenx.lopnWidth.x", I32, Range, G.logpenx.lopnWidth.x, 0, 8)
#define FILL(G) VALUE(#G "_bBrush", I32, Any, G.bBrush), VALUE(#G "_logbrush.lbColor", U32, Any, G.logbrush.lbColor)
// MaskShapeKind takes the group from the part of this name before the underscore, so that part
// must equal a name in the group table.
#define MASK(G) VALUE(#G "_labelMix", U64, Mask, G.labelMix)

// Every value of the key, by group.
const ValueSpec kValues[] = {
    COLOR(POINT), VALUE("POINT_len", I32, Any, POINT.len), MASK(POINT),
    PEN(ANGLE), MASK(ANGLE), VALUE("ANGLE_Marker", I32, Any, ANGLE.Marker),
    PEN(ANGLE4P), MASK(ANGLE4P), RANGED("ANGLE4P_arrow", U8, ByteClamp, ANGLE4P.arrow, 0, 2),
    VALUE("ANGLE4P_Marker", I32, Any, ANGLE4P.Marker),
    PEN(ARC), MASK(ARC),
    PEN(ANNULUS), FILL(ANNULUS), MASK(ANNULUS),
    PEN(TWOCIRCLE), FILL(TWOCIRCLE), MASK(TWOCIRCLE),
    PEN(PROFILEDEGREE), MASK(PROFILEDEGREE),
    PEN(FLATNESSRATIO), MASK(FLATNESSRATIO),
    PEN(CIRCLEHOLLOWNESS), MASK(CIRCLEHOLLOWNESS),
    PEN(POLYHOLLOWNESS), MASK(POLYHOLLOWNESS),
    PEN(NCR), MASK(NCR),
    AUXPEN(PARALLEL), PEN(PARALLEL), MASK(PARALLEL),
    AUXPEN(PARALLEL4), PEN(PARALLEL4), MASK(PARALLEL4),
    PEN(PARALLEL3), MASK(PARALLEL3),
    VALUE("PARALLELANY_cumulative", I32, Any, PARALLELANY.cumulative), AUXPEN(PARALLELANY), PEN(PARALLELANY),
    MASK(PARALLELANY),
    AUXPEN(VERTICAL), PEN(VERTICAL), MASK(VERTICAL),
    AUXPEN(VERTICALANY), PEN(VERTICALANY), MASK(VERTICALANY),
    PEN(RECTANGLE), FILL(RECTANGLE), VALUE("RECTANGLE_bCross", I32, Any, RECTANGLE.bCross), MASK(RECTANGLE),
    PEN(ELLIPSE), FILL(ELLIPSE), VALUE("ELLIPSE_bCross", I32, Any, ELLIPSE.bCross), MASK(ELLIPSE),
    PEN(CIRCLE), FILL(CIRCLE), MASK(CIRCLE), VALUE("CIRCLE_bDiameter", I32, Any, CIRCLE.bDiameter),
    VALUE("CIRCLE_labelpos", U8, Position, CIRCLE.labelpos), VALUE("CIRCLE_bCenter", I32, Any, CIRCLE.bCenter),
    PEN(LINE), RANGED("LINE_arrow1", I32, Clamp, LINE.arrow1, 0, 5), RANGED("LINE_arrow2", I32, Clamp, LINE.arrow2, 0, 5),
    MASK(LINE), VALUE("LINE_labelpos", U8, Position, LINE.labelpos), VALUE("LINE_midpoint", I32, Any, LINE.midpoint),
    VALUE("LINE_auxiliary", I32, Any, LINE.auxiliary),
    PEN(LINE3P), RANGED("LINE3P_arrow", I32, Clamp, LINE3P.arrow, 0, 2), MASK(LINE3P),
    RANGED("ARROW_logpen.lopnWidth.x", I32, Range, ARROW.logpen.lopnWidth.x, 0, 8), COLOR(ARROW),
    RANGED("ARROW_arrow", I32, Clamp, ARROW.arrow, 0, 1),
    VALUE("POLY_Random_Connection", I32, Connection, POLY.Random_Connection), PEN(POLY), FILL(POLY), MASK(POLY),
    VALUE("POLY_bConnectionPoint", I32, Any, POLY.bConnectionPoint),
    PEN(POLY2), MASK(POLY2),
    PEN(CURVE1), MASK(CURVE1), VALUE("CURVE1_bConnectionPoint", I32, Any, CURVE1.bConnectionPoint),
    PEN(CURVE2), MASK(CURVE2), VALUE("CURVE2_labelpos", U8, Position, CURVE2.labelpos),
    VALUE("CURVE2_bConnectionPoint", I32, Any, CURVE2.bConnectionPoint),
    PEN(LINEMULTI), MASK(LINEMULTI), VALUE("LINEMULTI_labelpos", U8, Position, LINEMULTI.labelpos),
    RANGED("SCALEBAR_logpen.lopnWidth.x.Percent", I32, Range, SCALEBAR.logpen.lopnWidth.x, 25, 400), COLOR(SCALEBAR),
    RANGED("SCALEBAR_fontsizePercent", I32, PercentClamp, SCALEBAR.fontsizePercent, 25, 400),
    VALUE("SCALEBAR_color", U32, Any, SCALEBAR.color), VALUE("SCALEBAR_bkcolor", U32, Any, SCALEBAR.bkcolor),
    VALUE("SCALEBAR_bkmode", I32, Any, SCALEBAR.bkmode), VALUE("SCALEBAR_mag", I32, Any, SCALEBAR.mag),
    VALUE("scalebar_hstyle", I32, HStyle, SCALEBAR.hstyle),
    RANGED("SCALEBAR_fnWeight", I32, UClamp, SCALEBAR.fnWeight, 0, 2),
    RANGED("SCALEBAR_rotate", I32, Clamp, SCALEBAR.rotate, 0, 3),
    VALUE("TEXT_bPen", I32, Any, TEXT.bPen), PEN(TEXT), FILL(TEXT),
    VALUE("TEXT_logfont.lfHeight", I32, FontHeight, TEXT.logfont.lfHeight),
    VALUE("TEXT_logfont.lfWeight", I32, Weight, TEXT.logfont.lfWeight),
    VALUE("TEXT_logfont.lfItalic", U8, FontItalic, TEXT.logfont.lfItalic),
    VALUE("TEXT_logfont.lfFaceName", Face, Face, TEXT.logfont.lfFaceName),
    VALUE("TEXT_color", U32, Any, TEXT.color), RANGED("TEXT_format", I32, Range, TEXT.format, 0, 2),
    RANGED("Decimal", I32, Clamp, Decimal, 0, 6), VALUE("ShowAllAngle", Bool, Bool, ShowAllAngle),
    VALUE("DrawSize_Unit", Bool, Bool, DrawSize_Unit), VALUE("DrawSize_Space", Bool, Bool, DrawSize_Space),
    RANGED("Label_FontSize", I32, Clamp, Label_FontSize, 4, 144), VALUE("Label_Color", U32, Any, Label_Color),
    VALUE("Auto_Name", Bool, Bool, Auto_Name), RANGED("Cursor", I32, Clamp, Cursor, 0, 3),
    STARTUP("HideMoving", HideMoving), STARTUP("ShowSubobj", ShowSubobj), STARTUP("StaCount", StaCount),
    STARTUP("StaMean", StaMean), STARTUP("StaPopulation", StaPopulation), STARTUP("StaMax", StaMax),
    STARTUP("StaMin", StaMin), STARTUP("StaSample", StaSample),
};

#undef MEMBER
#undef VALUE
#undef RANGED
#undef STARTUP
#undef COLOR
#undef PEN
#undef AUXPEN
#undef FILL
#undef MASK

// The shape kind whose items a "<GROUP>_labelMix" value may show.
int MaskShapeKind(const char* name) {
  // Cuts at the first underscore, so a group name can't contain one: "PARALLELANY_labelMix" gives
  // PARALLELANY and shape kind 25. An unknown group gives -1.
  const std::string_view n(name);
  const std::string_view group = n.substr(0, n.find('_'));
  for (int i = 0; i < 27; ++i)
    if (group == kMeasureGroups[i].group) return kMeasureGroups[i].shapeKind;
  return -1;
}

// Widening to 64 bits keeps a colour positive and a height of -12 negative. A face name has no
// number and reads as 0; its callers handle it apart.
int64_t ReadMember(const ValueSpec& s, MeasureDefaults& d) {
  void* p = s.member(d);
  switch (s.field) {
    case Field::I32: return *static_cast<int32_t*>(p);
    case Field::U32: return *static_cast<uint32_t*>(p);
    case Field::U8: return *static_cast<uint8_t*>(p);
    case Field::Bool: return *static_cast<bool*>(p) ? 1 : 0;
    case Field::U64: return static_cast<int64_t>(*static_cast<uint64_t*>(p));
    case Field::Face: return 0;
  }
  return 0;
}

// The value is cut to the member's width. A negative number arrives as its 32-bit pattern, so
// 0xFFFFFFFC becomes -4 in a signed member. Face names go through SetFace instead.
void WriteMember(const ValueSpec& s, MeasureDefaults& d, uint64_t v) {
  void* p = s.member(d);
  switch (s.field) {
    case Field::I32: *static_cast<int32_t*>(p) = static_cast<int32_t>(v); break;
    case Field::U32: *static_cast<uint32_t*>(p) = static_cast<uint32_t>(v); break;
    case Field::U8: *static_cast<uint8_t*>(p) = static_cast<uint8_t>(v); break;
    case Field::Bool: *static_cast<bool*>(p) = v != 0; break;
    case Field::U64: *static_cast<uint64_t*>(p) = v; break;
    case Field::Face: break;
  }
}

// Cutting at 31 units leaves room for the terminator in the 32-unit array.
void SetFace(char16_t face[32], std::u16string_view text) { win::U16Copy(face, 32, text.substr(0, 31)); }

// A closed key and a missing value look the same to the caller: nothing stored.
std::optional<reg::Value> Stored(const char* name) {
  if (!MeasureKeyOpen()) return std::nullopt;
  return MeasureStore()->Get(reg::Scope::User, MeasureKeyPath(), name);
}

void LoadValue(const ValueSpec& s, MeasureDefaults& d) {
  const auto stored = Stored(s.name);
  // Unlike the number rules, this one writes even when nothing is stored. A missing, empty or
  // overlong name is replaced by the default face, which SetFactoryMeasureDefaults must have set
  // by then.
  if (s.rule == Rule::Face) {
    auto text = stored ? stored->AsString() : std::nullopt;
    const std::u16string face = text ? win::Utf8ToUtf16(*text) : std::u16string();
    SetFace(static_cast<char16_t*>(s.member(d)), !face.empty() && face.size() <= 31 ? face : std::u16string(d.faceName));
    return;
  }
  if (s.rule == Rule::Mask) {
    const auto q = stored ? stored->AsQword() : std::nullopt;
    // Without a stored QWORD the current mask goes through the same steps, so it is filtered as
    // well.
    uint64_t mask = q ? *q : static_cast<uint64_t>(ReadMember(s, d));
    const std::string_view n(s.name);
    // Older encodings are recognised only when the whole mask equals the old value: 0x4 becomes
    // 0x200000, but 0x6 is left alone. This comes before the filter, so that the filter sees the
    // current encoding.
    if ((n == "PARALLELANY_labelMix" || n == "VERTICALANY_labelMix") && mask == 0x4) mask = 0x200000;
    if ((n == "CURVE2_labelMix" || n == "LINEMULTI_labelMix") && mask == 0x2) mask = 0x4000;
    FilterLabelMask(mask, MaskShapeKind(s.name));
    WriteMember(s, d, mask);
    return;
  }
  auto dw = stored ? stored->AsDword() : std::nullopt;
  // The older value has the opposite sense and counts only while the new one is missing: a stored
  // 0 turns the style on, a nonzero number turns it off. With neither present the member stays.
  if (s.rule == Rule::HStyle && !dw) {
    if (auto old = Stored("SCALEBAR_nohstyle"); old && old->AsDword()) WriteMember(s, d, *old->AsDword() == 0 ? 1 : 0);
    return;
  }
  // A missing value, or one that can't be read as a DWORD, leaves the member as it was, normally
  // at its factory value.
  if (!dw) return;
  const uint32_t u = *dw;
  // The same 32 bits in two readings. 0xFFFFFFFF is -1 for Clamp and ends at the lower bound, but
  // is huge for UClamp and PercentClamp and ends at the upper one.
  const int32_t i = static_cast<int32_t>(u);
  switch (s.rule) {
    case Rule::Any:
    case Rule::HStyle: WriteMember(s, d, u); break;
    case Rule::Range:
      // A pen width of 9 is refused and the old width kept, not reduced to 8. Negative numbers are
      // huge when unsigned and fail the upper bound.
      if (u >= uint64_t(s.lo) && u <= uint64_t(s.hi)) WriteMember(s, d, u);
      break;
    case Rule::Bool: WriteMember(s, d, u != 0); break;
    // The upper bytes are ignored: 0x101 gives 1, while 2 gives 0.
    case Rule::Position: WriteMember(s, d, (u & 0xFF) <= 1 ? (u & 0xFF) : 0); break;
    case Rule::Clamp: WriteMember(s, d, uint32_t(std::clamp<int64_t>(i, s.lo, s.hi))); break;
    // The low byte is taken before the limit, so with a limit of 2 a stored 0x103 becomes 3 and
    // then 2, and 0x100 becomes 0.
    case Rule::ByteClamp: WriteMember(s, d, std::min<uint32_t>(u & 0xFF, uint32_t(s.hi))); break;
    case Rule::UClamp: WriteMember(s, d, std::min<uint32_t>(u, uint32_t(s.hi))); break;
    case Rule::PercentClamp: WriteMember(s, d, std::clamp<uint32_t>(u, uint32_t(s.lo), uint32_t(s.hi))); break;
    case Rule::Weight:
      if (u == 400 || u == 700) WriteMember(s, d, u);
      break;
    case Rule::Connection: {
      // The stored length is held to 3..10 and then squared: 5 gives 25, 1 gives 9 and 50 gives
      // 100. SavedValue takes the root again.
      const int32_t n = i <= 2 ? 3 : i > 10 ? 10 : i;
      WriteMember(s, d, uint32_t(n * n));
      break;
    }
    case Rule::FontHeight: {
      // The 64-bit type is needed because the smallest 32-bit integer has no positive counterpart
      // in 32 bits. The sign survives only inside the range: 20 stays 20, but 2 becomes -4 and 200
      // becomes -144.
      const int64_t m = std::llabs(int64_t(i));
      WriteMember(s, d, uint32_t(m < 4 ? -4 : m > 144 ? -144 : i));
      break;
    }
    case Rule::FontItalic: WriteMember(s, d, u & 0xFF); break;
    // Both were handled before the switch; the cases keep it complete.
    case Rule::Mask:
    case Rule::Face: break;
  }
}

uint32_t IntegerSquareRoot(uint32_t v) {
  // The floating-point root may land one off after rounding, so the loops below correct it to the
  // largest n whose square does not exceed v: 25 gives 5 and 24 gives 4. The products are formed
  // in 64 bits so they can't overflow.
  uint32_t n = static_cast<uint32_t>(std::sqrt(double(v)));
  while (uint64_t(n) * n > v) --n;
  while (uint64_t(n + 1) * (n + 1) <= v) ++n;
  return n;
}

reg::Value SavedValue(const ValueSpec& s, MeasureDefaults& d) {
  switch (s.field) {
    case Field::U64: return reg::Value::Qword(*static_cast<uint64_t*>(s.member(d)));
    case Field::Face: return reg::Value::String(win::Utf16ToUtf8(static_cast<const char16_t*>(s.member(d))));
    default: break;
  }
  // Negative members are stored as their 32-bit pattern, which LoadValue reads back as signed: -12
  // is written as 0xFFFFFFF4.
  const uint32_t v = static_cast<uint32_t>(ReadMember(s, d));
  // The member holds the square, the registry the length. Writing 25 instead of 5 would be read
  // back as length 10.
  return reg::Value::Dword(s.rule == Rule::Connection ? IntegerSquareRoot(v) : v);
}

reg::Value LayoutValue(const uint32_t* entries) {
  uint8_t bytes[kListPositions * 4];
  // Low byte first on any machine, as ReadLayoutArray expects: 0x80000002 is written as 02 00 00
  // 80. The full 512 bytes are written, so the next load takes the array as it stands.
  for (int i = 0; i < kListPositions; ++i)
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = uint8_t(entries[i] >> (8 * b));
  return reg::Value::Binary(bytes, sizeof bytes);
}

}  // namespace

int32_t MenuFontHeight() {
  const QFont menu = QApplication::font("QMenu");
  // Qt reports a pixel size of -1 for a font set in points, so the points are converted: 9 points
  // at 96 DPI are 12 pixels.
  const double px = menu.pixelSize() > 0 ? menu.pixelSize() : menu.pointSizeF() * ScreenDpiY() / 72.0;
  // A negative LOGFONT height means character height without internal leading. If neither size is
  // usable, 12 pixels are assumed.
  return -static_cast<int32_t>(std::lround(px > 0 ? px : 12));
}

void SetFactoryMeasureDefaults() {
  MeasureDefaults& d = measureDefaults;
  // Clears the whole record first, so members not named below start from their initial values and
  // nothing survives from an earlier load.
  d = MeasureDefaults{};
  for (int row = 0; row < 27; ++row) {
    const MeasureGroupInfo& g = kMeasureGroups[row];
    ShapeDefaults* s = ShapeGroup(d, row);
    s->logpen = LOGPEN{};
    s->logpen.lopnColor = g.pen;
    s->labelMix = g.labelMix;
    // Only groups with a brush get here, so the -1 fill of the other rows is never turned into a
    // colour.
    if (FilledShapeDefaults* f = FilledGroup(d, g.group)) {
      f->bBrush = 0;
      f->logbrush = LOGBRUSH{0, COLORREF(g.fill), 0};
    }
  }
  // Has to follow the loop above, because the auxiliary pen copies the main pen's colour. Style 2
  // is PS_DOT.
  for (AuxLineDefaults* a : {static_cast<AuxLineDefaults*>(&d.PARALLEL), static_cast<AuxLineDefaults*>(&d.PARALLEL4),
                             static_cast<AuxLineDefaults*>(&d.PARALLELANY), static_cast<AuxLineDefaults*>(&d.VERTICAL),
                             static_cast<AuxLineDefaults*>(&d.VERTICALANY)}) {
    a->blogpenx = 1;
    a->logpenx = LOGPEN{};
    a->logpenx.lopnStyle = 2;
    a->logpenx.lopnColor = a->logpen.lopnColor;
  }
  // The arrow, scale bar and text lie outside ShapeGroup, so the loop does not reach them. Their
  // colours repeat the last three rows of the group table and must be changed in both places.
  d.ARROW.logpen.lopnColor = 0x0000FF;
  // A percentage here, not a pixel width; loading accepts 25..400.
  d.SCALEBAR.logpen.lopnWidth.x = 100;
  d.SCALEBAR.logpen.lopnColor = 0x0000FF;
  d.TEXT.logpen.lopnColor = 0x800000;
  d.TEXT.logbrush.lbColor = 0xC0C0C0;

  const int32_t menuHeight = MenuFontHeight();
  // Also the fallback that LoadValue uses when no usable face name is stored.
  SetFace(d.faceName, QApplication::font("QMenu").family().toStdU16String());
  LOGFONTW& f = d.TEXT.logfont;
  f = LOGFONTW{};
  // Twice the menu font's height: -12 becomes -24.
  f.lfHeight = MulDiv(menuHeight, 200, 100);
  f.lfWeight = 400;
  f.lfCharSet = DEFAULT_CHARSET;
  SetFace(f.lfFaceName, d.faceName);
  // Back from pixels to points, then a quarter larger: at 96 DPI a height of -12 gives -9 points,
  // and 125 percent of 9 is 11 after rounding.
  const int32_t points = MulDiv(menuHeight, 72, ScreenDpiY());
  d.Label_FontSize = MulDiv(std::abs(points), 125, 100);
  // This replaces the live column layout too, so a stored layout has to be loaded after this call.
  SetFactoryListLayout(measureListLayout);
}

void LoadMeasureDefaults() {
  // With the key closed the record and the label fonts stay as they are.
  if (!MeasureKeyOpen()) return;
  MeasureDefaults& d = measureDefaults;
  // The font members without a value of their own.
  LOGFONTW& f = d.TEXT.logfont;
  f.lfWidth = f.lfEscapement = f.lfOrientation = 0;
  // The Weight rule keeps the member when the stored number is neither 400 nor 700, so this makes
  // 400 the result in that case.
  f.lfWeight = 400;
  f.lfUnderline = f.lfStrikeOut = 0;
  f.lfCharSet = DEFAULT_CHARSET;
  f.lfOutPrecision = f.lfClipPrecision = f.lfQuality = f.lfPitchAndFamily = 0;
  for (const ValueSpec& s : kValues) LoadValue(s, d);
  // After the loop, so the fonts are rebuilt from the loaded values and not from the earlier ones.
  RecreateLabelFonts();
}

bool SaveMeasureDefaults() {
  if (!MeasureKeyOpen()) return false;
  MeasureDefaults& d = measureDefaults;
  // Everything is gathered first and handed to the store in one call, whose single result decides
  // what is returned.
  std::vector<std::pair<std::string, reg::Value>> values;
  for (const ValueSpec& s : kValues)
    if (s.saved) values.emplace_back(s.name, SavedValue(s, d));
  const MeasureListLayout& l = measureListLayout;
  // User columns are stored by their current position in the column type list, so the layout must
  // be saved again after that list is reordered.
  const auto order = StoredListOrder(l);
  uint32_t visible[kListPositions];
  for (int i = 0; i < kListPositions; ++i) visible[i] = uint32_t(l.visible[i]);
  values.emplace_back("MeasureListOrder", LayoutValue(order.data()));
  values.emplace_back("MeasureListVisible", LayoutValue(visible));
  values.emplace_back("MeasureListWidth", LayoutValue(l.widths.data()));
  return MeasureStore()->SetValues(reg::Scope::User, MeasureKeyPath(), values) == 0;
}

// ---- Label defaults and scripts ----------------------------------------------------------------

namespace {
struct LabelTypePair {
  const char* key;
  MeasureType type;
};
// One key can cover several measurement types: "line" gathers three. The order here is also the
// order in which missing entries are appended to the label defaults.
const LabelTypePair kLabelTypes[39] = {
    {"point", MT_POINT},
    {"line", MT_LINE},
    {"line", MT_HLINE},
    {"line", MT_VLINE},
    {"line3p", MT_LINE3P},
    {"line3p", MT_HLINE3P},
    {"line3p", MT_VLINE3P},
    {"linemulti", MT_LINEMULTI},
    {"parallel3", MT_PARALLEL3},
    {"parallel2", MT_PARALLEL2},
    {"parallel4", MT_PARALLEL4},
    {"parallelany", MT_PARALLELANY},
    {"vertical", MT_VERTICAL4},
    {"vertical", MT_VERTICAL3},
    {"verticalany", MT_VERTICALANY},
    {"angle3p", MT_ANGLE3},
    {"angle4p", MT_ANGLE4},
    {"rect", MT_RECT2},
    {"rect", MT_RECT3},
    {"circle", MT_CIRCLE1},
    {"circle", MT_CIRCLE2},
    {"circle", MT_CIRCLE3},
    {"arc", MT_ARC},
    {"annulus", MT_ANNULUS},
    {"annulus", MT_ANNULUS3},
    {"twocircle", MT_TWOCIRCLE3},
    {"twocircle", MT_TWOCIRCLE1},
    {"ellipse", MT_ELLIPSE5P},
    {"ellipse", MT_ELLIPSE3P},
    {"poly1", MT_POLY},
    {"poly2", MT_POLY2},
    {"curve1", MT_CURVE1},
    {"curve2", MT_CURVE2},
    {"profiledegree", MT_PROFILEDEGREE},
    {"flatnessratio", MT_FLATNESSRATIO},
    {"ncr", MT_NCR1},
    {"ncr", MT_NCR2},
    {"circlehollowness", MT_CIRCLEHOLLOWNESS},
    {"polyhollowness", MT_POLYHOLLOWNESS},
};

bool HasItem(const std::vector<LabelItemSetting>& items, const std::string& guid) {
  return std::any_of(items.begin(), items.end(), [&](const LabelItemSetting& i) { return i.guid == guid; });
}
bool Contains(const std::vector<MeasureType>& types, MeasureType t) {
  return std::find(types.begin(), types.end(), t) != types.end();
}
// Column id 0 means no built-in column here; the script then needs a column type that still
// exists.
bool HasColumn(const ScriptObjectDefinition& s) { return s.columnId != 0 || FindColumnType(s.column); }
}  // namespace

void BuildLabelDefaultsTypes() {
  // Existing entries keep their label items; only missing keys and types are added, so a second
  // call changes nothing. SyncLabelDefaultsWithScripts relies on the types filled in here.
  if (!labelDefaultsList) labelDefaultsList = std::make_unique<std::vector<LabelDefaults>>();
  for (const auto& [key, type] : kLabelTypes) {
    auto it = std::find_if(labelDefaultsList->begin(), labelDefaultsList->end(),
                           [k = key](const LabelDefaults& d) { return d.type == k; });
    if (it == labelDefaultsList->end()) {
      labelDefaultsList->push_back(LabelDefaults{key, {}, {}});
      // Adding an element may move the vector's storage and invalidate the iterator, so it is
      // taken afresh.
      it = labelDefaultsList->end() - 1;
    }
    if (!Contains(it->measureTypes, type)) it->measureTypes.push_back(type);
  }
}

void SyncLabelDefaultsWithScripts() {
  if (!labelDefaultsList) return;
  for (LabelDefaults& d : *labelDefaultsList) {
    auto& items = d.labelItems;
    // Drops items whose script is gone or now draws on a type outside this entry. The remaining
    // items keep their order and their on or off state.
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const LabelItemSetting& i) {
                                 const ScriptObjectDefinition* s = FindScriptObject(i.guid);
                                 return !s || !Contains(d.measureTypes, s->drawType);
                               }),
                items.end());
    if (!scriptObjectList) continue;
    // Scripts not yet listed are appended switched on. The check by guid prevents duplicates and
    // leaves an item the user switched off untouched.
    for (const ScriptObjectDefinition& s : *scriptObjectList)
      if (s.drawType != MT_NONE && Contains(d.measureTypes, s.drawType) && !HasItem(items, s.guid))
        items.push_back({s.guid, true});
  }
}

void SyncTypeLabelsWithScripts() {
  if (!measureTypeList) return;
  for (MeasureTypeDefinition& t : *measureTypeList) {
    auto& items = t.labelItems;
    items.erase(std::remove_if(items.begin(), items.end(),
                               [](const LabelItemSetting& i) {
                                 // "name" is a fixed item with no script behind it, so the lookup
                                 // below would remove it.
                                 if (i.guid == "name") return false;
                                 const ScriptObjectDefinition* s = FindScriptObject(i.guid);
                                 return !s || !HasColumn(*s);
                               }),
                items.end());
    // Restores the name item where it is missing, at the end of the items that remain and ahead of
    // newly added scripts.
    if (!HasItem(items, "name")) items.push_back({"name", true});
    if (!scriptObjectList) continue;
    // A script joins the type it names by guid, and only if its result has a column to appear in.
    for (const ScriptObjectDefinition& s : *scriptObjectList)
      if (!s.measureType.empty() && s.measureType == t.guid && HasColumn(s) && !HasItem(items, s.guid))
        items.push_back({s.guid, true});
  }
  // An empty list is released, so afterwards a null list is the one sign of having no types. This
  // has to wait until the loop over the list is done.
  if (measureTypeList->empty()) measureTypeList.reset();
}
