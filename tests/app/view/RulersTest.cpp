// The frame's rulers on real image windows: their scale in pixels and in length units, the tick
// labels and the multiplier pane, the mark of the mouse position, the ruler menu and the grid
// commands it reaches (Divide, Remove All Grids).
#include <QApplication>
#include <QDockWidget>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/frame/Globals.h"
#include "app/frame/StatusBar.h"
#include "app/imaging/DivideDlg.h"
#include "app/core/PackedDib.h"
#include "app/core/LengthUnits.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/shell/AppCommands.h"
#include "app/view/RulerSteps.h"
#include "app/core/Dpi.h"
#include "app/shell/ImageOpening.h"
#include "app/widgets/Styles.h"
#include "app/core/CaptureSizes.h"
#include "app/view/LiveRulerScale.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/UndoHistory.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Prompter.h"
#include "platform/win/Utf.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/SimCameraSession.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/view/UnitIndices.h"

namespace {

void Name(int unit, std::u16string_view name) { win::U16Copy(lengthUnits[unit].name, 64, name); }

PackedDib* BlackRgb(int w, int h) {
  PackedDib* d = PackedDib::Create(w, h, 24);
  std::memset(d->Bits(), 0, d->PixelBytes());
  return d;
}

class RulersTest : public MainWindowTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(ScreenDpi(), 96) << "the expected steps assume 180 screen pixels a ruler step";
    ResetLengthUnitsForTest();
    Name(0, u"Pixel"), Name(kMetre, u"Metre"), Name(kMm, u"Millimetre"), Name(kNm, u"Nanometre");
    MainWindowTest::SetUp();
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    currentLengthUnit = 0;
    ResetCaptureSizes();
  }
  CScopeView* Window(int w, int h, double calibration = 0) {
    CScopeView* v = OpenImageWindow(BlackRgb(w, h), nullptr, nullptr, false, calibration, true, 1, 1, "*ruler");
    PumpEvents();
    return v;
  }
  // Columns of the top ruler, counted from image x = 0, where ticks cross the row just above
  // the border line (minor and major ticks both reach it; labels and marks do not).
  static std::vector<int> TickColumns(CScopeView* v, size_t count) {
    CScopeRuler* top = v->Frame()->Ruler(0);
    const QImage img = top->grab().toImage();
    const int origin = top->mapFromGlobal(v->viewport()->mapToGlobal(ImageOrigin(v))).x();
    const QRgb text = FromColorRef(GetStyleTextColor()).rgb();
    std::vector<int> out;
    const int row = CScopeFrame::RulerThickness() - 3;
    for (int x = 0; x < img.width() && out.size() < count; ++x)
      if (img.pixel(x, row) == text) out.push_back(x - origin);
    return out;
  }
  static QPoint ImageOrigin(CScopeView* v) { return v->GetImageRect().topLeft() - v->ScrollPosition(); }
  static QString Pane(uint32_t id) {
    CMFCStatusBarMoreClick* bar = g_mainFrame->StatusBarEx();
    return bar && bar->Pane(id) ? bar->Pane(id)->text() : QString("<no pane>");
  }

};

// Uncalibrated: a tick every RulerTickDivisor image pixels, placed at the zoom.
TEST_F(RulersTest, PixelTicksFollowTheZoom) {
  CScopeView* v = Window(100, 80);  // fits the window at every zoom of the table
  ASSERT_TRUE(v);
  const struct {
    int num, den;
    std::vector<int> ticks;
  } cases[] = {
      {1, 1, {0, 10, 20, 30}},  // every 10 pixels
      {2, 1, {0, 20, 40, 60}},  // every 10 pixels, twice as far apart
      {4, 1, {0, 20, 40, 60}},  // every 5 pixels
      {1, 2, {0, 25, 50, 75}},  // every 50 pixels
      {1, 4, {0, 13, 25, 38}},  // every 50 pixels, rounded to the screen
  };
  for (const auto& c : cases) {
    v->SetZoomRatio(c.num, c.den);
    PumpEvents();
    EXPECT_EQ(TickColumns(v, 4), c.ticks) << c.num << "/" << c.den;
  }
}

