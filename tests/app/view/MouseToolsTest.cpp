// Mouse tools on real image windows: synthetic mouse input on still views in the main frame and
// on a live view over the fake engine with a stand-in camera that keeps the regions it is given.
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "app/frame/DropTarget.h"
#include "app/camera/CameraRoiDlg.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrameMessages.h"
#include "platform/ui/Message.h"
#include "app/core/PackedDib.h"
#include "app/core/Dpi.h"
#include "app/shell/FileKinds.h"
#include "app/shell/ImageOpening.h"
#include "app/core/CaptureSizes.h"
#include "app/view/CountHooks.h"
#include "app/view/RectEdit.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/view/CursorIds.h"
#include "tests/app/view/MainFrameFixture.h"
#include "tests/app/view/ModuleFakes.h"
#include "tests/sim/ProbeCam.h"
#include "tests/sim/trelvo/FakeEngine.h"

namespace {

// A move with the left button held, delivered straight to the widget.
void MoveTo(QWidget* w, QPoint p) {
  // The button argument stays empty because a move is not caused by a button; the held one belongs
  // in the state argument, so the view sees a drag in progress. sendEvent runs the handlers before
  // it returns, so a test can check their effect on its next line.
  QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(w->mapToGlobal(p)), Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(w, &e);
}

// A move without a button.
void HoverTo(QWidget* w, QPoint p) {
  QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(w->mapToGlobal(p)), Qt::NoButton, Qt::NoButton, {});
  QApplication::sendEvent(w, &e);
}

// Drags out of the view are recorded here instead of run (a drag loop blocks offscreen).
std::vector<std::unique_ptr<QMimeData>> g_drags;
// The recorder takes ownership of the mime data, so a test can inspect it until the list is
// cleared.
void RecordDrag(QWidget*, QMimeData* data) { g_drags.emplace_back(data); }

// Fixture for still images in the main window. For the length of a test it swaps the view's drag
// runner for RecordDrag, so a drag out of the view returns at once and leaves its data in g_drags.
// The helpers send input to the viewport, since that is the widget of a scroll area that receives
// the mouse.
class StillMouseTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // DragRunner() hands out a reference to a setting shared by the views, so the old value is
    // kept here and put back in TearDown. Otherwise later tests would go on recording.
    oldRun_ = CScopeView::DragRunner();
    CScopeView::DragRunner() = RecordDrag;
    g_drags.clear();
  }
  void TearDown() override {
    CScopeView::DragRunner() = oldRun_;
    g_drags.clear();
    MainWindowTest::TearDown();
  }
  // Opens the image in a window whose view is w by h at 1:1 zoom, so image pixels and viewport
  // pixels differ by an offset alone. Positions in the tests can then be written as image
  // coordinates plus the image's top left corner.
  CScopeView* Window(PackedDib* image, int w, int h) {
    CScopeView* v = OpenImageWindow(image, nullptr, nullptr, false, 0, true, 1, 1, "*t");
    const int r = CScopeFrame::RulerThickness();
    v->Frame()->SubWindow()->showNormal();
    // The frame also holds the rulers, so their thickness is added to leave the view its full
    // size.
    v->Frame()->resize(w + r, h + r);
    // Scroll bars would take space from the viewport and shift the image, so they are off unless a
    // test turns them on again.
    v->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v->resize(w, h);
    v->SetZoomRatio(1, 1);
    PumpEvents();
    return v;
  }
  static void Press(CScopeView* v, QPoint p, Qt::KeyboardModifiers m = {}) {
    QTest::mousePress(v->viewport(), Qt::LeftButton, m, p);
  }
  static void Move(CScopeView* v, QPoint p) { MoveTo(v->viewport(), p); }
  static void Release(CScopeView* v, QPoint p) { QTest::mouseRelease(v->viewport(), Qt::LeftButton, {}, p); }

  CScopeView::DragRun oldRun_ = nullptr;
};

// Builds an image whose colours encode the position, so a value read back tells which pixel it
// came from. Pixel (3, 4) holds blue 3, green 4 and red 7. Values wrap at 256, which matters to
// images larger than that.
PackedDib* MouseRgb24(int w, int h) {
  PackedDib* d = PackedDib::Create(w, h, 24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = d->Row(y) + 3 * x;
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x + y);  // blue, green, red
    }
  return d;
}

