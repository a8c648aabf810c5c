// Workbooks filled in memory: placeholders on the active sheet, measurement rows and pictures on
// the first, the sheet growing with its formulas, merges and anchors.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <random>

#include "app/report/Placeholders.h"
#include "app/report/XlsxFiller.h"
#include "tests/app/report/ReportFixtures.h"

namespace {

using namespace reportfix;

// The cell's value as text: its number, inline text or shared string; "" when absent.
std::string CellValue(const office::Package& p, int sheet, const std::string& ref) {
  const auto doc = Parse(p, "xl/worksheets/sheet" + std::to_string(sheet) + ".xml");
  // Finds the cell by its reference, wherever it stands in the sheet.
  const pugi::xml_node c = doc.select_node(("//c[@r='" + ref + "']").c_str()).node();
  if (!c) return "";
  const std::string t = c.attribute("t").as_string();
  if (t == "inlineStr") return c.child("is").child("t").text().get();
  if (t == "s") {
    const auto sst = Parse(p, "xl/sharedStrings.xml");
    // The value is an index into the list of shared strings. The text is copied into the result
    // before the parsed part goes away.
    return sst.select_nodes("//si")[c.child("v").text().as_uint()].node().child("t").text().get();
  }
  // Formulas get a leading "=", so a test can tell them from values.
  if (c.child("f")) return "=" + std::string(c.child("f").text().get());
  return c.child("v").text().get();
}

TEST(ReportXlsx, FieldsOnTheActiveSheetRowsOnTheFirst) {
  // Both A1 cells use shared string 0 and the second sheet is the active one. Changing the shared
  // string in place would alter the first sheet as well.
  office::Package p = Xlsx({{"First", "<row r=\"1\">" + SharedCell("A1", 0) + SharedCell("B1", 1) + "</row>"},
                            {"Second", "<row r=\"1\">" + SharedCell("A1", 0) + SharedCell("B1", 2) + "</row>"}},
                           {"{{YY}}", "{{MT}}", "v {{MT.1.1.1}}"}, 1);
  report::ReportData d = Data(1, 1, 1);
  // A plain number, to show the difference between a whole cell of data and a number inside other
  // text.
  d.tables[0].rows[0][0] = "3.5";
  d.fields = report::FieldTexts(QDateTime(QDate(2005, 1, 1), QTime(1, 1)), QLocale::c(), {});
  ASSERT_EQ(report::FillXlsx(p, d), report::FillError::none);
  // The active (second) sheet takes the fields; the first keeps its shared "{{YY}}".
  EXPECT_EQ(CellValue(p, 2, "A1"), "5");
  // The placeholder is only part of the text, so the result stays text with the number in it.
  EXPECT_EQ(CellValue(p, 2, "B1"), "v 3.5");
  EXPECT_EQ(CellValue(p, 1, "A1"), "{{YY}}");
  // The rows went to the first sheet, written as a number.
  EXPECT_EQ(CellValue(p, 1, "B1"), "3.5");
  const auto s1 = Parse(p, "xl/worksheets/sheet1.xml");
  // A cell without a type attribute is a number; a string cell would have one.
  EXPECT_FALSE(s1.select_node("//c[@r='B1']").node().attribute("t"));
}

TEST(ReportXlsx, RowsGrowBelowTheTemplateRow) {
  // B9 headers, B10 rows, a sum of the column below, a merge and a picture anchor below.
  const std::string rows = "<row r=\"9\">" + SharedCell("B9", 0) + "</row>" +
                           "<row r=\"10\" s=\"4\" customFormat=\"1\">" + SharedCell("A10", 2, 7) + SharedCell("B10", 1, 5) +
                           SharedCell("F10", 2, 6) + "</row>" + "<row r=\"11\"><c r=\"B11\"><v>1</v></c></row>" +
                           "<row r=\"20\">" + FormulaCell("B20", "SUM(B11:B19)+\"B11\"&amp;B$11") + "</row>" +
                           "<row r=\"129\">" + SharedCell("A129", 1) + "</row>" + "<row r=\"5\">" + SharedCell("AA5", 1) + "</row>";
  // The second sheet's formula names Data twice and once uses a bare B11, which means its own
  // cell.
  office::Package p = Xlsx({{"Data", rows, "<mergeCells count=\"1\"><mergeCell ref=\"C15:D16\"/></mergeCells>"},
                            {"Other", "<row r=\"1\">" + FormulaCell("A1", "Data!B11+'Data'!B$20+B11") + "</row>"}},
                           {"{{MH}}", "{{MT}}", "keep"});
  ASSERT_EQ(report::FillXlsx(p, Data(1, 3, 4)), report::FillError::none);
  struct Expect {
    const char* ref;
    // The other cells of the template row end up beside the last table row: A10 and F10 are found
    // in row 12, and their old places are empty.
    const char* value;
  } expect[] = {
      {"B9", "H1"},      {"E9", "H4"},      {"B10", "1.1.1"},  {"E10", "1.1.4"}, {"B12", "1.3.1"},
      {"E12", "1.3.4"},  {"F12", "keep"},   {"A12", "keep"},   {"F10", ""},       {"A10", ""},
      {"B13", "1"},      {"B22", "=SUM(B13:B21)+\"B11\"&B$13"},
      {"A131", "{{MT}}"},  // row 129 was never looked at (and moved down)
  };
  for (const Expect& e : expect) EXPECT_EQ(CellValue(p, 1, e.ref), e.value) << e.ref;
  // Only the references that name the grown sheet move. The bare B11 belongs to Other, which did
  // not grow.
  EXPECT_EQ(CellValue(p, 2, "A1"), "=Data!B13+'Data'!B$22+B11");
  const auto s1 = Parse(p, "xl/worksheets/sheet1.xml");
  // Both corners of the merge lie below the table, so both move by 2.
  EXPECT_STREQ(s1.select_node("//mergeCell").node().attribute("ref").as_string(), "C17:D18");
  // New rows take the template row's formats.
  EXPECT_STREQ(s1.select_node("//row[@r='11']").node().attribute("s").as_string(), "4");
  // C10 did not exist in the template, so the new cell below it has no format to take.
  EXPECT_STREQ(s1.select_node("//c[@r='C11']").node().attribute("s").as_string(), "");
  // A10 had format 7. The new row keeps the format although the text went to row 12.
  EXPECT_STREQ(s1.select_node("//c[@r='A11']").node().attribute("s").as_string(), "7");
  // Row 5 is above the inserted rows, so this cell stays where it was, with its text untouched.
  EXPECT_EQ(CellValue(p, 1, "AA5"), "{{MT}}");
}

// Numbers are written in their shortest exact form whether the cell was an inline placeholder
// (turned into a value where it stands) or a cell the table made; other texts stay strings.
TEST(ReportXlsx, NumbersAreWrittenInTheirShortestExactForm) {
  // Edge cases by hand: signs, missing digits on either side of the point, exponents, more digits
  // than a double holds, and texts that are no plain decimal, such as "+1", "0x10" and "nan".
  std::vector<std::string> texts = {"0", "-0", "0.0", "-0.000", "12", "12.", "12.250000", "3.000000", "007", "0.5",
                                    ".5", "-.5", "100000", "10000", "0.0001", "0.001", "1e3", "1.5E-2", "123456789012345",
                                    "1234567890123456", "0.1234567890123456", "99999999999999999999", "1.0000000000000001",
                                    "-", ".", "", "1.2.3", "1,5", " 1", "+1", "0x10", "inf", "nan", "12.5 mm"};
  // A fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int k = 0; k < 400; ++k) {  // decimals of every length, point place, zero run and sign
    std::string t = random() % 4 == 0 ? "-" : "";
    // With 3 digits the point falls at 0 to 4: 0 gives a leading point, while 3 and 4 give none,
    // because the loop ends first. A trailing point comes only from the fixed list.
    const int digits = 1 + int(random() % 19), point = int(random() % (digits + 2));
    for (int d = 0; d < digits; ++d) {
      if (d == point) t += '.';
      // About two digits in five are zero, which makes long runs of zeros likely at both ends.
      t += char('0' + (random() % 3 == 0 ? 0 : random() % 10));
    }
    texts.push_back(t);
  }
  for (const char decimalPoint : {'.', ','}) {
    report::ReportData d = Data(1, texts.size(), 1);
    for (size_t r = 0; r < texts.size(); ++r) {
      std::string text = texts[r];
      // Swaps the two signs both ways. "1.5" becomes "1,5" and is still a number, while "1,5"
      // becomes "1.5" and must stay text.
      if (decimalPoint == ',')
        for (char& ch : text) ch = ch == '.' ? ',' : ch == ',' ? '.' : ch;
      d.tables[0].rows[r][0] = text;
    }
    // Placeholders of column B in rows 1..n; A1's table grows below and pushes them down.
    std::string sheet;
    // Each B cell asks for one value by its own row number, so both ways of writing a number get
    // the same texts.
    for (size_t r = 0; r < texts.size(); ++r) {
      const std::string row = std::to_string(r + 1);
      sheet += "<row r=\"" + row + "\">" +
               (r == 0 ? std::string("<c r=\"A1\" t=\"inlineStr\"><is><t>{{MT}}</t></is></c>") : std::string()) +
               "<c r=\"B" + row + "\" t=\"inlineStr\"><is><t>{{MT.1." + row + ".1}}</t></is></c></row>";
    }
    d.decimalPoint = decimalPoint;
    office::Package p = Xlsx({{"S", sheet}});
    ASSERT_EQ(report::FillXlsx(p, d), report::FillError::none);
    const auto doc = Parse(p, "xl/worksheets/sheet1.xml");
    const size_t n = texts.size();
    for (size_t r = 0; r < n; ++r) {
      // The reference: the text read by strtod when it is a plain decimal, written shortest.
      const std::string& text = texts[r];
      // Works on the text with a point, before any swap, so one rule serves both decimal signs.
      bool plain = !text.empty();
      // A leading minus is skipped and a plus is not, so "+1" counts as text.
      size_t digits = 0, points = 0, i = text[0] == '-' ? 1 : 0;
      for (; i < text.size() && plain; ++i) {
        if (text[i] >= '0' && text[i] <= '9') ++digits;
        else if (text[i] == '.' && points++ == 0) continue;
        else if ((text[i] == 'e' || text[i] == 'E') && digits > 0 && i + 1 < text.size()) {
          // Steps over the sign of the exponent; what follows must be digits and at least one of
          // them. So "1.5E-2" passes.
          size_t j = i + 1 + (text[i + 1] == '-' || text[i + 1] == '+');
          plain = j < text.size() && text.find_first_not_of("0123456789", j) == std::string::npos;
          break;
        } else plain = false;
      }
      // Rules out "-", "." and the empty text, which pass the loop without a single digit.
      plain = plain && digits > 0;
      // A text that is no number must come back exactly as it was given, with its signs swapped
      // where they were.
      std::string expect = d.tables[0].rows[r][0];
      if (plain) {
        char buf[64];
        // to_chars without a precision writes the fewest digits that read back as the same double:
        // "12.250000" gives 12.25, "007" gives 7 and "1.0000000000000001" gives 1.
        expect.assign(buf, std::to_chars(buf, buf + sizeof buf, std::strtod(text.c_str(), nullptr)).ptr);
      }
      // The table takes A1 to An. Its n - 1 new rows push the placeholder of row k down to row k +
      // n - 1, so the one from row 1 ends at Bn.
      for (const std::string& ref : {"A" + std::to_string(r + 1), "B" + std::to_string(r + n)}) {
        const pugi::xml_node c = doc.select_node(("//c[@r='" + ref + "']").c_str()).node();
        ASSERT_TRUE(c) << ref;
        const bool isNumber = !c.attribute("t");
        EXPECT_EQ(isNumber, plain) << ref << " '" << text << "' " << decimalPoint;
        EXPECT_EQ(isNumber ? c.child("v").text().get() : c.child("is").child("t").text().get(), expect)
            << ref << " '" << text << "' " << decimalPoint;
        // A placeholder turned into a number must also lose its inline text, or the cell would
        // hold two contents.
        if (isNumber) EXPECT_FALSE(c.child("is")) << ref;
      }
    }
  }
}

