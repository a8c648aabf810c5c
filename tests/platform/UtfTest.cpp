/*
 * Pins the UTF conversions and fixed-field string helpers to literal code units and bytes. Valid
 * text must survive a round trip, while broken input must become U+FFFD in the lenient form and an
 * empty optional in the strict one. The field helpers are checked for truncation that keeps the
 * terminator and keeps surrogate pairs whole.
 */
#include <gtest/gtest.h>

#include "platform/win/Utf.h"

using win::Utf16ToUtf8;
using win::Utf8ToUtf16;

TEST(Utf, RoundTripsAllPlanes) {
  const std::u16string texts[] = {u"", u"abc", u"Gr\u00fc\u00dfe", u"\u6e29\u5ea6", u"\U0001F4F7 cam", u"\uFFFF\U0010FFFF"};
  for (const auto& t : texts) EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(t)), t);
  // The surrogate pair D83D DCF7 must come out as one four-byte sequence, not as two three-byte
  // ones.
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F4F7"), "\xF0\x9F\x93\xB7");
  EXPECT_EQ(Utf16ToUtf8(u"\u00e9"), "\xC3\xA9");
}

TEST(Utf, LoneSurrogatesBecomeReplacement) {
  const char16_t high[] = {0xD83D, u'a', 0};
  const char16_t low[] = {u'a', 0xDC00, 0};
  // The literal is split because a hex escape takes every hex digit that follows, so the letter a
  // would be read as part of \xBD.
  EXPECT_EQ(Utf16ToUtf8(std::u16string_view(high)), "\xEF\xBF\xBD" "a");
  EXPECT_EQ(Utf16ToUtf8(std::u16string_view(low)), "a\xEF\xBF\xBD");
}

TEST(Utf, MalformedUtf8IsReplacedNotPassedThrough) {
  struct Case {
    const char* in;
    std::u16string out;
  } cases[] = {
      {"\xC0\xAF", u"\uFFFD"},               // overlong '/'
      {"\xE0\x80\xAF", u"\uFFFD"},           // overlong, three bytes
      {"\xED\xA0\x80", u"\uFFFD"},           // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD"},       // above U+10FFFF
      {"a\xE2\x82", u"a\uFFFD"},             // truncated at the end
      {"\xE2\x82x", u"\uFFFDx"},             // truncated before a plain byte
      {"\x80z", u"\uFFFDz"},                 // stray continuation byte
      {"\xFF", u"\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
}

TEST(Utf, StrictFormRefusesWhatTheLenientFormReplaces) {
  const char* bad[] = {"\xC1\x81", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                       "a\xE2", "A\x80" "B", "\xE2\x82x", "\xFF"};
  for (const char* b : bad) EXPECT_FALSE(win::Utf8ToUtf16Strict(b).has_value()) << b;
  EXPECT_EQ(win::Utf8ToUtf16Strict("\xF0\x9F\x98\x80"), std::u16string(u"\U0001F600"));
  // Empty input is valid: the optional holds an empty string.
  EXPECT_EQ(win::Utf8ToUtf16Strict(""), std::u16string());
}

TEST(Utf, FixedFieldsStayTerminated) {
  char16_t field[4];
  EXPECT_TRUE(win::U16Copy(field, 4, u"abc"));
  EXPECT_EQ(std::u16string(field), u"abc");
  // Four units hold three characters and the terminator, so the copy is cut and false reports it.
  EXPECT_FALSE(win::U16Copy(field, 4, u"abcdef"));
  EXPECT_EQ(std::u16string(field), u"abc");
  // A pair that does not fit whole is left out whole: no lone first half ends the field.
  EXPECT_FALSE(win::U16Copy(field, 4, u"ab\U0001F600"));
  EXPECT_EQ(std::u16string(field), u"ab");
  // One unit, a two-unit pair and the terminator fill the four exactly.
  EXPECT_TRUE(win::U16Copy(field, 4, u"a\U0001F600"));
  EXPECT_EQ(std::u16string(field), u"a\U0001F600");
  const char16_t unterminated[3] = {u'x', u'y', u'z'};
  EXPECT_EQ(win::U16LenBounded(unterminated, 3), 3u);
  EXPECT_EQ(win::U16Len(nullptr), 0u);
}