// Checks the rectangle helpers without a window. Handle numbers run clockwise from the top left: 1
// is that corner, 4 the right edge, 5 the bottom right corner, 6 the bottom edge and 8 the left
// edge. Hit testing adds 0 for the inside and -1 for a miss.
TEST(RectEdit, HandlesMovesAndResizes) {
  const QRect bounds(0, 0, 200, 100);
  const QRect r(50, 20, 60, 40);  // right 110, bottom 60
  EXPECT_EQ(HitTestRectHandles({50, 20}, r, bounds, 5), 1);
  EXPECT_EQ(HitTestRectHandles({110, 40}, r, bounds, 5), 4);
  EXPECT_EQ(HitTestRectHandles({80, 60}, r, bounds, 5), 6);
  EXPECT_EQ(HitTestRectHandles({80, 40}, r, bounds, 5), 0);
  EXPECT_EQ(HitTestRectHandles({10, 10}, r, bounds, 5), -1);
  // The point lies inside, yet a rectangle as large as its bounds has no room to move and counts
  // as a miss.
  EXPECT_EQ(HitTestRectHandles({80, 40}, bounds, bounds, 5), -1);  // covers the bounds

  // A move is clamped and keeps the size. Left 10 - 50 stops at 0, so right becomes 20, while top
  // and bottom shift by the full 5.
  LiveRect m{10, 10, 30, 30};
  EXPECT_TRUE(MoveRectInBounds(-50, 5, m, 100, 100));
  EXPECT_EQ(m, (LiveRect{0, 15, 20, 35}));
  // The rectangle already touches the left bound, so nothing changes and the result is false.
  EXPECT_FALSE(MoveRectInBounds(-1, 0, m, 100, 100));

  // Dragging the right edge past the left one flips the rectangle and the handle.
  const struct {
    // The handle before the drag; the field after the rectangle is the handle expected once a flip
    // has been taken into account.
    int handle;
    double dx, dy;
    LiveRect out;
    int after;
  } cases[] = {
      {4, -30, 0, {0, 10, 10, 30}, 8},  {5, -30, -30, {0, 0, 10, 10}, 1}, {6, 0, -30, {10, 0, 20, 10}, 2},
      {1, 5, 5, {15, 15, 20, 30}, 1},   {4, 500, 0, {10, 10, 100, 30}, 4}, {9, 5, 5, {10, 10, 20, 30}, 9},
  };
  // Each drag is clamped to the 100 by 100 bounds before the edges are put in order. For handle 4
  // moved by -30, right goes from 20 to -10, is held at 0 and then swaps with left 10, giving
  // 0..10 and handle 8. Handle 9 names no edge and leaves the rectangle as it was, though the call
  // still returns true.
  for (const auto& c : cases) {
    LiveRect x{10, 10, 20, 30};
    // The handle is passed by reference and rewritten on a flip, so the call works on a copy and
    // the table keeps the original for the messages.
    int h = c.handle;
    EXPECT_TRUE(ResizeRectByHandle(c.dx, c.dy, h, x, 100, 100));
    EXPECT_EQ(x, c.out) << c.handle;
    EXPECT_EQ(h, c.after) << c.handle;
  }
  // With a minimum width the corner stops short instead of flipping. 80 - 60 = 20 would leave 10
  // pixels each way, so the right edge is held at 10 + 48 = 58 and the bottom at 10 + 32 = 42.
  LiveRect x{10, 10, 80, 80};
  EXPECT_TRUE(ResizeRectByHandleMinSize(-60, -60, 5, x, 48, 100, 100));
  EXPECT_EQ(x, (LiveRect{10, 10, 58, 42}));
  int handle = 4;
  // Bounds without width leave no room to resize in, so the call reports no change.
  EXPECT_FALSE(ResizeRectByHandle(1, 1, handle, x, 0, 100));
}

// Track, tool 0, scrolls by dragging only where there is something to scroll: a 40 by 30 image in
// a 200 by 100 view has nothing, a 400 by 300 image in a 100 by 80 view does.
TEST_F(StillMouseTest, TrackOnAFittingImageStartsNoScroll) {
  CScopeView* v = Window(MouseRgb24(40, 30), 200, 100);
  ASSERT_EQ(v->ToolMode(), 0);
  const QPoint inside = v->GetImageRect().center();
  Press(v, inside);
  EXPECT_FALSE(v->DragScrolling());
  Release(v, inside);
  // A larger image scrolls with the drag.
  CScopeView* big = Window(MouseRgb24(400, 300), 100, 80);
  // Window() turned the bars off. This test reads the horizontal one, so it is enabled again and
  // the layout is redone before its range is checked.
  big->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  big->UpdateImageLayout(-1);
  PumpEvents();
  ASSERT_GT(big->horizontalScrollBar()->maximum(), 0);
  const int before = big->horizontalScrollBar()->value();
  Press(big, {50, 40});
  EXPECT_TRUE(big->DragScrolling());
  Move(big, {40, 40});
  // The picture follows the mouse: 10 pixels to the left raises the scroll value by 10.
  EXPECT_EQ(big->horizontalScrollBar()->value(), before + 10);
  Release(big, {40, 40});
  EXPECT_FALSE(big->DragScrolling());
}

TEST_F(StillMouseTest, ImageSelectRubberBandAndHandles) {
  CScopeView* v = Window(MouseRgb24(100, 80), 100, 80);
  // Tool 1 is Image Select; a press on the bare image starts a rubber band, and a press on an
  // existing selection's handle resizes it.
  v->SetToolMode(1);
  // Viewport position of image pixel (0, 0). The image rectangle is in scrolled content
  // coordinates, so the scroll position has to come off.
  const QPoint o = v->GetImageRect().topLeft() - v->ScrollPosition();
  // A zero-width band leaves no selection.
  Press(v, o + QPoint(20, 10));
  Move(v, o + QPoint(20, 40));
  Release(v, o + QPoint(20, 40));
  // Neither flag may survive the release: a leftover band flag would mean that the view still
  // thinks it is drawing.
  EXPECT_FALSE(v->Flags() & CScopeView::kHasSelection);
  EXPECT_FALSE(v->Flags() & CScopeView::kRubberBand);

  Press(v, o + QPoint(20, 10));
  Move(v, o + QPoint(50, 40));
  Release(v, o + QPoint(50, 40));
  ASSERT_TRUE(v->Flags() & CScopeView::kHasSelection);
  // The end point is exclusive, so dragging from 20 to 50 selects 30 columns.
  EXPECT_EQ(v->GetSelectionRect(), QRect(20, 10, 30, 30));

  // The right handle dragged past the left edge: the selection flips and the handle follows.
  Press(v, o + QPoint(50, 25));
  // (50, 25) is the middle of the right edge, as the selection runs from 10 to 40 vertically.
  EXPECT_EQ(v->SelectionHandle(), 4);
  EXPECT_EQ(v->viewport()->cursor().shape(), Qt::SizeHorCursor);
  Move(v, o + QPoint(5, 25));
  EXPECT_EQ(v->SelectionHandle(), 8);
  // The right edge lands at 5, left of the fixed edge at 20, so the selection now spans 5..20 and
  // is 15 wide.
  EXPECT_EQ(v->GetSelectionRect(), QRect(5, 10, 15, 30));
  Release(v, o + QPoint(5, 25));
  EXPECT_EQ(v->SelectionHandle(), -1);

  // The right button in Image Select removes the selection; without one it returns to Track.
  QTest::mouseClick(v->viewport(), Qt::RightButton, {}, o + QPoint(60, 60));
  EXPECT_FALSE(v->Flags() & CScopeView::kHasSelection);
  // The first right click is used up by removing the selection and leaves the tool alone; the
  // second finds no selection and changes the tool.
  EXPECT_EQ(v->ToolMode(), 1);
  QTest::mouseClick(v->viewport(), Qt::RightButton, {}, o + QPoint(60, 60));
  EXPECT_EQ(v->ToolMode(), 0);
}

