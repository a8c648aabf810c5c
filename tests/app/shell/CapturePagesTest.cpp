// The capture pages and dialogs on the offscreen platform: naming pages, the time-lapse wizard,
// batch save, the save-as dialog, format options, targets, the save reminder and the guide port.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QWizard>

#include <gtest/gtest.h>

#include <cstring>

#include "app/widgets/UpDownField.h"
#include "app/shell/ToolbarLists.h"
#include "app/core/UserDataPath.h"
#include "app/shell/AutoSheet.h"
#include "app/shell/CaptureDialogs.h"
#include "app/widgets/EditBrowse.h"
#include "app/shell/FormatOptionDlgs.h"
#include "app/shell/Magnification.h"
#include "app/shell/NamingPages.h"
#include "app/shell/SaveDlg.h"
#include "platform/lokyra/Lokyra.h"
#include "tests/FakeClock.h"
#include "sdk/include/ICam.h"
#include "tests/app/shell/CaptureFixture.h"

namespace {

// Drives the capture pages and dialogs by filling in their widgets and calling OnApply, accept or
// a wizard button, then compares the profile, the shared capture settings and the message boxes
// that result. SetUp points the output folders below dir_, so expected paths can be written out in
// full. Boxes are recorded in script_.shown and answered from script_.answers, while modal dialogs
// are handled by a callback given to OnModal before the call that opens them. The fixtures derived
// from this one save and restore further global state, which would otherwise leak from one test
// into the next.
class CapturePages : public CaptureFiles {
 protected:
  void SetUp() override {
    CaptureFiles::SetUp();
    profile_->WriteString("Auto", "Path", dir_.filePath("auto"));
    profile_->WriteString("Autoastro", "Path", dir_.filePath("astro"));
    profile_->WriteString("QuickSave", "Path", dir_.filePath("quick"));
    profile_->WriteString("Record", "Path", dir_.filePath("rec"));
    // Type png and name format 3 give names such as 2026-03-07-21-05-09.png. Tests that choose
    // index 6 get a padded number instead, such as 0001.
    TheCaptureFileSettings().fileType = "png";
    TheCaptureFileSettings().nameFormat = 3;
  }
  size_t Shown() const { return script_.shown.size(); }
  // Gives an empty string when no box was shown, so an expectation fails with a readable mismatch
  // instead of calling back() on an empty list.
  QString LastBox() const { return script_.shown.empty() ? QString() : script_.shown.back().text; }
};

TEST_F(CapturePages, QuickSaveSampleChecksAndApply) {
  Env().astronomy = false;
  CQuickSavePage page;
  page.show();
  CNamingBlock* b = page.block;
  EXPECT_EQ(b->sample->text(), dir_.filePath("quick/2026-03-07-21-05-09.png"));
  // Subfolder choice 1 puts one folder for the day, 20260307, between the base folder and the file
  // name.
  b->sub->setCurrentIndex(1);
  EXPECT_EQ(b->sample->text(), dir_.filePath("quick/20260307/2026-03-07-21-05-09.png"));
  EXPECT_TRUE(page.IsModified());
  b->nameFormat->setCurrentIndex(6);
  EXPECT_EQ(b->sample->text(), dir_.filePath("quick/20260307/0001.png"));

  // A prefix that cannot be part of a name leaves the sample and refuses apply.
  const QString before = b->sample->text();
  // The box comes up as soon as the text changes: it is checked here before OnApply is called.
  b->prefix->setText("a/b");
  EXPECT_EQ(b->sample->text(), before);
  EXPECT_EQ(LastBox(), LoText("ids_filenr"));
  EXPECT_FALSE(page.OnApply());
  // Outer spaces are trimmed before the prefix is joined to the number, so " cell " gives
  // cell0001.png.
  b->prefix->setText(" cell ");
  EXPECT_EQ(b->sample->text(), dir_.filePath("quick/20260307/cell0001.png"));

  b->base->setText("");
  EXPECT_FALSE(page.OnApply());
  EXPECT_EQ(LastBox(), LoText("ids_invaliddir"));
  b->base->setText("shots");  // relative: below the automatic output folder
  page.rename->setChecked(true);
  page.rawType->setCurrentIndex(1);
  ASSERT_TRUE(page.OnApply());
  // The relative name is resolved against the Auto path and stored in full: shots becomes
  // auto/shots below dir_, not quick/shots.
  EXPECT_EQ(profile_->GetString("QuickSave", "Path", ""), dir_.filePath("auto/shots"));
  // The subfolder choice made on this page is stored under Auto, while the path and the rename
  // switch go under QuickSave. The default of -1 makes a missing write show up as a failure.
  EXPECT_EQ(profile_->GetInt("Auto", "Subdir", -1), 1);
  EXPECT_EQ(profile_->GetInt("QuickSave", "ShowRenameDlg", -1), 1);
  // Applying must bring the shared settings up to date as well as the profile, with the prefix in
  // its trimmed form.
  const CaptureFileSettings& s = TheCaptureFileSettings();
  EXPECT_EQ(s.prefix, "cell");
  EXPECT_EQ(s.nameFormat, 6);
  EXPECT_EQ(s.autoSubdir, 1);
  EXPECT_EQ(s.rawFileType, "raw");
  EXPECT_FALSE(page.IsModified());
}

TEST_F(CapturePages, FileTypeSelectsTheLastMatchingItem) {
  CNamingBlock block({CNamingBlock::SubList::Date, true, false});
  // Items 1, 2 and 4 contain "tif". The last one wins although it reads "tiff (T2)", so a match
  // need not be a whole word.
  block.Init("/x", 0, 0, "", {"png (P)", "tif", "tif (TIFF)", "jpg (J)", "tiff (T2)"}, "tif");
  EXPECT_EQ(block.fileType->currentIndex(), 4);
  // With no match for "bmp" the selection is on the first item.
  block.Init("/x", 0, 0, "", {"png (P)", "jpg (J)"}, "bmp");
  EXPECT_EQ(block.fileType->currentIndex(), 0);
  EXPECT_EQ(block.sub->count(), 3);
  CNamingBlock targets({CNamingBlock::SubList::Target, false, false});
  // Subfolder 7 and name format 6 are the last entries of lists of 8 and 7, so both arguments sit
  // at the upper end of their ranges.
  targets.Init("/x", 7, 6, "", {}, {});
  EXPECT_EQ(targets.sub->count(), 8);
  EXPECT_EQ(targets.nameFormat->count(), 7);
  EXPECT_EQ(targets.nameFormat->itemText(6), LoText("ids_nameformatnnnn"));
}

TEST_F(CapturePages, RecordPageLimitsAndTheMp4Option) {
  CaptureFileSettings& s = TheCaptureFileSettings();
  s.recordFileType = 0, s.recordSubdir = 0, s.recordNameFormat = 3, s.timeLimit = 60, s.frameLimit = 1000;
  // The profile holds 777 while the settings in memory hold 1000. With two different values the
  // test can show that a limit which is switched off changes neither place.
  profile_->WriteInt("Record", "LimitFrame", 777);
  CRecordPage page;
  page.show();
  EXPECT_EQ(page.block->sample->text(), dir_.filePath("rec/2026-03-07-21-05-09.ser"));
  EXPECT_FALSE(page.option->isEnabled());
  // Type 2 is MP4, which has an option dialog; type 0 is SER, which has none. The sample name must
  // follow the type at once.
  page.fileType->setCurrentIndex(2);
  EXPECT_TRUE(page.option->isEnabled());
  EXPECT_TRUE(page.block->sample->text().endsWith(".mp4"));
  page.fileType->setCurrentIndex(0);
  EXPECT_FALSE(page.option->isEnabled());

  page.timeLimit->setChecked(true);
  page.frameEdit->setText("abc");  // off: not checked, not stored
  struct Case {
    QString text;
    const char* message;
  };
  // The time limit runs from 1 to 36000, so 0 and 36001 are the nearest values outside it. Empty
  // text is not a number and gets a message of its own.
  for (const Case& c : {Case{"0", "ids_outofrange"}, Case{"36001", "ids_outofrange"}, Case{"", "ids_integerinvalid"}}) {
    page.timeEdit->setText(c.text);
    // Counting before and after the call proves that a refusal shows exactly one box; a repeated
    // message would otherwise go unnoticed.
    const size_t n = Shown();
    EXPECT_FALSE(page.OnApply()) << c.text.toStdString();
    ASSERT_EQ(Shown(), n + 1);
    EXPECT_EQ(LastBox(), LoText(c.message));
    EXPECT_EQ(script_.shown.back().icon, ui::Icon::Information);
  }
  page.timeEdit->setText("36000");
  page.block->prefix->setText(" M31 ");
  ASSERT_TRUE(page.OnApply());
  EXPECT_EQ(profile_->GetInt("Record", "LimitTime", 0), 36000);
  EXPECT_EQ(profile_->GetInt("Record", "LimitFrame", 0), 777);
  EXPECT_EQ(profile_->GetString("Record", "Title", ""), "M31");
  EXPECT_TRUE(s.timeLimitOn);
  EXPECT_EQ(s.timeLimit, 36000);
  EXPECT_EQ(s.frameLimit, 1000);
  // The next recording follows at once.
  QString path;
  int t = 0, f = 0;
  // The name and limits come from what was just applied. The prefix is joined without a separator,
  // so M31 and 2026-03-07 run together as M312026-03-07.
  ASSERT_TRUE(MakeRecordFileName(false, path, t, f));
  EXPECT_EQ(path, dir_.filePath("rec/M312026-03-07-21-05-09.ser"));
  EXPECT_EQ(t, 36000);
}

TEST_F(CapturePages, QuickAndBatchRecordPages) {
  Env().astronomy = false;
  {
    CQuickRecordPage page;
    // The rename box follows the quick-record switch, which is off here; it becomes usable once
    // enable is checked below.
    EXPECT_FALSE(page.rename->isEnabled());
    page.rename->setChecked(true);
    ASSERT_TRUE(page.OnApply());
    EXPECT_EQ(profile_->GetInt("Record", "ShowRenameDlg", 0), 1) << "a disabled box keeps and stores its state";
    EXPECT_EQ(profile_->GetInt("Record", "QuickRecord", -1), 0);
    page.enable->setChecked(true);
    EXPECT_TRUE(page.rename->isEnabled());
    // The engine's naming dialogs open over the page.
    for (QPushButton* button : {page.fileNameOptions, page.directoryOptions}) {
      QString opened;
      // The handler has to be set before the click, because the dialog opens inside click(). It
      // notes the dialog's object name and rejects it so that click() can return.
      OnModal([&opened](QDialog* d) {
        opened = d->objectName();
        d->reject();
      });
      button->click();
      EXPECT_EQ(opened, button == page.fileNameOptions ? "IDD_RECORDFILENAME" : "IDD_RECORDDIR");
    }
  }
  // A stored number below the least of 2 is raised when the page loads, but the same 1 typed by
  // the user is refused with a message.
  profile_->WriteInt("BatchRecord", "Number", 1);
  CBatchRecordDlg page;
  EXPECT_EQ(page.numberEdit->text(), "2");
  page.numberEdit->setText("1");
  EXPECT_FALSE(page.OnApply());
  EXPECT_EQ(LastBox(), LoText("ids_outofrange"));
  page.numberEdit->setText("5");
  // Unlike the number of recordings, the interval may be 0.
  page.intervalEdit->setText("0");
  ASSERT_TRUE(page.OnApply());
  EXPECT_EQ(profile_->GetInt("BatchRecord", "Number", 0), 5);
  // The key is spelled Inteval in the profile, and the test has to use the same spelling to find
  // the value.
  EXPECT_EQ(profile_->GetInt("BatchRecord", "Inteval", -1), 0);
}

TEST_F(CapturePages, AstronomyCapturePage) {
  TheCaptureFileSettings().currentTarget = "M42";
  {
    // With argument 1 the page offers a single file type, so there is nothing for the user to
    // choose.
    CAutoastroPage raw(1);
    ASSERT_EQ(raw.block->fileType->count(), 1);
    EXPECT_EQ(raw.block->fileType->itemText(0), "fit (FITS)");
  }
  CAutoastroPage page(2);
  page.show();
  EXPECT_TRUE(page.block->sample->text().endsWith(".fit")) << "RGB48 is always saved as FITS";
  // Subfolder choice 7 nests year, month, day and the current target, giving 2026/03/07/M42.
  page.block->sub->setCurrentIndex(7);
  EXPECT_EQ(page.block->sample->text(), dir_.filePath("astro/2026/03/07/M42/2026-03-07-21-05-09.fit"));

  // The interval counts only in time-slot mode. Its range is 1 to 86400, so 86401 and 0 are the
  // nearest values on either side.
  page.timeSlot->click();
  for (const char* bad : {"86401", "0"}) {
    page.intervalEdit->setText(bad);
    EXPECT_FALSE(page.OnApply());
    EXPECT_EQ(LastBox(), LoText("ids_outofrange"));
  }
  page.intervalEdit->setText("86400");
  page.totalImages->setChecked(true);
  page.countEdit->setText("250");
  ASSERT_TRUE(page.OnApply());
  EXPECT_EQ(profile_->GetInt("Autoastro", "AutoastroInteval", 0), 86400);
  EXPECT_EQ(profile_->GetInt("Autoastro", "Subdir", 0), 7);
  EXPECT_EQ(GetAutoastroSettings().subfolderMode, 7);
  // Every frame: the interval is neither checked nor stored.
  page.everyFrame->click();
  page.intervalEdit->setText("abc");
  ASSERT_TRUE(page.OnApply());
  EXPECT_EQ(profile_->GetInt("Autoastro", "AutoastroInteval", 0), 86400);
  // Back after a restart.
  const CaptureFileSettings again = LoadCaptureFileSettings(*profile_, true);
  EXPECT_TRUE(again.everyFrame);
  EXPECT_TRUE(again.countLimitOn);
  EXPECT_EQ(again.imageCount, 250);
  EXPECT_EQ(again.interval, 86400);
}

TEST_F(CapturePages, WizardImageSeries) {
  Env().astronomy = false;
  // Both stored values are out of range: 0 is raised to 1 and 200000 is cut to 99999 when the
  // first step shows them.
  profile_->WriteInt("Auto", "Slot", 0);
  profile_->WriteInt("Auto", "Times", 200000);
  AutoCaptureSettings record;
  CAutoSheet sheet(false, &record);
  sheet.show();
  EXPECT_EQ(sheet.step1->intervalEdit->text(), "1");
  EXPECT_EQ(sheet.step1->countEdit->text(), "99999");
  EXPECT_FALSE(sheet.button(QWizard::BackButton)->isVisible());
  // Without the Avi setting the wizard goes on to step 2, the page for numbered images; with Avi
  // set to 1 it goes to step 3.
  sheet.next();
  ASSERT_EQ(sheet.currentId(), CAutoSheet::kStep2);
  CNamingBlock* b = sheet.step2->block;
  b->nameFormat->setCurrentIndex(6);
  EXPECT_TRUE(b->seqEdit->isEnabled());
  b->seqCheck->setChecked(true);
  b->seqEdit->setText("12");
  // The extension is the part of the type item before its first space, and the start number is
  // padded to four digits: 12 becomes 0012.
  EXPECT_TRUE(b->sample->text().endsWith("/0012." + b->fileType->currentText().section(' ', 0, 0)));
  sheet.button(QWizard::FinishButton)->click();
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(profile_->GetInt("Auto", "SeqStart", 0), 12);
  // The corrected value is written back on Finish, replacing the stored 0 although the user did
  // not touch the interval.
  EXPECT_EQ(profile_->GetInt("Auto", "Slot", 0), 1);
  // Finish delivers the result to three places: the profile, the record passed in by pointer and
  // the shared settings. The caller's record must therefore outlive the sheet.
  EXPECT_EQ(record.startNumber, 12);
  EXPECT_EQ(record.numberingOn, 1);
  EXPECT_EQ(QString::fromUtf16(record.path), dir_.filePath("auto"));
  EXPECT_EQ(TheCaptureFileSettings().nameFormat, 6);
}

TEST_F(CapturePages, WizardAviFile) {
  Env().astronomy = false;
  profile_->WriteInt("Auto", "Avi", 1);
  profile_->WriteInt("Auto", "Quality", 90);
  AutoCaptureSettings record;
  CAutoSheet sheet(false, &record);
  sheet.show();
  sheet.next();
  ASSERT_EQ(sheet.currentId(), CAutoSheet::kStep3);
  CAutoStep3Page* p = sheet.step3;
  p->file->setText("clip");
  p->none->setChecked(true);
  p->quality->setText("20");  // not checked without MJPG
  // The folder must exist first, since opening a file for writing does not create its parent
  // folders.
  QDir().mkpath(dir_.filePath("auto"));
  QFile existing(dir_.filePath("auto/clip.avi"));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.close();
  // Answering No to the replace question must leave the wizard open on the same step, so the user
  // can choose another name.
  script_.answers = {ui::IDNO};
  sheet.button(QWizard::FinishButton)->click();
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_EQ(sheet.currentId(), CAutoSheet::kStep3);
  // With the file gone no replace question can arise, so the next Finish tests the quality check
  // by itself.
  QFile::remove(dir_.filePath("auto/clip.avi"));

  // The text is still 20. It was passed over while none was chosen, and is refused now that MJPG
  // uses it.
  p->mjpg->setChecked(true);
  const size_t n = Shown();
  sheet.button(QWizard::FinishButton)->click();
  ASSERT_EQ(Shown(), n + 1);
  EXPECT_EQ(LastBox(), LoText("ids_outofrange"));
  p->none->setChecked(true);
  sheet.button(QWizard::FinishButton)->click();
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(QString::fromUtf16(record.path), dir_.filePath("auto/clip.avi"));
  // Without MJPG the typed 20 is dropped, and both the profile and the record keep the stored 90.
  EXPECT_EQ(profile_->GetInt("Auto", "Quality", 0), 90);
  EXPECT_EQ(record.quality, 90);
  EXPECT_EQ(record.mjpg, 0);
}

TEST_F(CapturePages, BatchSaveHandsOverTheNumberingAndCancelStoresNothing) {
  Env().astronomy = false;
  {
    CBatchSaveDlg dlg;
    dlg.block->nameFormat->setCurrentIndex(5);
    dlg.block->prefix->setText("x");
    // The edits live in the widgets until accept, so rejecting leaves the shared settings at
    // format 3 with an empty prefix, and SeqStart is not written at all.
    dlg.reject();
    EXPECT_EQ(TheCaptureFileSettings().nameFormat, 3);
    EXPECT_EQ(TheCaptureFileSettings().prefix, "");
    EXPECT_EQ(profile_->GetInt("Auto", "SeqStart", -1), -1);
  }
  CBatchSaveDlg dlg;
  dlg.show();
  EXPECT_FALSE(dlg.block->seqEdit->isEnabled());
  dlg.block->nameFormat->setCurrentIndex(6);
  EXPECT_TRUE(dlg.block->seqEdit->isEnabled());
  dlg.block->seqCheck->setChecked(true);
  dlg.block->seqEdit->setText("100");
  dlg.block->sub->setCurrentIndex(2);
  dlg.accept();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_TRUE(dlg.numberingOn);
  EXPECT_EQ(dlg.startNumber, 100u);
  // The folder handed over is the base folder alone. The chosen subfolder mode 2 travels
  // separately, through the profile and the shared settings.
  EXPECT_EQ(dlg.folder, dir_.filePath("auto"));
  EXPECT_EQ(profile_->GetInt("Auto", "SeqStart", 0), 100);
  EXPECT_EQ(profile_->GetInt("Auto", "Subdir", 0), 2);
  EXPECT_EQ(TheCaptureFileSettings().autoSubdir, 2);
}

// ---- save-as -------------------------------------------------------------------------------------

QString SaveFilter() { return "JPEG|*.jpg;*.jpeg|TIFF|*.tif;*.tiff|PNG|*.png||"; }

TEST_F(CapturePages, SaveDialogKeepsTheExtensionInStepWithTheType) {
  CSaveDlg dlg(8, dir_.filePath("a.jpeg"));
  dlg.setDirectory(dir_.path());
  // The filter text holds pairs of name and patterns split by bars, and the count of 3 matches its
  // three pairs. The patterns come back in upper case.
  dlg.ParseFilterPatterns(SaveFilter(), 3);
  EXPECT_EQ(dlg.Patterns(), (QStringList{"*.JPG;*.JPEG", "*.TIF;*.TIFF", "*.PNG"}));
  // The extension of the given name decides the type; png is just the fallback. FilterIndex counts
  // from 1, so JPEG is 1, whereas choose() below counts from 0.
  dlg.SelectInitialType("png");
  EXPECT_EQ(dlg.FilterIndex(), 1);
  dlg.show();
  PumpEvents();
  ASSERT_NE(dlg.FileNameEdit(), nullptr);
  EXPECT_EQ(dlg.formatId, uint32_t(FLORIX_JPEG));
  auto choose = [&](int i) {
    // filterSelected reports a choice made by the user, so after setting the filter in code the
    // helper emits the signal itself to run the dialog's handler.
    dlg.selectNameFilter(dlg.nameFilters()[i]);
    emit dlg.filterSelected(dlg.nameFilters()[i]);
  };
  dlg.FileNameEdit()->setText("a.jpeg");
  // The new extension is the first pattern of the type. That is why jpeg turns into tif and then
  // comes back as jpg rather than as jpeg.
  choose(1);
  EXPECT_EQ(dlg.FileNameEdit()->text(), "a.tif");
  EXPECT_EQ(dlg.formatId, uint32_t(FLORIX_TIFF));
  choose(0);
  EXPECT_EQ(dlg.FileNameEdit()->text(), "a.jpg");
  // A name without an extension gains one instead of having its last part replaced.
  dlg.FileNameEdit()->setText("plain");
  choose(2);
  EXPECT_EQ(dlg.FileNameEdit()->text(), "plain.png");
  EXPECT_EQ(dlg.defaultSuffix(), "png");
  EXPECT_TRUE(dlg.optionButton->isEnabled()) << "PNG has library options";

  // Initial types from the name, else the default extension.
  CSaveDlg tiff(8, " b.TIFF ");
  // Spaces around the name and the case of its extension do not matter: " b.TIFF " selects type 2.
  tiff.ParseFilterPatterns(SaveFilter(), 3);
  tiff.SelectInitialType("png");
  EXPECT_EQ(tiff.FilterIndex(), 2);
  // A name that is nothing but ".tif" does not count as having an extension, so the default png
  // selects type 3.
  CSaveDlg dot(8, ".tif");
  dot.ParseFilterPatterns(SaveFilter(), 3);
  dot.SelectInitialType("png");
  EXPECT_EQ(dot.FilterIndex(), 3);
  EXPECT_TRUE(ExtensionMatchesPatterns("jpeg", "*.JPG;*.JPEG"));
  EXPECT_FALSE(ExtensionMatchesPatterns("tif", "*.JPG"));
  // An empty pattern text sets no limit, so any extension passes.
  EXPECT_TRUE(ExtensionMatchesPatterns("anything", ""));
}

TEST_F(CapturePages, SaveDialogAsksBeforeReplacingUnlessTheOptionsAppend) {
  const QString existing = Touch(dir_.filePath("old.png"));
  CSaveDlg dlg(8, existing);
  dlg.setDirectory(dir_.path());
  dlg.ParseFilterPatterns(SaveFilter(), 3);
  dlg.SelectInitialType({});
  dlg.show();
  PumpEvents();
  dlg.FileNameEdit()->setText("old.png");
  // Answering No keeps the dialog open and must not accept the file.
  script_.answers = {ui::IDNO};
  dlg.accept();
  EXPECT_TRUE(dlg.isVisible());
  ASSERT_EQ(Shown(), 1u);
  EXPECT_EQ(script_.shown[0].icon, ui::Icon::Warning);
  EXPECT_TRUE(script_.shown[0].text.contains(existing));
  // Appending a page adds to the file instead of replacing it, so the question is skipped and the
  // count of boxes stays at 1.
  dlg.options.appendPage = 1;
  dlg.accept();
  EXPECT_EQ(Shown(), 1u);
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  // value(0) gives an empty string when nothing is selected, so the test would fail cleanly
  // instead of reading past the end.
  EXPECT_EQ(dlg.selectedFiles().value(0), existing);
}

// ---- format options ------------------------------------------------------------------------------

class FormatOptions : public CapturePages {
 protected:
  void SetUp() override {
    CapturePages::SetUp();
    // g_rawFileSettings is a global that tests overwrite and accepting the raw dialog changes, so
    // it is put back in TearDown for the tests that follow.
    savedRaw_ = g_rawFileSettings;
  }
  void TearDown() override {
    g_rawFileSettings = savedRaw_;
    CapturePages::TearDown();
  }
  RawFileSettings savedRaw_;
};

TEST_F(FormatOptions, ZeroPaddingOnlyForNineToFifteenBits) {
  profile_->WriteInt("Settings", "FitsStretch", 0);
  // Samples of 8 and 16 bits fill their bytes, so there are no spare bits to pad. A depth of 12
  // leaves 4 spare bits and enables the box.
  for (int depth : {8, 16}) {
    CFitsDlg dlg(true, depth);
    EXPECT_FALSE(dlg.paddingBox->isEnabled());
    EXPECT_FALSE(dlg.compressionBox->isEnabled());
    dlg.defaults->click();
    dlg.accept();
    EXPECT_EQ(profile_->GetInt("Settings", "FitsStretch", -1), 0);
    EXPECT_EQ(dlg.compression, 0);
  }
  CFitsDlg twelve(false, 12);
  EXPECT_TRUE(twelve.paddingBox->isEnabled());
  EXPECT_FALSE(twelve.saveDefaults->isChecked());
  // The defaults button leads to padding 1 for this save although the profile holds 0. As
  // saveDefaults is not ticked, the stored 0 has to survive accept.
  twelve.defaults->click();
  twelve.accept();
  EXPECT_EQ(twelve.zeroPadding, 1);
  EXPECT_EQ(profile_->GetInt("Settings", "FitsStretch", -1), 0) << "not saved as defaults";

  CSerDlg ser;
  EXPECT_EQ(ser.orderBox->currentIndex(), 1) << "a missing value reads as 1";
  ser.orderBox->setCurrentIndex(0);
  ser.accept();
  // The byte order is stored as an engine value, not in the profile, so it is read back from
  // there.
  EXPECT_EQ(ReadEngineRegistryValue("SerByteOrder"), 0u);
}

TEST_F(FormatOptions, RawHeaderListMenuAndStoredLayout) {
  g_rawFileSettings = RawFileSettings{};
  CRawDlg dlg(true, 16);
  EXPECT_FALSE(dlg.paddingBox->isEnabled());
  // Rows 0 to 5 are the header fields and row 6 shows their total size, which is 0 while the
  // fields are off.
  EXPECT_EQ(dlg.list->item(6, 1)->text(), "0");
  EXPECT_EQ(dlg.list->item(0, 1)->text(), LoText("ids_dis"));
  QMenu* menu = dlg.BuildWidthMenu(0);
  ASSERT_EQ(menu->actions().size(), 4);
  EXPECT_FALSE(menu->findChild<QAction*>("31681")->isEnabled()) << "&1 Byte on Width";
  EXPECT_TRUE(menu->findChild<QAction*>("31683")->isEnabled());
  EXPECT_FALSE(dlg.BuildWidthMenu(2)->findChild<QAction*>("31683")->isEnabled()) << "Bayer: 4 bytes only";
  // A width that the menu shows disabled is also refused when set directly, so the field stays at
  // 0.
  dlg.SetWidth(0, 1);
  EXPECT_EQ(dlg.settings.fields[0].width, 0);
  dlg.SetWidth(0, 4);
  dlg.SetWidth(1, 4);
  dlg.SetWidth(3, 2);
  // The total follows the fields: 4 + 4 + 2 = 10 bytes.
  EXPECT_EQ(dlg.list->item(6, 1)->text(), "10");

  dlg.list->selectRow(3);
  EXPECT_TRUE(dlg.up->isEnabled());
  // Moving a row changes the order of the stored fields as well as the list, because that order is
  // the layout of the header.
  dlg.up->click();
  EXPECT_EQ(dlg.settings.fields[2].kind, kRawBitdepth);
  EXPECT_EQ(dlg.list->item(2, 0)->text(), LoText("ids_bitdepth"));
  // The total row cannot move, and row 5 is the last field, so it cannot go down past the total.
  dlg.list->selectRow(6);
  EXPECT_FALSE(dlg.up->isEnabled());
  EXPECT_FALSE(dlg.down->isEnabled());
  dlg.list->selectRow(5);
  EXPECT_FALSE(dlg.down->isEnabled());

  dlg.orderBox->setCurrentIndex(1);
  dlg.accept();
  const RawFileSettings written = dlg.settings;
  // The comparison covers the whole struct byte by byte, so a field that accept fails to hand over
  // is noticed, whichever it is.
  EXPECT_EQ(std::memcmp(&g_rawFileSettings, &written, sizeof written), 0);
  // The global is cleared first, so the second comparison can succeed only if loading brings the
  // layout back from the profile.
  g_rawFileSettings = RawFileSettings{};
  LoadRawFileSettings(*profile_);  // the next start
  EXPECT_EQ(std::memcmp(&g_rawFileSettings, &written, sizeof written), 0);

  // Reset switches the fields off again, which takes the total from 10 back to 0.
  dlg.OnReset();
  EXPECT_EQ(dlg.list->item(6, 1)->text(), "0");
  EXPECT_EQ(dlg.settings.byteOrder, 1u);
}

// ---- targets -------------------------------------------------------------------------------------

class TargetPage : public CapturePages {
 protected:
  void SetUp() override {
    CapturePages::SetUp();
    saved_ = TheToolbarLists().targets;
    TheToolbarLists().targets = {"Moon", "M42"};
    dataHome_ = qgetenv("XDG_DATA_HOME");
    // User data looked up through XDG_DATA_HOME now lands below dir_, which keeps the target file
    // away from the real one of whoever runs the tests.
    qputenv("XDG_DATA_HOME", dir_.filePath("data").toUtf8());
  }
  void TearDown() override {
    // qgetenv gives an empty array both for an unset variable and for an empty one, so an empty
    // value is restored by unsetting the variable.
    if (dataHome_.isEmpty())
      qunsetenv("XDG_DATA_HOME");
    else
      qputenv("XDG_DATA_HOME", dataHome_);
    TheToolbarLists().targets = saved_;
    CapturePages::TearDown();
  }
  // Adds a target as a user would. The handler is set first because OnAdd opens the name dialog;
  // it then finds the edit by its object name 1039, types the name and accepts.
  void Add(CTargetPage& page, const QString& typed) {
    OnModal([typed](QDialog* d) {
      auto* edit = d->findChild<QLineEdit*>("1039");
      edit->setText(typed);
      d->accept();
    });
    page.OnAdd();
  }
  QStringList saved_;
  QByteArray dataHome_;
};

TEST_F(TargetPage, NamesAreTrimmedUniqueAndUsableAsFolders) {
  {
    CTargetNameDlg dlg;
    // Nothing is left of a name made of spaces after trimming, so OK must stay disabled.
    dlg.Edit()->setText("   ");
    EXPECT_FALSE(dlg.OkButton()->isEnabled());
    dlg.Edit()->setText(" Vega ");
    EXPECT_TRUE(dlg.OkButton()->isEnabled());
    dlg.accept();
    EXPECT_EQ(dlg.name, "Vega");
  }
  CTargetPage page;
  page.show();
  Add(page, "Jupiter ");
  EXPECT_EQ(page.Targets(), (QStringList{"Moon", "M42", "Jupiter"}));
  EXPECT_TRUE(page.IsModified());
  Add(page, "M42");
  EXPECT_EQ(LastBox(), QString::asprintf(LoText("ids_sametarget").toUtf8().constData(), "M42"));
  // Names are compared with their case, so m42 is accepted beside M42, while a second M42 above
  // was refused.
  Add(page, "m42");
  // Targets become folder names, so text that leads to another folder or a drive is refused and
  // the list stays as it was.
  for (const char* bad : {"..", "a/b", "c:"}) {
    Add(page, bad);
    EXPECT_EQ(LastBox(), LoText("ids_filenr")) << bad;
  }
  EXPECT_EQ(page.Targets(), (QStringList{"Moon", "M42", "Jupiter", "m42"}));
  // The moved entry stays selected: m42 goes from place 3 to 2, and remove then takes out m42
  // rather than its neighbour.
  page.list->topLevelItem(3)->setSelected(true);
  page.up->click();
  EXPECT_EQ(page.Targets().value(2), "m42");
  page.remove->click();
  EXPECT_EQ(page.Targets(), (QStringList{"Moon", "M42", "Jupiter"}));
  ASSERT_TRUE(page.OnApply());
  EXPECT_EQ(TheToolbarLists().targets, page.Targets());
}

TEST_F(TargetPage, ApplyWithoutChangeWritesNothingAndImportIsNotAChange) {
  std::filesystem::path stored;
  ASSERT_TRUE(GetUserDataPath(stored, u".tgt"));
  // Any earlier file is removed, so its absence after OnApply shows that applying an unchanged
  // page wrote nothing.
  std::filesystem::remove(stored);
  {
    CTargetPage page;
    ASSERT_TRUE(page.OnApply());
    EXPECT_FALSE(std::filesystem::exists(stored));
  }
  const QString file = dir_.filePath("list.tgt");
  // Saving does not filter the names, which lets the test put ".." into the file and see the
  // import drop it.
  ASSERT_TRUE(SaveTargetFile(file.toStdString(), {"Saturn", "..", "Mars"}));
  CTargetPage page;
  page.show();
  OnModal([file](QDialog* d) {
    auto* fd = qobject_cast<QFileDialog*>(d);
    fd->selectFile(file);
    // accept() is protected in QFileDialog but public in QDialog, hence the cast; the virtual call
    // still runs the file dialog's version.
    static_cast<QDialog*>(fd)->accept();
  });
  page.OnImport();
  EXPECT_EQ(page.Targets(), (QStringList{"Saturn", "Mars"})) << "a name that leaves the folder is dropped";
  EXPECT_FALSE(page.IsModified());
  // Although the import did not mark the page as modified, applying must still store the imported
  // list in the toolbar lists and in the file.
  ASSERT_TRUE(page.OnApply());
  EXPECT_EQ(TheToolbarLists().targets, (QStringList{"Saturn", "Mars"}));
  QStringList back;
  ASSERT_TRUE(LoadTargetFile(stored, back));
  EXPECT_EQ(back, (QStringList{"Saturn", "Mars"}));
}

// ---- save reminder and guide port ----------------------------------------------------------------

TEST_F(CapturePages, SaveReminderListsFormatsThatKeepMeasurements) {
  // The two sizes lie on either side of 65536. JPEG is offered for 65000 but not for 70000, while
  // PNG is still offered for the larger one.
  const QStringList small = MeasurementFormats(65000), large = MeasurementFormats(70000);
  EXPECT_EQ(small.filter("JPEG (*.jpg;*.jpeg;").size(), 1) << small.join('|').toStdString();
  EXPECT_TRUE(large.filter("JPEG (").isEmpty());
  EXPECT_EQ(large.filter("PNG (*.png").size(), 1);
  CSftDlg dlg(70000);
  EXPECT_TRUE(dlg.text->text().contains("\r\n    PNG ("));
  // The switch is stored on each click without waiting for the dialog to close: 0 when ticked, 1
  // when cleared again.
  dlg.dontRemind->click();
  EXPECT_EQ(profile_->GetInt("Settings", "RemindSaveNotSft", -1), 0);
  dlg.dontRemind->click();
  EXPECT_EQ(profile_->GetInt("Settings", "RemindSaveNotSft", -1), 1);
  dlg.findChild<QPushButton*>("1092")->click();
  // This button ends the dialog with a result of its own, so the caller can tell a wish to choose
  // another format from a plain accept or reject.
  EXPECT_EQ(dlg.result(), CSftDlg::kReselect);
}

// A guide port whose pulse runs until the clock passes its duration.
class FakeSt4 : public IST4 {
 public:
  explicit FakeSt4(win::FakeClock& clock) : clock_(clock) {}
  HRESULT QueryInterface(const IID*, void**) override { return E_NOINTERFACE; }
  // The fake lives on the test's stack, so the reference calls report a fixed 1 and must not
  // delete the object.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT ST4PlusGuide(unsigned direction, unsigned duration) override {
    calls.push_back({direction, duration});
    // Direction 4 stops a running pulse. Any other direction sets the end time: 100 ms sent at
    // time t runs until t + 100.
    if (direction == 4) until_ = 0;
    else until_ = clock_.NowMs() + duration;
    return S_OK;
  }
  // S_OK means that a pulse is running. At exactly the end time it is over, so advancing the clock
  // by the full duration is enough.
  HRESULT ST4PlusGuideState() override { return clock_.NowMs() < until_ ? S_OK : S_FALSE; }
  std::vector<std::pair<unsigned, unsigned>> calls;

