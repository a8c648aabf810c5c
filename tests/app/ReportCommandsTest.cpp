// Reports from the running program: File > Report and File > Current Report fill a template
// and hand the copy to the desktop, and the Report page of Tools > Preferences manages the
// templates the submenu lists.
#include "TestPaths.h"
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/core/MeasurementServices.h"
#include "app/core/ReportGenerator.h"
#include "app/core/SpreadsheetLauncher.h"
#include "app/core/UserDataPath.h"
#include "app/frame/MainFrame.h"
#include "app/frame/PreferencesSheet.h"
#include "app/measure/settings/ListLayout.h"
#include "app/report/ReportTemplates.h"
#include "app/report/ui/ReportPage.h"
#include "app/view/ExportRendering.h"
#include "platform/lokyra/Lokyra.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/report/ReportFixtures.h"

namespace {

// Closes a dialog a check gave up on, so no modal loop is left behind.
struct RejectIfOpen {
  // Borrowed: the dialog must still exist when the guard goes out of scope.
  QDialog* dialog;
  // Runs as well when a failed ASSERT returns early from the handler. A dialog that was accepted
  // is no longer visible and keeps its result.
  ~RejectIfOpen() {
    if (dialog->isVisible()) dialog->reject();
  }
};

// Static because RecordLaunch is a plain function without access to the fixture. The list outlives
// a test, so SetUp empties it.
std::vector<QString>& Launched() {
  static std::vector<QString> paths;
  return paths;
}
// The comma expression stores the path first and then yields true as the launcher's result.
bool RecordLaunch(const QString& path) { return Launched().push_back(path), true; }

// Runs the main window with its data and temporary folders inside data_, and with a launcher that
// records paths instead of opening them.
class ReportCommandsTest : public MainWindowTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(data_.isValid());
    // Both variables are set before the base SetUp, so the window is built with the private
    // folders already in force.
    qputenv("XDG_DATA_HOME", data_.filePath("data").toUtf8());
    qputenv("TMPDIR", data_.filePath("tmp").toUtf8());
    QDir().mkpath(data_.filePath("tmp"));
    MainWindowTest::SetUp();
    InstallCommandStateUpdates(frame_.get());
    Launched().clear();
    previous_ = SetSpreadsheetLauncher(RecordLaunch);
    std::filesystem::path folder;
    // The folder comes from the program's own lookup, so PutTemplate writes where the program will
    // search.
    ASSERT_TRUE(GetUserDataPath(folder, nullptr));
    folder_ = QString::fromStdString(folder.string());
  }
  void TearDown() override {
    SetSpreadsheetLauncher(previous_);
    // ReportMenu leaves its pop-ups open; they are hidden while the frame that owns them still
    // exists, before the base TearDown.
    for (QMenu* m : frame_->findChildren<QMenu*>()) m->hide();
    MainWindowTest::TearDown();
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("TMPDIR");
  }
  // Writes a document of one paragraph holding one text run, so a placeholder is not split between
  // runs. A failed ASSERT here leaves just this helper, and the test goes on.
  void PutTemplate(const QString& name, const std::string& text) {
    ASSERT_TRUE(reportfix::Docx(reportfix::Para(reportfix::TextRun(text))).Write(QDir(folder_).filePath(name).toStdString()));
  }
  // File > Report as the menu bar opens it.
  QMenu* ReportMenu() {
    // Menus are found by their lokyraKey property, because the titles change with the language.
    // The result is null when either menu is missing.
    QMenu* file = nullptr;
    for (QAction* a : frame_->menuBar()->actions())
      if (a->menu() && a->property("lokyraKey").toByteArray() == "idm_file") file = a->menu();
    if (!file) return nullptr;
    // Showing a menu emits aboutToShow, as a user's click would; events are pumped so that updates
    // tied to it are done before the actions are read.
    file->popup(QPoint(10, 10));
    PumpEvents();
    for (QAction* a : file->actions())
      if (a->menu() && a->property("lokyraKey").toByteArray() == "idm_report") {
        a->menu()->popup(QPoint(40, 40));
        PumpEvents();
        return a->menu();
      }
    return nullptr;
  }
  // A uniform grey picture of 64 x 32 pixels. Whole strides are filled, so padding bytes are set
  // too.
  static PackedDib* Picture() {
    PackedDib* d = PackedDib::Create(64, 32, 24);
    for (int y = 0; y < 32; ++y) std::memset(d->Row(y), 0x80, d->Stride());
    return d;
  }
  // Reads the finished document back from disk and returns its paragraphs' text, so the checks
  // cover what was really written.
  static std::vector<std::string> FilledText(const QString& path) {
    office::Package p;
    EXPECT_TRUE(p.Load(path.toStdString()));
    return reportfix::Paragraphs(reportfix::Parse(p, "word/document.xml"));
  }

  // A member, so the folder outlives TearDown and is removed with the fixture.
  QTemporaryDir data_;
  QString folder_;
  SpreadsheetLauncher previous_ = nullptr;
};