// Calibrated in millimetres: ticks at the unit step, the pane names the unit and its multiplier
// from 10^3 (10^-3) on; uncalibrated or in pixels the pane shows the pixel unit.
TEST_F(RulersTest, UnitScaleAndTheMultiplierPane) {
  CScopeView* v = Window(300, 200, 3e4);  // 30 pixels a millimetre
  ASSERT_TRUE(v);
  v->SetZoomRatio(1, 1);
  PumpEvents();
  EXPECT_EQ(v->Frame()->Ruler(0)->Calibration(), 3e4);
  EXPECT_EQ(v->Frame()->Ruler(1)->Calibration(), 3e4);
  currentLengthUnit = 0;
  v->Frame()->Ruler(0)->update();
  EXPECT_EQ(TickColumns(v, 3), (std::vector<int>{0, 10, 20}));  // pixel unit: pixel ticks
  currentLengthUnit = kMm;
  v->Frame()->Ruler(0)->update();
  EXPECT_EQ(TickColumns(v, 4), (std::vector<int>{0, 15, 30, 45}));  // a tick every half millimetre

  const struct {
    int unit;
    double calibration;
    const char* pane;
  } cases[] = {
      {0, 3e4, "Pixel"},
      {kMm, 3e4, "Millimetre"},
      {kMm, 1000, "Millimetre"},        // exponent 2
      {kMm, 100, "Millimetre x1000"},   // exponent 3
      {kNm, 1e4, "Nanometre x10000000"},
      {kMetre, 1e6, "Metre 1/10000"},
  };
  for (const auto& c : cases) {
    currentLengthUnit = c.unit;
    v->SetCalibration(c.calibration);
    v->OnUpdateStatusPanes();
    EXPECT_EQ(Pane(31259), c.pane) << c.unit << " " << c.calibration;
  }
  v->SetCalibration(0);
  EXPECT_EQ(v->Frame()->Ruler(0)->Calibration(), 0);
  v->OnUpdateStatusPanes();
  EXPECT_EQ(Pane(31259), "Pixel");
}

TEST_F(RulersTest, LiveMultiplierNeedsAnExponentOfFour) {
  CScopeFrame live(kLive);
  CaptureSizeRecord& c = g_captureSizes;
  c.fullWidth = c.previewWidth = 1000, c.fullHeight = c.previewHeight = 800;
  currentLengthUnit = kMm;
  c.liveCalibration = 100;  // exponent 3
  EXPECT_EQ(RulerMultiplierText(live), "Millimetre");
  c.liveCalibration = 10;  // exponent 4
  EXPECT_EQ(RulerMultiplierText(live), "Millimetre x10000");
  c.liveCalibration = 0;
  EXPECT_EQ(RulerMultiplierText(live), "Pixel");
}

TEST(RulerLabels, DecadeRules) {
  const QString mul = LoText("ids_mul");
  const struct {
    int64_t v;
    int e;
    QString text, exponent, tail;
  } cases[] = {
      {0, 0, "0", "", ""},       {5, 0, "5", "", ""},          {3, 2, "300", "", ""},
      {7, -2, "0.07", "", ""},   {15, -1, "1.5", "", ""},      {12, 5, "12", "", ""},
      {0, 3, "0", "", ""},       {0, 4, "0(" + mul + "10", "4", ")"},
      {0, -5, "0(" + mul + "10", "-5", ")"},
  };
  for (const auto& c : cases) {
    const RulerLabel l = RulerTickLabel(c.v, c.e);
    EXPECT_EQ(l.text, c.text) << c.v << "e" << c.e;
    EXPECT_EQ(l.exponent, c.exponent) << c.v << "e" << c.e;
    EXPECT_EQ(l.tail, c.tail) << c.v << "e" << c.e;
  }
}

