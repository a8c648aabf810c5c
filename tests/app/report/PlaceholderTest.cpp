// Field and measurement placeholders: the texts they become and the ones that stay.
#include <gtest/gtest.h>

#include "app/report/Placeholders.h"
#include "tests/app/report/ReportFixtures.h"

namespace {

// Checks how a resolver made from report data replaces placeholders in a string in place, and
// which characters XmlSafe drops. This data has two images of three rows and two columns, with
// field texts for a fixed date in US English; the field and cell tests both start from it.
report::ReportData FieldData() {
  report::ReportData d = reportfix::Data(2, 3, 2);
  report::UnitTexts u{"pixel", "px", "²", "degrees", "°"};
  d.fields = report::FieldTexts(QDateTime(QDate(2005, 3, 7), QTime(9, 4, 2)), QLocale(QLocale::English, QLocale::UnitedStates), u);
  return d;
}

// Numbers with a single letter, and {{YY}} too, carry no leading zero: 2005 gives 5. Only case
// tells the month {{mm}}, 03, from the minutes {{MM}}, 04.
TEST(ReportPlaceholders, FieldsBecomeTheirTexts) {
  const report::ReportData d = FieldData();
  const report::PlaceholderResolver r(d);
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"{{YYYY}}", "2005"}, {"{{YY}}", "5"},      {"{{mm}}", "03"},   {"{{m}}", "3"},
      {"{{DD}}", "07"},     {"{{D}}", "7"},       {"{{HH}}", "09"},   {"{{MM}}", "04"},
      {"{{SS}}", "02"},     {"{{LU}}", "pixel"},  {"{{lu}}", "px"},   {"{{SU}}", "pixel²"},
      {"{{su}}", "px²"},    {"{{AU}}", "degrees"}, {"{{au}}", "°"},
      {"{{SD}}", "3/7/05"}, {"{{LD}}", "Monday, March 7, 2005"},
      // Case matters, unknown tokens stay, and a token inside braces is still found.
      {"{{yyyy}} {{XX}}", "{{yyyy}} {{XX}}"}, {"{{{{D}}}}", "{{7}}"}, {"a{{D}b}}", "a{{D}b}}"},
      {"{{D}}{{m}}", "73"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    r.Replace(text);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

TEST(ReportPlaceholders, MeasurementCellsByImageRowAndColumn) {
  const report::ReportData d = FieldData();  // two images of three rows, two columns
  const report::PlaceholderResolver r(d);
  // Rows count from 1, or from -1 backwards: of three rows, -1 is row 3 and -3 is row 1, while 0,
  // 4 and -4 lie outside. Numbers written with a leading zero, a plus, a space or as -0 are not
  // accepted, and the placeholder stays whole.
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"{{MT.2.-1.1}}", "2.3.1"}, {"{{MT.1.1.2}}", "1.1.2"}, {"{{MT.1.-3.2}}", "1.1.2"},
      {"{{MT.3.1.1}}", "{{MT.3.1.1}}"},  // no third image
      {"{{MT.1.4.1}}", "{{MT.1.4.1}}"},  {"{{MT.1.-4.1}}", "{{MT.1.-4.1}}"},  {"{{MT.1.1.3}}", "{{MT.1.1.3}}"},
      {"{{MT.1.0.1}}", "{{MT.1.0.1}}"},  {"{{MT.01.1.1}}", "{{MT.01.1.1}}"}, {"{{MT.1.+1.1}}", "{{MT.1.+1.1}}"},
      {"{{MT.1. 1.1}}", "{{MT.1. 1.1}}"}, {"{{MT.1.-0.1}}", "{{MT.1.-0.1}}"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    r.Replace(text);
    EXPECT_EQ(text, c.expected) << c.text;
  }
  // Without rows nothing of the measurement kind is touched.
  report::ReportData empty = FieldData();
  // The fields remain, so {{D}} is still replaced beside the untouched cell.
  for (auto& t : empty.tables) t.rows.clear();
  std::string text = "{{MT.1.1.1}} {{D}}";
  report::PlaceholderResolver(empty).Replace(text);
  EXPECT_EQ(text, "{{MT.1.1.1}} 7");
}

TEST(ReportPlaceholders, AngleUnitOutsideTheTableRemovesBothPlaceholders) {
  report::ReportData d;
  // An empty text is still a known field, so its placeholder vanishes instead of staying like an
  // unknown one.
  d.fields = report::FieldTexts(QDateTime(QDate(2026, 1, 2), QTime(0, 0)), QLocale::c(), {"m", "m", "²", "", ""});
  std::string text = "[{{AU}}|{{au}}|{{YY}}]";
  report::PlaceholderResolver(d).Replace(text);
  EXPECT_EQ(text, "[||26]");
}

TEST(ReportPlaceholders, XmlForbiddenCharactersAreDropped) {
  // The literals are split because a hex escape would otherwise take the following b or c as
  // another digit. Tab is a control character that XML allows.
  EXPECT_EQ(report::XmlSafe("a\x01" "b\x0b" "c\td"), "abc\td");
  // The first three bytes are U+FFFF, which XML forbids, and the last is a lead byte with nothing
  // after it.
  EXPECT_EQ(report::XmlSafe("\xef\xbf\xbfx\xc3"), "x");
  EXPECT_EQ(report::XmlSafe("µm²"), "µm²");
}

}  // namespace