TEST_F(ReportCommandsTest, ReportMenuEntryFillsItsTemplateAndHandsTheCopyOver) {
  PutTemplate("Plain.docx", "plain {{YYYY}}");
  // An ampersand marks a shortcut letter in menu texts but is an ordinary character in a file
  // name; the stored choice below must find this file by its exact name.
  PutTemplate("R&D.docx", "other");
  ASSERT_TRUE(ImageWindow(Picture()));
  QMenu* report = ReportMenu();
  ASSERT_TRUE(report);
  QAction* entry = nullptr;
  for (QAction* a : report->actions())
    if (a->text() == "Plain.docx") entry = a;
  ASSERT_TRUE(entry);
  entry->trigger();
  PumpEvents();
  ASSERT_EQ(Launched().size(), 1u);
  // The launched path lies under the temporary folder, so it is the filled copy and not the
  // template itself.
  EXPECT_TRUE(Launched()[0].startsWith(data_.filePath("tmp")));
  EXPECT_EQ(FilledText(Launched()[0]),
            (std::vector<std::string>{"plain " + std::to_string(QDate::currentDate().year())}));
  // Filling a template that exists must not bring up a message.
  EXPECT_TRUE(script_.shown.empty());

  // Current Report uses the chosen template: none stored, so the product's own, installed
  // from the shipped ones when missing; without any it says so.
  profile_->WriteString("Settings", "Report", "R&D.docx");
  Command(cmd::kCurrentReport);
  ASSERT_EQ(Launched().size(), 2u);
  EXPECT_EQ(FilledText(Launched()[1]), (std::vector<std::string>{"other"}));
}

// The report service the windows call takes the measurement list's columns as the list shows
// them: position 0, then each shown column in use, by its position in the record's rows.
TEST_F(ReportCommandsTest, ReportTablesTakeTheShownColumnsOfTheMeasurementList) {
  struct RestoreLayout {
    // The layout is shared by the whole process. The copy is put back by the destructor, even when
    // an ASSERT ends the test early.
    MeasureListLayout saved = measureListLayout;
    ~RestoreLayout() { measureListLayout = saved; }
  } restore;
  // Starts from an empty layout, so the outcome depends just on the positions set below.
  for (int k = 0; k < kListPositions; ++k) {
    measureListLayout.columns[size_t(k)] = ListColumnRef{};
    measureListLayout.visible[size_t(k)] = 0;
  }
  measureListLayout.columns[2] = ListColumnRef{7, ""};  // shown
  measureListLayout.visible[2] = 1;
  measureListLayout.columns[3] = ListColumnRef{8, ""};  // in use, hidden
  measureListLayout.visible[4] = 1;                     // shown, no column
  measureListLayout.columns[5] = ListColumnRef{0, "user"};
  measureListLayout.visible[5] = 1;                     // a user column, shown
  // The numbers are table, row and column, counted from 1. Positions 0, 2 and 5 are the shown
  // columns, so MT.1.1.2 is row 1, position 2, "b1", and MT.1.2.3 is row 2, position 5, "e2".
  PutTemplate("Columns.docx", "{{MT.1.1.1}}/{{MT.1.1.2}}/{{MT.1.2.3}}/{{MT.1.1.4}}");

  core::ReportGenerator* reports = Env().app->registry.Service<core::ReportGenerator>();
  ASSERT_TRUE(reports);
  core::MeasurementRecord record;
  // Letters tell the position (a is 1, e is 5) and digits the row, so a wrong column shows up in
  // the text.
  record.rows = {QStringList{"1", "a1", "b1", "c1", "d1", "e1"}, QStringList{"2", "a2", "b2", "c2", "d2", "e2"}};
  std::vector<core::MeasurementRecord> records{record};
  std::vector<PackedDib*> images{Picture()};
  reports->Generate(images, records, "Columns.docx");
  // The pictures remain the test's own after Generate and are freed here.
  for (PackedDib* i : images) PackedDib::Free(i);
  ASSERT_EQ(Launched().size(), 1u);
  // Three columns: the fourth placeholder names none and stays.
  EXPECT_EQ(FilledText(Launched()[0]), (std::vector<std::string>{"1/b1/e2/{{MT.1.1.4}}"}));
}