// The mouse over the image draws a red dotted mark across both rulers; off the image it goes.
TEST_F(RulersTest, TheMouseOverTheImageIsMarkedOnBothRulers) {
  CScopeView* v = Window(300, 200);
  ASSERT_TRUE(v);
  v->SetZoomRatio(1, 1);
  PumpEvents();
  CScopeRuler* top = v->Frame()->Ruler(0);
  CScopeRuler* left = v->Frame()->Ruler(1);
  auto move = [v](QPoint p) {
    QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(v->viewport()->mapToGlobal(p)), Qt::NoButton, {}, {});
    QApplication::sendEvent(v->viewport(), &e);
    PumpEvents();
  };
  const QPoint at = ImageOrigin(v) + QPoint(57, 33);
  move(at);
  const QPoint screen = v->viewport()->mapToGlobal(at);
  ASSERT_TRUE(top->PreviewShown());
  ASSERT_TRUE(left->PreviewShown());
  const int x = top->mapFromGlobal(screen).x(), y = left->mapFromGlobal(screen).y();
  auto red = [](const QImage& img, int column, bool vertical) {
    int n = 0;
    for (int i = ScaleDpi(8); i < (vertical ? img.height() : img.width()); ++i)
      n += (vertical ? img.pixel(column, i) : img.pixel(i, column)) == 0xFFFF0000;
    return n;
  };
  EXPECT_GT(red(top->grab().toImage(), x, true), 2);
  EXPECT_EQ(red(top->grab().toImage(), x + 5, true), 0);
  EXPECT_GT(red(left->grab().toImage(), y, false), 2);

  move(ImageOrigin(v) + QPoint(350, 33));  // beside the image
  EXPECT_FALSE(top->PreviewShown());
  EXPECT_FALSE(left->PreviewShown());
  EXPECT_EQ(red(top->grab().toImage(), x, true), 0);
}

// Right click: menu 221 with the unit list; a grid command chosen in it reaches the view.
// A unit chosen through the main window's unit command: the live scale takes its factor and the
// rulers of the open windows paint again in it, without anything else touching them.
TEST_F(RulersTest, ChoosingAUnitRepaintsTheRulersAndSetsTheLiveFactor) {
  SetMeasureChangeHook([](int code, QWidget* view, void*) { RouteMeasureChange(code, view); });
  CScopeView* v = Window(300, 200, 3e4);
  ASSERT_TRUE(v);
  v->SetZoomRatio(1, 1);
  PumpEvents();
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  CScopeRuler* top = v->Frame()->Ruler(0);
  top->installEventFilter(&counter);
  SetLiveLengthUnitFactor(1);
  Command(cmd::kFirstLengthUnit + kMm);
  EXPECT_EQ(currentLengthUnit, kMm);
  EXPECT_DOUBLE_EQ(LiveLengthUnitFactor(), lengthUnits[kMm].ratio);
  EXPECT_GT(counter.paints, 0);
  EXPECT_EQ(TickColumns(v, 4), (std::vector<int>{0, 15, 30, 45}));  // a tick every half millimetre
  top->removeEventFilter(&counter);
  SetMeasureChangeHook(nullptr);
}

TEST_F(RulersTest, MenuListsTheUnitsAndRoutesGridCommands) {
  CScopeView* v = Window(300, 200);
  ASSERT_TRUE(v);
  v->SetGridMode(0);
  CScopeRuler* left = v->Frame()->Ruler(1);
  std::vector<QString> units;
  QString title;
  // The ruler's menu, then its Grids submenu: "Manual Grids" by its mnemonic.
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    title = menu->objectName();
    if (QMenu* u = menu->actions().front()->menu())
      for (QAction* a : u->actions())
        if (!a->isSeparator()) units.push_back(a->text());
    QTest::keyClick(menu, Qt::Key_G);
    QTimer::singleShot(0, [] {
      if (QWidget* sub = QApplication::activePopupWidget()) QTest::keyClick(sub, Qt::Key_M);
    });
  });
  QTest::mousePress(left, Qt::RightButton, {}, QPoint(5, 40));
  PumpEvents();
  EXPECT_EQ(title, "menu_221");
  ASSERT_GE(units.size(), 4u);
  EXPECT_EQ(units[0], "Pixel");
  EXPECT_EQ(units[1], "Metre (" + QString::fromStdU16String(lengthUnits[kMetre].abbreviation) + ")");
  EXPECT_EQ(v->GridMode(), 2);
}

