// The trigger sheet: which pages it adds and where it opens, the output page's destinations and
// naming, and the sequence page's steps, saved sequences and hardware sequencer programming.
// The probe camera records every option the page writes; the camera object over the simulated
// camera checks the same programming end to end.
#include "app/camera/SequencePage.h"
#include "app/camera/TriggerOutputPage.h"
#include "app/camera/TriggerSheet.h"
#include "app/widgets/EditBrowse.h"
#include "app/widgets/EditWithReturn.h"
#include "app/shell/NamingPages.h"
#include "app/widgets/UpDownField.h"
#include "app/camera/ExposureText.h"
#include "platform/lokyra/Lokyra.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/shell/CaptureFixture.h"
#include "tests/sim/ProbeCam.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Drives the trigger sheet and its pages through their widgets and handlers, then checks what
// reached the frame sequencer, the camera's options, the profile and the capture settings. The
// fixture owns the camera, the sequencer and the UART bytes, and Args() lends them to each sheet
// by pointer. Tests that use a page without showing the sheet call Initialise() first, and profile
// values that steer a sheet are written before it is built. Modal dialogs block their caller, so
// the handler that answers one is registered before the call that opens it. The last part draws
// the sequence page in a child process and checks the picture.
constexpr unsigned kExpMin = 100, kExpMax = 2000000;
constexpr unsigned short kGainMin = 100, kGainMax = 1000;

// The probe camera with an exposure and gain range; every put_Option is recorded.
struct SequenceCam : sim::ProbeCam {
  SequenceCam() {
    optionsOnly = true;
    namedValues["issupportgain"] = 1;
  }
  HRESULT get_ExpTimeRange(unsigned* mn, unsigned* mx, unsigned* def) override {
    Hit(sim::Iface::ICam, 57);
    *mn = kExpMin, *mx = kExpMax;
    // The default is optional and is written only when the caller passes a pointer for it; the two
    // bounds are written unconditionally.
    if (def) *def = 10000;
    return S_OK;
  }
  HRESULT get_ExpoAGainRange(unsigned short* mn, unsigned short* mx, unsigned short* def) override {
    Hit(sim::Iface::ICam, 58);
    *mn = kGainMin, *mx = kGainMax;
    if (def) *def = kGainMin;
    return S_OK;
  }
};

// Runs `call`; a modal dialog it opens is closed at once. True when one opened.
bool OpensModal(const std::function<void()>& call) {
  // The timer is queued before the call because a modal dialog blocks inside its own event loop,
  // and that loop is what fires the timer. Rejecting the dialog there lets the call return.
  bool opened = false;
  QTimer::singleShot(0, [&opened] {
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      opened = true;
      d->reject();
    }
  });
  call();
  // When no dialog opened, the timer is still pending and holds a reference to the local flag, so
  // it gets its turn before the function returns.
  PumpEvents();
  return opened;
}

// Takes the steps first and the name last, so that unnamed sequences stay short to write.
SequencerEntry Steps(std::vector<SequencerStep> steps, std::u16string name = u"") {
  return {std::move(name), std::move(steps)};
}

// Lends its members to the sheets under test and collects what they report, so a sheet must not
// outlive the test that built it.
class TriggerSheetTest : public CaptureFiles {
 protected:
  void SetUp() override {
    CaptureFiles::SetUp();
    Env().astronomy = false;
  }
  // Fills the arguments with pointers to the fixture's own members; without a camera argument the
  // probe camera is used. Line count, trigger mix and UART keep their defaults, and tests that
  // need them set them afterwards.
  TriggerSheetArgs Args(ICam* camera = nullptr) {
    TriggerSheetArgs a;
    a.camera = camera ? camera : &cam;
    a.sequencer = &frame;
    a.uartEnable = &uartEnable;
    a.uartLineMode = &uartLineMode;
    a.uartBaudrate = &uartBaudrate;
    a.modelName = u"Sim Trigger 1";
    a.profile = profile_.profile.get();
    a.hardwareSequencer = true;
    // Records the step count passed on each call, so a test can check both how often the callback
    // ran and with what.
    a.onSequencerChanged = [this](int n) { changedSteps.push_back(n); };
    return a;
  }
  // Texts of the message boxes shown so far, in order. The script keeps them until a test clears
  // it.
  QStringList Shown() const {
    QStringList l;
    for (const auto& b : script_.shown) l << b.text;
    return l;
  }
  // A cell without an item reads as empty text, so a missing cell and a blank one look the same
  // here.
  static QString Cell(CSequencePage* p, int row, int column) {
    const QTableWidgetItem* item = p->list->item(row, column);
    return item ? item->text() : QString();
  }
  // A cell has no item until one is set, so one is created on demand; the table takes ownership of
  // it.
  static void SetCell(CSequencePage* p, int row, int column, const QString& text) {
    if (!p->list->item(row, column)) p->list->setItem(row, column, new QTableWidgetItem);
    p->list->item(row, column)->setText(text);
  }
  // Sets the number and runs the handler with 0, the form that reports a bad count. Tests pass 1
  // for the silent form used when the edit loses focus.
  static void Enter(CSequencePage* p, const QString& n) {
    p->number->setText(n);
    p->OnNumberEntered(0);
  }
  // A sequence page whose rows 1.. carry these exposures and gains (row 0 is the current step).
  static void Fill(CSequencePage* p, const std::vector<std::pair<uint32_t, uint32_t>>& rows) {
    // The empty step put first stands for row 0, so n pairs give n + 1 rows; the delays are all 0.
    SequencerEntry e;
    e.steps.push_back({});
    for (auto [exposure, gain] : rows) e.steps.push_back({exposure, gain, 0});
    p->FillStepList(e);
  }

