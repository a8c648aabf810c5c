// An objective of the nosepiece calibrated on the active capture window: its calibrate action
// lays the line and opens the dialog in objective mode, and OK writes pixels per metre into the
// description and its file.
#include "tests/app/MainWindowFixture.h"
#include "tests/app/view/DibHelpers.h"

#include "app/camera/NosepieceInfo.h"
#include "app/core/LengthUnits.h"
#include "app/core/UserDataPath.h"
#include "app/frame/Globals.h"
#include "app/view/CalibrateDlg.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <fstream>
#include <iterator>

namespace objective_calibration_test {
namespace {

// Checks the path from a calibrate request for an objective index to the stored result, with a
// still window standing in as the active capture frame. The fixture swaps in a nosepiece
// description with two uncalibrated objectives and points the user data folder at a temporary one.
// The description, the unit table and the capture frame pointer are globals shared by the process,
// so TearDown resets them before the base fixture closes its windows.
class ObjectiveCalibrationTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // This has to precede the loading of the units and the save on OK, so that user data paths
    // taken from here on lie in the temporary folder.
    qputenv("XDG_DATA_HOME", data_.path().toUtf8());
    ResetLengthUnitsForTest();
    LoadUnitsFile();
    saved_ = TheNosepieceInfo();
    NosepieceInfo& info = TheNosepieceInfo();
    info = NosepieceInfo();
    info.com = "/dev/ttyS9";
    info.vendor = "fake";
    info.objectives = {{0, "10X", ""}, {0, "40X", ""}};
  }
  void TearDown() override {
    g_activeCaptureFrame = nullptr;
    TheNosepieceInfo() = saved_;
    ResetLengthUnitsForTest();
    qunsetenv("XDG_DATA_HOME");
    MainWindowTest::TearDown();
  }
  // Gives the index in the dialog's unit list, which is one less than the table index because
  // entry 0 is left out. The search ends at the first unused entry and gives -1 when nothing
  // matches.
  static int UnitIndex(const char* abbreviation) {
    for (int u = 1; u < kLengthUnitCount && lengthUnits[u].used; ++u)
      if (LengthUnitText(lengthUnits[u].abbreviation, 16) == abbreviation) return u - 1;
    return -1;
  }
  QTemporaryDir data_;
  NosepieceInfo saved_;
};

TEST_F(ObjectiveCalibrationTest, CalibrateActionStoresPixelsPerMetreInTheObjective) {
  CScopeView* view = ImageWindow(Image(1000, 100, 24));
  ASSERT_NE(view, nullptr);
  QWidget* frame = view;
  while (frame && !dynamic_cast<CScopeFrame*>(frame)) frame = frame->parentWidget();
  ASSERT_NE(frame, nullptr);
  g_activeCaptureFrame = frame;
  ASSERT_TRUE(NoseCalibrationSeam());
  // Objectives out of range open nothing.
  NoseCalibrationSeam()(2, TheNosepieceInfo());
  EXPECT_EQ(CalibrationDialogOf(view), nullptr);

  NoseCalibrationSeam()(1, TheNosepieceInfo());
  CCalibrateDlg* dlg = CalibrationDialogOf(view);
  ASSERT_NE(dlg, nullptr);
  EXPECT_FALSE(dlg->magnification->isEnabled());
  EXPECT_EQ(dlg->magnification->currentText(), "40X");
  const double line[4] = {10, 20, 510, 20};
  dlg->SetCalibrationLine(line);
  dlg->unit->setCurrentIndex(UnitIndex("mm"));
  dlg->actualLength->setText("2");
  ASSERT_TRUE(dlg->ok->isEnabled());
  dlg->ok->click();
  PumpEvents();
  EXPECT_EQ(CalibrationDialogOf(view), nullptr);
  const nosepiece::NoseObjective& o = TheNosepieceInfo().objectives[1];
  // The line is 510 - 10 = 500 pixels long and stands for 2 mm, so 500 / 0.002 m = 250000 pixels
  // per metre.
  EXPECT_DOUBLE_EQ(o.calibration, 250000);
  EXPECT_EQ(o.unit, "mm");
  EXPECT_DOUBLE_EQ(TheNosepieceInfo().objectives[0].calibration, 0);
  // The still image takes it too, and the description's file holds it.
  EXPECT_DOUBLE_EQ(view->Document().Calibration(), 250000);
  std::filesystem::path path;
  ASSERT_TRUE(GetUserDataPath(path, u".jnose"));
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // Zeroed first, so the value checked below can only have come from the parsed file.
  TheNosepieceInfo().objectives[1].calibration = 0;
  ASSERT_TRUE(ParseNosepieceFile(bytes));
  EXPECT_DOUBLE_EQ(TheNosepieceInfo().objectives[1].calibration, 250000);
}

}  // namespace
}  // namespace objective_calibration_test
