// Dragging the calibration line and the grey-statistics region of a still image window with the
// mouse; the calibration dialog is a stand-in that keeps the lines it is given.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "app/frame/Globals.h"
#include "app/core/PackedDib.h"
#include "app/shell/ImageOpening.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/ui/Prompter.h"
#include "tests/app/view/CursorIds.h"
#include "tests/app/view/MainFrameFixture.h"
#include "tests/app/view/ModuleFakes.h"

namespace {

class CalibrationDragsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_currentToolMode = 0;
    frame_ = MakeShownMainFrame(profile_);
    ASSERT_TRUE(frame_);
    fakes::CalibrationDialog& hooks = *dialog_;
    hooks.isOpen = [this](const CScopeView*) { return open_; };
    hooks.open = [this](CScopeView*, int, const double*) { return open_ = true; };
    hooks.setLine = [this](CScopeView*, const double* l) { lines_.push_back({l[0], l[1], l[2], l[3]}); };
    hooks.close = [this](CScopeView*) { open_ = false; };
  }
  void TearDown() override {
    CloseAllFrames(frame_.get());
    PumpEvents();
    frame_.reset();
    g_mainFrame = nullptr;
    Env().profile = nullptr;
  }
  CScopeView* Window(int w, int h) {
    PackedDib* d = PackedDib::Create(w, h, 24);
    std::memset(d->Bits(), 0x40, d->PixelBytes());
    CScopeView* v = OpenImageWindow(d, nullptr, nullptr, false, 0, true, 1, 1, "*calibration");
    PumpEvents();
    v->SetZoomRatio(1, 1);
    PumpEvents();
    return v;
  }
  // A left-button drag on the viewport, from image pixel to image pixel (zoom 1:1).
  static void Drag(CScopeView* v, QPointF from, QPointF to) {
    const QPoint o = v->GetImageRect().topLeft() - v->ScrollPosition();
    const QPoint a = o + from.toPoint(), b = o + to.toPoint();
    QTest::mousePress(v->viewport(), Qt::LeftButton, {}, a);
    QMouseEvent move(QEvent::MouseMove, QPointF(b), QPointF(v->viewport()->mapToGlobal(b)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(v->viewport(), &move);
    QTest::mouseRelease(v->viewport(), Qt::LeftButton, {}, b);
    PumpEvents();
  }

  fakes::ProvidedCalibrationDialog dialog_;
  TempProfile profile_;
  std::unique_ptr<CMainFrame> frame_;
  bool open_ = false;
  std::vector<std::vector<double>> lines_;
};

TEST_F(CalibrationDragsTest, EndsAndTheWholeLineFollowTheMouse) {
  CScopeView* v = Window(200, 100);
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->StartCalibration());
  const double* line = v->CalibrationLine();
  ASSERT_EQ(std::vector<double>(line, line + 4), (std::vector<double>{20, 50, 180, 50}));

  // The second end, grabbed a few pixels off, moves alone; the dialog hears the new line.
  Drag(v, {182, 52}, {172, 62});
  EXPECT_EQ(std::vector<double>(line, line + 4), (std::vector<double>{20, 50, 170, 60}));
  ASSERT_FALSE(lines_.empty());
  EXPECT_EQ(lines_.back(), (std::vector<double>{20, 50, 170, 60}));
  // The body moves both ends; the first end alone.
  Drag(v, {95, 55}, {100, 45});
  EXPECT_EQ(std::vector<double>(line, line + 4), (std::vector<double>{25, 40, 175, 50}));
  Drag(v, {25, 40}, {10, 30});
  EXPECT_EQ(std::vector<double>(line, line + 4), (std::vector<double>{10, 30, 175, 50}));
  // Away from the line: a rubber band of the selection tool, the line stays.
  v->OnToolCommand(30774);
  Drag(v, {100, 90}, {120, 95});
  EXPECT_EQ(std::vector<double>(line, line + 4), (std::vector<double>{10, 30, 175, 50}));
  // With the dialog closed the line is no handle.
  open_ = false;
  Drag(v, {10, 30}, {60, 60});
  EXPECT_EQ(line[0], 10);
}