TEST_F(ReportCommandsTest, TemplatesPastTheThirtySecondHaveNoCommand) {
  // Two-digit names, t00.docx to t32.docx: one template more than there are commands.
  for (int i = 0; i < 33; ++i) PutTemplate(QString("t%1.docx").arg(i, 2, 10, QChar('0')), "x");
  ASSERT_TRUE(ImageWindow(Picture()));
  QMenu* report = ReportMenu();
  ASSERT_TRUE(report);
  ASSERT_EQ(report->actions().size(), 33);
  // An action's data holds its command number, and missing data reads as 0. All 33 templates are
  // listed, but 32 carry a number.
  std::set<uint32_t> ids;
  for (QAction* a : report->actions())
    if (a->data().toUInt() != 0) ids.insert(a->data().toUInt());
  EXPECT_EQ(ids.size(), 32u);
  // The set is ordered, so its last element is the highest number given out.
  EXPECT_EQ(*ids.rbegin(), kReportTemplateLast);
}

TEST_F(ReportCommandsTest, CloneOnThePreferencesPageJoinsTheSubmenu) {
  PutTemplate("Plain.docx", "x");
  ASSERT_TRUE(ImageWindow(Picture()));
  profile_->WriteString("Settings", "Report", "Gone.docx");
  // A failed ASSERT inside the handler leaves just the handler; this flag proves that it ran to
  // its end.
  bool checked = false;
  // Must be set up before the command is sent, because the modal sheet holds up the test until the
  // handler closes it.
  OnModal([&](QDialog* sheet) {
    RejectIfOpen closing{sheet};
    auto* prefs = dynamic_cast<CPreferencesSheet*>(sheet);
    ASSERT_TRUE(prefs);
    prefs->Navigation()->setCurrentRow(3);
    PumpEvents();
    auto* page = dynamic_cast<CReportPage*>(sheet->findChild<QWidget*>("CReportPage"));
    ASSERT_TRUE(page);
    // One template: Delete is off; a stored choice whose file is gone selects the first entry.
    EXPECT_EQ(page->Combo()->count(), 1);
    EXPECT_EQ(page->Combo()->currentIndex(), 0);
    EXPECT_FALSE(page->findChild<QPushButton*>("1131")->isEnabled());
    // Set up before the Clone button is clicked, for the same reason: the click opens the name
    // dialog and waits for it.
    OnModal([&](QDialog* name) {
      RejectIfOpen closingName{name};
      auto* edit = name->findChild<QLineEdit*>("1039");
      ASSERT_TRUE(edit);
      struct Case {
        const char* text;
        const char* key;
      } refused[] = {{"a?b", "ids_filenr"}, {"Plain", "ids_errsamename"}};
      // "a?b" is refused for its character. "Plain" is refused although typed without an
      // extension, because Plain.docx exists.
      for (const Case& c : refused) {
        // Cleared for each case, so the count of one below belongs to this name alone.
        script_.shown.clear();
        edit->setText(c.text);
        name->findChild<QPushButton*>("1")->click();
        PumpEvents();
        // A refusal leaves the dialog open for another try, which the next case relies on.
        EXPECT_TRUE(name->isVisible()) << c.text;
        ASSERT_EQ(script_.shown.size(), 1u) << c.text;
        EXPECT_EQ(script_.shown[0].text, LoText(c.key)) << c.text;
      }
      script_.shown.clear();
      // An acceptable name closes the dialog; the extension is added by the program, giving
      // Copy.docx.
      edit->setText("Copy");
      name->findChild<QPushButton*>("1")->click();
    });
    page->findChild<QPushButton*>("1101")->click();
    PumpEvents();
    EXPECT_EQ(page->Combo()->count(), 2);
    // With two templates Delete becomes available.
    EXPECT_TRUE(page->findChild<QPushButton*>("1131")->isEnabled());
    checked = true;
    sheet->accept();
  });
  Command(cmd::kPreferences);
  ASSERT_TRUE(checked);
  // The copy was opened for editing, and the submenu lists it.
  ASSERT_EQ(Launched().size(), 1u);
  EXPECT_EQ(Launched()[0], QDir(folder_).filePath("Copy.docx"));
  QMenu* report = ReportMenu();
  ASSERT_TRUE(report);
  QStringList texts;
  for (QAction* a : report->actions()) texts << a->text();
  // Sorted first, so the submenu's own order is not part of the check.
  texts.sort();
  EXPECT_EQ(texts, (QStringList{"Copy.docx", "Plain.docx"}));
}

}  // namespace

