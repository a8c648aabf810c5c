// Pseudo-colour section on a real pane with an SDK camera stand-in: the table choice, the two
// colours and the gradient bar drawn on the offscreen platform.
#include "tests/app/camera/PaneHarness.h"

#include "app/camera/PseudoColourSection.h"
#include "app/imaging/PddllGradient.h"
#include "app/widgets/ColorButton.h"
#include "tests/sim/ProbeCam.h"

#include <gtest/gtest.h>

#include <QImage>

using namespace panetest;

namespace {

// Sets the pseudo-colour section of a real pane against a probe camera and checks both directions:
// the camera's options must show in the list, buttons and gradient bar, and the user's picks must
// come back as option writes. The fixture fills options 99, 100 and 101 before the pane hears of
// the camera, so the section finds them when it first reads. Tests then work the widgets directly
// and compare the recorded writes, order included.
std::vector<std::string> PseudoTestSectionsOnly() { return ClassesOtherThan({"CCameraPseudoDlg"}); }

struct PseudoFixture {
  explicit PseudoFixture(int table, TrelvoSource* engine = FakeHandle()) : f(false, PseudoTestSectionsOnly()) {
    cam.optionsOnly = true;
    cam.options[101].value = table;
    cam.options[99].value = 0x0000FF;
    cam.options[100].value = 0x00FF00;
    f.Make();
    const auto model = ModelOf(0);
    f.pane->OnCameraChanged(engine, &cam, kBackendSdk, 0, model.data());
    s = dynamic_cast<CCameraPseudoDlg*>(f.pane->Section("CCameraPseudoDlg"));
    // The tests reach into the section's controls, so it is created here if the camera change has
    // not done so.
    if (s && !s->Created()) s->CreateSection(1740, f.pane->Tasks());
  }
  PaneFixture f;
  sim::ProbeCam cam;
  CCameraPseudoDlg* s = nullptr;
};

TEST(PseudoColourSection, ShowsTheCamerasChoice) {
  {
    PseudoFixture x(-1);
    ASSERT_TRUE(x.s);
    EXPECT_EQ(x.s->tableList->currentText(), LoText("ids_custom"));
    EXPECT_TRUE(x.s->firstColor->isEnabled() && x.s->secondColor->isEnabled());
    EXPECT_TRUE(x.s->firstColor->IsAutomatic());  // 0x0000FF is 1349's automatic colour
    EXPECT_FALSE(x.s->secondColor->IsAutomatic());
    EXPECT_EQ(x.s->gradient->mode, -1);
    EXPECT_EQ(x.s->tableList->count(), 28);
  }
  PseudoFixture x(3);
  // Table 3 is found at list index 4, one past its number; table 6 in the next test is index 7 in
  // the same way.
  EXPECT_EQ(x.s->tableList->currentIndex(), 4);
  EXPECT_EQ(x.s->tableList->currentText(), "Summer");
  EXPECT_FALSE(x.s->firstColor->isEnabled());
  EXPECT_EQ(x.s->gradient->mode, 3);
  EXPECT_TRUE(x.cam.optionWrites.empty());
}

TEST(PseudoColourSection, ChoosingWritesTheCamerasOptions) {
  PseudoFixture x(0);
  x.s->tableList->setCurrentIndex(1);
  // Qt sends activated for a user's pick but not for setCurrentIndex, so the test emits it.
  emit x.s->tableList->activated(1);
  // The custom entry sends both colours first and its table value, -1, last.
  EXPECT_EQ(x.cam.optionWrites, (std::vector<std::pair<unsigned, int>>{{99, 0x0000FF}, {100, 0x00FF00}, {101, -1}}));
  EXPECT_TRUE(x.s->firstColor->isEnabled());
  // A colour from the bar goes to option 99 and the bar's left end.
  x.cam.optionWrites.clear();
  x.s->firstColor->OnShowColorPopup();
  ASSERT_TRUE(x.s->firstColor->Popup());
  x.s->firstColor->Popup()->Bar()->onChosen(0x123456);
  EXPECT_EQ(x.cam.optionWrites, (std::vector<std::pair<unsigned, int>>{{99, 0x123456}}));
  EXPECT_EQ(x.s->gradient->startColor, 0x123456u);
  // A built-in table: the buttons are disabled, and a colour choice writes nothing.
  x.cam.optionWrites.clear();
  x.s->tableList->setCurrentIndex(7);
  emit x.s->tableList->activated(7);
  EXPECT_FALSE(x.s->secondColor->isEnabled());
  // Calling the handler directly gets past the disabled button, so the section itself has to drop
  // the colour.
  x.s->secondColor->onColorChosen(0x111111);
  EXPECT_EQ(x.cam.optionWrites, (std::vector<std::pair<unsigned, int>>{{101, 6}}));
  EXPECT_EQ(x.s->gradient->mode, 6);
}

TEST(PseudoColourSection, WithoutAnEngineHandleNothingIsWritten) {
  PseudoFixture x(-1, nullptr);
  for (QWidget* w : std::initializer_list<QWidget*>{x.s->tableList, x.s->firstColor, x.s->secondColor})
    EXPECT_FALSE(w->isEnabled());
  x.s->tableList->setCurrentIndex(1);
  emit x.s->tableList->activated(1);
  x.s->firstColor->onColorChosen(0x123456);
  EXPECT_TRUE(x.cam.optionWrites.empty());
}

TEST(PseudoColourSection, GradientBarEndsShowTheTwoColours) {
  PseudoFixture x(-1);
  x.s->gradient->resize(200, 16);
  const QImage img = x.s->gradient->grab().toImage();
  ASSERT_FALSE(img.isNull());
  // The right end comes from the image's own width, as a grab on a scaled screen can be wider than
  // the widget's 200.
  const QColor left = img.pixelColor(0, 8), right = img.pixelColor(img.width() - 1, 8);
  // 1349 (0x0000FF: red) on the left, 1397 (0x00FF00: green) on the right.
  EXPECT_GT(left.red(), 240);
  EXPECT_LT(left.green(), 20);
  EXPECT_GT(right.green(), 240);
  EXPECT_LT(right.red(), 20);
}

}  // namespace
