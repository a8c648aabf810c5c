// Workbooks filled in memory: placeholders on the active sheet, measurement rows and pictures on
// the first, the sheet growing with its formulas, merges and anchors.
#include <gtest/gtest.h>

#include "app/report/Placeholders.h"
#include "app/report/XlsxFiller.h"
#include "tests/app/report/ReportFixtures.h"

namespace {

using namespace reportfix;

// The cell's value as text: its number, inline text or shared string; "" when absent.
std::string CellValue(const office::Package& p, int sheet, const std::string& ref) {
  const auto doc = Parse(p, "xl/worksheets/sheet" + std::to_string(sheet) + ".xml");
  const pugi::xml_node c = doc.select_node(("//c[@r='" + ref + "']").c_str()).node();
  if (!c) return "";
  const std::string t = c.attribute("t").as_string();
  if (t == "inlineStr") return c.child("is").child("t").text().get();
  if (t == "s") {
    const auto sst = Parse(p, "xl/sharedStrings.xml");
    return sst.select_nodes("//si")[c.child("v").text().as_uint()].node().child("t").text().get();
  }
  if (c.child("f")) return "=" + std::string(c.child("f").text().get());
  return c.child("v").text().get();
}

TEST(ReportXlsx, FieldsOnTheActiveSheetRowsOnTheFirst) {
  office::Package p = Xlsx({{"First", "<row r=\"1\">" + SharedCell("A1", 0) + SharedCell("B1", 1) + "</row>"},
                            {"Second", "<row r=\"1\">" + SharedCell("A1", 0) + SharedCell("B1", 2) + "</row>"}},
                           {"{{YY}}", "{{MT}}", "v {{MT.1.1.1}}"}, 1);
  report::ReportData d = Data(1, 1, 1);
  d.tables[0].rows[0][0] = "3.5";
  d.fields = report::FieldTexts(QDateTime(QDate(2005, 1, 1), QTime(1, 1)), QLocale::c(), {});
  ASSERT_EQ(report::FillXlsx(p, d), report::FillError::none);
  // The active (second) sheet takes the fields; the first keeps its shared "{{YY}}".
  EXPECT_EQ(CellValue(p, 2, "A1"), "5");
  EXPECT_EQ(CellValue(p, 2, "B1"), "v 3.5");
  EXPECT_EQ(CellValue(p, 1, "A1"), "{{YY}}");
  // The rows went to the first sheet, written as a number.
  EXPECT_EQ(CellValue(p, 1, "B1"), "3.5");
  const auto s1 = Parse(p, "xl/worksheets/sheet1.xml");
  EXPECT_FALSE(s1.select_node("//c[@r='B1']").node().attribute("t"));
}

TEST(ReportXlsx, RowsGrowBelowTheTemplateRow) {
  // B9 headers, B10 rows, a sum of the column below, a merge and a picture anchor below.
  const std::string rows = "<row r=\"9\">" + SharedCell("B9", 0) + "</row>" +
                           "<row r=\"10\" s=\"4\" customFormat=\"1\">" + SharedCell("A10", 2, 7) + SharedCell("B10", 1, 5) +
                           SharedCell("F10", 2, 6) + "</row>" + "<row r=\"11\"><c r=\"B11\"><v>1</v></c></row>" +
                           "<row r=\"20\">" + FormulaCell("B20", "SUM(B11:B19)+\"B11\"&amp;B$11") + "</row>" +
                           "<row r=\"129\">" + SharedCell("A129", 1) + "</row>" + "<row r=\"5\">" + SharedCell("AA5", 1) + "</row>";
  office::Package p = Xlsx({{"Data", rows, "<mergeCells count=\"1\"><mergeCell ref=\"C15:D16\"/></mergeCells>"},
                            {"Other", "<row r=\"1\">" + FormulaCell("A1", "Data!B11+'Data'!B$20+B11") + "</row>"}},
                           {"{{MH}}", "{{MT}}", "keep"});
  ASSERT_EQ(report::FillXlsx(p, Data(1, 3, 4)), report::FillError::none);
  struct Expect {
    const char* ref;
    const char* value;
  } expect[] = {
      {"B9", "H1"},      {"E9", "H4"},      {"B10", "1.1.1"},  {"E10", "1.1.4"}, {"B12", "1.3.1"},
      {"E12", "1.3.4"},  {"F12", "keep"},   {"A12", "keep"},   {"F10", ""},       {"A10", ""},
      {"B13", "1"},      {"B22", "=SUM(B13:B21)+\"B11\"&B$13"},
      {"A131", "{{MT}}"},  // row 129 was never looked at (and moved down)
  };
  for (const Expect& e : expect) EXPECT_EQ(CellValue(p, 1, e.ref), e.value) << e.ref;
  EXPECT_EQ(CellValue(p, 2, "A1"), "=Data!B13+'Data'!B$22+B11");
  const auto s1 = Parse(p, "xl/worksheets/sheet1.xml");
  EXPECT_STREQ(s1.select_node("//mergeCell").node().attribute("ref").as_string(), "C17:D18");
  // New rows take the template row's formats.
  EXPECT_STREQ(s1.select_node("//row[@r='11']").node().attribute("s").as_string(), "4");
  EXPECT_STREQ(s1.select_node("//c[@r='C11']").node().attribute("s").as_string(), "");
  EXPECT_STREQ(s1.select_node("//c[@r='A11']").node().attribute("s").as_string(), "7");
  EXPECT_EQ(CellValue(p, 1, "AA5"), "{{MT}}");
}

TEST(ReportXlsx, ColumnsPastZAreNotWritten) {
  office::Package p = Xlsx({{"S", "<row r=\"5\">" + SharedCell("Y5", 0) + "</row>"}}, {"{{MT}}"});
  ASSERT_EQ(report::FillXlsx(p, Data(1, 1, 4)), report::FillError::none);
  EXPECT_EQ(CellValue(p, 1, "Y5"), "1.1.1");
  EXPECT_EQ(CellValue(p, 1, "Z5"), "1.1.2");
  const auto s1 = Parse(p, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(s1.select_nodes("//c").size(), 2u);
}

TEST(ReportXlsx, ShiftedFormulasLeaveLiteralsAndOtherSheets) {
  struct Case {
    const char* formula;
    bool local;
    const char* expected;
  } cases[] = {
      {"A10+A9", true, "A12+A9"},
      {"SUM($B$10:C30)", true, "SUM($B$12:C32)"},
      {"\"A10\"&LOG10(A10)", true, "\"A10\"&LOG10(A12)"},
      {"Other!A10+A10", false, "Other!A10+A10"},
      {"S!A10:A11+'S'!A5", false, "S!A12:A13+'S'!A5"},
  };
  for (const Case& c : cases) EXPECT_EQ(report::ShiftFormulaRows(c.formula, "S", c.local, 10, 2), c.expected) << c.formula;
}

}  // namespace