// The pipette text for 24-bit, 16-bit and palette images. The luminance label comes from the
// language table, so the expected texts hold in whatever language is loaded.
TEST_F(StillMouseTest, PipetteTexts) {
  const QString lum = LoText("ids_luminance");
  CScopeView* rgb = Window(MouseRgb24(20, 10), 100, 80);
  rgb->SetToolMode(6);
  const QPoint o = rgb->GetImageRect().topLeft() - rgb->ScrollPosition();
  QString text;
  ASSERT_TRUE(rgb->GetPipetteText(o + QPoint(3, 4), text));
  // Red 7, green 4, blue 3: luminance 0.299*7 + 0.587*4 + 0.114*3 = 4.79.
  EXPECT_EQ(text, QString("XY: 3, 4\r\nRGB: 7, 4, 3\r\n%1: 5").arg(lum));
  // Column 30 lies beyond the 20 pixel wide image although it is still inside the view, so there
  // is no text.
  EXPECT_FALSE(rgb->GetPipetteText(o + QPoint(30, 4), text));
  // Text is given for the pipette tool alone; the same point yields nothing under Track.
  rgb->SetToolMode(0);
  EXPECT_FALSE(rgb->GetPipetteText(o + QPoint(3, 4), text));

  PackedDib* grey = PackedDib::Create(8, 8, 16);
  // A sample above 255 shows that 16-bit values are reported in full and not scaled down to 8
  // bits.
  const uint16_t sample = 40000;
  std::memcpy(grey->Row(2) + 2 * 5, &sample, 2);
  CScopeView* g = Window(grey, 100, 80);
  g->SetToolMode(6);
  const QPoint go = g->GetImageRect().topLeft() - g->ScrollPosition();
  ASSERT_TRUE(g->GetPipetteText(go + QPoint(5, 2), text));
  EXPECT_EQ(text, QString("XY: 5, 2\r\nRGB: 40000, 40000, 40000\r\n%1: 40000").arg(lum));

  PackedDib* pal = PackedDib::Create(4, 4, 8);
  // The pixel stores index 9, and the text must show the colour behind it, not the index.
  // Luminance is 0.299*50 + 0.587*100 + 0.114*200 = 96.45, shown as 96.
  pal->Table()[9] = RGBQUAD{200, 100, 50, 0};  // blue, green, red
  pal->Row(1)[2] = 9;
  CScopeView* p = Window(pal, 100, 80);
  p->SetToolMode(6);
  const QPoint po = p->GetImageRect().topLeft() - p->ScrollPosition();
  ASSERT_TRUE(p->GetPipetteText(po + QPoint(2, 1), text));
  EXPECT_EQ(text, QString("XY: 2, 1\r\nRGB: 50, 100, 200\r\n%1: 96").arg(lum));
}

// A Shift press arms the drag, and the distance from the press decides when it starts. A move of
// exactly the start distance is not enough; one pixel more is.
TEST_F(StillMouseTest, ShiftDragStartsOnlyPastTheDragDistanceWithAnImageCopy) {
  CScopeView* v = Window(MouseRgb24(60, 40), 100, 80);
  const QPoint start = v->GetImageRect().center() - v->ScrollPosition();
  // The distance is a setting of the application, so it is read and not assumed.
  const int d = QApplication::startDragDistance();
  Press(v, start, Qt::ShiftModifier);
  EXPECT_TRUE(v->DragArmed());
  Move(v, start + QPoint(d, 0));
  EXPECT_TRUE(g_drags.empty());
  Move(v, start + QPoint(d + 1, 0));
  ASSERT_EQ(g_drags.size(), 1u);
  // Starting the drag disarms it, so further moves of the same press do not start a second one.
  EXPECT_FALSE(v->DragArmed());
  EXPECT_TRUE(g_drags[0]->hasImage());
  EXPECT_EQ(EvaluateDrag(g_drags[0].get(), DropContext{}), DropEffect::Copy);
  Release(v, start + QPoint(d + 1, 0));
}

// Every tool's cursor over the image, and the selection handles' cursors, from the cursor table.
TEST_F(StillMouseTest, CursorsFollowTheToolAndWhatIsUnderTheMouse) {
  CScopeView* v = Window(MouseRgb24(100, 80), 100, 80);
  const QPoint o = v->GetImageRect().topLeft() - v->ScrollPosition();
  const int cross = SystemCursor(Qt::CrossCursor);
  // The selection covers 20..60 by 10..50. Opposite corners share a diagonal cursor, opposite
  // edges share a straight one, the inside shows the move cursor, and (80, 70) lies outside and
  // falls back to the tool's cross.
  const struct {
    int tool;
    bool selection;  // (20, 10) - (60, 50)
    QPoint at;
    int cursor;
  } cases[] = {
      {0, false, {50, 40}, kCursorTrack},
      {0, true, {60, 30}, kCursorTrack},  // handles belong to Image Select
      {6, false, {50, 40}, kCursorPipette},
      {1, false, {50, 40}, cross},
      {1, true, {80, 70}, cross},
      {1, true, {40, 30}, SystemCursor(Qt::SizeAllCursor)},
      {1, true, {20, 10}, SystemCursor(Qt::SizeFDiagCursor)},
      {1, true, {60, 50}, SystemCursor(Qt::SizeFDiagCursor)},
      {1, true, {60, 10}, SystemCursor(Qt::SizeBDiagCursor)},
      {1, true, {20, 50}, SystemCursor(Qt::SizeBDiagCursor)},
      {1, true, {40, 10}, SystemCursor(Qt::SizeVerCursor)},
      {1, true, {40, 50}, SystemCursor(Qt::SizeVerCursor)},
      {1, true, {60, 30}, SystemCursor(Qt::SizeHorCursor)},
      {1, true, {20, 30}, SystemCursor(Qt::SizeHorCursor)},
  };
  for (const auto& c : cases) {
    v->SetToolMode(c.tool);
    // One view serves the whole table, so the selection of the previous row has to be set or
    // removed explicitly.
    if (c.selection) v->SetSelection(20, 10, 60, 50);
    else v->RemoveSelection();
    HoverTo(v->viewport(), o + c.at);
    EXPECT_EQ(CursorId(v->viewport()->cursor()), c.cursor) << c.tool << " at " << c.at.x() << "," << c.at.y();
  }

  // Track drag-scrolling shows its own cursor until the button goes up.
  CScopeView* big = Window(MouseRgb24(400, 300), 100, 80);
  // The table ended on Image Select, and new windows start with the last tool, so Track is set
  // here by hand.
  big->SetToolMode(0);
  big->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  big->UpdateImageLayout(-1);
  PumpEvents();
  HoverTo(big->viewport(), {50, 40});
  EXPECT_EQ(CursorId(big->viewport()->cursor()), kCursorTrack);
  Press(big, {50, 40});
  EXPECT_EQ(CursorId(big->viewport()->cursor()), kCursorTrackScroll);
  Move(big, {40, 40});
  EXPECT_EQ(CursorId(big->viewport()->cursor()), kCursorTrackScroll);
  Release(big, {40, 40});
  EXPECT_EQ(CursorId(big->viewport()->cursor()), kCursorTrack);
}

