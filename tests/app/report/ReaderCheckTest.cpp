// Filled files as other programs read them: python-docx and openpyxl, and a headless office
// conversion to PDF where one is installed.
#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>

#include "app/report/DocxFiller.h"
#include "app/report/Placeholders.h"
#include "app/report/XlsxFiller.h"
#include "tests/app/report/ReportFixtures.h"

namespace {

using namespace reportfix;

// Checks filled reports through programs that share no code with the filler. Sample supplies one
// data set for both kinds of file, FilledDocx and FilledXlsx fill small templates in memory, and
// the fixture saves them in a folder that lasts as long as the test. The tests then run python or
// soffice on the saved path and compare what comes back. The expected texts are spelled out from
// Sample's values, so the two must change together.
report::ReportData Sample() {
  report::ReportData d = Data(2, 3, 3);
  // Markup characters: written unescaped they would break the XML part, and the readers must give
  // them back unchanged.
  d.tables[0].rows[0][1] = "a<b&c";
  // A plain decimal, which openpyxl must read as a number (2.5 without quotes) while its
  // neighbours stay strings.
  d.tables[0].rows[1][2] = "2.5";
  d.fields = report::FieldTexts(QDateTime(QDate(2005, 3, 7), QTime(9, 4, 2)), QLocale::c(), {"pixel", "px", "²", "", ""});
  return d;
}

office::Package FilledDocx() {
  // The first placeholder is split over two runs, so it is found only if the runs are read
  // together. One picture names {{IP}} in its title, the other in its alternative text.
  office::Package p = Docx(Para(TextRun("Report {{Y") + TextRun("YYY}} in {{LU}}")) + Para(Picture(true, 200, 200, "{{IP}}", "", 1)) +
                           Para(Picture(false, 100, 100, "", "{{IP}}", 2)) + Table({{"{{MH}}"}, {"{{MT}}"}}));
  EXPECT_EQ(report::FillDocx(p, Sample()), report::FillError::none);
  return p;
}

office::Package FilledXlsx() {
  // Two images of three rows need six rows from row 4, so five are inserted: the sum moves from B6
  // to B11 and the merge from C6:D7 to C11:D12.
  const std::string rows = "<row r=\"1\">" + SharedCell("A1", 0) + "</row><row r=\"3\">" + SharedCell("B3", 1) + "</row>" +
                           "<row r=\"4\">" + SharedCell("B4", 2) + "</row><row r=\"6\">" + FormulaCell("B6", "SUM(B4:B5)") + "</row>";
  office::Package p = Xlsx({{"Data", rows, "<mergeCells count=\"1\"><mergeCell ref=\"C6:D7\"/></mergeCells>"}},
                           {"Made {{YYYY}}", "{{MH}}", "{{MT}}"});
  EXPECT_EQ(report::FillXlsx(p, Sample()), report::FillError::none);
  return p;
}

class ReportReaders : public ::testing::Test {
 protected:
  std::string Save(const office::Package& p, const char* name) {
    const std::string path = dir_.filePath(name).toStdString();
    EXPECT_TRUE(p.Write(path));
    return path;
  }
  QTemporaryDir dir_;
};

TEST_F(ReportReaders, DocumentReadsWithPythonDocx) {
  ASSERT_TRUE(HavePythonModule("docx")) << "python3-docx is missing (scripts/setup installs it)";
  // The floating picture is not among python-docx's inline shapes, hence a count of 1. The 40 x 10
  // image fits its 200 x 200 box as 200 x 50.
  const std::string out = RunPython(
      "import sys, docx\n"
      "d = docx.Document(sys.argv[1])\n"
      "print(d.paragraphs[0].text)\n"
      "t = d.tables[0]\n"
      "for r in t.rows: print('|'.join(c.text for c in r.cells))\n"
      "print(len(d.inline_shapes), round(d.inline_shapes[0].width.pt), round(d.inline_shapes[0].height.pt))\n",
      Save(FilledDocx(), "filled.docx"));
  EXPECT_EQ(out,
            "Report 2005 in pixel\n"
            "H1|H2|H3\n1.1.1|a<b&c|1.1.3\n1.2.1|1.2.2|2.5\n1.3.1|1.3.2|1.3.3\n2.1.1|2.1.2|2.1.3\n2.2.1|2.2.2|2.2.3\n"
            "2.3.1|2.3.2|2.3.3\n"
            "1 200 50\n");
}

TEST_F(ReportReaders, WorkbookReadsWithOpenpyxl) {
  ASSERT_TRUE(HavePythonModule("openpyxl")) << "python3-openpyxl is missing (scripts/setup installs it)";
  const std::string out = RunPython(
      "import sys, openpyxl\n"
      "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
      "print(ws['A1'].value)\n"
      "for r in range(3, 11): print(r, [ws.cell(row=r, column=c).value for c in range(2, 5)])\n"
      "print(ws.merged_cells.ranges)\n",
      Save(FilledXlsx(), "filled.xlsx"));
  EXPECT_EQ(out,
            "Made 2005\n"
            "3 ['H1', 'H2', 'H3']\n"
            "4 ['1.1.1', 'a<b&c', '1.1.3']\n"
            "5 ['1.2.1', '1.2.2', 2.5]\n"
            "6 ['1.3.1', '1.3.2', '1.3.3']\n"
            "7 ['2.1.1', '2.1.2', '2.1.3']\n"
            "8 ['2.2.1', '2.2.2', '2.2.3']\n"
            "9 ['2.3.1', '2.3.2', '2.3.3']\n"
            "10 [None, None, None]\n"
            "[<MergedCellRange C11:D12>]\n");
  // Reads the file saved by the call above, so it must come after it.
  const std::string formula = RunPython(
      "import sys, openpyxl\nprint(openpyxl.load_workbook(sys.argv[1]).worksheets[0]['B11'].value)\n",
      dir_.filePath("filled.xlsx").toStdString());
  EXPECT_EQ(formula, "=SUM(B9:B10)\n");  // the same two cells, moved down with the rows
}

TEST_F(ReportReaders, OfficeProgramConvertsTheFilledFiles) {
  const QString soffice = QStandardPaths::findExecutable("soffice");
  ASSERT_FALSE(soffice.isEmpty()) << "soffice is missing (scripts/setup installs it)";
  for (const auto& [package, name] : {std::pair{FilledDocx(), "filled.docx"}, std::pair{FilledXlsx(), "filled.xlsx"}}) {
    const std::string path = Save(package, name);
    // A profile inside the test's folder keeps the run apart from the user's own office settings
    // and from an office already running.
    const std::string cmd = "'" + soffice.toStdString() + "' -env:UserInstallation=file://" +
                            dir_.filePath("profile").toStdString() + " --headless --convert-to pdf --outdir '" +
                            dir_.path().toStdString() + "' '" + path + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << name;
    const QString pdf = dir_.filePath(QString(name).section('.', 0, 0) + ".pdf");
    // A missing file has size 0 too, so this also catches a conversion that wrote nothing.
    EXPECT_GT(QFileInfo(pdf).size(), 0) << name;
    // Both files convert to filled.pdf; left in place, the first result would let the second round
    // pass.
    QFile::remove(pdf);
  }
}

}  // namespace