  SequenceCam cam;
  FrameSequencer frame;
  uint8_t uartEnable = 0, uartLineMode = 0, uartBaudrate = 0;
  // Step counts reported through onSequencerChanged, row 0 included.
  std::vector<int> changedSteps;
};

}  // namespace

TEST_F(TriggerSheetTest, PagesAreAddedByTheCamerasAbilitiesAndTheStartPageIsClamped) {
  struct Case {
    uint32_t lines;
    bool mix, expoActive, uart;
    QStringList pages;
  } cases[] = {
      {0, false, false, false, {"1611", "1713"}},
      {3, false, false, false, {"1611", "1713", "174"}},
      {0, false, false, true, {"1611", "1713", "1691"}},
      {4, true, false, false, {"1611", "1713", "174", "1691"}},
      {4, false, true, false, {"1611", "1713", "174", "1691"}},
  };
  // In these cases "174" appears when the line count is not zero, and "1691" when the UART, the
  // trigger mix or the active exposure flag is set. The first two pages are there in each case.
  for (const Case& c : cases) {
    TriggerSheetArgs a = Args();
    a.ioLines = c.lines, a.triggerMixSupported = c.mix, a.exposureActive = c.expoActive, a.uart = c.uart;
    CTriggerSheet sheet(a);
    QStringList pages;
    for (int i = 0; i < sheet.PageCount(); ++i) pages << sheet.Page(i)->objectName();
    EXPECT_EQ(pages, c.pages) << c.lines << c.mix << c.expoActive << c.uart;
  }

  // A stored 2 or 3 (an I/O page) opens the sequence page; below 0 the output page.
  for (auto [stored, start] : {std::pair{-4, 0}, {0, 0}, {1, 1}, {3, 1}}) {
    // Written before the sheet is built, which takes its start page from this value.
    profile_->WriteInt("IoControl", "Page", stored);
    TriggerSheetArgs a = Args();
    // Lines and UART together make sure a third page exists, so a stored 3 is turned to page 1 by
    // rule and not for lack of pages.
    a.ioLines = 4;
    a.uart = true;
    CTriggerSheet sheet(a);
    sheet.show();
    PumpEvents();
    EXPECT_EQ(sheet.ActivePageIndex(), start) << stored;
    EXPECT_TRUE(sheet.Page(start)->Initialised());
    EXPECT_FALSE(sheet.Page(2)->Initialised()) << "pages initialise when first shown";
    sheet.hide();
  }
}

TEST_F(TriggerSheetTest, RunTriggerSheetIsModalAndOkAppliesOnlyTheShownPages) {
  profile_->WriteInt("IoControl", "Page", 3);
  frame.type = kSequencerPlanned;
  frame.current = Steps({{1500, 120, 40}, {2000, 150, 0}});
  // Registered first because RunTriggerSheet does not return until the dialog closes.
  OnModal([](QDialog* d) {
    auto* sheet = static_cast<CTriggerSheet*>(d);
    EXPECT_EQ(sheet->ActivePageIndex(), 1);
    EXPECT_EQ(sheet->SequencePage()->list->rowCount(), 2);
    // Changing the type gives the sequence page something to apply; index 0 is the disabled type.
    sheet->SequencePage()->typeBox->setCurrentIndex(0);
    d->accept();
  });
  EXPECT_EQ(RunTriggerSheet(Args()), QDialog::Accepted);
  // The sheet zeroed step 0's exposure and gain, the sequence page applied, the output page
  // (never shown) stored nothing.
  EXPECT_EQ(frame.type, kSequencerDisabled);
  // Step 0 began as 1500, 120 and 40. Only the delay survives, since row 0 runs with the camera's
  // current exposure and gain.
  EXPECT_EQ(frame.current.steps[0], (SequencerStep{0, 0, 40}));
  EXPECT_EQ(changedSteps, std::vector<int>{2});
  // The default of -1 comes back only if the value was not written, which proves that the output
  // page was not applied. Other tests use -1 the same way.
  EXPECT_EQ(profile_->GetInt("Auto", "seqmode", -1), -1);
}