namespace {

// The page alone: the stored choice selected, Delete asking first, Apply storing the choice.
TEST_F(ReportCommandsTest, PageDeletesAfterAskingAndStoresTheChoice) {
  PutTemplate("A.docx", "a");
  PutTemplate("Results.docx", "r");
  // Stored without an extension, yet it must select Results.docx.
  profile_->WriteString("Settings", "Report", "Results");
  CReportPage page(profile_.profile.get());
  ASSERT_EQ(page.Combo()->count(), 2);
  // Reduced to the file name, so the check holds whether the entry shows a bare name or a path.
  EXPECT_EQ(QFileInfo(page.Combo()->currentText()).fileName(), "Results.docx");
  // The answer is queued before OnDelete, which asks its question during the call.
  script_.answers = {ui::IDNO};
  page.OnDelete();
  EXPECT_EQ(page.Combo()->count(), 2);
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, LoText("ids_deleteitem"));
  script_.answers = {ui::IDYES};
  page.OnDelete();
  // After Yes the selected file is gone from disk, not just from the list.
  EXPECT_FALSE(QFile::exists(QDir(folder_).filePath("Results.docx")));
  ASSERT_EQ(page.Combo()->count(), 1);
  EXPECT_FALSE(page.findChild<QPushButton*>("1131")->isEnabled());
  EXPECT_TRUE(page.OnApply());
  // Deleting the stored choice moved the selection to the template that is left, and Apply stores
  // that one with its extension.
  EXPECT_EQ(profile_->GetString("Settings", "Report", ""), "A.docx");
}

}  // namespace

namespace {

// Reset asks, then replaces every template of the folder by the shipped ones.
TEST_F(ReportCommandsTest, ResetPutsBackTheShippedTemplatesAfterAsking) {
  report::SetShippedTemplateFolder(QString(NEMBRA_SOURCE_DIR) + "/res/mso");
  // Takes the process-wide folder setting back on every way out of the test.
  struct Unset {
    ~Unset() { report::SetShippedTemplateFolder(QString()); }
  } unset;
  // One template without a shipped counterpart and one that differs from its counterpart: Reset
  // has to remove the first and overwrite the second.
  PutTemplate("Mine.docx", "mine");
  PutTemplate("Quarvel.docx", "edited");
  CReportPage page(profile_.profile.get());
  ASSERT_EQ(page.Combo()->count(), 2);
  // Reads the combo box anew at each call, so it shows the list as it is after a reset.
  auto names = [&] {
    QStringList n;
    for (int i = 0; i < page.Combo()->count(); ++i) n << QFileInfo(page.Combo()->itemText(i)).fileName();
    return n;
  };
  script_.answers = {ui::IDNO};
  page.findChild<QPushButton*>("1097")->click();
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, LoText("ids_reportresall"));
  EXPECT_EQ(names(), (QStringList{"Mine.docx", "Quarvel.docx"}));
  // No must leave the contents alone as well as the names.
  EXPECT_EQ(FilledText(QDir(folder_).filePath("Quarvel.docx")), std::vector<std::string>{"edited"});

  script_.answers = {ui::IDYES};
  page.findChild<QPushButton*>("1097")->click();
  EXPECT_EQ(names(), (QStringList{"Quarvel.docx", "Quarvel.xlsx"}));
  EXPECT_FALSE(QFile::exists(QDir(folder_).filePath("Mine.docx")));
  // Compared byte by byte, since the edited file had the same name and the list could not tell
  // them apart.
  QFile shipped(QString(NEMBRA_SOURCE_DIR) + "/res/mso/Quarvel.docx"), installed(QDir(folder_).filePath("Quarvel.docx"));
  ASSERT_TRUE(shipped.open(QIODevice::ReadOnly) && installed.open(QIODevice::ReadOnly));
  EXPECT_EQ(shipped.readAll(), installed.readAll());
}

}  // namespace
