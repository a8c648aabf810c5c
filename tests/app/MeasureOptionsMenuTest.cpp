// The measurement options sheet as the main window's commands open it.
#include "tests/app/MainWindowFixture.h"

#include "app/measure/settings/MeasureDefaults.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/view/MeasureSheet.h"

#include <QComboBox>
#include <QPushButton>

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