// ---- output page --------------------------------------------------------------------------------

TEST_F(TriggerSheetTest, OutputPageDestinationsAndTheHiddenNewWindowRadio) {
  TheCaptureFileSettings().triggerDestination = 1;  // read as 0 at start-up without TriggerSeqNew
  {
    TriggerSheetArgs a = Args();
    // This format forces saving to disk: the disk radio is checked although the setting holds 1,
    // and all three radios are locked.
    a.captureFormat = 1;  // raw
    CTriggerSheet sheet(a);
    COutputPage* page = sheet.OutputPage();
    page->Initialise();
    EXPECT_TRUE(page->saveToDisk->isChecked());
    for (QRadioButton* r : {page->videoWindow, page->newWindow, page->saveToDisk}) EXPECT_FALSE(r->isEnabled());
    EXPECT_EQ(page->block->fileType->itemText(0), "dng (DNG)");
  }
  // The capture settings are shared by the whole process, so the value set above is put back
  // before the next sheet reads it.
  TheCaptureFileSettings().triggerDestination = 0;
  CTriggerSheet sheet(Args());
  COutputPage* page = sheet.OutputPage();
  page->Initialise();
  // isHidden() tells whether the radio itself was hidden. isVisible() would be false in any case,
  // because the sheet is not shown.
  EXPECT_TRUE(page->newWindow->isHidden());
  EXPECT_TRUE(page->videoWindow->isChecked());
  EXPECT_FALSE(page->block->base->isEnabled());
  EXPECT_FALSE(page->block->seqEdit->isEnabled());
  // Choosing the disk destination sets 2, unlocks the folder fields and marks the page as
  // modified.
  page->saveToDisk->click();
  EXPECT_EQ(page->destination, 2);
  EXPECT_TRUE(page->block->base->isEnabled());
  EXPECT_TRUE(page->IsModified());

  profile_->WriteInt("Settings", "TriggerSeqNew", 1);
  // A new sheet is needed, since the first one was initialised without the profile value.
  CTriggerSheet shown(Args());
  shown.OutputPage()->Initialise();
  EXPECT_FALSE(shown.OutputPage()->newWindow->isHidden());
}

TEST_F(TriggerSheetTest, OutputPageNumberedNamesAndSubfolderAreStoredWhenSavingToDisk) {
  CTriggerSheet sheet(Args());
  COutputPage* page = sheet.OutputPage();
  page->Initialise();
  // The folder and naming fields are disabled for the other destinations, so this comes before
  // they are filled in.
  page->saveToDisk->click();
  page->block->base->setText(dir_.filePath("shots"));
  page->block->prefix->setText("cell_");
  // This name format turns on the number edit and its spin button.
  page->block->nameFormat->setCurrentIndex(6);
  EXPECT_TRUE(page->block->seqEdit->isEnabled());
  EXPECT_TRUE(page->startSpin->isEnabled());
  page->block->seqCheck->setChecked(true);
  // The number is padded to four digits in the file name, so 5 appears as cell_0005 in the sample
  // below.
  page->block->seqEdit->setText("5");
  // This choice adds year, month and day folders, seen in the sample as /2026/03/07/.
  page->block->sub->setCurrentIndex(2);
  const QString sample = page->block->sample->text();
  EXPECT_TRUE(sample.contains("/2026/03/07/cell_0005.")) << sample.toStdString();
  // A refused apply prints the messages it showed.
  ASSERT_TRUE(page->OnApply()) << Shown().join("|").toStdString();
  EXPECT_EQ(profile_->GetInt("Sequence", "SeqStart", 0), 5);
  EXPECT_EQ(profile_->GetInt("Sequence", "SeqEnable", 0), 1);
  EXPECT_EQ(profile_->GetInt("Auto", "seqmode", -1), 2);
  EXPECT_EQ(profile_->GetInt("Auto", "Subdir", -1), 2);
  // Applying a page also stores its index, which a later sheet uses as its start page.
  EXPECT_EQ(profile_->GetInt("IoControl", "Page", -1), 0);
  // The same apply updates the settings in memory, so the new naming holds without reading the
  // profile again.
  const CaptureFileSettings& s = TheCaptureFileSettings();
  EXPECT_EQ(s.triggerDestination, 2);
  EXPECT_TRUE(s.triggerNumbering);
  EXPECT_EQ(s.triggerStart, 5);
  EXPECT_EQ(s.autoSubdir, 2);
  EXPECT_EQ(s.prefix, "cell_");
  EXPECT_EQ(s.nameFormat, 6);
}

