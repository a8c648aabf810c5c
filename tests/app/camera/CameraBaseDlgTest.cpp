// The section base: the anchor layout as a table, width-only relayout, focus on hide, and
// Enter/Escape inside a section.
#include "app/camera/CameraBaseDlg.h"

#include "tests/app/camera/PaneHarness.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Each row lays out one control whose rectangle was recorded in a section 200 wide and 100 high.
// Only the width differs afterwards, so top and bottom come back unchanged in every row.
struct AnchorCase {
  const char* what;
  int flag;
  RECT control;
  int width;  // the section's new width; initial width 200
  RECT expected;
};

RECT R(int l, int t, int r, int b) { return RECT{l, t, r, b}; }

// The odd widths pin down the rounding. At 151 the left half changes by 151/2 - 200/2 = 75 - 100 =
// -25, so the right edge goes from 90 to 65; halving the difference of -49 would give 66. In the
// row cut at the middle, 120 - 50 = 70 lies left of 150/2 = 75, so the left edge becomes 75 while
// the right edge still moves by the full 50 to 140.
TEST(CameraSectionLayout, EachAnchorFlagPlacesItsControlWhenTheWidthChanges) {
  // Initial 200 x 100; h = W/2 - 100 (each half rounded toward zero).
  const AnchorCase cases[] = {
      {"stretch grows", AnchorStretch, R(10, 5, 110, 25), 260, R(10, 5, 170, 25)},
      {"stretch shrinks", AnchorStretch, R(10, 5, 110, 25), 150, R(10, 5, 60, 25)},
      {"right moves", AnchorRight, R(150, 5, 190, 25), 260, R(210, 5, 250, 25)},
      {"right moves left", AnchorRight, R(150, 5, 190, 25), 150, R(100, 5, 140, 25)},
      {"centre", AnchorCenter, R(60, 5, 140, 25), 301, R(110, 5, 190, 25)},
      {"centre wider than dialog", AnchorCenter, R(0, 5, 200, 25), 150, R(-25, 5, 175, 25)},
      {"left half grows", AnchorLeftHalf, R(10, 5, 90, 25), 261, R(10, 5, 120, 25)},
      {"left half shrinks", AnchorLeftHalf, R(10, 5, 90, 25), 151, R(10, 5, 65, 25)},
      {"right half grows", AnchorRightHalf, R(110, 5, 190, 25), 260, R(140, 5, 250, 25)},
      {"right half shrinks", AnchorRightHalf, R(110, 5, 190, 25), 150, R(85, 5, 140, 25)},
      {"right half min stays right of the middle", AnchorRightHalfMin, R(150, 5, 190, 25), 180, R(130, 5, 170, 25)},
      {"right half min is cut at the middle", AnchorRightHalfMin, R(120, 5, 190, 25), 150, R(75, 5, 140, 25)},
      {"right keep size", AnchorRightKeepSize, R(150, 5, 190, 25), 150, R(100, 5, 140, 25)},
      {"unknown flag stays", 8, R(150, 5, 190, 25), 150, R(150, 5, 190, 25)},
  };
  for (const AnchorCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto out = LayoutAnchors(R(0, 0, c.width, 100), R(0, 0, 200, 100), {{1000, c.flag, c.control}});
    ASSERT_EQ(out.size(), 1u);
    // An empty entry means that the control is not moved, so its recorded rectangle is compared
    // instead.
    const RECT got = out[0].value_or(c.control);
    EXPECT_EQ(got.left, c.expected.left);
    EXPECT_EQ(got.top, c.expected.top);
    EXPECT_EQ(got.right, c.expected.right);
    EXPECT_EQ(got.bottom, c.expected.bottom);
  }
  // A record without a rectangle (control missing at creation) is skipped.
  EXPECT_FALSE(LayoutAnchors(R(0, 0, 300, 100), R(0, 0, 200, 100), {{1000, AnchorStretch, RECT{}}})[0]);
}

