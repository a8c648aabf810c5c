/*
 * Translates measurement types and value types to and from their JSON names by table search, and
 * converts text between UTF-16 and UTF-8. Unknown types and names fall back to the first table
 * entry instead of failing, while Utf8ToWstring throws on malformed text. It first passes its
 * input through JoinEncodedSurrogatePairs, so that the strict converter accepts split pairs.
 */
#include "app/measure/settings/MeasureText.h"

#include "platform/win/Utf.h"

#include <stdexcept>

// The first entry doubles as the fallback in both directions. MT_TEXT, MT_ARROW and MT_SCALEBAR
// have no entry, so they are written as "NONE" and read back as MT_NONE.
const MeasureTypeName kMeasureTypeNames[42] = {
    {MT_NONE, "NONE"},
    {MT_POINT, "POINT"},
    {MT_ANGLE3, "ANGLE3"},
    {MT_ANGLE4, "ANGLE4"},
    {MT_LINE, "LINE"},
    {MT_RECT2, "RECT2"},
    {MT_RECT3, "RECT3"},
    {MT_ELLIPSE2P, "ELLIPSE2P"},
    {MT_ELLIPSE5P, "ELLIPSE5P"},
    {MT_ELLIPSE3P, "ELLIPSE3P"},
    {MT_POLY, "POLY"},
    {MT_POLY2, "POLY2"},
    {MT_PARALLEL2, "PARALLEL2"},
    {MT_VERTICAL4, "VERTICAL4"},
    {MT_ARC, "ARC"},
    {MT_CIRCLE1, "CIRCLE1"},
    {MT_CIRCLE2, "CIRCLE2"},
    {MT_CIRCLE3, "CIRCLE3"},
    {MT_ANNULUS, "ANNULUS"},
    {MT_ANNULUS3, "ANNULUS3"},
    {MT_VERTICAL3, "VERTICAL3"},
    {MT_VLINE, "VLINE"},
    {MT_HLINE, "HLINE"},
    {MT_TWOCIRCLE3, "TWOCIRCLE3"},
    {MT_TWOCIRCLE1, "TWOCIRCLE1"},
    {MT_PARALLEL4, "PARALLEL4"},
    {MT_CURVE1, "CURVE1"},
    {MT_CURVE2, "CURVE2"},
    {MT_LINE3P, "LINE3P"},
    {MT_VLINE3P, "VLINE3P"},
    {MT_HLINE3P, "HLINE3P"},
    {MT_LINEMULTI, "LINEMULTI"},
    {MT_PROFILEDEGREE, "PROFILEDEGREE"},
    {MT_CIRCLEHOLLOWNESS, "CIRCLEHOLLOWNESS"},
    {MT_POLYHOLLOWNESS, "POLYHOLLOWNESS"},
    {MT_FLATNESSRATIO, "FLATNESSRATIO"},
    {MT_MEAOBJ, "MEAOBJ"},
    {MT_PARALLELANY, "PARALLELANY"},
    {MT_PARALLEL3, "PARALLEL3"},
    {MT_VERTICALANY, "VERTICALANY"},
    {MT_NCR1, "NCR1"},
    {MT_NCR2, "NCR2"},
};

namespace {
// Indexed by MeasureValueType, so the order has to follow the enum.
const char* const kValueTypeNames[7] = {"real", "length", "angle", "area", "percent", "bool", "string"};
}

nlohmann::json MeasureTypeToJson(int32_t type) {
  for (const auto& e : kMeasureTypeNames)
    if (e.type == type) return e.name;
  return kMeasureTypeNames[0].name;
}

MeasureType MeasureTypeFromJson(const nlohmann::json& value) {
  // The type check comes first because get_ref throws on a JSON value that isn't a string. Names
  // are compared exactly, case included.
  if (value.is_string())
    for (const auto& e : kMeasureTypeNames)
      if (value.get_ref<const std::string&>() == e.name) return e.type;
  return kMeasureTypeNames[0].type;
}

bool IsNamedMeasureType(int32_t value) {
  for (const auto& e : kMeasureTypeNames)
    if (e.type == value) return true;
  return false;
}

nlohmann::json MeasureValueTypeToJson(int32_t type) {
  return type >= 0 && type < 7 ? kValueTypeNames[type] : kValueTypeNames[0];
}

MeasureValueType MeasureValueTypeFromJson(const nlohmann::json& value) {
  if (value.is_string())
    for (int i = 0; i < 7; ++i)
      if (value.get_ref<const std::string&>() == kValueTypeNames[i]) return MeasureValueType(i);
  return MV_REAL;
}

std::string WideToUtf8(const char16_t* text) { return win::Utf16ToUtf8(text); }

std::string WstringToUtf8(std::u16string_view text) { return win::Utf16ToUtf8(text); }

std::string JoinEncodedSurrogatePairs(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i) { return (b(i) & 0xC0) == 0x80; };
  size_t i = 0;
  while (i < s.size()) {
    // The length test comes first and keeps the reads up to i + 5 inside the text. A half without
    // its partner fails the match and is copied unchanged, for the strict converter to reject.
    if (i + 6 <= s.size() && b(i) == 0xED && b(i + 1) >= 0xA0 && b(i + 1) <= 0xAF && cont(i + 2) && b(i + 3) == 0xED &&
        b(i + 4) >= 0xB0 && b(i + 4) <= 0xBF && cont(i + 5)) {
      // Example: ED A0 BD ED B8 80 gives hi D83D and lo DE00, so c is 10000 + (3D << 10) + 200 =
      // 1F600 in hex, written as F0 9F 98 80.
      const char32_t hi = 0xD000 | char32_t(b(i + 1) & 0x3F) << 6 | (b(i + 2) & 0x3F);
      const char32_t lo = 0xD000 | char32_t(b(i + 4) & 0x3F) << 6 | (b(i + 5) & 0x3F);
      const char32_t c = 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      i += 6;
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

std::u16string Utf8ToWstring(std::string_view text) {
  auto r = win::Utf8ToUtf16Strict(JoinEncodedSurrogatePairs(text));
  if (!r) throw std::range_error("bad conversion");
  return std::move(*r);
}
