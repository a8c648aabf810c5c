// The preferences sheet on the offscreen platform: its pages per edition, the start page of the
// grid settings command, the values handed to pages, and a page list that shows every name.
#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/PreferencesSheet.h"
#include "app/shell/CaptureDialogs.h"
#include "app/shell/CaptureFiles.h"
#include "app/core/Dpi.h"
#include "app/shell/NamingPages.h"
#include "app/core/Profile.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Prompter.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {

// A page that can refuse to be left or applied, and counts its calls.
struct ProbePage : CPropertyPage {
  using CPropertyPage::CPropertyPage;
  // Counts the call first and then returns the answer the test has set, so refused calls are
  // counted too.
  bool OnKillActive() override { return ++kills, leave; }
  bool OnApply() override { return ++applies, apply; }
  bool leave = true, apply = true;
  int kills = 0, applies = 0;
};

// The parameter is the edition: true for astronomy, false for microscopy. Each TEST_P below runs
// once for both.
class PreferencesSheetTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    frame_ = MakeShownMainFrame(profile_, GetParam());
    ASSERT_TRUE(frame_);
    // The real capture pages keep their folders here; their questions go to the script.
    for (const char* section : {"Auto", "Autoastro", "QuickSave", "Record"})
      profile_->WriteString(section, "Path", dir_.filePath(section));
    prompter_ = std::make_unique<ui::ScopedPrompter>(script_);
    // TheCaptureFileSettings hands out a reference to shared settings, so a copy is kept here and
    // put back in TearDown. Otherwise the folders of this test would reach later ones.
    savedNames_ = TheCaptureFileSettings();
    TheCaptureFileSettings() = LoadCaptureFileSettings(*profile_, GetParam());
  }
  // The registered page factory captures locals of the test body by reference, so it must be
  // removed before another sheet can call it. The frame is destroyed before the profile pointer in
  // Env is cleared.
  void TearDown() override {
    RegisterPreferencesPage("CQuickSavePage", nullptr);
    RegisterPreferencesPage("CRecordPage", nullptr);
    prompter_.reset();
    TheCaptureFileSettings() = savedNames_;
    frame_.reset();
    g_mainFrame = nullptr;
    Env().profile = nullptr;
    Env().astronomy = false;
  }
  TempProfile profile_;
  QTemporaryDir dir_;
  // Declared before prompter_, which refers to it: members are destroyed in reverse order, so the
  // script outlives its user.
  ui::ScriptedPrompter script_;
  std::unique_ptr<ui::ScopedPrompter> prompter_;
  CaptureFileSettings savedNames_;
  std::unique_ptr<CMainFrame> frame_;
};

TEST_P(PreferencesSheetTest, GridSettingsCommandOpensTheGridsPage) {
  const bool astronomy = GetParam();
  QString shownClass;
  int shownIndex = -1;
  // The command below opens a modal sheet and returns only after it closes. The timer therefore
  // fires inside the sheet's own event loop, notes the page and rejects the sheet; without the
  // reject the test would hang.
  QTimer::singleShot(0, [&] {
    auto* sheet = dynamic_cast<CPreferencesSheet*>(QApplication::activeModalWidget());
    if (!sheet) return;
    shownIndex = sheet->Pages()->currentIndex();
    shownClass = sheet->PageClass(shownIndex);
    sheet->reject();
  });
  ui::Send(frame_.get(), msg::kCommand, 30978);
  // If no sheet came up, the index is still -1 and this check fails. Astronomy has one page more
  // in front of the grids, hence 5 instead of 4.
  EXPECT_EQ(shownIndex, astronomy ? 5 : 4);
  EXPECT_EQ(shownClass, "CGridPage");

  CPreferencesSheet sheet(frame_.get(), nullptr, OptionsPageIndex(astronomy));
  EXPECT_EQ(sheet.PageCount(), astronomy ? 9 : 8);
  EXPECT_EQ(sheet.PageClass(sheet.Pages()->currentIndex()), "CMiscPage");
  EXPECT_EQ(sheet.PageClass(0), astronomy ? "CRecordPage" : "CQuickSavePage");
  // The capture naming pages are the real ones.
  if (astronomy) {
    EXPECT_NE(dynamic_cast<CRecordPage*>(sheet.Page(0)), nullptr);
    EXPECT_NE(dynamic_cast<CBatchRecordDlg*>(sheet.Page(1)), nullptr);
    EXPECT_NE(dynamic_cast<CAutoastroPage*>(sheet.Page(2)), nullptr);
    EXPECT_NE(dynamic_cast<CTargetPage*>(sheet.Page(4)), nullptr);
  } else {
    EXPECT_NE(dynamic_cast<CQuickSavePage*>(sheet.Page(0)), nullptr);
    EXPECT_NE(dynamic_cast<CQuickRecordPage*>(sheet.Page(1)), nullptr);
  }
  EXPECT_EQ(sheet.Navigation()->item(0)->text(), LoText(astronomy ? "ids_record" : "ids_quicksave"));
  EXPECT_EQ(sheet.windowTitle(), LoText("ids_preferences"));
  EXPECT_GE(sheet.NavigationWidth(), 64 + ScaleDpi(8) + 20);
}