TEST(ReportXlsx, ColumnsPastZAreNotWritten) {
  // Four columns from Y would reach AB; only Y and Z lie within the limit.
  office::Package p = Xlsx({{"S", "<row r=\"5\">" + SharedCell("Y5", 0) + "</row>"}}, {"{{MT}}"});
  ASSERT_EQ(report::FillXlsx(p, Data(1, 1, 4)), report::FillError::none);
  EXPECT_EQ(CellValue(p, 1, "Y5"), "1.1.1");
  EXPECT_EQ(CellValue(p, 1, "Z5"), "1.1.2");
  const auto s1 = Parse(p, "xl/worksheets/sheet1.xml");
  // Exactly two cells in the whole sheet, so the other two values were not put anywhere else.
  EXPECT_EQ(s1.select_nodes("//c").size(), 2u);
}

TEST(ReportXlsx, ShiftedFormulasLeaveLiteralsAndOtherSheets) {
  struct Case {
    const char* formula;
    // Tells whether a reference without a sheet name belongs to the sheet whose rows move.
    bool local;
    const char* expected;
  } cases[] = {
      {"A10+A9", true, "A12+A9"},
      {"SUM($B$10:C30)", true, "SUM($B$12:C32)"},
      {"\"A10\"&LOG10(A10)", true, "\"A10\"&LOG10(A12)"},
      {"Other!A10+A10", false, "Other!A10+A10"},
      {"S!A10:A11+'S'!A5", false, "S!A12:A13+'S'!A5"},
  };
  // Rows from 10 on move by 2, so A10 becomes A12 and A9 stays. Quoted text is left alone, and so
  // is the 10 in the function name LOG10. In S!A10:A11 the sheet name counts for both ends of the
  // range.
  for (const Case& c : cases) EXPECT_EQ(report::ShiftFormulaRows(c.formula, "S", c.local, 10, 2), c.expected) << c.formula;
}

}  // namespace

