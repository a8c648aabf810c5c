// The marker, text overlay and capture pages on the offscreen platform: what they show for the
// marker module's records, what they store, and whom they tell.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/OverlayPages.h"
#include "app/frame/PreferencesSheet.h"
#include "app/widgets/ColorButton.h"
#include "app/core/Profile.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Message.h"
#include "platform/ui/Prompter.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {

// Stands for the open camera window: records message 1926.
class CameraWindowProbe : public QWidget, public ui::MessageTarget {
 public:
  // The comma expression first stores wParam and then yields 0 as the handler's result.
  CameraWindowProbe() {
    OnMessage(1926, [this](ui::MessageEvent& e) -> LRESULT { return seen.push_back(int(e.wParam)), 0; });
  }
  // Posted or sent messages arrive as Qt events, so the message map gets the first look and
  // QWidget handles what it leaves.
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QWidget::event(e); }
  std::vector<int> seen;
};

// Reads the marker module's record rather than the page's fields, so the checks see what was
// really stored.
MarkerGeoRecord Geo() {
  MarkerGeoRecord r{};
  marker_get_geo(&r);
  return r;
}
MarkerTxtRecord Txt() {
  MarkerTxtRecord r{};
  marker_get_txt(&r);
  return r;
}

class OverlayPagesTest : public ::testing::Test {
 protected:
  // The marker module keeps one record of each kind for the whole process, so both are rewritten
  // before each test. The rotation of 10000 is in thousandths of a degree and shows as "10".
  void SetUp() override {
    MarkerGeoRecord g{1, 0x0000FF, 0, {20, 30, 40, 50}, 3, -4, 10000};
    marker_set_geo(&g);
    MarkerTxtRecord t{};
    t.position = 2, t.scaleShown = 1, t.magnificationShown = 1, t.dateType = 5;
    marker_set_txt(&t);
    Env().astronomy = false;
  }
  // A test may have pointed g_activeCaptureFrame at a local probe that is gone by now, so the
  // pointer must not survive the test.
  void TearDown() override {
    g_activeCaptureFrame = nullptr;
    Env().astronomy = false;
  }
};

TEST_F(OverlayPagesTest, CircleHidesRotationAndKeepsTheSecondSize) {
  CMarkerGeoPage page;
  EXPECT_EQ(page.SizeField(1)->text(), "30");
  EXPECT_FALSE(page.RotationField()->isHidden());
  EXPECT_EQ(page.RotationField()->text(), "10");
  // The combo index equals the stored marker type, here 3 for the circle.
  page.TypeCombo()->setCurrentIndex(3);
  EXPECT_TRUE(page.IsModified());
  EXPECT_TRUE(page.RotationField()->isHidden());
  EXPECT_TRUE(page.SizeField(1)->isHidden());
  EXPECT_TRUE(page.SizeSpin(1)->isHidden());
  EXPECT_TRUE(page.SizeField(1)->text().isEmpty());
  page.SizeField(0)->setText("12");
  EXPECT_TRUE(page.OnApply());
  const MarkerGeoRecord r = Geo();
  EXPECT_EQ(r.type, 3);
  EXPECT_EQ(r.size[0], 12);
  // The second size field was emptied when it was hidden, yet applying keeps the stored 30.
  // Reading the blank field instead would lose the size for the next two-sized marker.
  EXPECT_EQ(r.size[1], 30);
}

TEST_F(OverlayPagesTest, NoMarkerKeepsSizesAndOffsetsAndRotationIsInThousandths) {
  {
    // The page lives in its own block so that the second page is built afresh from the module's
    // record, not from anything the first one held.
    CMarkerGeoPage page;
    page.TypeCombo()->setCurrentIndex(0);
    EXPECT_TRUE(page.OffsetField(0)->isHidden());
    EXPECT_TRUE(page.OnApply());
  }
  MarkerGeoRecord r = Geo();
  EXPECT_EQ(r.type, 0);
  EXPECT_EQ(r.size[0], 20);
  EXPECT_EQ(r.x, 3);
  EXPECT_EQ(r.y, -4);
  CMarkerGeoPage again;
  again.TypeCombo()->setCurrentIndex(2);
  EXPECT_EQ(again.SizeField(0)->text(), "20");
  EXPECT_EQ(again.OffsetField(1)->text(), "-4");
  again.RotationField()->setText("45");
  EXPECT_TRUE(again.OnApply());
  // The field takes degrees: 45 is stored as 45 * 1000.
  EXPECT_EQ(Geo().rotation, 45000);
  EXPECT_EQ(Geo().type, 2);
}

TEST_F(OverlayPagesTest, AstronomyTextPageStoresNoScaleBarAndTellsTheCameraWindow) {
  Env().astronomy = true;
  CameraWindowProbe camera;
  {
    CMarkerTxtPage page(true);
    EXPECT_EQ(page.ScaleShown(), nullptr);
    EXPECT_EQ(page.windowTitle(), LoText("ids_video"));
    // The long date is selected by its item data.
    EXPECT_EQ(page.DateCombo()->currentData().toInt(), 5);
    EXPECT_TRUE(page.DateColour()->isEnabled());
    page.DateCombo()->setCurrentIndex(0);
    EXPECT_FALSE(page.DateColour()->isEnabled());
    // Without a camera window only the marker module changes.
    EXPECT_TRUE(page.OnApply());
    EXPECT_TRUE(camera.seen.empty());
    g_activeCaptureFrame = &camera;
    EXPECT_TRUE(page.OnApply());
  }
  const MarkerTxtRecord r = Txt();
  // SetUp stored 1 in both fields. This edition has no control for the scale bar, and applying
  // writes 0 for both.
  EXPECT_EQ(r.scaleShown, 0);
  EXPECT_EQ(r.magnificationShown, 0);
  EXPECT_EQ(r.position, 2);
  EXPECT_EQ(r.dateType, 0);
  CMarkerGeoPage geo;
  geo.OnApply();
  // The text page sends 2 and the marker page 1. The first apply left no entry, because no camera
  // window was set then.
  EXPECT_EQ(camera.seen, (std::vector<int>{2, 1}));
}

TEST(CapturePage, InvalidDpiKeepsTheSheetOnThePage) {
  TempProfile profile;
  auto frame = MakeShownMainFrame(profile);
  ASSERT_TRUE(frame);
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scoped(script);
  {
    CPreferencesSheet sheet(frame.get(), nullptr, 5);
    auto* page = dynamic_cast<CCapturePage*>(sheet.Page(5));
    ASSERT_TRUE(page);
    // The sheet's OK button is found by its object name, the text "1".
    QPushButton* ok = sheet.findChild<QPushButton*>("1");
    ASSERT_TRUE(ok);
    page->DpiField()->setText("300x");
    ok->click();
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0].text, LoText("ids_integerinvalid"));
    // Zero means that the sheet was not accepted, so the refused click neither closed it nor moved
    // it off the page.
    EXPECT_EQ(sheet.result(), 0);
    EXPECT_EQ(sheet.Pages()->currentIndex(), 5);
    page->DpiField()->setText("300");
    ok->click();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(profile->GetInt("Settings", "CaptureDPI", 0), 300);
  }
  // The sheet is already gone with its block. The frame goes next, while the profile still exists,
  // and the globals are cleared last so that no later test meets a dangling pointer.
  frame.reset();
  g_mainFrame = nullptr;
  Env().profile = nullptr;
}

}  // namespace