// A guide line's mark dragged before the top ruler's start stops there; let go, the line stays.
TEST_F(RulersTest, AGuideLineDraggedBeforeTheRulersStartStays) {
  CScopeView* v = Window(300, 200);
  ASSERT_TRUE(v);
  v->SetZoomRatio(1, 1);
  v->SetGridMode(2);
  PumpEvents();
  CScopeRuler* top = v->Frame()->Ruler(0);
  const int R = CScopeFrame::RulerThickness();
  auto onTop = [&](int x) {
    return QPoint(top->mapFromGlobal(v->viewport()->mapToGlobal(ImageOrigin(v) + QPoint(x, 0))).x(), R / 2);
  };
  auto drag = [top](QPoint from, QPoint to) {
    QTest::mousePress(top, Qt::LeftButton, {}, from);
    QTest::mouseMove(top, to);
    QTest::mouseRelease(top, Qt::LeftButton, {}, to);
    PumpEvents();
  };
  drag(QPoint(R, R / 2), onTop(40));
  ASSERT_EQ(v->GuideLines().size(), 1u);
  ASSERT_EQ(v->GuideLines()[0].position, 40);
  drag(onTop(40), QPoint(R - 5, R / 2));
  ASSERT_EQ(v->GuideLines().size(), 1u);
  EXPECT_EQ(v->GuideLines()[0].position, 40);
}

TEST_F(RulersTest, DivideAndRemoveAllGrids) {
  CScopeView* v = Window(300, 200);
  ASSERT_TRUE(v);
  auto state = [](uint32_t id) {
    CommandState s;
    EXPECT_TRUE(QueryCommandState(id, s));
    return s;
  };
  auto divide = [](const char* text) {
    OnModal([text](QDialog* d) {
      auto* dlg = static_cast<CDivideDlg*>(d);
      dlg->Edit()->setText(text);
      dlg->accept();
    });
    ui::Post(g_mainFrame.data(), msg::kCommand, 31525);
    PumpEvents();
  };
  // Uncalibrated: a count of pixels.
  divide("40");
  EXPECT_EQ(v->GridMode(), 3);
  ASSERT_EQ(v->GuideLines().size(), 1u);
  EXPECT_EQ(v->GuideLines()[0].flags, 0x2u);
  EXPECT_EQ(v->GuideLines()[0].position, 40);
  EXPECT_EQ(profile_->GetInt("Ruler", "Grid", 0), 3);
  EXPECT_TRUE(state(31525).checked);
  EXPECT_TRUE(state(30979).enabled);

  // Calibrated, in millimetres: a length in metres.
  v->SetCalibration(1e4);
  currentLengthUnit = kMm;
  divide("2.5");
  ASSERT_EQ(v->GuideLines().size(), 1u);
  EXPECT_EQ(v->GuideLines()[0].flags, 0x6u);
  EXPECT_DOUBLE_EQ(v->GuideLines()[0].spacing, 2.5 / 1000);
  auto stored = profile_->GetBinary("Ruler", "GridLineV2");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 16u);

  ui::Post(g_mainFrame.data(), msg::kCommand, 30979);
  PumpEvents();
  EXPECT_TRUE(v->GuideLines().empty());
  stored = profile_->GetBinary("Ruler", "GridLineV2");
  EXPECT_TRUE(!stored || stored->empty());
  EXPECT_FALSE(state(30979).enabled);
  EXPECT_EQ(v->GridMode(), 3);
  // Outside modes 2 and 3 there is nothing to remove.
  v->SetGridMode(1);
  EXPECT_FALSE(state(30979).enabled);
}

}  // namespace

// ---- screenshots on a virtual screen -------------------------------------------------------------

