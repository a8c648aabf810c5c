// The templates that come with the program, installed into an empty report folder and filled.
#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>

#include "TestPaths.h"
#include "app/report/ReportRun.h"
#include "app/report/ReportTemplates.h"
#include "platform/ui/Prompter.h"
#include "tests/app/report/ReportFixtures.h"

namespace {

using namespace reportfix;

// Runs the report generator on the templates from the source tree and reads the finished files
// back with outside programs. The run object pins the clock, the unit texts and the launch step,
// so the field texts can be compared literally and the report's path is kept. The fixture points
// the run at a temporary folder; a test calls Generate first and only then passes the kept path to
// a Python module or the office converter.
class DefaultRun : public report::ReportRun {
 public:
  QDateTime Now() const override { return QDateTime(QDate(2005, 3, 7), QTime(9, 4, 2)); }
  // The comma stores the path and then yields true, so the launch counts as done without a viewer
  // being started.
  bool Launch(const QString& path) override { return launched = path, true; }
  report::UnitTexts Units(bool) const override { return {"micrometre", "µm", "²", "degrees", "°"}; }
  QString launched;
};

class ReportDefaults : public ::testing::Test {
 protected:
  // Nothing here creates the report folder, so the first Generate starts without any installed
  // template.
  void SetUp() override {
    run_.reportFolder = dir_.filePath("reports").toStdString();
    run_.shippedFolder = QString(NEMBRA_SOURCE_DIR) + "/res/mso";
    run_.product = "Quarvel";
    run_.tempRoot = dir_.filePath("tmp").toStdString();
    // Fixes the short date as 3/7/05, whatever the machine's own locale is.
    run_.locale = QLocale(QLocale::English, QLocale::UnitedStates);
  }
  // The picture is four times as wide as high, which shows in the placed size, and its one solid
  // colour can be found again on a rendered page.
  report::ReportData Sample() {
    report::ReportData d = Data(1, 3, 3);
    d.images[0] = QImage(400, 100, QImage::Format_RGB32);
    d.images[0].fill(Qt::darkCyan);
    return d;
  }
  // Members are destroyed in reverse order, so the folder outlives the run that uses it, and the
  // prompter outlives the scope that refers to it.
  QTemporaryDir dir_;
  DefaultRun run_;
  ui::ScriptedPrompter prompter_;
  ui::ScopedPrompter scoped_{prompter_};
};

TEST_F(ReportDefaults, DocumentTemplateFills) {
  ASSERT_EQ(run_.Generate(Sample(), ""), report::RunResult::opened);
  EXPECT_TRUE(QFile::exists(dir_.filePath("reports/Quarvel.xlsx")));  // both kinds installed
  ASSERT_TRUE(HavePythonModule("docx")) << "python3-docx is missing (scripts/setup installs it)";
  const std::string out = RunPython(
      "import sys, docx\n"
      "d = docx.Document(sys.argv[1])\n"
      "print([p.text for p in d.paragraphs[:3]])\n"
      "for r in d.tables[0].rows: print('|'.join(c.text for c in r.cells))\n"
      "s = d.inline_shapes[0]\n"
      "print(len(d.inline_shapes), round(s.width.pt), round(s.height.pt))\n",
      run_.launched.toStdString());
  // The picture keeps its 4:1 shape: 400 by 100 pixels come out as 288 by 72 points.
  EXPECT_EQ(out,
            "['Measurement report', 'Date: 3/7/05', 'Length unit: micrometre']\n"
            "H1|H2|H3\n1.1.1|1.1.2|1.1.3\n1.2.1|1.2.2|1.2.3\n1.3.1|1.3.2|1.3.3\n"
            "1 288 72\n");
}

TEST_F(ReportDefaults, WorkbookTemplateFills) {
  // The file name picks the workbook; the empty name in the other tests gives the document.
  ASSERT_EQ(run_.Generate(Sample(), "Quarvel.xlsx"), report::RunResult::opened);
  ASSERT_TRUE(HavePythonModule("openpyxl")) << "python3-openpyxl is missing (scripts/setup installs it)";
  const std::string out = RunPython(
      "import sys, openpyxl\n"
      "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
      "print(ws['B2'].value, ws['B3'].value)\n"
      "for r in range(5, 9): print([ws.cell(row=r, column=c).value for c in range(1, 4)])\n"
      "print(len(ws._images))\n",
      run_.launched.toStdString());
  EXPECT_EQ(out,
            "3/7/05 micrometre\n"
            "['H1', 'H2', 'H3']\n['1.1.1', '1.1.2', '1.1.3']\n['1.2.1', '1.2.2', '1.2.3']\n['1.3.1', '1.3.2', '1.3.3']\n"
            "1\n");
}

// The page to look at: the default document's report as a picture through the headless office
// program and pdftoppm (the picture and the table in place).
TEST_F(ReportDefaults, DocumentReportRendersToAPage) {
  const QString soffice = QStandardPaths::findExecutable("soffice");
  const QString pdftoppm = QStandardPaths::findExecutable("pdftoppm");
  ASSERT_FALSE(soffice.isEmpty() || pdftoppm.isEmpty()) << "soffice or pdftoppm is missing (scripts/setup installs them)";
  ASSERT_EQ(run_.Generate(Sample(), ""), report::RunResult::opened);
  const std::string outDir = dir_.filePath("pdf").toStdString();
  // A profile of its own inside the temporary folder keeps the conversion apart from the user's
  // office settings and from an instance already running.
  const std::string convert = "'" + soffice.toStdString() + "' -env:UserInstallation=file://" +
                              dir_.filePath("profile").toStdString() + " --headless --convert-to pdf --outdir '" + outDir +
                              "' '" + run_.launched.toStdString() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(convert.c_str()), 0);
  const QString pdf = QDir(QString::fromStdString(outDir)).filePath(QFileInfo(run_.launched).completeBaseName() + ".pdf");
  const std::string page = dir_.filePath("page").toStdString();
  ASSERT_EQ(std::system(("'" + pdftoppm.toStdString() + "' -png -r 50 -f 1 -l 1 '" + pdf.toStdString() + "' '" + page + "'").c_str()), 0);
  // pdftoppm adds the page number to the given prefix, so page 1 lands in page-1.png.
  QImage shot(QString::fromStdString(page) + "-1.png");
  ASSERT_FALSE(shot.isNull());
  // The picture's colour is on the page.
  bool found = false;
  for (int y = 0; y < shot.height() && !found; ++y)
    for (int x = 0; x < shot.width() && !found; ++x) found = shot.pixelColor(x, y) == QColor(Qt::darkCyan);
  EXPECT_TRUE(found);
}

}  // namespace