namespace {

// A drawing on the first sheet with picture placeholders: in a transform box, in an anchor's
// cells, and one that is no placeholder.
office::Package WithDrawing() {
  // The sheet has no cells at all; the drawing is reached through the relationship set just below.
  office::Package p = Xlsx({{"S", "", "<drawing r:id=\"rIdD\"/>"}});
  p.Set("xl/worksheets/_rels/sheet1.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rIdD\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing\" Target=\"../drawings/drawing1.xml\"/></Relationships>");
  // The title carries the placeholder. An empty xfrm leaves the picture without a size of its own,
  // so only the anchor's cells can give one.
  auto pic = [](const char* title, const char* xfrm) {
    return std::string("<xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"3\" name=\"p\" title=\"") + title +
           "\"/><xdr:cNvPicPr/></xdr:nvPicPr><xdr:blipFill><a:blip r:embed=\"rIdX\"/></xdr:blipFill><xdr:spPr>" + xfrm +
           "</xdr:spPr></xdr:pic><xdr:clientData/>";
  };
  // Columns and rows count from 0 here, so this is cell C4. Together with the end below, the box
  // is two columns wide and ten rows high.
  const std::string from = "<xdr:from><xdr:col>2</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>3</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from>";
  const std::string to = "<xdr:to><xdr:col>4</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>13</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to>";
  // No relationships are set for this drawing; the test reads them after the filling, which has to
  // create them.
  p.Set("xl/drawings/drawing1.xml",
        "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<xdr:twoCellAnchor>" + from + to + pic("{{IP2}}", "<a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"2540000\" cy=\"2540000\"/></a:xfrm>") +
        "</xdr:twoCellAnchor><xdr:twoCellAnchor>" + from + to + pic("{{IP1}}", "") + "</xdr:twoCellAnchor>"
        "<xdr:twoCellAnchor>" + from + to + pic("Logo", "") + "</xdr:twoCellAnchor></xdr:wsDr>");
  return p;
}

TEST(ReportXlsx, PicturesGoToTheFirstSheetsPlaceholders) {
  office::Package p = WithDrawing();
  report::ReportData d;
  // Two plain colours make it possible to tell from one pixel which image was put in.
  for (QColor c : {QColor(Qt::red), QColor(Qt::blue)}) {
    QImage img(400, 100, QImage::Format_RGB32);
    img.fill(c);
    d.images.push_back(img);
  }
  ASSERT_EQ(report::FillXlsx(p, d), report::FillError::none);
  const auto doc = Parse(p, "xl/drawings/drawing1.xml");
  const auto rels = Parse(p, "xl/drawings/_rels/drawing1.xml.rels");
  // Takes the direct children in order, so a replaced anchor must keep its place and none may be
  // added or lost.
  const auto anchors = doc.select_nodes("/xdr:wsDr/*");
  ASSERT_EQ(anchors.size(), 3u);
  // The transform box (200 x 200 points) takes image 2 at 200 x 50, anchored at the old cell.
  const pugi::xml_node first = anchors[0].node();
  EXPECT_STREQ(first.name(), "xdr:oneCellAnchor");
  EXPECT_EQ(first.child("xdr:from").child("xdr:row").text().as_int(), 3);
  // 2540000 EMU are 200 points. The 400 x 100 image keeps its shape, so its width fills the box
  // and its height is a quarter of that.
  EXPECT_EQ(first.child("xdr:ext").attribute("cx").as_llong(), 200 * 12700);
  EXPECT_EQ(first.child("xdr:ext").attribute("cy").as_llong(), 50 * 12700);
  // The title is gone, so the filled picture no longer carries its placeholder.
  EXPECT_FALSE(first.select_node(".//xdr:cNvPr").node().attribute("title"));
  // From here the test follows the picture as a reader would: from the id to the relationship,
  // then to the part and its pixels.
  const std::string rid = first.select_node(".//a:blip").node().attribute("r:embed").as_string();
  const std::string target =
      rels.select_node(("//Relationship[@Id='" + rid + "']").c_str()).node().attribute("Target").as_string();
  // The target is relative to the drawing's folder and has to be turned into a full part name
  // before the look-up.
  const std::string* png = p.Find(office::ResolvePartName("xl/drawings/drawing1.xml", target));
  ASSERT_TRUE(png);
  QImage shown;
  ASSERT_TRUE(shown.loadFromData(reinterpret_cast<const uchar*>(png->data()), int(png->size()), "PNG"));
  // {{IP2}} must bring the second image, the blue one, so the numbers count from 1.
  EXPECT_EQ(shown.pixelColor(0, 0), QColor(Qt::blue));
  // The anchor's cells (two default columns by ten default rows) box the second; the logo stays.
  const pugi::xml_node second = anchors[1].node();
  EXPECT_STREQ(second.name(), "xdr:oneCellAnchor");
  // A default column of 8.43 characters takes 8.43 * 7 + 5 = 64.01 pixels. Two make 128.02 pixels,
  // and at 0.75 points to the pixel that is about 96 points.
  const double boxWidth = 2 * (8.43 * 7 + 5) * 0.75;
  EXPECT_NEAR(second.child("xdr:ext").attribute("cx").as_double() / 12700, boxWidth, 0.01);
  // A picture whose title is no placeholder keeps its anchor on two cells.
  EXPECT_STREQ(anchors[2].node().name(), "xdr:twoCellAnchor");
  // The template does not declare this extension, so the filling must add it for readers to know
  // the type of the new parts.
  EXPECT_NE(p.Find("[Content_Types].xml")->find("Extension=\"png\""), std::string::npos);
}

}  // namespace
