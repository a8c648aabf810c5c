// Measurement type and value type names of the JSON files, and the UTF-16 <-> UTF-8 text
// conversions that the measurement files and the application's other JSON presets share.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

// Measurement type of an object or a tool.
enum MeasureType : int32_t {
  MT_NONE = 0,
  MT_POINT = 2,
  MT_ANGLE3 = 3,
  MT_ANGLE4 = 4,
  MT_LINE = 5,
  MT_RECT2 = 6,
  MT_ELLIPSE2P = 7,
  MT_POLY = 8,
  MT_TEXT = 9,
  MT_PARALLEL2 = 10,
  MT_VERTICAL4 = 11,
  MT_ARC = 12,
  MT_CIRCLE1 = 13,
  MT_CIRCLE2 = 14,
  MT_CIRCLE3 = 15,
  MT_ANNULUS = 16,
  MT_ANNULUS3 = 17,
  MT_VERTICAL3 = 18,
  MT_VLINE = 19,
  MT_HLINE = 20,
  MT_TWOCIRCLE3 = 21,
  MT_TWOCIRCLE1 = 22,
  MT_PARALLEL4 = 23,
  MT_CURVE1 = 24,
  MT_CURVE2 = 25,
  MT_ARROW = 26,
  MT_LINE3P = 27,
  MT_VLINE3P = 28,
  MT_HLINE3P = 29,
  MT_LINEMULTI = 30,
  MT_ELLIPSE5P = 31,
  MT_ELLIPSE3P = 32,
  MT_RECT3 = 33,
  MT_POLY2 = 34,
  MT_PROFILEDEGREE = 35,
  MT_CIRCLEHOLLOWNESS = 36,
  MT_POLYHOLLOWNESS = 37,
  MT_FLATNESSRATIO = 38,
  MT_PARALLELANY = 39,
  MT_PARALLEL3 = 40,
  MT_VERTICALANY = 41,
  MT_NCR1 = 42,
  MT_NCR2 = 43,
  MT_MEAOBJ = 44,
  MT_SCALEBAR = 45,
};

// Kind of value a script object produces.
enum MeasureValueType : uint8_t {
  MV_REAL = 0,
  MV_LENGTH = 1,
  MV_ANGLE = 2,
  MV_AREA = 3,
  MV_PERCENT = 4,
  MV_BOOL = 5,
  MV_STRING = 6,
};

struct MeasureTypeName {
  MeasureType type;
  const char* name;
};
// The 42 named types in table order ("NONE" first).
extern const MeasureTypeName kMeasureTypeNames[42];

// Unknown values write the first name; names not in the table (any JSON type) read as the first.
nlohmann::json MeasureTypeToJson(int32_t type);
MeasureType MeasureTypeFromJson(const nlohmann::json& value);
nlohmann::json MeasureValueTypeToJson(int32_t type);
MeasureValueType MeasureValueTypeFromJson(const nlohmann::json& value);
// True when `value` is one of the named types.
bool IsNamedMeasureType(int32_t value);

// UTF-16 to UTF-8: characters outside the basic plane as one four-byte sequence; a lone
// surrogate becomes U+FFFD. Never fails.
std::string WideToUtf8(const char16_t* text);
std::string WstringToUtf8(std::u16string_view text);
// UTF-8 to UTF-16, strict: overlong forms, stray or missing continuation bytes, values above
// U+10FFFF and lone surrogates throw std::range_error("bad conversion"). A surrogate pair that
// older files hold as two three-byte sequences reads as the pair.
std::u16string Utf8ToWstring(std::string_view text);
// Rewrites each surrogate pair held as two three-byte sequences (ED A0-AF xx ED B0-BF xx) into
// its four-byte form, so that strict JSON readers take older files.
std::string JoinEncodedSurrogatePairs(std::string_view bytes);