TEST_P(PreferencesSheetTest, PagesFromOtherModulesAndLeavingOrApplyingThem) {
  ProbePage* probe = nullptr;
  PreferencesPageArgs seen;
  RegisterPreferencesPage(GetParam() ? "CRecordPage" : "CQuickSavePage",
                          [&](const PreferencesPageArgs& a, QWidget* parent) {
                            seen = a;
                            return probe = new ProbePage(parent);
                          });
  // Both values lie outside their ranges and must be stored before the sheet is built, since its
  // constructor reads them for the page arguments: 1 becomes 2, and -1 becomes 36000.
  profile_->WriteInt("BatchRecord", "Number", 1);
  profile_->WriteInt("BatchRecord", "Inteval", -1);
  CPreferencesSheet sheet(frame_.get(), nullptr, 0);
  // The start page is created in the constructor, so the factory has already run here. The parent
  // widget owns the probe.
  ASSERT_TRUE(probe);
  EXPECT_EQ(sheet.Page(0), probe);
  EXPECT_EQ(seen.batchNumber, 2);
  EXPECT_EQ(seen.batchInterval, 36000);

  // A page that refuses to be left keeps the sheet on it.
  probe->leave = false;
  sheet.Navigation()->setCurrentRow(2);
  EXPECT_EQ(sheet.Pages()->currentIndex(), 0);
  // The list selection has to go back as well, or it would mark page 2 while page 0 is shown.
  EXPECT_EQ(sheet.Navigation()->currentRow(), 0);
  probe->leave = true;
  sheet.Navigation()->setCurrentRow(2);
  EXPECT_EQ(sheet.Pages()->currentIndex(), 2);

  // Apply runs the pages the user opened; one that refuses comes back into view.
  probe->apply = false;
  sheet.ApplyButton()->click();
  EXPECT_EQ(probe->applies, 1);
  // Page 2 was in view when Apply was clicked; the refusal brings page 0 back.
  EXPECT_EQ(sheet.Pages()->currentIndex(), 0);
  EXPECT_TRUE(script_.shown.empty()) << script_.shown.front().text.toStdString();
}

TEST_P(PreferencesSheetTest, PageListShowsEveryNameWithALargeFont) {
  const QFont before = QApplication::font();
  QFont big = before;
  big.setPointSize(20);
  // The font must be set before the sheet is built, because the list takes its width from it. It
  // applies to the whole program and is restored at the end.
  QApplication::setFont(big);
  {
    CPreferencesSheet sheet(frame_.get(), nullptr, 0);
    sheet.show();
    // Lets the pending layout run; before that the item rectangles would not be final.
    PumpEvents();
    QListWidget* nav = sheet.Navigation();
    const QRect area = nav->viewport()->rect();
    for (int i = 0; i < nav->count(); ++i)
      EXPECT_TRUE(area.contains(nav->visualItemRect(nav->item(i)))) << i;
    sheet.reject();
  }
  QApplication::setFont(before);
}

INSTANTIATE_TEST_SUITE_P(Editions, PreferencesSheetTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Astronomy" : "Microscopy"; });

TEST(BatchRecordValues, NumberAndIntervalRanges) {
  TempProfile profile;
  // The same number goes into both entries to show how their ranges differ. 20000 is cut to 10000
  // as a number but fits as an interval. A negative value falls to the lowest number, 2, yet
  // becomes the longest interval, 36000, while an interval of 0 stays 0.
  const struct {
    int stored;
    int number;
    int interval;
  } rows[] = {{1, 2, 1}, {20000, 10000, 20000}, {-1, 2, 36000}, {0, 2, 0}, {50000, 10000, 36000}, {500, 500, 500}};
  for (const auto& r : rows) {
    profile->WriteInt("BatchRecord", "Number", r.stored);
    profile->WriteInt("BatchRecord", "Inteval", r.stored);
    EXPECT_EQ(ReadBatchRecordNumber(profile.profile.get()), r.number) << r.stored;
    EXPECT_EQ(ReadBatchRecordInterval(profile.profile.get()), r.interval) << r.stored;
  }
  // Without a profile both readers give the default 10.
  EXPECT_EQ(ReadBatchRecordNumber(nullptr), 10);
  EXPECT_EQ(ReadBatchRecordInterval(nullptr), 10);
}

}  // namespace