// Letting go of Ctrl or Shift over a measuring view asks for the cursor again, as a move that is
// no move for the measurement tool; other keys, other tools, no current layer or the astronomy
// edition leave the cursor alone.
TEST_F(StillMouseTest, CtrlOrShiftLetGoRefreshesTheMeasuringCursor) {
  fakes::ProvidedLayers layers;
  // The hook captures this by reference, which lets a row of the table switch the current layer on
  // or off without installing the hook again.
  bool current = true;
  int toolMoves = 0;
  layers->hasCurrentLayer = [&](const CScopeView*) { return current; };
  // Counts what reaches the measurement tool. The refresh must change the cursor without passing
  // for a mouse move, so this has to stay 0.
  layers->toolMouse = [&](CScopeView*, int, QPoint, Qt::KeyboardModifiers) { ++toolMoves; };
  CScopeView* v = Window(MouseRgb24(100, 80), 100, 80);
  const struct {
    const char* what;
    int tool;
    bool layer, astronomy;
    Qt::Key key;
    bool refreshed;
  } cases[] = {
      {"shift", 2, true, false, Qt::Key_Shift, true},
      {"ctrl", 2, true, false, Qt::Key_Control, true},
      {"another key", 2, true, false, Qt::Key_A, false},
      {"track tool", 0, true, false, Qt::Key_Shift, false},
      {"no current layer", 2, false, false, Qt::Key_Shift, false},
      {"astronomy", 2, true, true, Qt::Key_Control, false},
  };
  for (const auto& c : cases) {
    v->SetToolMode(c.tool);
    current = c.layer;
    Env().astronomy = c.astronomy;
    // The busy cursor serves as a marker: if it is still there after the key event, nothing was
    // refreshed, while a refresh replaces it with the arrow.
    v->viewport()->setCursor(Qt::BusyCursor);  // whatever the cursor was before
    QKeyEvent up(QEvent::KeyRelease, c.key, Qt::NoModifier);
    QApplication::sendEvent(v, &up);
    EXPECT_EQ(v->viewport()->cursor().shape(), c.refreshed ? Qt::ArrowCursor : Qt::BusyCursor) << c.what;
  }
  // The edition flag is shared by the tests in this program, so it is put back before leaving.
  Env().astronomy = false;
  EXPECT_EQ(toolMoves, 0);
}

// ---- live views -------------------------------------------------------------------------------

// Keeps every measuring region it is given, in order.
struct RegionCam : sim::ProbeCam {
  unsigned long long flags = 0;
  int hflip = 0;
  struct Put {
    // Which setter was called: 0 for exposure, 1 for white balance, 3 for black balance, 6 for
    // focus.
    int type;
    RECT r;
  };
  std::vector<Put> puts;
  HRESULT get_ModelFlags(unsigned long long* f) override { return *f = flags, S_OK; }
  HRESULT get_HFlip(int* f) override { return *f = hflip, S_OK; }
  HRESULT get_VFlip(int* f) override { return *f = 0, S_OK; }
  HRESULT get_Option(unsigned, int* v) override { return *v = 0, S_OK; }
  // The camera reports no region of interest of its own; a test that needs one sets its origin
  // through UpdateRegionSizes.
  HRESULT get_Roi(unsigned*, unsigned*, unsigned*, unsigned*) override { return E_NOTIMPL; }
  // A 1:1 ratio lets calibration pass its resolution check; the calibration test changes it to be
  // refused.
  int ratioNum = 1, ratioDen = 1;
  HRESULT get_eSize(unsigned* i) override { return *i = 0, S_OK; }
  HRESULT get_ResolutionRatio(unsigned, int* n, int* d) override { return *n = ratioNum, *d = ratioDen, S_OK; }
  HRESULT put_AWBAuxRect(const RECT* r) override { return puts.push_back({1, *r}), S_OK; }
  HRESULT put_AEAuxRect(const RECT* r) override { return puts.push_back({0, *r}), S_OK; }
  HRESULT put_ABBAuxRect(const RECT* r) override { return puts.push_back({3, *r}), S_OK; }
  HRESULT put_AFRoi(unsigned x, unsigned y, unsigned w, unsigned h) override {
    // The focus setter takes an origin and a size, unlike the others, so it is turned into edges
    // here and can be compared the same way.
    puts.push_back({6, {LONG(x), LONG(y), LONG(x + w), LONG(y + h)}});
    return S_OK;
  }
};