// A section with one stretched edit and one right-anchored button; counts its relayouts.
class AnchoredSection : public CCameraBaseDlg {
 public:
  // The table names 1099, for which BuildTemplate creates no control, so that the missing control
  // is covered too.
  explicit AnchoredSection(CameraControlState* s) : CCameraBaseDlg(s) {
    static const AnchorPair table[] = {{1001, AnchorStretch}, {1002, AnchorRight}, {1099, AnchorRight}};
    AddAnchors(table, 3);
  }
  const char* GetTemplateName() const override { return "IDD_CAMERATEST"; }
  void Relayout() override {
    ++relayouts;
    CCameraBaseDlg::Relayout();
  }
  int relayouts = 0;
  QSpinBox* spin = nullptr;

 protected:
  // The object names are the control ids in decimal, matching the anchor table and the Control
  // lookups. The final resize sets the width of 200 against which later layouts are measured.
  bool BuildTemplate(int) override {
    auto* edit = new QLineEdit(this);
    edit->setObjectName("1001");
    edit->setGeometry(10, 10, 100, 20);
    auto* button = new QPushButton("Go", this);
    button->setObjectName("1002");
    button->setGeometry(150, 10, 40, 20);
    button->setDefault(true);
    spin = new QSpinBox(this);
    spin->setObjectName("1003");
    spin->setGeometry(10, 40, 60, 20);
    resize(200, 70);
    return true;
  }
};

TEST(CameraSectionLayout, OnlyAWidthChangeOfACreatedSectionLaysOut) {
  CameraControlState state;
  QWidget host;
  host.resize(400, 300);
  AnchoredSection s(&state);
  s.resize(260, 70);  // before creation: nothing
  EXPECT_EQ(s.relayouts, 0);
  ASSERT_TRUE(s.CreateSection(0, &host));
  // Qt holds back the resize events of hidden widgets, so both must be shown before the counted
  // resizes.
  host.show();
  s.show();
  EXPECT_EQ(s.FindAnchor(1001).rect.right, 110);
  EXPECT_EQ(s.FindAnchor(1099).rect.right, 0);  // missing control: empty rectangle
  EXPECT_EQ(s.FindAnchor(4242).controlId, 0);
  s.resize(260, 70);
  EXPECT_EQ(s.relayouts, 1);
  // The section is 60 wider than at creation: the edit stretches from 100 to 160 and the button
  // moves from 150 to 210.
  EXPECT_EQ(s.Control(1001)->geometry(), QRect(10, 10, 160, 20));
  EXPECT_EQ(s.Control(1002)->geometry(), QRect(210, 10, 40, 20));
  s.resize(260, 90);  // height only
  EXPECT_EQ(s.relayouts, 1);
  s.resize(180, 90);
  EXPECT_EQ(s.relayouts, 2);
  EXPECT_EQ(s.Control(1001)->geometry(), QRect(10, 10, 80, 20));
  // A second CreateSection keeps the first creation.
  ASSERT_TRUE(s.CreateSection(0, &host));
  // The section is 180 wide by now, but the initial rectangle still has the width from creation.
  EXPECT_EQ(s.InitialRect().right, 200);
}

TEST(CameraSectionLayout, HidingRemovesTheFocusFromAGrandchildAndKeysKeepTheSectionShown) {
  CameraControlState state;
  QWidget window;
  window.resize(400, 300);
  auto* other = new QLineEdit(&window);
  other->setGeometry(0, 200, 100, 20);
  AnchoredSection s(&state);
  ASSERT_TRUE(s.CreateSection(0, &window));
  window.show();
  // Without an active window QApplication::focusWidget() returns null and the focus checks could
  // not work.
  QApplication::setActiveWindow(&window);
  // The spin box owns this line edit, so the focus sits two levels below the section and a check
  // of direct children would miss it.
  QLineEdit* inner = s.spin->findChild<QLineEdit*>();
  ASSERT_TRUE(inner);
  inner->setFocus();
  ASSERT_TRUE(s.isAncestorOf(QApplication::focusWidget()));
  for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    // A key press that the spin box does not accept travels on to its parents and so reaches the
    // section.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(s.spin, &press);
    EXPECT_TRUE(s.isVisible()) << key;
  }
  s.hide();
  QWidget* f = QApplication::focusWidget();
  // A null focus widget is a good result here; only the section itself or a descendant must not
  // keep the focus.
  EXPECT_FALSE(f && (f == &s || s.isAncestorOf(f)));
  EXPECT_NE(f, other);  // the focus is removed, not moved on
}

}  // namespace
