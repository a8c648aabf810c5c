/*
 * Checks the text forms used for stored measurement data: type names in JSON, and conversion
 * between UTF-16 and UTF-8. Unknown names fall back to a default, whereas malformed UTF-8 raises
 * an exception.
 */
#include "app/measure/settings/MeasureText.h"

#include <gtest/gtest.h>

#include <stdexcept>

using nlohmann::json;

TEST(MeasureText, TypeNamesMapBothWaysAndUnknownsReadAsTheFirstEntry) {
  EXPECT_EQ(kMeasureTypeNames[0].name, std::string("NONE"));
  EXPECT_EQ(kMeasureTypeNames[41].name, std::string("NCR2"));
  for (const auto& e : kMeasureTypeNames) EXPECT_EQ(MeasureTypeFromJson(MeasureTypeToJson(e.type)), e.type) << e.name;
  // Matching is exact: case, a leading blank or a non-string value leads to MT_NONE.
  struct Case {
    json in;
    MeasureType out;
  } cases[] = {{"LINE", MT_LINE}, {"line", MT_NONE}, {5, MT_NONE},       {" LINE", MT_NONE},
               {nullptr, MT_NONE}, {"MEAOBJ", MT_MEAOBJ}, {"RECT3", MT_RECT3}, {json::array({"LINE"}), MT_NONE}};
  for (const auto& c : cases) EXPECT_EQ(MeasureTypeFromJson(c.in), c.out) << c.in.dump();
  // Scale bars and texts have no name of their own, so this direction loses the type.
  EXPECT_EQ(MeasureTypeToJson(MT_SCALEBAR), "NONE");
  EXPECT_EQ(MeasureTypeToJson(MT_TEXT), "NONE");
  EXPECT_EQ(MeasureValueTypeToJson(9), "real");
  EXPECT_EQ(MeasureValueTypeToJson(MV_ANGLE), "angle");
  EXPECT_EQ(MeasureValueTypeFromJson("string"), MV_STRING);
  EXPECT_EQ(MeasureValueTypeFromJson("Angle"), MV_REAL);
}

TEST(MeasureText, Utf8ConversionsPairSurrogatesAndRefuseMalformedInput) {
  const std::u16string pair = u"\U0001F600";
  ASSERT_EQ(pair, (std::u16string{char16_t(0xD83D), char16_t(0xDE00)}));
  EXPECT_EQ(WstringToUtf8(pair), "\xF0\x9F\x98\x80");
  EXPECT_EQ(WideToUtf8(pair.c_str()), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToWstring("\xF0\x9F\x98\x80"), pair);
  // Pairs written by older versions as two three-byte sequences read as the same pair.
  EXPECT_EQ(Utf8ToWstring("\xED\xA0\xBD\xED\xB8\x80"), pair);
  EXPECT_EQ(JoinEncodedSurrogatePairs("a\xED\xA0\xBD\xED\xB8\x80z"), "a\xF0\x9F\x98\x80z");
  // Zero units inside a known length survive.
  const std::u16string withZero(u"a\0b", 3);
  EXPECT_EQ(Utf8ToWstring(WstringToUtf8(withZero)), withZero);
  // The literal is split because a hex escape would otherwise take the following e as another
  // digit.
  EXPECT_EQ(Utf8ToWstring("Gr\xC3\xBC\xC3\x9F" "e"), u"Grüße");

  // In order: an overlong form, a stray continuation byte, two cut-off sequences, a lone
  // surrogate, a value above U+10FFFF and a five-byte form.
  const char* refused[] = {"\xC1\x81", "A\x80" "B", "\xE2", "abc\xE2", "\xED\xA0\xBD", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80"};
  for (const char* r : refused) EXPECT_THROW(Utf8ToWstring(r), std::range_error) << r;
  try {
    Utf8ToWstring("\xC1\x81");
  } catch (const std::range_error& e) {
    EXPECT_STREQ(e.what(), "bad conversion");
  }
}