TEST_F(TriggerSheetTest, OutputPageRefusesABadFolderOrPrefixWhateverTheDestination) {
  CTriggerSheet sheet(Args());
  COutputPage* page = sheet.OutputPage();
  page->Initialise();
  ASSERT_TRUE(page->videoWindow->isChecked());
  // Makes the folder check fail while the video window is the destination, which shows that the
  // check does not depend on saving to disk.
  writable_ = false;
  EXPECT_FALSE(page->OnApply());
  EXPECT_FALSE(script_.shown.empty());
  // A refused apply leaves even the destination unwritten.
  EXPECT_EQ(profile_->GetInt("Auto", "seqmode", -1), -1);
  writable_ = true;
  // Cleared so that the prefix message found below cannot come from the folder refusal.
  script_.shown.clear();
  page->block->prefix->setText("a|b");
  EXPECT_FALSE(page->OnApply());
  EXPECT_TRUE(Shown().contains(LoText("ids_filenr")));
  page->block->prefix->setText("ok");
  EXPECT_TRUE(page->OnApply());
  // Not saving to disk: the destination is stored, the naming is not.
  EXPECT_EQ(profile_->GetInt("Auto", "seqmode", -1), 0);
  EXPECT_EQ(profile_->GetInt("Auto", "Subdir", -1), -1);
}

// ---- sequence page ------------------------------------------------------------------------------

