// Documents filled in memory: text placeholders across runs, measurement tables and pictures.
#include <gtest/gtest.h>

#include "app/report/DocxFiller.h"
#include "app/report/Placeholders.h"
#include "tests/app/report/ReportFixtures.h"

namespace {

using namespace reportfix;

// Builds small documents as packages in memory, fills them with FillDocx and parses the XML parts
// again to compare texts, grid widths and pictures. The table data names its own place: 2.1.1 is
// image 2, row 1, column 1, so an expected text shows which cell was taken. This helper adds the
// field texts of a fixed date to such data; tests that use no date or unit placeholders pass their
// data without it.
report::ReportData Fields(report::ReportData d) {
  d.fields = report::FieldTexts(QDateTime(QDate(2005, 3, 7), QTime(9, 4, 2)), QLocale::c(),
                                {"pixel", "px", "²", "degrees", "°"});
  return d;
}

TEST(ReportDocx, PlaceholdersSplitOverRunsKeepTheFirstRunsFormatting) {
  // {{YYYY}} is spread over two runs and {{mm}} over the next two, so neither can be found by
  // looking at one run alone.
  office::Package p = Docx(Para(TextRun("Date {{Y", true) + TextRun("YYY}}-{{m") + TextRun("m}}") + TextRun(" and {{D}} {{MT.1.-1.2}}")) +
                           Para(TextRun("{{D") + TextRun("}}") + TextRun("{{XX}}")));
  ASSERT_EQ(report::FillDocx(p, Fields(Data(1, 2, 2))), report::FillError::none);
  const auto doc = Parse(p, "word/document.xml");
  // Row -1 counts from the end: of two rows it is the second, hence 1.2.2. The unknown {{XX}}
  // stays as it was.
  EXPECT_EQ(Paragraphs(doc), (std::vector<std::string>{"Date 2005-03 and 7 1.2.2", "7{{XX}}"}));
  // The year went into the bold run where its placeholder began.
  const pugi::xml_node first = doc.select_node("//w:p/w:r").node();
  EXPECT_TRUE(first.child("w:rPr").child("w:b"));
  EXPECT_STREQ(first.child("w:t").text().get(), "Date 2005");
}

TEST(ReportDocx, TextBoxesStayAndNamesAreEscaped) {
  // The box hangs in a run of the same paragraph as the measurement placeholder, so the filler
  // meets a paragraph nested in the one it fills and must leave the inner text alone.
  const std::string box = "<w:r><w:pict><v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:textbox><w:txbxContent>" +
                          Para(TextRun("{{D}}")) + "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>";
  office::Package p = Docx(Para(TextRun("{{MT.1.1.1}}") + box));
  report::ReportData d = Fields(Data(1, 1, 1));
  d.tables[0].rows[0][0] = "a<b&c";
  ASSERT_EQ(report::FillDocx(p, d), report::FillError::none);
  const auto doc = Parse(p, "word/document.xml");
  EXPECT_EQ(Paragraphs(doc), (std::vector<std::string>{"a<b&c", "{{D}}"}));
  // The parser has already undone the escapes in the texts above, so the raw part is searched for
  // them too.
  EXPECT_NE(p.Find("word/document.xml")->find("a&lt;b&amp;c"), std::string::npos);
}

// Rows of a table as texts, cells joined by "|".
std::vector<std::string> TableRows(const pugi::xml_document& doc, int index) {
  std::vector<std::string> out;
  const pugi::xml_node table = doc.select_nodes("//w:tbl")[size_t(index)].node();
  for (pugi::xml_node tr : table.children("w:tr")) {
    std::string row;
    for (pugi::xml_node tc : tr.children("w:tc")) {
      // An empty row text alone does not mean the first cell, since that cell may be empty;
      // comparing with the first w:tc keeps the leading bar in rows such as "|2.1.1|".
      if (!row.empty() || tc != tr.child("w:tc")) row += "|";
      for (pugi::xpath_node t : tc.select_nodes(".//w:t")) row += t.node().text().get();
    }
    out.push_back(row);
  }
  return out;
}

TEST(ReportDocx, MeasurementTablesGrow) {
  // A table of one column is split to the width of the data, so {{MT}} with 3 columns makes a grid
  // of 3. A table of several columns keeps its count: 4 data columns starting in the first of 3
  // lose the fourth. With two rows for {{MT.2}}, the upper one has empty neighbours and the lower
  // one keeps the a and b of the original row.
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> table;
    size_t images, rows, columns;
    std::vector<std::string> expected;
    int gridColumns;
  } cases[] = {
      {"one cell, 3 columns, 5 rows", {{"{{MT}}"}}, 1, 5, 3,
       {"1.1.1|1.1.2|1.1.3", "1.2.1|1.2.2|1.2.3", "1.3.1|1.3.2|1.3.3", "1.4.1|1.4.2|1.4.3", "1.5.1|1.5.2|1.5.3"}, 3},
      {"header above the rows", {{"{{MH}}"}, {"{{MT}}"}}, 2, 1, 2, {"H1|H2", "1.1.1|1.1.2", "2.1.1|2.1.2"}, 2},
      {"first of three columns: no split", {{"{{MT}}", "x", "y"}}, 1, 2, 4, {"1.1.1|1.1.2|1.1.3", "1.2.1|1.2.2|1.2.3"}, 3},
      {"one image's rows", {{"a", "{{MT.2}}", "b"}, {"keep", "", ""}}, 2, 2, 1, {"|2.1.1|", "a|2.2.1|b", "keep||"}, 3},
      {"one row of one image", {{"{{MT.1.2}}", "", ""}}, 1, 3, 3, {"1.2.1|1.2.2|1.2.3"}, 3},
      {"missing row stays", {{"{{MT.1.4}}", "", ""}}, 1, 3, 3, {"{{MT.1.4}}||"}, 3},
      {"no rows of image 2 stays", {{"{{MT.2}}", ""}}, 2, 0, 2, {"{{MT.2}}|"}, 2},
      {"trailing space is none", {{"{{MT}} ", ""}}, 1, 2, 2, {"{{MT}} |"}, 2},
  };
  for (Case& c : cases) {
    report::ReportData d = Data(c.images, c.rows, c.columns);
    // Image 1 gets a row of its own, so the placeholder stays because image 2 has none and not
    // because the whole report is without rows.
    if (std::string(c.name) == "no rows of image 2 stays") d.tables[0].rows = {{"x", "y"}};
    office::Package p = Docx(Table(c.table));
    ASSERT_EQ(report::FillDocx(p, d), report::FillError::none) << c.name;
    const auto doc = Parse(p, "word/document.xml");
    EXPECT_EQ(TableRows(doc, 0), c.expected) << c.name;
    int grid = 0, width = 0;
    for (pugi::xpath_node g : doc.select_nodes("//w:gridCol")) ++grid, width += g.node().attribute("w:w").as_int();
    EXPECT_EQ(grid, c.gridColumns) << c.name;
    // One column of 3000 split into three must still add up to exactly 3000, with nothing lost to
    // rounding.
    EXPECT_EQ(width, 3000 * int(c.table[0].size())) << c.name;  // the old width shared out
  }
}