 private:
  // Held by reference, so the clock must outlive the fake; the tests declare it first.
  win::FakeClock& clock_;
  uint64_t until_ = 0;
};

TEST_F(CapturePages, GuidePortTestSendsCheckedPulsesAndStopsOnClose) {
  win::FakeClock clock;
  FakeSt4 st4(clock);
  bool boxShowing = false, gone = false;
  // Created with new and not deleted here, because the dialog destroys itself after close. The
  // callback hands it the port, and 2000 is the duration it starts with.
  auto* dlg = new CSt4Dlg([&] { return &st4; }, 2000);
  dlg->messageBoxShowing = &boxShowing;
  dlg->onDestroyed = [&] { gone = true; };
  dlg->show();
  // Durations run from 100 to 60000 ms. The two nearest values outside and a text that is no
  // number bring up the same message and send nothing.
  for (const char* bad : {"99", "60001", "x"}) {
    dlg->edit->setText(bad);
    dlg->directions[0]->click();
    EXPECT_EQ(LastBox(), QString::asprintf(LoText("ids_intminmax").toUtf8().constData(), 100, 60000));
  }
  EXPECT_TRUE(st4.calls.empty());
  dlg->edit->setText("100");
  dlg->directions[2]->click();
  ASSERT_EQ(st4.calls.size(), 1u);
  EXPECT_EQ(st4.calls[0], (std::pair<unsigned, unsigned>{2, 100}));
  EXPECT_FALSE(dlg->directions[1]->isEnabled());
  // Calling OnTimer directly saves waiting for the real timer. The buttons come back only once the
  // port reports that the pulse has ended.
  dlg->OnTimer();
  EXPECT_FALSE(dlg->directions[1]->isEnabled()) << "still pulsing";
  clock.AdvanceMs(100);
  dlg->OnTimer();
  EXPECT_TRUE(dlg->directions[1]->isEnabled());
  dlg->edit->setText("60000");
  dlg->directions[3]->click();
  EXPECT_EQ(st4.calls.back(), (std::pair<unsigned, unsigned>{3, 60000}));
  dlg->directions[3]->click();  // a pulse runs: nothing is sent
  EXPECT_EQ(st4.calls.size(), 2u);
  // Closing in the middle of the 60000 ms pulse must send the stop command 4 with duration 0, or
  // the mount would go on moving.
  dlg->close();
  // The event loop gets a turn before gone is checked, so a deletion left to it can take place.
  PumpEvents();
  EXPECT_TRUE(gone);
  EXPECT_EQ(st4.calls.back(), (std::pair<unsigned, unsigned>{4, 0}));
  EXPECT_EQ(st4.ST4PlusGuideState(), S_FALSE);
  EXPECT_EQ(profile_->GetInt("Settings", "St4DlgDuration", 0), 60000);
}

}  // namespace