TEST(SequencePageTexts, DelayTextsAndTheCellColourRule) {
  // Parts that are zero are left out unless the whole delay is 0. Seconds are not turned into
  // minutes: 61250 is 61 s and 250 ms.
  for (auto [ms, text] : {std::pair{0u, "0ms"}, {250u, "250ms"}, {2000u, "2s"}, {61250u, "61s250ms"}})
    EXPECT_EQ(FormatDelay(ms), text);
  // Type 0 greys the exposure and delay cells, type 1 greys only the exposure and gain of row 0,
  // and type 2 greys the delay even in row 1. Column 0 stays normal in each case listed.
  struct Case {
    int row, column;
    uint32_t type;
    bool grey;
  } cases[] = {
      {0, 0, 1, false}, {0, 1, 1, true},  {0, 2, 1, true},  {0, 3, 1, false}, {1, 1, 1, false},
      {1, 0, 0, false}, {1, 1, 0, true},  {1, 3, 0, true},  {1, 3, 2, true},  {1, 2, 2, false},
      {2, 0, 2, false}, {0, 3, 2, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SequenceCellGrey(c.row, c.column, c.type), c.grey) << c.row << "," << c.column << " type " << c.type;
}

TEST_F(TriggerSheetTest, NumberEditResizesTheStepListAndRefusesBadCounts) {
  CTriggerSheet sheet(Args());
  CSequencePage* p = sheet.SequencePage();
  p->Initialise();
  EXPECT_EQ(p->list->columnCount(), 4);
  EXPECT_EQ(p->typeBox->count(), 3);
  EXPECT_EQ(p->number->maxLength(), 3);
  ui::Send(p, 1125);  // Return in an empty edit
  EXPECT_EQ(Shown(), QStringList{LoText("ids_integerinvalid")});
  p->number->setText("3");
  // Goes through the key event, so the link from the edit to the page is tested along with the
  // handler.
  QTest::keyClick(p->number, Qt::Key_Return);
  EXPECT_EQ(p->list->rowCount(), 3);
  // Row 0 shows the word for "current" in place of an exposure and a gain, since the camera's own
  // values apply there.
  EXPECT_EQ(Cell(p, 0, 1), LoText("ids_current"));
  EXPECT_EQ(Cell(p, 0, 2), LoText("ids_current"));
  // The first column counts from 1, so the row at index 2 shows 3.
  EXPECT_EQ(Cell(p, 2, 0), "3");
  // The caches hold the numbers behind the cell texts and have to keep one element per row.
  EXPECT_EQ(p->DelayCache().size(), 3u);
  // Three digits fit in the edit, so its length limit does not stop 256 and the range check has
  // to. The list keeps its 3 rows.
  Enter(p, "256");
  EXPECT_EQ(Shown().back(), LoText("ids_outofrange"));
  EXPECT_EQ(p->list->rowCount(), 3);
  // Leaving the edit applies a good number and says nothing about a bad one.
  script_.shown.clear();
  p->number->setText("x");
  p->OnNumberEntered(1);
  EXPECT_TRUE(script_.shown.empty());
  p->number->setText("1");
  p->OnNumberEntered(1);
  EXPECT_EQ(p->list->rowCount(), 1);
  // Zero is a valid count here and empties both list and caches; whether it may be applied is
  // decided later, by the type.
  Enter(p, "0");
  EXPECT_EQ(p->list->rowCount(), 0);
  EXPECT_TRUE(p->ExposureCache().empty());
  // The spin applies its position without checks.
  p->spin->Step(1);
  p->spin->Step(1);
  // Two steps up from the 0 just entered give two rows.
  EXPECT_EQ(p->list->rowCount(), 2);
}

TEST_F(TriggerSheetTest, CollectingStepsChecksEveryRow) {
  CTriggerSheet sheet(Args());
  CSequencePage* p = sheet.SequencePage();
  p->Initialise();
  // Row 1 needs both values because nothing before it can supply them. Later rows may hold 0,
  // which means the nearest earlier value is kept, so {0, 0} passes in row 2.
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> rows;
    QString gainText;  // of row 2, when not empty
    QString message;   // empty: accepted
  } cases[] = {
      {"good", {{1000, 200}, {0, 0}}, "", ""},
      {"exposure below the range", {{50, 200}}, "", "range"},
      {"exposure above the range", {{1000, 200}, {kExpMax + 1, 0}}, "", "range"},
      {"row 1 without exposure", {{0, 200}}, "", LoText("ids_exptimeempty")},
      {"row 1 without gain", {{1000, 0}}, "", LoText("ids_inputv")},
      {"gain text with letters", {{1000, 200}, {0, 0}}, "12a", LoText("ids_inputv")},
      {"gain above the range", {{1000, 200}, {0, 0}}, "1001", LoText("ids_outofrange")},
      {"gain text with blanks", {{1000, 200}, {0, 0}}, " 300 ", ""},
  };
  // The expected text contains the formatted limits, so it is built here and the table above only
  // says "range".
  const QString range = FillPlaceholders(LoText("ids_exptimeoutofrange"),
                                         {FormatExposureTime(kExpMin), FormatExposureTime(kExpMax)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script_.shown.clear();
    Fill(p, c.rows);
    // Fill takes numbers only, so text such as "12a" or " 300 " is put straight into the gain
    // cell.
    if (!c.gainText.isEmpty()) SetCell(p, 2, 2, c.gainText);
    SequencerEntry e;
    const bool ok = p->CollectSequence(e, false);
    EXPECT_EQ(ok, c.message.isEmpty());
    if (ok) {
      // The collected steps include row 0, whose exposure, gain and delay are all 0 here.
      ASSERT_EQ(e.steps.size(), c.rows.size() + 1);
      EXPECT_EQ(e.steps[0], SequencerStep{});
    } else {
      // Collecting stops at the first bad row, so exactly one message is expected.
      ASSERT_EQ(script_.shown.size(), 1u);
      EXPECT_EQ(script_.shown[0].text, c.message == "range" ? range : c.message);
      EXPECT_EQ(script_.shown[0].icon, ui::Icon::Information);
    }
  }
  // Fewer rows than the number: refused without a message.
  script_.shown.clear();
  // Changes the text without running the handler, so the list still has the 3 rows of the last
  // case while the edit says 9.
  p->number->setText("9");
  SequencerEntry e;
  EXPECT_FALSE(p->CollectSequence(e, false));
  EXPECT_TRUE(script_.shown.empty());
  // Allowed empty: 0 and text that is no number give no steps.
  for (const char* text : {"0", "", "abc"}) {
    p->number->setText(text);
    EXPECT_TRUE(p->CollectSequence(e, true)) << text;
    EXPECT_TRUE(e.steps.empty());
  }
}

TEST_F(TriggerSheetTest, HardwareSequencerGetsTheEffectiveValuesOfSteps1ToTheEnd) {
  // Starts from another type, so the apply below is a real change and has to be sent.
  frame.type = kSequencerDisabled;
  CTriggerSheet sheet(Args());
  CSequencePage* p = sheet.SequencePage();
  p->Initialise();
  p->typeBox->setCurrentIndex(kSequencerHardware);
  // Row 3 keeps row 2's 5000 us and gain 300.
  Fill(p, {{1000, 200}, {5000, 300}, {0, 0}});
  ASSERT_TRUE(p->OnApply());
  // Option 52 gets 4, the number of steps with row 0 counted. Step n then writes its exposure to
  // 0x1000000 + n and its gain to 0x2000000 + n, from step 1 on; row 0 gets no such write. Step 3
  // holds zeros and is sent as 5000 and 300, taken from step 2.
  const std::vector<std::pair<unsigned, int>> expected = {
      {51, 1}, {52, 4}, {0x1000001, 1000}, {0x2000001, 200}, {0x1000002, 5000}, {0x2000002, 300},
      {0x1000003, 5000}, {0x2000003, 300}};
  EXPECT_EQ(cam.optionWrites, expected);
  EXPECT_EQ(frame.type, kSequencerHardware);
  ASSERT_EQ(frame.current.steps.size(), 4u);
  // The frame keeps the zeros as entered. Inherited values are worked out for the camera only, so
  // a later change to step 2 still carries over to step 3.
  EXPECT_EQ(frame.current.steps[3], (SequencerStep{0, 0, 0}));
  SequencerEntry stored;
  // The profile gets the same raw steps, stored under the model name from Args().
  ASSERT_TRUE(LoadModelSequence(*profile_, u"Sim Trigger 1", stored));
  EXPECT_EQ(stored.steps, frame.current.steps);
  EXPECT_EQ(changedSteps, std::vector<int>{4});

  // Unchanged type and steps: nothing is sent again.
  cam.optionWrites.clear();
  // The second apply compares with what the frame already holds, so pressing Apply again does not
  // reprogram the camera.
  ASSERT_TRUE(p->OnApply());
  EXPECT_TRUE(cam.optionWrites.empty());
  // Planned: the hardware sequencer is switched off and not programmed.
  p->typeBox->setCurrentIndex(kSequencerPlanned);
  ASSERT_TRUE(p->OnApply());
  EXPECT_EQ(cam.optionWrites, (std::vector<std::pair<unsigned, int>>{{51, 0}}));
}

TEST_F(TriggerSheetTest, ASequenceTypeWithoutStepsIsRefusedBeforeTheFramesTypeChanges) {
  frame.type = kSequencerDisabled;
  frame.current = Steps({{0, 0, 0}, {800, 150, 0}});
  // The profile and the frame start with the same two steps, so the page has a sequence to lose.
  StoreModelSequence(*profile_, u"Sim Trigger 1", frame.current);
  CTriggerSheet sheet(Args());
  CSequencePage* p = sheet.SequencePage();
  p->Initialise();
  p->typeBox->setCurrentIndex(kSequencerPlanned);
  Enter(p, "0");
  // The steps are collected and checked before anything is assigned, so the frame's type, its
  // steps and the camera stay as they were.
  EXPECT_FALSE(p->OnApply());
  EXPECT_EQ(Shown().back(), LoText("ids_inputv"));
  EXPECT_EQ(frame.type, kSequencerDisabled) << "a refused apply leaves the frame's type";
  EXPECT_EQ(frame.current.steps.size(), 2u);
  EXPECT_TRUE(cam.optionWrites.empty());

  // Disabled with no steps applies and empties the model's stored sequence.
  p->typeBox->setCurrentIndex(kSequencerDisabled);
  ASSERT_TRUE(p->OnApply());
  EXPECT_TRUE(frame.current.steps.empty());
  EXPECT_TRUE(profile_->GetBinary("Sequencer", "Sim Trigger 1")->empty());
  // The type was already disabled, but the steps went from two to none. That counts as a change,
  // so the off option is sent.
  EXPECT_EQ(cam.optionWrites, (std::vector<std::pair<unsigned, int>>{{51, 0}}));
}

TEST_F(TriggerSheetTest, SavedSequencesLoadWithTheirFirstDelayAndSaveStopsAt32) {
  // Step 0 has only a delay and the last step has no exposure or gain, so loading has to keep both
  // kinds of gap.
  SequencerList saved = {Steps({{0, 0, 750}, {1200, 110, 0}, {0, 0, 2500}}, u"A&B")};
  StoreSavedSequences(*profile_, saved);
  CTriggerSheet sheet(Args());
  CSequencePage* p = sheet.SequencePage();
  p->Initialise();
  p->RefreshPresetMenu();
  const QList<QAction*> actions = p->presetMenu->actions();
  // Three actions come before the saved sequences, so the first saved one is at index 3.
  ASSERT_EQ(actions.size(), 4);
  // Qt reads a single ampersand in menu text as a shortcut mark, so it is doubled to be shown.
  EXPECT_EQ(actions[3]->text(), "A&&B");
  EXPECT_EQ(actions[3]->data().toInt(), kPresetFirst);
  p->OnPresetMenu(kPresetFirst);
  EXPECT_EQ(p->number->text(), "3");
  // Row 0's delay comes from the saved entry, while its exposure and gain stay the camera's own.
  EXPECT_EQ(Cell(p, 0, 3), "750ms");
  EXPECT_EQ(Cell(p, 1, 1), FormatExposureTime(1200));
  EXPECT_EQ(Cell(p, 1, 2), "110");
  EXPECT_EQ(Cell(p, 2, 3), "2s500ms");
  p->typeBox->setCurrentIndex(kSequencerPlanned);
  ASSERT_TRUE(p->OnApply());
  // A full round trip through cells and caches: the zeros of step 2 come back as zeros, not as the
  // inherited 1200 and 110.
  EXPECT_EQ(frame.current.steps, saved[0].steps);

  // Save: the name dialog refuses a name in use, then takes a new one.
  OnModal([](QDialog* d) {
    auto* dlg = static_cast<CSequenceNameDlg*>(d);
    // The refused name leaves the dialog open, so the same dialog can take the second name.
    dlg->Edit()->setText("A&B");
    dlg->accept();
    EXPECT_TRUE(dlg->isVisible());
    dlg->Edit()->setText("Second");
    dlg->accept();
  });
  p->OnPresetMenu(kPresetSave);
  EXPECT_EQ(Shown().back(), LoText("ids_errsamename"));
  ASSERT_EQ(LoadSavedSequences(*profile_).size(), 2u);
  EXPECT_EQ(LoadSavedSequences(*profile_)[1].name, u"Second");

  // With 32 saved, Save asks nothing and stores nothing.
  SequencerList full(32, Steps({{0, 0, 0}, {500, 100, 0}}));
  StoreSavedSequences(*profile_, full);
  // A second sheet is initialised after the store, so its page works with the full list.
  CTriggerSheet again(Args());
  again.SequencePage()->Initialise();
  const auto before = profile_->GetBinary("Sequencer", "save");
  EXPECT_FALSE(OpensModal([&] { again.SequencePage()->OnPresetMenu(kPresetSave); }));
  EXPECT_EQ(profile_->GetBinary("Sequencer", "save"), before);
}

TEST_F(TriggerSheetTest, ManagementRenamesAndRemovesAndStoresOnOk) {
  StoreSavedSequences(*profile_, {Steps({}, u"One"), Steps({}, u"Two"), Steps({}, u"Three")});
  CTriggerSheet sheet(Args());
  CSequencePage* p = sheet.SequencePage();
  p->Initialise();
  OnModal([](QDialog* d) {
    auto* man = static_cast<CSequenceManDlg*>(d);
    // Rename and remove need a selected row, and none is selected when the dialog opens.
    EXPECT_FALSE(man->rename->isEnabled());
    man->table->selectRow(1);
    EXPECT_TRUE(man->remove->isEnabled());
    // Rename opens a dialog of its own on top of this one, so its handler is registered here, just
    // before OnRename.
    OnModal([](QDialog* name) {
      static_cast<CSequenceNameDlg*>(name)->Edit()->setText("Zwei");
      name->accept();
    });
    man->OnRename();
    // Removes "One". The renamed entry moves to row 0 and "Three" to row 1.
    man->table->selectRow(0);
    man->OnRemove();
    EXPECT_EQ(man->table->rowCount(), 2);
    // The number column is counted anew after a removal, so it has no gap.
    EXPECT_EQ(man->table->item(1, 0)->text(), "2");
    man->accept();
  });
  p->OnPresetMenu(kPresetManage);
  const SequencerList stored = LoadSavedSequences(*profile_);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].name, u"Zwei");
  EXPECT_EQ(stored[1].name, u"Three");
  // The page's own list follows the dialog too, and not just the profile.
  EXPECT_EQ(p->Saved().size(), 2u);
  // Cancel stores nothing.
  OnModal([](QDialog* d) {
    auto* man = static_cast<CSequenceManDlg*>(d);
    man->table->selectRow(0);
    // Removes a row in the dialog's working copy only. The count of 2 checked below shows that it
    // did not reach the profile.
    man->OnRemove();
    man->reject();
  });
  p->OnPresetMenu(kPresetManage);
  EXPECT_EQ(LoadSavedSequences(*profile_).size(), 2u);
}

