// The surface plot dialog on the offscreen platform (no OpenGL there: the plot stays empty and
// the dialog works): stored flags, the page rules, mouse and wheel, Reset, folding; and the
// image window's Process menu entry that opens it.
#include <QCheckBox>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "app/core/Profile.h"
#include "app/core/PackedDib.h"
#include "app/multi/Surface3D.h"
#include "app/multi/SurfacePlotDlg.h"
#include "app/core/PddllKey.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/TestUtil.h"

namespace {

// Works the surface plot dialog through its widgets and through synthetic mouse and wheel events,
// then compares three places that must agree: the controls, the plot's SurfaceState and the flags
// stored under the profile's key. The fixture opens that key before a dialog is made, so dialogs
// opened one after another in a test see the same stored flags. Nothing is painted here, so tests
// that need values from the first layout set them in the state by hand. The last test reaches the
// dialog through the main window's menu and checks that the image it came from is unchanged.
PackedDib* SurfaceTestImage(int w, int h) {
  PackedDib* d = PackedDib::Create(w, h, 24);
  // Here x counts bytes, not pixels, so the channels of a pixel differ by 3 and values wrap at
  // 256. Padding at the end of a row is left alone.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 3; ++x) d->Row(y)[x] = uint8_t((x * 3 + y * 5) & 0xFF);
  return d;
}

// The current key is global state that refers to the temporary profile, so TearDown closes it
// before the profile member is destroyed. The image is freed there too, after the dialogs held in
// the test body have gone.
class SurfacePlotDlgTest : public ::testing::Test {
 protected:
  void SetUp() override { PddllKey::Open(profile_.profile.get()); }
  void TearDown() override {
    PddllKey::Open(nullptr);
    PackedDib::Free(image_);
  }
  std::unique_ptr<C3DDlg> Open() {
    auto dlg = std::make_unique<C3DDlg>(image_);
    dlg->show();
    PumpEvents();
    return dlg;
  }
  // Reads through the current key, so it is meant for use only while the profile's key is open.
  std::optional<uint32_t> Stored(const char* name) { return PddllKey::Current()->GetDword("3DDlg", name); }
  static QLabel* Text(QWidget* w, const char* id) { return w->findChild<QLabel*>(id); }
  static QPoint PlotCentre(C3DDlg* d) { return d->Surface()->rect().center(); }
  // Sends the event directly, without hit testing, so w must be the widget that handles it. b is
  // the button that caused the event and held is the set down afterwards: a move passes NoButton
  // for b, a release passes NoButton for held.
  static void MouseOn(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::MouseButtons held) {
    QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)), b, held, {});
    QApplication::sendEvent(w, &e);
  }
  // The delta goes into the vertical angle, where 120 is one notch of a common wheel; negative
  // turns towards the user.
  static void WheelOn(QWidget* w, QPoint p, int delta) {
    QWheelEvent e(QPointF(p), QPointF(w->mapToGlobal(p)), QPoint(), QPoint(0, delta), Qt::NoButton, {},
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
  }

  TempProfile profile_;
  PackedDib* image_ = SurfaceTestImage(120, 80);
};

TEST_F(SurfacePlotDlgTest, AxesAndLightFlagsAreStoredAndComeBack) {
  {
    auto d = Open();
    EXPECT_EQ(d->objectName(), "IDD_3DDLG");
    EXPECT_FALSE(d->AxesBox()->isChecked());
    EXPECT_FALSE(d->LightingPage()->enable->isChecked());
    // Opening writes both values back as found.
    EXPECT_EQ(Stored("Axis"), 0u);
    EXPECT_EQ(Stored("EnableLight"), 0u);
    d->AxesBox()->click();
    d->LightingPage()->enable->click();
    EXPECT_TRUE(d->Surface()->State().axesShown);
    EXPECT_TRUE(d->Surface()->State().lighting);
    EXPECT_EQ(Stored("Axis"), 1u);
    EXPECT_EQ(Stored("EnableLight"), 1u);
  }
  {
    auto d = Open();  // the second time keeps both
    EXPECT_TRUE(d->AxesBox()->isChecked());
    EXPECT_TRUE(d->Surface()->State().axesShown);
    EXPECT_TRUE(d->LightingPage()->enable->isChecked());
    EXPECT_TRUE(d->Surface()->State().lighting);
    EXPECT_TRUE(d->LightingPage()->ambient->isEnabled());
  }
  // A value of another type or size counts as unchecked.
  const std::string key = profile_->RegistryKey() + "\\pddll\\3DDlg";
  // Both values are written straight to the store and both contain a 1, so a reader that ignored
  // type and size would tick the boxes.
  profile_->Store().Set(reg::Scope::User, key, "Axis", reg::Value::String("1"));
  profile_->Store().Set(reg::Scope::User, key, "EnableLight", reg::Value::Qword(1));
  {
    auto d = Open();
    EXPECT_FALSE(d->AxesBox()->isChecked());
    EXPECT_FALSE(d->Surface()->State().lighting);
  }
  // Without the key nothing is read or written, and the boxes still work for the dialog.
  PddllKey::Open(nullptr);
  auto d = Open();
  d->AxesBox()->click();
  EXPECT_TRUE(d->Surface()->State().axesShown);
}