// Fixture for live views. Open() builds a frame and a source over the fake engine, Show() places a
// measuring region, and At() converts live pixels to mouse positions. What the program then sends
// is read from cam_ for an SDK camera or from family_ for a device of an engine family.
class LiveMouseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before anything can ask a question, so message boxes go to the script and do not
    // block the test.
    prompter_ = std::make_unique<ui::ScopedPrompter>(script_);
    // The capture sizes are global and At() reads the zoom from them, so a test must not inherit
    // them from the one before.
    ResetCaptureSizes();
    g_currentToolMode = 0;  // new windows start with the last tool
    TrelvoInit init{};
    ASSERT_EQ(trelvo_init(&init), 0);
  }
  void TearDown() override {
    // The order matters: the global pointer goes first so that it does not outlive the frame, the
    // frame goes before the engine because it frees its source, and the engine library is shut
    // down after both.
    g_activeCaptureFrame = nullptr;
    frame_.reset();
    engine_.reset();
    trelvo_fini();
    ResetCaptureSizes();
    prompter_.reset();
  }
  // A live window on the stand-in camera, or (subKind > 0) on a device of that engine family.
  void Open(int w, int h, int subKind = 0) {
    trelvo::FakeEngine::Options o;
    o.width = w, o.height = h;
    // The engine keeps a plain pointer to the camera, which is why cam_ is declared before engine_
    // and so is destroyed after it.
    o.camera = static_cast<ICam*>(&cam_);
    if (subKind) o.family = family_;
    engine_ = std::make_unique<trelvo::FakeEngine>(o);
    frame_ = std::make_unique<CScopeFrame>(kLive);
    ASSERT_TRUE(frame_->Create());
    frame_->resize(w + 100, h + 100);
    frame_->show();
    record_ = {u"cam-1", u"Camera", subKind ? 3 : 1, subKind, nullptr};
    // The source is given the handles of the frame and the view, so both have to exist by now.
    source_ = trelvo_device(ui::HandleOf(frame_.get()), ui::HandleOf(view()), 0, &record_);
    ASSERT_NE(source_, nullptr);
    // From here on the frame owns the source; source_ merely refers to it and is invalid once the
    // frame is gone.
    frame_->engineSource = source_;
    // The sizes are set before the layout is updated and the events are pumped, because the tests
    // take their mouse positions from the resulting image rectangle.
    UpdatePreviewSizes(w, h, 0, 0);
    g_activeCaptureFrame = frame_.get();
    view()->UpdateLiveLayout();
    PumpEvents();
  }
  CScopeView* view() { return frame_->View(); }
  // A region shown at (l, t, r, b) in live pixels.
  void Show(int type, LiveRect r) {
    *view()->LiveRegionOf(type) = r;
    view()->SetLiveRegionShown(type, true);
  }
  // Viewport position of a live pixel: scaled by the current zoom, then moved by the image corner
  // and the scroll position. At half size (60, 40) becomes (30, 20) from the image's corner.
  QPoint At(double x, double y) {
    const double z = double(g_captureSizes.zoomNumerator) / g_captureSizes.zoomDenominator;
    return view()->GetImageRect().topLeft() - view()->ScrollPosition() + QPoint(int(x * z), int(y * z));
  }

  ui::ScriptedPrompter script_;
  std::unique_ptr<ui::ScopedPrompter> prompter_;
  RegionCam cam_;
  std::shared_ptr<trelvo::FakeFamilyDevice> family_ = std::make_shared<trelvo::FakeFamilyDevice>();
  std::unique_ptr<trelvo::FakeEngine> engine_;
  std::unique_ptr<CScopeFrame> frame_;
  TrelvoSourceRecord record_{};
  TrelvoSource* source_ = nullptr;
};

TEST_F(LiveMouseTest, RegionDragsReachTheCameraInSensorPixels) {
  Open(200, 100);
  ASSERT_FALSE(view()->GetImageRect().isEmpty());
  // White balance: every move goes to the camera (an SDK camera has no family generation).
  Show(CScopeView::kWhiteBalanceRegion, {20, 20, 80, 60});
  // The press is at the centre of the region, away from the handles, so the drag moves the region
  // and does not resize it.
  QTest::mousePress(view()->viewport(), Qt::LeftButton, {}, At(50, 40));
  EXPECT_EQ(view()->DraggedLiveRegion(), CScopeView::kWhiteBalanceRegion);
  MoveTo(view()->viewport(), At(60, 40));
  ASSERT_EQ(cam_.puts.size(), 1u);
  EXPECT_EQ(cam_.puts[0].type, 1);
  EXPECT_EQ(cam_.puts[0].r.left, 30);
  EXPECT_EQ(cam_.puts[0].r.right, 90);
  QTest::mouseRelease(view()->viewport(), Qt::LeftButton, {}, At(60, 40));
  // The release is where the last move ended, so there is nothing new to send.
  EXPECT_EQ(cam_.puts.size(), 1u);
  EXPECT_EQ(view()->DraggedLiveRegion(), -1);

  // Flipped horizontally, with an active region of interest at (10, 4): sensor coordinates.
  cam_.puts.clear();
  cam_.hflip = 1;
  // The region's origin on the sensor is (10, 4), which is added after the flip: 200 - 150 + 10 =
  // 60 and 200 - 110 + 10 = 100 horizontally, 10 + 4 = 14 for the top.
  UpdateRegionSizes(200, 100, 10, 4);
  Show(CScopeView::kExposureRegion, {100, 10, 140, 50});
  view()->SetLiveRegionShown(CScopeView::kWhiteBalanceRegion, false);
  QTest::mousePress(view()->viewport(), Qt::LeftButton, {}, At(120, 30));
  MoveTo(view()->viewport(), At(130, 30));
  ASSERT_FALSE(cam_.puts.empty());
  EXPECT_EQ(cam_.puts.back().type, 0);
  // Shown 110..150 is 50..90 on the flipped sensor, plus the region's origin.
  EXPECT_EQ(cam_.puts.back().r.left, 60);
  EXPECT_EQ(cam_.puts.back().r.right, 100);
  EXPECT_EQ(cam_.puts.back().r.top, 14);
  QTest::mouseRelease(view()->viewport(), Qt::LeftButton, {}, At(130, 30));
}

