// The measurement options sheet as the main window's commands open it.
#include "tests/app/MainWindowFixture.h"
#include "tests/app/ScreenshotUtil.h"

#include "app/measure/settings/MeasureDefaults.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/view/MeasureListPage.h"
#include "app/view/MeasureSheet.h"
#include "app/view/MeasurementPane.h"
#include "app/view/ObjectsPage.h"
#include "app/view/PropertyGrid.h"

#include <QComboBox>
#include <QDockWidget>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolBar>

namespace {

class MeasureOptionsMenuTest : public MainWindowTest {
 protected:
  // The module's key may be another test's store that is gone: these tests run without one.
  void SetUp() override {
    MainWindowTest::SetUp();
    ResetMeasureModuleForTest();
  }
};

}  // namespace

TEST_F(MeasureOptionsMenuTest, CommandsOpenTheSheetAtTheirPage) {
  struct Case {
    uint32_t command;
    int page;
  } cases[] = {{cmd::kMeasureOptions, 0}, {cmd::kLengthUnitOptions, 1}, {cmd::kAngleUnit, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_TRUE(State(c.command).enabled);
    int shown = -1;
    OnModal([&](QDialog* d) {
      if (auto* sheet = dynamic_cast<CDefOptionSheet*>(d)) shown = sheet->CurrentPage();
      d->findChild<QPushButton*>("2")->click();
    });
    Command(c.command);
    EXPECT_EQ(shown, c.page);
  }
}

TEST_F(MeasureOptionsMenuTest, OkOfTheGeneralPageStoresTheDecimals) {
  const int32_t before = measureDefaults.Decimal;
  const int wanted = before == 4 ? 5 : 4;
  OnModal([&](QDialog* d) {
    d->findChild<QWidget*>("IDD_GENERAL")->findChild<QComboBox*>("1143")->setCurrentIndex(wanted);
    d->findChild<QPushButton*>("1")->click();
  });
  Command(cmd::kMeasureOptions);
  EXPECT_EQ(measureDefaults.Decimal, wanted);
  measureDefaults.Decimal = before;
}

TEST_F(MeasureOptionsMenuTest, MeasurementPaneOptionsButtonOpensTheListPage) {
  QDockWidget* dock = frame_->Pane(cmd::kMeasurementSheetPane);
  auto* pane = dock ? dynamic_cast<CMeasurementPane*>(dock->widget()) : nullptr;
  ASSERT_NE(pane, nullptr);
  QAction* options = nullptr;
  for (QAction* a : pane->findChild<QToolBar*>("2")->actions())
    if (a->data().toUInt() == kMeasureOptionsCommand) options = a;
  ASSERT_NE(options, nullptr);
  int shown = -1;
  bool listPage = false;
  OnModal([&](QDialog* d) {
    if (auto* sheet = dynamic_cast<CDefOptionSheet*>(d)) {
      shown = sheet->CurrentPage();
      listPage = dynamic_cast<CMeasureListPage*>(sheet->BuiltPage(3)) != nullptr;
    }
    d->findChild<QPushButton*>("2")->click();
  });
  options->trigger();
  PumpEvents();
  EXPECT_EQ(shown, 3);
  EXPECT_TRUE(listPage);
}

TEST_F(MeasureOptionsMenuTest, ObjectsPageChosenInTheSheetStoresTheDefaultsOnOk) {
  const int32_t before = measureDefaults.POINT.len;
  const int wanted = before == 12 ? 13 : 12;
  OnModal([&](QDialog* d) {
    auto* captions = d->findChild<QListWidget*>("navigation");
    captions->setCurrentRow(4);
    auto* page = dynamic_cast<CPropPage*>(d->findChild<QWidget*>("IDD_PROP"));
    if (page) page->Property(0, 1)->SetValue(wanted);  // the point's size
    d->findChild<QPushButton*>("1")->click();
  });
  Command(cmd::kMeasureOptions);
  EXPECT_EQ(measureDefaults.POINT.len, wanted);
  measureDefaults.POINT.len = before;
}

TEST(MeasureOptionsShots, ObjectsPageWithTwoGroupsOpen) {
  QTemporaryDir dir;
  ASSERT_EQ(RunSelfUnderXvfb({"--child-objects-page-shot", dir.path()}, 60000), 0);
  const QImage shot = QImage(dir.filePath("objects-page.png")).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(shot.isNull());
  EXPECT_GE(shot.width(), 600);
  EXPECT_GE(DistinctColours(shot), 16u) << "blank";
}

// Child of the screenshot test, under a virtual X screen: the sheet shown at its Objects page
// beside the main window, the line and circle groups open.
int RunObjectsPageShotChild(const char* folder) {
  TempProfile profile;
  std::unique_ptr<CMainFrame> frame = MakeShownMainFrame(profile);
  if (!frame) return 2;
  int rc = 3;
  {
    CDefOptionSheet sheet(4, frame.get());
    sheet.resize(760, 600);
    sheet.show();
    auto* page = dynamic_cast<CPropPage*>(sheet.BuiltPage(4));
    if (page) {
      page->Grid()->GetProperty(1)->Expand(true);
      page->Grid()->GetProperty(13)->Expand(true);
      for (int i = 0; i < 20; ++i) PumpEvents();
      rc = sheet.grab().save(QString::fromLocal8Bit(folder) + "/objects-page.png") ? 0 : 4;
    }
    sheet.hide();
  }
  CloseAllFrames(frame.get());
  PumpEvents();
  frame.reset();
  g_mainFrame = nullptr;
  return rc;
}