TEST_F(TriggerSheetTest, DelayDialogReadsSecondsAndMilliseconds) {
  CTriggerSheet sheet(Args());
  CSequencePage* p = sheet.SequencePage();
  p->Initialise();
  Enter(p, "2");
  OnModal([this](QDialog* d) {
    auto* dlg = static_cast<CDelayDlg*>(d);
    EXPECT_EQ(dlg->seconds->maxLength(), 6);
    dlg->seconds->setText("1.5");
    // The letter makes the milliseconds invalid, so accept() shows a message and keeps the dialog
    // open. Blanks around the number are allowed, as the second try shows.
    dlg->milliseconds->setText("25x");
    dlg->accept();
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(script_.shown.back().text, LoText("ids_inputv"));
    dlg->milliseconds->setText(" 250 ");
    dlg->accept();
  });
  p->OnListDoubleClick(0, p->DelayColumn());
  // 1.5 s + 250 ms = 1500 + 250 = 1750 ms.
  EXPECT_EQ(p->DelayCache()[0], 1750u);
  EXPECT_EQ(Cell(p, 0, 3), "1s750ms");
  EXPECT_TRUE(p->IsModified());
  // Row 0's exposure is the camera's own: double-clicking it opens nothing.
  EXPECT_FALSE(OpensModal([&] { p->OnListDoubleClick(0, p->ExposureColumn()); }));
  // The same column opens its dialog from row 1 on. OpensModal rejects it, so no value changes.
  EXPECT_TRUE(OpensModal([&] { p->OnListDoubleClick(1, p->ExposureColumn()); }));
}