// Moving a region of an engine-family device (no family generation): what the device is given
// and when. White balance goes on every move within each family's size limits; the sam family's
// exposure region only when the button comes up where the last move ended.
TEST_F(LiveMouseTest, RegionDragsOfFamilyDevicesByKind) {
  using Put = std::tuple<char, int, int32_t>;
  const std::vector<Put> none;
  // The region moves 10 to the right in each row, so 20..80 arrives as 30..90. Where width and
  // height are sent instead of the far edges, the same move gives left 30 and width 60, top 20 and
  // height 40. A region of 20..60 is 40 wide: too narrow where 48 is required, enough where 32 is.
  const struct {
    int subKind;
    int type;
    LiveRect region;
    std::vector<Put> onMove, onRelease;
  } cases[] = {
      // fbs: left, right, top, bottom; at least 48 wide.
      {1, CScopeView::kWhiteBalanceRegion, {20, 20, 80, 60}, {{'f', 113, 30}, {'f', 114, 90}, {'f', 115, 20}, {'f', 116, 60}}, none},
      {1, CScopeView::kWhiteBalanceRegion, {20, 20, 60, 60}, none, none},
      // sam: 32 wide is enough.
      {3, CScopeView::kWhiteBalanceRegion, {20, 20, 60, 60}, {{'s', 14, 30}, {'s', 16, 70}, {'s', 15, 20}, {'s', 17, 60}}, none},
      {3, CScopeView::kExposureRegion, {20, 20, 80, 60}, none, {{'s', 9, 30}, {'s', 11, 90}, {'s', 10, 20}, {'s', 12, 60}}},
      // his: left, width, top, height; at least 48 wide.
      {2, CScopeView::kWhiteBalanceRegion, {20, 20, 80, 60}, {{'h', 6, 30}, {'h', 7, 60}, {'h', 8, 20}, {'h', 10, 40}}, none},
      {2, CScopeView::kWhiteBalanceRegion, {20, 20, 60, 60}, none, none},
  };
  for (const auto& c : cases) {
    // A new device per row starts with an empty record. It has to be made before Open(), which
    // hands it to the engine.
    family_ = std::make_shared<trelvo::FakeFamilyDevice>();
    Open(200, 100, c.subKind);
    ASSERT_EQ(frame_->LiveCamera(), nullptr);
    Show(c.type, c.region);
    const QPoint from = At((c.region.left + c.region.right) / 2, 40), to = At((c.region.left + c.region.right) / 2 + 10, 40);
    QTest::mousePress(view()->viewport(), Qt::LeftButton, {}, from);
    EXPECT_EQ(view()->DraggedLiveRegion(), c.type) << c.subKind << " " << c.type;
    MoveTo(view()->viewport(), to);
    EXPECT_EQ(family_->puts, c.onMove) << c.subKind << " " << c.type;
    // Cleared between move and release, so the second comparison sees just what the release itself
    // sent.
    family_->puts.clear();
    QTest::mouseRelease(view()->viewport(), Qt::LeftButton, {}, to);
    EXPECT_EQ(family_->puts, c.onRelease) << c.subKind << " " << c.type;
    // The region on screen follows the mouse even in the rows where the device was given nothing.
    EXPECT_EQ(view()->LiveRegionOf(c.type)->left, c.region.left + 10);
    // Takes the window down as TearDown does, but leaves the library initialised for the next row.
    g_activeCaptureFrame = nullptr;
    frame_.reset();  // frees its source
    source_ = nullptr;
    engine_.reset();
    ResetCaptureSizes();
  }
  EXPECT_TRUE(cam_.puts.empty());
}

TEST_F(LiveMouseTest, FocusRegionOfAnAutoFocusCameraGoesOnRelease) {
  cam_.flags = 0x800000;  // auto focus: the source has a focus region
  Open(200, 100);
  ASSERT_TRUE(frame_->HasExtraLiveRegion());
  Show(CScopeView::kFocusRegion, {20, 20, 80, 60});
  QTest::mousePress(view()->viewport(), Qt::LeftButton, {}, At(50, 40));
  MoveTo(view()->viewport(), At(70, 40));
  // Moves are held back for the focus region, unlike white balance; the release sends the final
  // place once, 20 further right than it began.
  EXPECT_TRUE(cam_.puts.empty());
  QTest::mouseRelease(view()->viewport(), Qt::LeftButton, {}, At(70, 40));
  ASSERT_EQ(cam_.puts.size(), 1u);
  EXPECT_EQ(cam_.puts[0].type, 6);
  EXPECT_EQ(cam_.puts[0].r.left, 40);
  EXPECT_EQ(cam_.puts[0].r.right, 100);
}

TEST_F(LiveMouseTest, ALostGrabEndsTheDragWithoutItsLastMove) {
  Open(200, 100);
  Show(CScopeView::kBlackBalanceRegion, {20, 20, 80, 60});
  QTest::mousePress(view()->viewport(), Qt::LeftButton, {}, At(50, 40));
  // Ends the drag as a lost grab does: the position given is 40 pixels away, and it must neither
  // move the region nor reach the camera.
  view()->EndMouseDrag(false, At(90, 40));
  EXPECT_TRUE(cam_.puts.empty());
  EXPECT_EQ(view()->DraggedLiveRegion(), -1);
  EXPECT_EQ(*view()->LiveRegionOf(CScopeView::kBlackBalanceRegion), (LiveRect{20, 20, 80, 60}));
}