// Ctrl or Shift with an arrow moves one end by a pixel: a left modifier the first end, only right
// ones the second; the dialog hears each new line. Without the dialog or a modifier the keys go on.
TEST_F(CalibrationDragsTest, ArrowKeysMoveTheEndTheModifiersSideChooses) {
  CScopeView* v = Window(200, 100);
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->StartCalibration());
  const double* line = v->CalibrationLine();
  auto line4 = [&] { return std::vector<double>(line, line + 4); };
  auto key = [&](int k, Qt::KeyboardModifiers mods) {
    QKeyEvent e(QEvent::KeyPress, k, mods);
    QApplication::sendEvent(v, &e);
  };
  // A modifier key with the side the window system names by its key symbol.
  auto modifier = [&](QEvent::Type type, int k, quint32 symbol, Qt::KeyboardModifiers mods) {
    QKeyEvent e(type, k, mods, 0, symbol, 0);
    QApplication::sendEvent(v, &e);
  };
  constexpr quint32 kLeftCtrl = 0xFFE3, kRightShift = 0xFFE2, kRightCtrl = 0xFFE4;
  modifier(QEvent::KeyPress, Qt::Key_Control, kLeftCtrl, Qt::ControlModifier);
  key(Qt::Key_Right, Qt::ControlModifier);
  key(Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(line4(), (std::vector<double>{21, 51, 180, 50}));
  ASSERT_FALSE(lines_.empty());
  EXPECT_EQ(lines_.back(), line4());
  modifier(QEvent::KeyRelease, Qt::Key_Control, kLeftCtrl, Qt::NoModifier);

  modifier(QEvent::KeyPress, Qt::Key_Shift, kRightShift, Qt::ShiftModifier);
  key(Qt::Key_Left, Qt::ShiftModifier);
  key(Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_EQ(line4(), (std::vector<double>{21, 51, 179, 49}));
  modifier(QEvent::KeyPress, Qt::Key_Control, kRightCtrl, Qt::ShiftModifier | Qt::ControlModifier);
  key(Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_EQ(line4(), (std::vector<double>{21, 51, 180, 49}));  // right ones only: still the second
  // A left one joins: the first end.
  modifier(QEvent::KeyPress, Qt::Key_Control, kLeftCtrl, Qt::ShiftModifier | Qt::ControlModifier);
  key(Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_EQ(line4(), (std::vector<double>{20, 51, 180, 49}));
  modifier(QEvent::KeyRelease, Qt::Key_Control, kLeftCtrl, Qt::ShiftModifier);
  modifier(QEvent::KeyRelease, Qt::Key_Control, kRightCtrl, Qt::ShiftModifier);
  modifier(QEvent::KeyRelease, Qt::Key_Shift, kRightShift, Qt::NoModifier);

  const size_t heard = lines_.size();
  key(Qt::Key_Left, Qt::NoModifier);
  open_ = false;
  key(Qt::Key_Left, Qt::ControlModifier);
  EXPECT_EQ(line4(), (std::vector<double>{20, 51, 180, 49}));
  EXPECT_EQ(lines_.size(), heard);
}

TEST_F(CalibrationDragsTest, HoverCursorsOfTheLineAndTheGreyRegion) {
  CScopeView* v = Window(300, 150);
  ASSERT_TRUE(v);
  const QPoint o = v->GetImageRect().topLeft() - v->ScrollPosition();
  auto cursorAt = [&](QPoint p) {
    QMouseEvent e(QEvent::MouseMove, QPointF(o + p), QPointF(v->viewport()->mapToGlobal(o + p)), Qt::NoButton,
                  Qt::NoButton, {});
    QApplication::sendEvent(v->viewport(), &e);
    return CursorId(v->viewport()->cursor());
  };
  ASSERT_TRUE(v->StartCalibration());  // line (30, 75) - (270, 75)
  v->OnGreyCalibration();              // region (100, 50) - (200, 100)
  ASSERT_TRUE(v->GreyCalibrationOn());
  const struct {
    QPoint at;
    int cursor;
  } cases[] = {
      {{30, 75}, SystemCursor(Qt::SizeFDiagCursor)},  // either end
      {{272, 77}, SystemCursor(Qt::SizeFDiagCursor)},
      {{60, 76}, kCursorLineBody},
      {{150, 73}, kCursorLineBody},  // the line wins over the region under it
      {{150, 60}, SystemCursor(Qt::SizeAllCursor)},
      {{200, 90}, kCursorTrack},  // an edge away from its handle
      {{150, 50}, SystemCursor(Qt::SizeVerCursor)},  // the top edge's middle handle
      {{100, 100}, SystemCursor(Qt::SizeBDiagCursor)},
      {{250, 120}, kCursorTrack},
  };
  for (const auto& c : cases) EXPECT_EQ(cursorAt(c.at), c.cursor) << c.at.x() << "," << c.at.y();
  // The body, grabbed, keeps its cursor while it moves.
  QTest::mousePress(v->viewport(), Qt::LeftButton, {}, o + QPoint(60, 76));
  EXPECT_EQ(CursorId(v->viewport()->cursor()), kCursorLineBody);
  QTest::mouseRelease(v->viewport(), Qt::LeftButton, {}, o + QPoint(60, 76));
}

TEST_F(CalibrationDragsTest, GreyRegionMovesAndResizesInsideTheImage) {
  CScopeView* v = Window(300, 150);
  ASSERT_TRUE(v);
  v->OnGreyCalibration();
  ASSERT_TRUE(v->GreyCalibrationOn());
  ASSERT_EQ(v->GreyRegion(), QRectF(100, 50, 100, 50));
  Drag(v, {200, 75}, {230, 80});  // right edge handle: wider
  EXPECT_EQ(v->GreyRegion(), QRectF(100, 50, 130, 50));
  Drag(v, {160, 75}, {40, 75});  // inside: moved, stopped at the left edge
  EXPECT_EQ(v->GreyRegion(), QRectF(0, 50, 130, 50));
  v->OnGreyCalibration();  // off: the region is no handle any more
  Drag(v, {65, 75}, {100, 75});
  EXPECT_EQ(v->GreyRegion(), QRectF(0, 50, 130, 50));
}

}  // namespace
