// The Properties pane of the shown main window: View > Measurement brings it to the front and
// selecting an object of the active image fills it; an edit there changes the object.
#include <QDockWidget>
#include <QLineEdit>

#include "app/core/CommandIds.h"
#include "app/core/ImageDocument.h"
#include "app/measure/layers/DocumentLayers.h"
#include "app/measure/objects/Point.h"
#include "app/view/PropertyPane.h"
#include "tests/app/MainWindowFixture.h"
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
  dock->hide();
  PumpEvents();
  Command(cmd::kShowMeasurementPane);
  EXPECT_TRUE(pane->isVisible());

  CScopeView* view = ImageWindow(Patterned(24, 48, 32));
  auto* layers = view ? dynamic_cast<DocumentLayerSet*>(view->Document().Layers()) : nullptr;
  ASSERT_NE(layers, nullptr);
  CLayerSet& set = layers->Set();
  set.AddLayer(nullptr);
  Mobj* point = set.AddObjectToCurrentLayer(std::make_unique<Point>(QPoint(5, 6)));
  ASSERT_NE(point, nullptr);
  set.ViewState().SetSelection(point, true, false, false);
  PumpEvents();
  EXPECT_EQ(pane->List()->ShownObject(), point);
  auto* x = pane->findChild<QLineEdit*>("prop_2_0_X");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->text(), "5");
  x->setText("9");
  emit x->editingFinished();
  EXPECT_EQ(point->rect.left, 9);

  // Closing the pane empties it.
  Command(cmd::kShowMeasurementPane);
  EXPECT_FALSE(pane->isVisible());
  EXPECT_EQ(pane->List()->ShownObject(), nullptr);
  EXPECT_TRUE(pane->List()->LastRows().appearance.empty());
}

}  // namespace
}  // namespace property_pane_window_test