TEST_F(SurfacePlotDlgTest, TrueColourAndLightingGoTogether) {
  auto d = Open();
  CRenderModeDlg* render = d->RenderPage();
  CLightingDlg* light = d->LightingPage();
  // A reference to the plot's live state, so each check below sees the effect of the click before
  // it.
  const SurfaceState& s = d->Surface()->State();
  light->enable->click();
  ASSERT_TRUE(s.lighting);
  // Unchecking "True Color" turns the light off and locks its page.
  render->trueColour->click();
  EXPECT_FALSE(s.trueColour);
  EXPECT_FALSE(s.lighting);
  EXPECT_FALSE(light->enable->isChecked());
  EXPECT_FALSE(light->enable->isEnabled());
  for (QSlider* slider : {light->ambient, light->specular, light->shininess, light->x, light->y, light->z})
    EXPECT_FALSE(slider->isEnabled());
  // Checking it again frees "Enable Light" but leaves the light off.
  render->trueColour->click();
  EXPECT_TRUE(s.trueColour);
  EXPECT_TRUE(light->enable->isEnabled());
  EXPECT_FALSE(s.lighting);
  // The light on keeps true colour on.
  light->enable->click();
  EXPECT_TRUE(s.lighting);
  EXPECT_TRUE(render->trueColour->isChecked());
  EXPECT_TRUE(s.trueColour);
}

TEST_F(SurfacePlotDlgTest, RenderModesPolygonAndSteps) {
  auto d = Open();
  CRenderModeDlg* render = d->RenderPage();
  const SurfaceState& s = d->Surface()->State();
  EXPECT_TRUE(render->quads->isChecked());
  EXPECT_TRUE(render->polygon->isEnabled());
  render->polygon->click();  // outlines
  EXPECT_FALSE(s.polygonFill);
  render->polygon->click();
  EXPECT_TRUE(s.polygonFill);
  render->line->click();
  EXPECT_EQ(s.renderMode, 0);
  // Line mode clears the fill in the state but leaves the check box ticked. That tick is what the
  // triangle mode below takes the fill from.
  EXPECT_FALSE(s.polygonFill);
  EXPECT_FALSE(render->polygon->isEnabled());
  EXPECT_FALSE(render->quads->isChecked());
  render->triangle->click();
  EXPECT_EQ(s.renderMode, 2);
  EXPECT_TRUE(render->polygon->isEnabled());
  EXPECT_TRUE(s.polygonFill);  // from the box, still checked
  EXPECT_FALSE(render->line->isChecked());
  struct Step {
    QSlider* slider;
    const char* text;
    int value;
  } steps[] = {{render->horizontal, "1657", 3}, {render->vertical, "1658", 7}};
  // The two values differ so that swapped sliders would show: horizontal sets the column step,
  // vertical the row step.
  for (const Step& k : steps) {
    k.slider->setValue(k.value);
    EXPECT_EQ(Text(render, k.text)->text(), QString::number(k.value));
  }
  EXPECT_EQ(s.columnStep, 3);
  EXPECT_EQ(s.rowStep, 7);
  // Lighting sliders: fractions of their range, positions for the light.
  CLightingDlg* light = d->LightingPage();
  light->enable->click();
  light->specular->setValue(20);
  // The slider's range is 50, so position 20 gives 20 / 50 = 0.4.
  EXPECT_FLOAT_EQ(s.specular, 0.4f);
  EXPECT_EQ(Text(light, "1668")->text(), "0.40");
  light->y->setValue(33);
  EXPECT_FLOAT_EQ(s.light.y, 33);
  EXPECT_EQ(light->x->maximum(), 120);
  EXPECT_EQ(light->z->maximum(), 80);
  // The light's x and z reach across the image, 120 by 80, while its height may go to twice the
  // brightest sampled luminance.
  EXPECT_EQ(light->y->maximum(), 2 * s.stats.maxLuminance);
}