// ---- screenshot ---------------------------------------------------------------------------------

int RunTriggerSheetShotChild(const char* png) {
  // Runs in a process of its own and without the fixture, so it sets up the profile, camera and
  // sequencer itself. Returns 0 when the picture was saved, 2 when another page is showing and 3
  // when saving failed.
  TempProfile profile;
  Env().profile = profile.profile.get();
  // Captures the local profile by reference, so the function is valid only while this call runs.
  TheCaptureFilesEnv().documentsFolder = [&profile] { return profile.dir.filePath("Documents"); };
  SequenceCam cam;
  FrameSequencer frame;
  frame.type = kSequencerPlanned;
  frame.current = Steps({{0, 0, 500}, {1000, 200, 0}, {25000, 0, 1500}, {0, 400, 0}});
  // Backing store for the three UART pointers, which have to stay valid as long as the sheet.
  uint8_t bytes[3] = {};
  TriggerSheetArgs a;
  a.camera = &cam;
  a.sequencer = &frame;
  a.uartEnable = &bytes[0], a.uartLineMode = &bytes[1], a.uartBaudrate = &bytes[2];
  a.profile = profile.profile.get();
  a.hardwareSequencer = true;
  // Has to be stored before the sheet is built, or the picture would show another page.
  profile->WriteInt("IoControl", "Page", 1);
  CTriggerSheet sheet(a);
  sheet.resize(520, 420);
  sheet.show();
  // Several rounds of events let layout and painting settle before the picture is taken.
  for (int i = 0; i < 20; ++i) PumpEvents();
  if (sheet.ActivePageIndex() != 1) return 2;
  return sheet.grab().save(QString::fromLocal8Bit(png)) ? 0 : 3;
}

TEST(TriggerSheetShot, SequencePageWithALoadedSequenceIsDrawn) {
  QTemporaryDir dir;
  const QString png = dir.filePath("sequence-page.png");
  // A separate process gets its own X display, so the test does not depend on the one it was
  // started under.
  ASSERT_EQ(RunSelfUnderXvfb({"--child-trigger-sheet-shot", png}, 60000), 0);
  const QImage shot(png);
  ASSERT_FALSE(shot.isNull());
  EXPECT_GE(shot.width(), 300);
  // A page that was not painted would have very few colours; text, grid and grey cells give more.
  EXPECT_GE(DistinctColours(shot), 6u) << "blank";
}