TEST(ReportDocx, MergedCellsAreSkipped) {
  // A w:vMerge without a value continues the cell above. The placeholder in that hidden cell
  // stays, while its neighbour in the same row still gets the first data column.
  const std::string table =
      "<w:tbl><w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/></w:tblGrid>"
      "<w:tr><w:tc><w:tcPr><w:vMerge w:val=\"restart\"/></w:tcPr>" + Para(TextRun("m")) + "</w:tc><w:tc>" + Para(TextRun("")) + "</w:tc></w:tr>"
      "<w:tr><w:tc><w:tcPr><w:vMerge/></w:tcPr>" + Para(TextRun("{{MT}}")) + "</w:tc><w:tc>" + Para(TextRun("{{MT}}")) + "</w:tc></w:tr></w:tbl>";
  office::Package p = Docx(table);
  ASSERT_EQ(report::FillDocx(p, Data(1, 1, 1)), report::FillError::none);
  EXPECT_EQ(TableRows(Parse(p, "word/document.xml"), 0), (std::vector<std::string>{"m|", "{{MT}}|1.1.1"}));
}

// Both lists run in document order and have the same length, one expected number for each picture.
struct PictureCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> titles;  // title, alternative text
  size_t images;
  std::vector<int> expected;  // image number each placeholder shows (0: unchanged)
};