// Live regions show their handle cursors before the tool's own; the pipette and the astronomy
// edition's reticle placement keep theirs over a region.
TEST_F(LiveMouseTest, CursorsOverLiveRegionsByTool) {
  Open(200, 100);
  Show(CScopeView::kWhiteBalanceRegion, {20, 20, 80, 60});
  // The region spans 20..80 by 20..60, so (80, 40) is on its right edge, (50, 20) on its top edge
  // and (150, 80) outside. Tool 4 appears with both editions because the edition decides whether
  // it yields to the region's handles.
  const struct {
    bool astronomy;
    int tool;
    QPoint at;  // live pixels
    int cursor;
  } cases[] = {
      {false, 0, {50, 40}, SystemCursor(Qt::SizeAllCursor)},
      {false, 0, {80, 40}, SystemCursor(Qt::SizeHorCursor)},
      {false, 0, {50, 20}, SystemCursor(Qt::SizeVerCursor)},
      {false, 0, {150, 80}, kCursorTrack},
      {false, 1, {80, 40}, SystemCursor(Qt::SizeHorCursor)},
      {false, 1, {150, 80}, SystemCursor(Qt::CrossCursor)},
      {false, 6, {80, 40}, kCursorPipette},
      {false, 4, {80, 40}, SystemCursor(Qt::SizeHorCursor)},
      {true, 4, {80, 40}, SystemCursor(Qt::CrossCursor)},
      {true, 0, {80, 40}, SystemCursor(Qt::SizeHorCursor)},
  };
  for (const auto& c : cases) {
    Env().astronomy = c.astronomy;
    view()->SetToolMode(c.tool);
    HoverTo(view()->viewport(), At(c.at.x(), c.at.y()));
    EXPECT_EQ(CursorId(view()->viewport()->cursor()), c.cursor)
        << c.astronomy << " tool " << c.tool << " at " << c.at.x() << "," << c.at.y();
  }
  Env().astronomy = false;
}

TEST_F(LiveMouseTest, TypedRegionDialogStaysOpenOnANewSourceOnlyWhileTheRegionIsDrawn) {
  Open(200, 100);
  g_captureSizes.regionSupported = 1;
  Show(CScopeView::kRoiRegion, {20, 20, 120, 80});
  // The typed values describe the region that is shown: origin (20, 20), 120 - 20 = 100 wide and
  // 80 - 20 = 60 high.
  auto* dialog = new CRoiDlg(200, 100, 20, 20, 100, 60, view());
  dialog->show();
  // Asks the frame to open another camera, through a posted message as the program would. The
  // posted events of the frame are delivered at once, so the effect can be checked right after the
  // call.
  auto request = [this](const char* id) {
    ui::Post(frame_.get(), msg::kOpenCameraInWindow, 0, 0,
             std::make_unique<ui::Boxed<CameraOpenRequest>>(CameraOpenRequest{id, "Camera", 1, 0, nullptr}));
    QCoreApplication::sendPostedEvents(frame_.get());
  };
  // The button stays down across the first request, which keeps the region in the state of being
  // drawn.
  QTest::mousePress(view()->viewport(), Qt::LeftButton, {}, At(70, 50));
  ASSERT_EQ(view()->DraggedLiveRegion(), CScopeView::kRoiRegion);
  request("cam-2");
  EXPECT_TRUE(dialog->isVisible()) << "the region being drawn is still pending";
  QTest::mouseRelease(view()->viewport(), Qt::LeftButton, {}, At(70, 50));
  // With the button up no drawing is pending, so the same kind of request now closes the dialog.
  request("cam-3");
  EXPECT_FALSE(dialog->isVisible());
}

TEST_F(LiveMouseTest, LiveFrameDragCarriesTheFrameAndGrabKind) {
  Open(200, 100);
  // The caller owns the data returned here.
  std::unique_ptr<QMimeData> data(view()->MakeDragData());
  ASSERT_TRUE(data);
  ASSERT_TRUE(data->hasFormat(kPrivateDragFormat));
  const QByteArray block = data->data(kPrivateDragFormat);
  // The private block is two 32-bit values: the low half of the frame's window handle, then the
  // kind of grab.
  ASSERT_EQ(block.size(), 8);
  uint32_t handle = 0;
  std::memcpy(&handle, block.constData(), 4);
  EXPECT_EQ(handle, uint32_t(reinterpret_cast<uintptr_t>(ui::HandleOf(frame_.get()))));
  EXPECT_EQ(EvaluateDrag(data.get(), DropContext{}), DropEffect::Copy);
}

// StartCalibration checks the resolution ratio first, then binning, then zoom. The test clears one
// obstacle after another, so each stage shows exactly one message and the call still returns
// false.
TEST_F(LiveMouseTest, CalibrationPreconditionsOfALiveCamera) {
  Open(200, 100);
  // The preview is 200 by 100 against a full size of 400 by 200, and with a ratio of 1:2 the
  // message names both sizes.
  g_captureSizes.fullWidth = 400, g_captureSizes.fullHeight = 200;
  cam_.ratioNum = 1, cam_.ratioDen = 2;
  EXPECT_FALSE(view()->StartCalibration());
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, QString::asprintf(qUtf8Printable(LoText("ids_videocalibratemax1")), 200, 100, 400, 200));
  cam_.ratioNum = cam_.ratioDen = 1;

  // The message reports the product of the three factors, so binning 2 with a sensor factor of 2
  // in one direction gives 4. Any product above 1 in the table stops the calibration.
  const struct {
    int binning, sx, sy, reported;
  } bins[] = {{2, 1, 1, 2}, {2, 2, 1, 4}, {1, 1, 3, 3}};
  for (const auto& b : bins) {
    script_.shown.clear();
    g_captureSizes.binning = b.binning, g_captureSizes.sensorBinningX = b.sx, g_captureSizes.sensorBinningY = b.sy;
    EXPECT_FALSE(view()->StartCalibration());
    ASSERT_EQ(script_.shown.size(), 1u);
    EXPECT_EQ(script_.shown[0].text, QString::asprintf(qUtf8Printable(LoText("ids_calibratebin")), b.reported));
  }
  // Back to no binning, so that the next call gets as far as the zoom check.
  g_captureSizes.binning = g_captureSizes.sensorBinningX = g_captureSizes.sensorBinningY = 1;

  script_.shown.clear();
  // A zoom of 1/2 is shown as 50 percent. This is a question and not a refusal, and the scripted
  // No is what ends the calibration.
  g_captureSizes.zoomNumerator = 1, g_captureSizes.zoomDenominator = 2;
  script_.answers = {ui::IDNO};
  EXPECT_FALSE(view()->StartCalibration());
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, QString::asprintf(qUtf8Printable(LoText("ids_videozoomint")), 50));
  EXPECT_EQ(script_.shown[0].buttons, ui::Buttons::YesNo);
}

