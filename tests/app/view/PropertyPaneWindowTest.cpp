// The Properties pane of the shown main window: View > Measurement brings it to the front and
// selecting an object of the active image fills it; an edit there changes the object.
#include <QAbstractItemView>
#include <QComboBox>
#include <QDockWidget>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>

#include <cmath>

#include "app/core/CommandIds.h"
#include "app/core/ImageDocument.h"
#include "app/measure/layers/DocumentLayers.h"
#include "app/measure/objects/Point.h"
#include "app/measure/shapes/PolyObject.h"
#include "app/view/OpenImageViews.h"
#include "app/view/PropertyPane.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/view/ImageCommandsFixture.h"

namespace property_pane_window_test {
namespace {

using image_commands_test::Patterned;

class PropertyPaneWindowTest : public MainWindowTest {};

TEST_F(PropertyPaneWindowTest, ViewMeasurementShowsThePaneAndSelectionFillsIt) {
  QDockWidget* dock = frame_->Pane(cmd::kPropertiesPane);
  ASSERT_NE(dock, nullptr);
  auto* pane = dynamic_cast<CPropertyPane*>(dock->widget());
  ASSERT_NE(pane, nullptr);
  // The command toggles the pane, so the pane starts hidden; sent to a visible pane, as at the end
  // of this test, the command closes it.
  dock->hide();
  PumpEvents();
  Command(cmd::kShowMeasurementPane);
  EXPECT_TRUE(pane->isVisible());

  CScopeView* view = ImageWindow(Patterned(24, 48, 32));
  auto* layers = view ? dynamic_cast<DocumentLayerSet*>(view->Document().Layers()) : nullptr;
  ASSERT_NE(layers, nullptr);
  CLayerSet& set = layers->Set();
  // Objects are added to the current layer, so a layer must exist and be made current first.
  set.AddLayer(nullptr);
  set.SetCurrentLayer(0);
  // The layer set takes ownership; the raw pointer it returns is kept for the checks below.
  Mobj* point = set.AddObjectToCurrentLayer(std::make_unique<Point>(QPoint(5, 6)));
  ASSERT_NE(point, nullptr);
  set.ViewState().SetSelection(point, true, false, false);
  PumpEvents();
  EXPECT_EQ(pane->List()->ShownObject(), point);
  auto* x = pane->findChild<QLineEdit*>("prop_2_0_X");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->text(), "5");
  // setText does not emit editingFinished, so the signal that Enter or a loss of focus would send
  // is emitted by hand.
  x->setText("9");
  emit x->editingFinished();
  EXPECT_EQ(point->rect.left, 9);

  // Closing the pane empties it.
  Command(cmd::kShowMeasurementPane);
  EXPECT_FALSE(pane->isVisible());
  EXPECT_EQ(pane->List()->ShownObject(), nullptr);
  EXPECT_TRUE(pane->List()->LastRows().appearance.empty());
}

TEST(PropertyPaneShots, PolygonWithItsSegmentListOpen) {
  QTemporaryDir dir;
  // Runs this program again as a child, whose exit code is 0 only once the screenshot is saved in
  // the folder.
  ASSERT_EQ(RunSelfUnderXvfb({"--child-property-shot", dir.path()}, 300000), 0);
  const QImage shot = QImage(dir.filePath("property-pane.png")).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(shot.isNull());
  EXPECT_GE(shot.width(), 1000);
  EXPECT_GE(DistinctColours(shot), 16u) << "blank";
}

}  // namespace
}  // namespace property_pane_window_test

// Child of the screenshot test, under a virtual X screen: a polygon of twelve vertices selected
// in an image window, the Properties pane in front with the polygon's segment lengths dropped
// down; the screen saved into the folder.
int RunPropertyShotChild(const char* folder) {
  // The return value tells which step failed: 2 the main frame, 3 the pane, 4 the image window or
  // its layers, 5 the lengths list, 6 saving the picture.
  const QString dir = QString::fromLocal8Bit(folder);
  TempProfile profile;
  std::unique_ptr<CMainFrame> frame = MakeShownMainFrame(profile);
  if (!frame) return 2;
  frame->resize(1100, 760);
  QDockWidget* dock = frame->Pane(cmd::kPropertiesPane);
  auto* pane = dock ? dynamic_cast<CPropertyPane*>(dock->widget()) : nullptr;
  if (!pane) return 3;
  dock->show();
  dock->raise();
  PackedDib* image = PackedDib::Create(480, 360, 24);
  for (int y = 0; y < 360; ++y)
    for (int x = 0; x < 480; ++x) {
      uint8_t* p = image->Row(y) + 3 * x;
      // Grey runs from 60 to 60 + 838 / 8 = 164, so the byte cannot overflow.
      p[0] = p[1] = p[2] = uint8_t(60 + (x + y) / 8);
    }
  CScopeView* v = OpenImageWindow(image, nullptr, nullptr, false, 0, true, 1, 1, "*polygon");
  auto* layers = v ? dynamic_cast<DocumentLayerSet*>(v->Document().Layers()) : nullptr;
  if (!layers) return 4;
  CLayerSet& set = layers->Set();
  set.AddLayer(nullptr);
  set.SetCurrentLayer(0);
  auto poly = std::make_unique<Poly>(kPolyPolygon, QPoint(240, 60), false);
  // Drops any point the constructor put in, so that exactly twelve vertices remain.
  poly->points.clear();
  for (int i = 0; i < 12; ++i) {
    const double a = i * 2 * 3.14159265358979 / 12;
    // The radii alternate to give a six-pointed star about the picture's centre; vertex 0 is (380,
    // 180).
    const int r = i % 2 ? 90 : 140;
    poly->points.push_back(QPoint(240 + int(r * std::cos(a)), 180 + int(r * std::sin(a))));
  }
  poly->complete = true;
  // The points were written directly, so the bounds must be brought up to date before the object
  // is used.
  poly->RecomputeBounds();
  // The low byte of a COLORREF is red.
  poly->logpen.lopnColor = COLORREF(0x0000FF);
  Mobj* added = set.AddObjectToCurrentLayer(std::move(poly));
  set.ViewState().SetSelection(added, true, false, false);
  for (int i = 0; i < 10; ++i) PumpEvents();
  const auto& geometry = pane->List()->LastRows().geometry;
  QComboBox* lengths = nullptr;
  // The editor's name is built from the row's position j, not from its id, so the row is searched
  // for first.
  for (size_t j = 0; j < geometry.size(); ++j)
    if (geometry[j].id == 15)
      lengths = pane->findChild<QComboBox*>(CPropertyGrid::EditorName(MakePropertyData(kListGeometry, uint32_t(j)), 0));
  if (!lengths) return 5;
  pane->List()->scrollToItem(pane->List()->Group(1)->Item());
  lengths->showPopup();
  PumpEvents();
  // The open list is a window of its own, so its view is passed along with the frame and the
  // screen is grabbed.
  const int rc = GrabScreenWhenShown({frame.get(), lengths->view()}).save(dir + "/property-pane.png") ? 0 : 6;
  lengths->hidePopup();
  CloseAllFrames(frame.get());
  PumpEvents();
  frame.reset();
  // Left set, it would point to the destroyed frame.
  g_mainFrame = nullptr;
  return rc;
}