TEST(ReportDocx, PicturePlaceholdersTakeTheirImages) {
  // {{IP3}} alone finds no third image and stays, but after a plain {{IP}} it takes the next one,
  // image 2 of 2. A title that is not empty hides the alternative text, so "Logo" keeps its
  // picture. 4294967295 is -1 in 32 signed bits and matches no image.
  const PictureCase cases[] = {
      {"numbered", {{"{{IP2}}", ""}, {"{{IP1}}", ""}}, 2, {2, 1}},
      {"sequential", {{"{{IP}}", ""}, {"{{IP3}}", ""}}, 2, {1, 2}},
      {"missing number stays", {{"{{IP3}}", ""}}, 2, {0}},
      {"title wins", {{"Logo", "{{IP}}"}}, 1, {0}},
      {"alternative text", {{"", "{{IP}}"}}, 1, {1}},
      {"negative as 32 bits", {{"{{IP4294967295}}", ""}}, 1, {0}},
  };
  for (const PictureCase& c : cases) {
    std::string body;
    int id = 1;
    for (const auto& [title, descr] : c.titles) body += Para(Picture(true, 200, 200, title, descr, id++));
    office::Package p = Docx(body);
    report::ReportData d = Data(c.images, 0, 0);
    ASSERT_EQ(report::FillDocx(p, d), report::FillError::none) << c.name;
    const auto doc = Parse(p, "word/document.xml");
    const auto rels = Parse(p, "word/_rels/document.xml.rels");
    const auto blips = doc.select_nodes("//a:blip");
    ASSERT_EQ(blips.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const std::string rid = blips[i].node().attribute("r:embed").as_string();
      if (c.expected[i] == 0) {
        // The relationship id the picture started with means that it was not replaced.
        EXPECT_EQ(rid, "rIdPh") << c.name;
        continue;
      }
      // The blip names a relationship, whose target is relative to the word folder; following it
      // proves that the new image part exists and is linked.
      const std::string target =
          rels.select_node(("//Relationship[@Id='" + rid + "']").c_str()).node().attribute("Target").as_string();
      const std::string* png = p.Find("word/" + target);
      ASSERT_TRUE(png) << c.name << " " << target;
      QImage shown;
      ASSERT_TRUE(shown.loadFromData(reinterpret_cast<const uchar*>(png->data()), int(png->size()), "PNG"));
      EXPECT_EQ(shown.pixelColor(0, 0), d.images[size_t(c.expected[i] - 1)].pixelColor(0, 0)) << c.name;
      // The new picture carries no placeholder text.
      EXPECT_FALSE(doc.select_nodes("//wp:docPr")[i].node().attribute("title")) << c.name;
    }
  }
}

TEST(ReportDocx, PicturesAreFittedIntoTheirBox) {
  // A 400 by 100 image in a box of 200 by 200 points is halved to 200 by 50, the width setting the
  // scale. Extents are in EMU, 12700 to the point.
  office::Package p = Docx(Para(Picture(true, 200, 200, "{{IP1}}", "", 1) + Picture(false, 200, 200, "{{IP2}}", "", 2) +
                                Picture(true, 0, 100, "{{IP1}}", "", 3)));
  report::ReportData d;
  for (int k = 0; k < 2; ++k) {
    QImage img(400, 100, QImage::Format_RGB32);
    img.fill(Qt::red);
    d.images.push_back(img);
  }
  ASSERT_EQ(report::FillDocx(p, d), report::FillError::none);
  const auto doc = Parse(p, "word/document.xml");
  // The first match counts, so //wp:inline is the first picture and not the zero-width third.
  for (const char* frame : {"//wp:inline", "//wp:anchor"}) {
    const pugi::xml_node f = doc.select_node(frame).node();
    EXPECT_EQ(f.child("wp:extent").attribute("cx").as_llong(), 200 * 12700) << frame;
    EXPECT_EQ(f.child("wp:extent").attribute("cy").as_llong(), 50 * 12700) << frame;
  }
  // The floating one keeps its position; the zero-width one is no placeholder.
  EXPECT_EQ(doc.select_node("//wp:anchor/wp:positionH/wp:posOffset").node().text().as_int(), 254000);
  EXPECT_STREQ(doc.select_nodes("//wp:docPr")[2].node().attribute("title").as_string(), "{{IP1}}");
}

}  // namespace