TEST_F(LiveMouseTest, LiveSizePaneAndPipette) {
  Open(200, 100);
  EXPECT_EQ(LiveSizePaneText(frame_.get()), QString("200 %1 100").arg(LoText("ids_mul")));
  ASSERT_EQ(trelvo_start(source_, 4, 3, 0), 0);
  ASSERT_EQ(engine_->PushPattern(false), 1);
  // The view takes up the frame while events are handled, so the pixels can be read only after
  // this.
  PumpEvents();
  view()->SetToolMode(6);
  QString text;
  ASSERT_TRUE(view()->GetPipetteText(At(10, 20), text));
  uint8_t bgr[3];
  // The expected colour comes from the engine's own pattern. Its bytes are in blue, green, red
  // order, so the first number in the text is the third byte.
  trelvo::FakeEngine::PatternPixel(10, 20, bgr);
  EXPECT_TRUE(text.startsWith("XY: 10, 20\r\nRGB: " + QString::number(bgr[2]))) << text.toStdString();
  // A monochrome camera whose three values agree shows the value alone.
  cam_.flags = 0x10;
  ASSERT_EQ(engine_->PushFrame(77, 77, 77), 1);
  PumpEvents();
  ASSERT_TRUE(view()->GetPipetteText(At(10, 20), text));
  EXPECT_EQ(text, QString("XY: 10, 20\r\n%1: 77").arg(LoText("ids_luminance")));
}

// Ctrl drags a grabbed frame, Shift a still; either starts only past the drag distance and the
// drop target takes what it carries. Nothing is armed while a time lapse runs.
TEST_F(LiveMouseTest, ModifierDragsOfALiveViewStartPastTheDragDistance) {
  Open(200, 100);
  ASSERT_EQ(trelvo_start(source_, 4, 3, 0), 0);
  ASSERT_EQ(engine_->PushPattern(false), 1);
  PumpEvents();
  // This fixture does not replace the drag runner, so the test does it and puts the old one back
  // at the end.
  const CScopeView::DragRun oldRun = CScopeView::DragRunner();
  CScopeView::DragRunner() = RecordDrag;
  g_drags.clear();
  QWidget* w = view()->viewport();
  const QPoint start = At(100, 50);
  const int d = QApplication::startDragDistance();
  const struct {
    Qt::KeyboardModifier key;
    uint32_t grabKind;
  } cases[] = {{Qt::ControlModifier, 0}, {Qt::ShiftModifier, 1}};
  for (const auto& c : cases) {
    g_drags.clear();
    QTest::mousePress(w, Qt::LeftButton, c.key, start);
    EXPECT_TRUE(view()->DragArmed()) << c.grabKind;
    // Moves exactly the start distance, which must not be enough; the next move goes one pixel
    // further.
    MoveTo(w, start + QPoint(0, d));
    EXPECT_TRUE(g_drags.empty()) << c.grabKind;
    MoveTo(w, start + QPoint(0, d + 1));
    ASSERT_EQ(g_drags.size(), 1u) << c.grabKind;
    EXPECT_FALSE(view()->DragArmed());
    const QByteArray block = g_drags[0]->data(kPrivateDragFormat);
    ASSERT_EQ(block.size(), 8);
    // Starts with a value that neither row expects, so it can match only if it was really copied
    // from the block.
    uint32_t kind = 9;
    std::memcpy(&kind, block.constData() + 4, 4);
    EXPECT_EQ(kind, c.grabKind);
    EXPECT_EQ(EvaluateDrag(g_drags[0].get(), DropContext{}), DropEffect::Copy);
    QTest::mouseRelease(w, Qt::LeftButton, {}, start + QPoint(0, d + 1));
  }
  // A static flag shared by the image windows; it is cleared again below so that later tests can
  // arm drags.
  ImageWindows::timeLapseRunning = true;
  QTest::mousePress(w, Qt::LeftButton, Qt::ControlModifier, start);
  EXPECT_FALSE(view()->DragArmed());
  QTest::mouseRelease(w, Qt::LeftButton, {}, start);
  ImageWindows::timeLapseRunning = false;
  CScopeView::DragRunner() = oldRun;
  g_drags.clear();
}

// Manual count marks on a live view are live image pixels.
TEST_F(LiveMouseTest, ManualCountMarksOfALiveViewAreLivePixels) {
  Open(200, 100);
  view()->SetLiveZoom(2, 1, true);  // half size
  PumpEvents();
  ManualCountState manual;
  manual.categories = {{"a", 0, 5, {}}};
  manual.current = 0;
  // While this object lives, the counting hooks are installed and the view finds the manual state
  // through them. They point at a local variable, so they are removed before the marks are
  // checked.
  auto counting = std::make_unique<fakes::ProvidedCounting>();
  (*counting)->manualDialog = [&](const CScopeView*) { return &manual; };
  // At half size the click lands 30 pixels right and 20 down from the image corner, yet the mark
  // must be stored as (60, 40).
  QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, At(60, 40));
  // Live column 210 is beyond the 200 pixel wide image, so this click must add no mark.
  QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, At(210, 40));  // off the image
  counting.reset();
  EXPECT_EQ(manual.categories[0].marks, std::vector<QPoint>{QPoint(60, 40)});
}

}  // namespace