TEST_F(SurfacePlotDlgTest, DraggingTurnsTheViewAndMovesTheAngleSliders) {
  auto d = Open();
  QWidget* plot = d->Surface()->InputWidget();
  EXPECT_EQ(d->XSlider()->value(), -44);
  EXPECT_EQ(d->ZSlider()->value(), 10);
  SurfaceState& s = d->Surface()->State();
  s.turn = 10, s.tilt = -44;  // as after the first paint
  const QPoint c = PlotCentre(d.get());
  MouseOn(plot, QEvent::MouseButtonPress, c, Qt::LeftButton, Qt::LeftButton);
  EXPECT_TRUE(s.rotating);
  MouseOn(plot, QEvent::MouseMove, c + QPoint(-20, -10), Qt::NoButton, Qt::LeftButton);
  // The pointer went 20 left and 10 up, at one degree a pixel: turn 10 + 20 = 30, tilt -44 + 10 =
  // -34.
  EXPECT_FLOAT_EQ(s.turn, 30);
  EXPECT_FLOAT_EQ(s.tilt, -34);
  EXPECT_EQ(d->ZSlider()->value(), 30);
  EXPECT_EQ(d->XSlider()->value(), -34);
  EXPECT_EQ(Text(d.get(), "1685")->text(), "-34");
  // Far up: the tilt stops at -10, and so does the slider.
  MouseOn(plot, QEvent::MouseMove, c + QPoint(-20, -150), Qt::NoButton, Qt::LeftButton);
  EXPECT_FLOAT_EQ(s.tilt, -10);
  EXPECT_EQ(d->XSlider()->value(), -10);
  MouseOn(plot, QEvent::MouseButtonRelease, c, Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(s.rotating);
  // The right button pans.
  MouseOn(plot, QEvent::MouseButtonPress, c, Qt::RightButton, Qt::RightButton);
  MouseOn(plot, QEvent::MouseMove, c + QPoint(6, -4), Qt::NoButton, Qt::RightButton);
  // Panning follows the pointer one to one from where the right button went down.
  EXPECT_EQ(s.panX, 6);
  EXPECT_EQ(s.panY, -4);
  MouseOn(plot, QEvent::MouseButtonRelease, c, Qt::RightButton, Qt::NoButton);
  // A slider turns the view.
  d->ZSlider()->setValue(-45);
  EXPECT_FLOAT_EQ(s.turn, -45);
  EXPECT_EQ(Text(d.get(), "1683")->text(), "-45");
}

TEST_F(SurfacePlotDlgTest, TheWheelZoomsOnlyOverThePlot) {
  auto d = Open();
  d->OnExpand();
  SurfaceState& s = d->Surface()->State();
  // The wheel's lower limit depends on the viewport width, which the first layout would fill in.
  // With 8192 and a plot 400 pixels wide the limit is about 0.024, well below the 0.05 expected
  // here.
  s.viewportWidth = 8192;
  const QPoint c = PlotCentre(d.get());
  // The dialog remembers the pointer's last position and the wheel is judged by it, so this move
  // has to come first.
  MouseOn(d->Surface()->InputWidget(), QEvent::MouseMove, c, Qt::NoButton, Qt::NoButton);
  WheelOn(d->Surface()->InputWidget(), c, -120);
  EXPECT_NEAR(s.scale, 0.05f, 1e-6);
  // The pointer last seen over the tab pages: no zoom.
  const QPoint onTabs = d->Tabs()->mapTo(d.get(), d->Tabs()->rect().center());
  // Calls the handlers directly, with the point in the dialog's own coordinates. The wheel call
  // carries no position, so only the remembered one can stop the zoom.
  d->OnMouseMove(onTabs);
  d->OnWheel(-120);
  EXPECT_NEAR(s.scale, 0.05f, 1e-6);
}

TEST_F(SurfacePlotDlgTest, ResetBringsBackTheControlsAndFoldingTogglesThePages) {
  auto d = Open();
  EXPECT_FALSE(d->Expanded());
  EXPECT_FALSE(d->Tabs()->isVisible());
  QPushButton* expand = d->findChild<QPushButton*>("1680");
  EXPECT_EQ(expand->text(), ">>");
  const int folded = d->width();
  expand->click();
  EXPECT_TRUE(d->Tabs()->isVisible());
  EXPECT_EQ(expand->text(), "<<");
  EXPECT_GT(d->width(), folded);
  EXPECT_EQ(d->Tabs()->tabText(0), "Render");
  EXPECT_EQ(d->Tabs()->tabText(1), "Lighting");

  // Moves the controls away from their starting values first, so that the checks after Reset
  // cannot pass on untouched ones.
  d->ZSlider()->setValue(70);
  d->XSlider()->setValue(-80);
  d->RenderPage()->horizontal->setValue(2);
  d->RenderPage()->line->click();
  d->LightingPage()->enable->click();
  d->LightingPage()->ambient->setValue(30);
  d->findChild<QPushButton*>("1681")->click();
  EXPECT_EQ(d->ZSlider()->value(), 10);
  EXPECT_EQ(d->XSlider()->value(), -44);
  EXPECT_EQ(d->RenderPage()->horizontal->value(), 10);
  EXPECT_EQ(Text(d->RenderPage(), "1657")->text(), "10");
  EXPECT_TRUE(d->RenderPage()->quads->isChecked());
  EXPECT_TRUE(d->RenderPage()->polygon->isEnabled());
  for (const char* id : {"1669", "1668", "1667"}) EXPECT_EQ(Text(d->LightingPage(), id)->text(), "1.00") << id;
  EXPECT_FALSE(d->LightingPage()->enable->isChecked());
  EXPECT_FALSE(d->Surface()->State().lighting);
  // Reset only marks the layout as due; a later layout computes the view again. With no painting
  // here the mark stays set.
  EXPECT_TRUE(d->Surface()->State().layoutPending);

  expand->click();
  EXPECT_FALSE(d->Tabs()->isVisible());
  EXPECT_EQ(expand->text(), ">>");
}

// Process > Surface Plot... over a 24-bit image opens the dialog on a copy of the image.
class SurfacePlotMenuTest : public MainWindowTest {};

TEST_F(SurfacePlotMenuTest, TheProcessMenuOpensThePlotOnACopy) {
  CScopeView* v = ImageWindow(SurfaceTestImage(64, 48));
  ASSERT_TRUE(v);
  const PackedDib* shown = v->Image();
  // A byte copy of the whole block, header and pixels, to compare with after the dialog has
  // closed.
  const QByteArray before(reinterpret_cast<const char*>(shown), int(PackedDib::BlockSize(shown)));
  QAction* entry = nullptr;
  // Walks the menus recursively, which is why it is a std::function: the lambda has to call
  // itself. Each menu gets aboutToShow before its actions are read, as it would when a user opens
  // it, so that entries filled in or enabled at that moment are up to date.
  std::function<void(const QList<QAction*>&)> find = [&](const QList<QAction*>& actions) {
    for (QAction* a : actions) {
      if (QMenu* m = a->menu()) {
        emit m->aboutToShow();
        find(m->actions());
      } else if (a->data().toUInt() == cmd::kSurfacePlot) {
        entry = a;
      }
    }
  };
  find(frame_->menuBar()->actions());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->text(), "Surface Pl&ot...");
  ASSERT_TRUE(entry->isEnabled());
  bool opened = false;
  const PackedDib* plotted = nullptr;
  OnModal([&](QDialog* d) {
    auto* dlg = dynamic_cast<C3DDlg*>(d);
    opened = dlg != nullptr;
    if (dlg) {
      plotted = dlg->Surface()->Image();
      dlg->ZSlider()->setValue(40);
    }
    // Clicked even when the dialog is of another type, since the modal loop inside trigger() would
    // otherwise not end.
    d->findChild<QPushButton*>("2")->click();
  });
  entry->trigger();
  PumpEvents();
  EXPECT_TRUE(opened);
  // Compares addresses only; the dialog has closed, so plotted must not be read through. It would
  // also differ if it were still null, which the check of opened rules out.
  EXPECT_NE(plotted, shown);  // a private copy
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(v->Image()), int(PackedDib::BlockSize(v->Image()))), before);
}

}  // namespace