// ---- up-down controls ----------------------------------------------------------------------------

namespace {

// One arrow click on an up-down, as the user does it (nothing while it is disabled).
void Arrow(CUpDownCtrl* upDown, bool up) { upDown->findChild<QToolButton*>(up ? "up" : "down")->click(); }

TEST_F(CapturePages, UpDownsStepTheirEditsWithinTheirRangesAndFollowTheirSwitches) {
  TheCaptureFileSettings().currentTarget = "M42";
  CRecordPage record;
  CBatchRecordDlg batchRecord;
  CAutoastroPage astro(0);
  CBatchSaveDlg batchSave;
  AutoCaptureSettings settings;
  CAutoSheet sheet(false, &settings);
  // The wizard is not walked through here, so step 2 is prepared by hand instead of by next().
  sheet.step2->initializePage();
  auto* st4 = new CSt4Dlg([] { return static_cast<IST4*>(nullptr); }, 2000);
  // This dialog is not closed in the test, so it needs an owner. Its port callback returns null
  // because no pulse is sent.
  std::unique_ptr<CSt4Dlg> st4Owner(st4);
  // One row for each up-down: the page to search, the control number that serves as object name,
  // the edit it steps, and its range.
  struct Case {
    const char* what;
    QWidget* page;
    int id;
    QLineEdit* edit;
    int lo, hi;
    std::function<void(bool)> enable;  // the switch the up-down follows; null: always enabled
  } cases[] = {
      {"record time", &record, 1498, record.timeEdit, 1, 36000, [&](bool on) { record.timeLimit->setChecked(on); }},
      {"record frames", &record, 1114, record.frameEdit, 1, 1000000,
       [&](bool on) { record.frameLimit->setChecked(on); }},
      {"batch record number", &batchRecord, 1498, batchRecord.numberEdit, 2, 10000, nullptr},
      {"batch record interval", &batchRecord, 1114, batchRecord.intervalEdit, 0, 36000, nullptr},
      {"astronomy interval", &astro, 1149, astro.intervalEdit, 1, 86400,
       [&](bool on) { (on ? astro.timeSlot : astro.everyFrame)->click(); }},
      {"astronomy count", &astro, 1167, astro.countEdit, 1, 99999, [&](bool on) { astro.totalImages->setChecked(on); }},
      {"batch save start", &batchSave, 1149, batchSave.block->seqEdit, 0, 2147483647,
       [&](bool on) { batchSave.block->nameFormat->setCurrentIndex(on ? 6 : 3); }},
      {"wizard interval", sheet.step1, 1149, sheet.step1->intervalEdit, 1, 86400,
       [&](bool on) { (on ? sheet.step1->timeSlot : sheet.step1->everyFrame)->click(); }},
      {"wizard count", sheet.step1, 1167, sheet.step1->countEdit, 1, 99999,
       [&](bool on) {
         // A click toggles the box, so it is made only when the state differs from the wanted one.
         if (sheet.step1->totalImages->isChecked() != on) sheet.step1->totalImages->click();
       }},
      {"wizard start", sheet.step2, 1167, sheet.step2->block->seqEdit, 0, 2147483647,
       [&](bool on) { sheet.step2->block->nameFormat->setCurrentIndex(on ? 6 : 3); }},
      {"wizard quality", sheet.step3, 1149, sheet.step3->quality, 1, 100,
       [&](bool on) { (on ? sheet.step3->mjpg : sheet.step3->none)->setChecked(true); }},
      {"wizard frame rate", sheet.step3, 1167, sheet.step3->frameRate, 1, 30, nullptr},
      {"guide port duration", st4, 1149, st4->edit, 100, 60000, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The search starts from the row's own page because several pages use the same number, for
    // example 1149.
    auto* upDown = c.page->findChild<CUpDownCtrl*>(QString::number(c.id));
    ASSERT_NE(upDown, nullptr);
    EXPECT_EQ(upDown->Minimum(), c.lo);
    EXPECT_EQ(upDown->Maximum(), c.hi);
    if (c.enable) {
      // Off is tested first and on last, so the arrow steps below find the control enabled.
      c.enable(false);
      EXPECT_FALSE(upDown->isEnabled());
      EXPECT_FALSE(c.edit->isEnabled());
      c.enable(true);
    }
    ASSERT_TRUE(upDown->isEnabled());
    EXPECT_TRUE(c.edit->isEnabled());
    // The arrows start from what the edit holds and stop at the ends.
    c.edit->setText(QString::number(c.hi - 1));
    Arrow(upDown, true);
    EXPECT_EQ(c.edit->text(), QString::number(c.hi));
    Arrow(upDown, true);
    EXPECT_EQ(c.edit->text(), QString::number(c.hi));
    c.edit->setText(QString::number(c.lo));
    Arrow(upDown, false);
    EXPECT_EQ(c.edit->text(), QString::number(c.lo));
    Arrow(upDown, true);
    EXPECT_EQ(c.edit->text(), QString::number(c.lo + 1));
    // A value typed out of range is stepped back into it.
    c.edit->setText(QString::number(c.lo - 5));
    // The step goes straight to the nearest end rather than adding 1: for the guide port, 95
    // becomes 100 and not 96.
    Arrow(upDown, true);
    EXPECT_EQ(c.edit->text(), QString::number(c.lo));
  }
}

TEST_F(CapturePages, ValuesSetWithTheArrowsAreStored) {
  {
    CRecordPage page;
    page.timeLimit->setChecked(true);
    page.timeEdit->setText("59");
    // Two clicks take 59 to 61, which shows that stepping starts from the typed text and not from
    // an earlier value of the control.
    Arrow(page.timeUpDown, true);
    Arrow(page.timeUpDown, true);
    ASSERT_TRUE(page.OnApply());
    EXPECT_EQ(profile_->GetInt("Record", "LimitTime", 0), 61);
    EXPECT_EQ(TheCaptureFileSettings().timeLimit, 61);
  }
  {
    CBatchRecordDlg page;
    page.numberEdit->setText("3");
    Arrow(page.numberUpDown, false);
    Arrow(page.numberUpDown, false);  // 2 is the least
    // The interval starts at 10, so one click stores 11.
    Arrow(page.intervalUpDown, true);
    ASSERT_TRUE(page.OnApply());
    EXPECT_EQ(profile_->GetInt("BatchRecord", "Number", 0), 2);
    EXPECT_EQ(profile_->GetInt("BatchRecord", "Inteval", 0), 11);
  }
  {
    Env().astronomy = false;
    CBatchSaveDlg dlg;
    dlg.block->nameFormat->setCurrentIndex(6);
    dlg.block->seqCheck->setChecked(true);
    dlg.block->seqEdit->setText("99");
    // The arrow must refresh the sample as typing does: 99 becomes 100, shown as 0100.
    Arrow(dlg.block->seqUpDown, true);
    EXPECT_TRUE(dlg.block->sample->text().endsWith("/0100.png"));
    dlg.accept();
    EXPECT_EQ(dlg.startNumber, 100u);
  }
  {
    AutoCaptureSettings record;
    profile_->WriteInt("Auto", "Avi", 1);
    CAutoSheet sheet(false, &record);
    sheet.show();
    sheet.next();
    ASSERT_EQ(sheet.currentId(), CAutoSheet::kStep3);
    sheet.step3->file->setText("clip");
    QDir().mkpath(dir_.filePath("auto"));
    sheet.step3->frameRate->setText("29");
    // The first click reaches the top rate of 30 and the second leaves it there.
    Arrow(sheet.step3->frameRateUpDown, true);
    Arrow(sheet.step3->frameRateUpDown, true);
    sheet.button(QWizard::FinishButton)->click();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(record.frameRate, 30);
    EXPECT_EQ(profile_->GetInt("Auto", "FrameRate", 0), 30);
  }
  win::FakeClock clock;
  FakeSt4 st4(clock);
  auto* dlg = new CSt4Dlg([&] { return &st4; }, 2000);
  // One click down from the starting 2000 gives 1999, which is the duration sent with the pulse.
  Arrow(dlg->upDown, false);
  dlg->directions[0]->click();
  ASSERT_EQ(st4.calls.size(), 1u);
  EXPECT_EQ(st4.calls[0], (std::pair<unsigned, unsigned>{0, 1999}));
  // Deleting the dialog without closing it must store the duration too.
  delete dlg;
  EXPECT_EQ(profile_->GetInt("Settings", "St4DlgDuration", 0), 1999);
}

}  // namespace