// A live window of the simulated camera with millimetre rulers, the automatic grid, a region
// frame and the pipette readout; then a calibrated still image, and the undo pane after two
// edits of it.
int RunRulerShotsChild(const char* folder) {
  const QString dir = QString::fromLocal8Bit(folder);
  SimCameraSession session;
  if (const int rc = session.Open(1000, 720)) return 10 + rc;
  CScopeFrame* live = session.live;
  CScopeView* v = live->View();
  if (!WaitFor([] { return g_captureSizes.previewWidth > 0 && g_captureSizes.fullWidth > 0; })) return 20;
  ResetLengthUnitsForTest();
  Name(0, u"Pixel"), Name(kMm, u"Millimetre");
  // As the unit menu chooses it: the unit and the live scale's units per metre together.
  currentLengthUnit = kMm;
  SetLiveLengthUnitFactor(lengthUnits[kMm].ratio);
  g_captureSizes.liveCalibration = 1e5;  // 100 pixels a millimetre
  UpdateEngineRulerScale(*live);
  v->SetGridMode(1);
  *v->LiveRegionOf(CScopeView::kBlackBalanceRegion) = LiveRect{100, 100, 400, 300};
  v->SetLiveRegionShown(CScopeView::kBlackBalanceRegion, true);
  v->OnToolCommand(31564);
  const QPoint at = v->GetImageRect().center() - v->ScrollPosition();
  QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(v->viewport()->mapToGlobal(at)), Qt::NoButton, {}, {});
  QApplication::sendEvent(v->viewport(), &move);
  for (int o = 0; o < 2; ++o) live->Ruler(o)->update();
  for (int i = 0; i < 20; ++i) PumpEvents();
  if (!live->grab().save(dir + "/live-rulers.png")) return 21;

  InitUndoRegistry();
  PackedDib* image = PackedDib::Create(400, 300, 24);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) {
      uint8_t* p = image->Row(y) + 3 * x;
      p[0] = uint8_t(x * 255 / 399), p[1] = uint8_t(y * 255 / 299), p[2] = uint8_t(90);
    }
  CScopeView* still = OpenImageWindow(image, nullptr, nullptr, false, 3e4, true, 1, 1, "*rulers");
  if (!still) return 3;
  for (int i = 0; i < 20; ++i) PumpEvents();
  if (!still->Frame()->grab().save(dir + "/still-rulers.png")) return 4;
  for (int i = 0; i < 2; ++i) {
    ui::Post(session.frame.get(), msg::kCommand, 30895);  // Invert
    PumpEvents();
  }
  QDockWidget* undo = session.frame->Pane(cmd::kUndoPane);
  if (!undo) return 5;
  undo->setFloating(true);  // room for its rows whatever the docked layout gives it
  undo->resize(320, 200);
  undo->show();
  for (int i = 0; i < 20; ++i) PumpEvents();
  auto* rows = undo->findChild<QTreeWidget*>();
  if (!rows || rows->topLevelItemCount() != 3) return 6;
  if (!undo->grab().save(dir + "/undo-pane.png")) return 7;
  CloseAllFrames(session.frame.get());
  PumpEvents();
  currentLengthUnit = 0;
  SetLiveLengthUnitFactor(1);
  return 0;
}

namespace {

TEST(RulerShots, LiveAndStillRulersShowTheirTicks) {
  QTemporaryDir dir;
  ASSERT_EQ(RunSelfUnderXvfb({"--child-ruler-shots", dir.path()}, 120000), 0);
  const QRgb text = FromColorRef(GetStyleTextColor()).rgb();
  const int R = CScopeFrame::RulerThickness();
  for (const char* name : {"live-rulers.png", "still-rulers.png"}) {
    SCOPED_TRACE(name);
    const QImage shot = QImage(dir.filePath(name)).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 300);
    EXPECT_GE(DistinctColours(shot), 8u) << "blank";
    int ticks = 0;
    for (int x = R; x < shot.width(); ++x) ticks += shot.pixel(x, R - 3) == text;
    EXPECT_GE(ticks, 10) << "no ruler ticks";
  }
  // The black-balance frame over the live image.
  const QImage live = QImage(dir.filePath("live-rulers.png")).convertToFormat(QImage::Format_RGB32);
  int frame = 0;
  for (int y = 0; y < live.height(); ++y)
    for (int x = 0; x < live.width(); ++x) frame += live.pixel(x, y) == qRgb(255, 0, 128);
  EXPECT_GE(frame, 200) << "no region frame";
  const QImage undo(dir.filePath("undo-pane.png"));
  ASSERT_FALSE(undo.isNull());
  EXPECT_GE(undo.height(), 60);
  EXPECT_GE(DistinctColours(undo), 4u) << "blank";
}

}  // namespace
