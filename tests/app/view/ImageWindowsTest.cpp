// Image windows on the offscreen platform: views render into images, files open into
// windows, the zoom box and the close flows run with scripted answers.
#include <QFileInfo>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "app/frame/ChildFrames.h"
#include "app/frame/FoldersPane.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/shell/ImageFiles.h"
#include "app/shell/ImageOpening.h"
#include "app/shell/RecentFiles.h"
#include "app/shell/SavePrompts.h"
#include "app/shell/ShellDialogs.h"
#include "app/view/DibFunctions.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "app/view/ViewSaving.h"
#include "app/core/ZoomTable.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Prompter.h"
#include "platform/lokyra/Lokyra.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/HeldCaptureJobs.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {

// Opens packed DIBs and image files as child windows of one shown main frame, sizes and zooms
// their views, and reads back pixels, titles, window counts and prompts. The window code reaches
// its collaborators through globals, so the fixture plugs recorders into them: a fake histogram
// pane, a save-as callback that cancels, and a scripted prompter. A test queues answers before an
// action and inspects the recorded prompts after it. Events are pumped between action and check
// because opening, closing and posted commands finish in the event loop. Teardown closes the
// windows first and then takes the recorders out again.
class FakeHistogram : public HistogramSink {
 public:
  bool IsShown() const override { return true; }
  void OnLiveHistogramData(int b, bool g, const std::vector<uint32_t>& data) override {
    // Keeps the data of the latest feed and a running count. Tests compare the count before and
    // after an action to prove that no feed took place.
    bits = b, grey = g, bins = data, ++calls;
  }
  void AttachCamera(void*, int) override {}
  // Starts at -1 to tell "not fed yet" from the 0 that comes with empty bins when a pane is
  // cleared.
  int bits = -1, calls = 0;
  bool grey = false;
  std::vector<uint32_t> bins;
};

class ImageWindowsTest : public ::testing::Test {
 protected:
  // A fatal assertion here returns early and gtest then skips the test body, so the tests may use
  // the frame without checking it again.
  void SetUp() override {
    frame_ = MakeShownMainFrame(profile_);
    ASSERT_TRUE(frame_);
    // The global holds a plain pointer into this fixture, so TearDown has to clear it before the
    // fixture object goes away.
    Env().histogram = &histogram_;
    // An untitled image asked to save itself gets the save-as dialog: here the user cancels it.
    TheSaveDialogs().saveAs = [this](CScopeView*, QString&, const QStringList&, const QString&, FlorixOptions&) {
      // Returning false stands for Cancel. The counter lets a test prove how many times a save
      // reached the dialog.
      ++saveAsShown_;
      return false;
    };
    // The scripted prompter answers for as long as this object lives, so message boxes are
    // recorded in script_ instead of waiting for a user.
    prompter_ = std::make_unique<ui::ScopedPrompter>(script_);
  }
  // The order matters: windows close while the frame and the recorders still exist, the pump lets
  // deferred closing finish, and after that the hooks are removed and the frame is destroyed.
  void TearDown() override {
    CloseAllFrames(frame_.get());
    PumpEvents();
    SetSaveFilesDialog(nullptr);
    // The callback captured the fixture's this pointer, so leaving it installed would let the next
    // test call into a destroyed object.
    TheSaveDialogs().saveAs = nullptr;
    Env().histogram = nullptr;
    prompter_.reset();
    frame_.reset();
    // The frame has just been destroyed, so the global pointer to it must not survive into the
    // next test.
    g_mainFrame = nullptr;
    Env().profile = nullptr;
    // This and the budget below are process-wide settings that some tests change. Without the
    // reset a later test would render with another test's interpolation or cache limit.
    Env().imageInterp = 0;
    // 512 shifted by 20 bits is 536,870,912; one test lowers the budget to 1024.
    Env().displayBudget = uint64_t(512) << 20;
  }

  // A still window with the image, at 1:1 in a viewport of the given size.
  CScopeView* Window(PackedDib* image, const QString& title = QString()) {
    // The image is handed over with this call: tests do not free it afterwards, unlike images that
    // are merely saved to a file. The title picks the kind of window: empty gives a numbered
    // untitled one, a leading star a name without a file, and a path a window that has a file.
    CScopeView* v = OpenImageWindow(image, nullptr, nullptr, false, 0, true, 1, 1, title);
    // A non-fatal check, because gtest's ASSERT macros return without a value and cannot be used
    // in a function that returns a pointer.
    EXPECT_NE(v, nullptr);
    PumpEvents();
    return v;
  }
  static void Resize(CScopeView* v, int w, int h) {
    // The view sits in the frame below and right of the rulers.
    const int r = CScopeFrame::RulerThickness();
    // A maximised or minimised subwindow takes its size from the MDI area, so the normal state is
    // restored before an explicit size is given.
    v->Frame()->SubWindow()->showNormal();
    // Adding the ruler thickness to both sides leaves w x h for the view itself.
    v->Frame()->resize(w + r, h + r);
    // Hidden scroll bars take no room, so the viewport is exactly w x h and the expected numbers
    // do not depend on the style. The bars can still be moved through setValue.
    v->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v->resize(w, h);
    PumpEvents();
  }
  // Counts every MDI subwindow, so a browser frame is included along with the image windows.
  int Windows() const { return int(frame_->MdiArea()->subWindowList().size()); }

  TempProfile profile_;
  // Members are destroyed in reverse order, which would end the recorders declared below before
  // the frame. TearDown therefore resets the frame explicitly while they are alive.
  std::unique_ptr<CMainFrame> frame_;
  int saveAsShown_ = 0;
  ui::ScriptedPrompter script_;
  std::unique_ptr<ui::ScopedPrompter> prompter_;
  FakeHistogram histogram_;
  QTemporaryDir dir_;
};

// Fills the image with a pattern that depends on the position, so a shifted, mirrored or wrongly
// scaled rendering shows up as a wrong colour. The bytes of a pixel are blue, green, red, and
// Row(0) is the top row of the picture.
PackedDib* WindowRgb24(int w, int h) {
  PackedDib* d = PackedDib::Create(w, h, 24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = d->Row(y) + 3 * x;
      // Values wrap at 256: column 86 gives 258, stored as 2. Expected applies the same casts, so
      // wide images still compare correctly.
      p[0] = uint8_t(x * 3), p[1] = uint8_t(y * 5), p[2] = uint8_t(x + y);
    }
  return d;
}
// The same pattern with red first, as qRgb wants it. Pixel (17, 11) has blue 51, green 55 and red
// 28.
QRgb Expected(int x, int y) { return qRgb(uint8_t(x + y), uint8_t(y * 5), uint8_t(x * 3)); }

TEST(ZoomTableTest, StepsAndClamps) {
  // 33/100 lies just below 1/3; 1/3 lies just below 4/10.
  int32_t n = 33, d = 100;
  EXPECT_TRUE(ZoomRatioStepUp(n, d));
  EXPECT_EQ(n, 1);
  EXPECT_EQ(d, 3);
  // The step returns the table's own pair 4/10 and does not reduce it to 2/5, so callers may not
  // assume lowest terms.
  EXPECT_TRUE(ZoomRatioStepUp(n, d));
  EXPECT_EQ(n, 4);
  EXPECT_EQ(d, 10);
  n = 1, d = 20;
  // 1/20 is the lowest zoom. The step reports false and leaves the ratio as it was.
  EXPECT_FALSE(ZoomRatioStepDown(n, d));
  EXPECT_EQ(n, 1);
  n = 16, d = 1;
  EXPECT_FALSE(ZoomRatioStepUp(n, d));
  n = 9, d = 1;
  EXPECT_TRUE(ZoomRatioStepUp(n, d));
  EXPECT_EQ(n, 10);
  // 1/40 is below the lowest zoom and is raised to 1/20. The cross product accepts any pair with
  // that value.
  n = 1, d = 40;
  ClampZoomRatio(n, d);
  EXPECT_EQ(n * 20, d);
  // 3200/100 is a factor of 32 and is cut to the highest zoom, 16/1.
  n = 3200, d = 100;
  ClampZoomRatio(n, d);
  EXPECT_EQ(n, 16);
  EXPECT_EQ(d, 1);
  // 2.5 rounds to 3 and -2.5 to -3, so halves go away from zero. Plain integer division would give
  // 2 and -2, and scaled coordinates would then be off by one.
  EXPECT_EQ(MulDiv(5, 1, 2), 3);
  EXPECT_EQ(MulDiv(-5, 1, 2), -3);
}

TEST_F(ImageWindowsTest, RendersOneToOneCentredOnTheWorkspace) {
  CScopeView* v = Window(WindowRgb24(40, 30));
  Resize(v, 200, 100);
  v->SetZoomRatio(1, 1);
  const QRect r = v->GetImageRect();
  // Centred: (200 - 40) / 2 = 80 and (100 - 30) / 2 = 35.
  EXPECT_EQ(r, QRect(80, 35, 40, 30));
  QImage shot = v->Render();
  // Three corners and one inner pixel are enough to expose a flip in either direction or an offset
  // of one.
  for (auto [x, y] : {std::pair{0, 0}, {39, 0}, {0, 29}, {17, 11}}) EXPECT_EQ(shot.pixel(80 + x, 35 + y), Expected(x, y));
  EXPECT_EQ(shot.pixel(5, 5), qRgb(171, 171, 171));
  EXPECT_EQ(shot.pixel(150, 90), qRgb(171, 171, 171));
  // A 24-bit image at 1:1 is drawn without building a converted copy.
  EXPECT_EQ(v->DisplayCache(), nullptr);
}

TEST_F(ImageWindowsTest, RendersZoomedAndScrolled) {
  CScopeView* v = Window(WindowRgb24(100, 80));
  Resize(v, 120, 90);
  v->SetZoomRatio(2, 1);
  // At 200 x 160 the zoomed image is larger than the 120 x 90 viewport, so it starts at the origin
  // instead of being centred.
  EXPECT_EQ(v->GetImageRect(), QRect(0, 0, 200, 160));
  // The image centre stayed in the middle of the window.
  EXPECT_EQ(v->ScrollPosition(), QPoint(100 - 60, 80 - 45));
  v->horizontalScrollBar()->setValue(0);
  v->verticalScrollBar()->setValue(0);
  QImage shot = v->Render();
  EXPECT_EQ(shot.pixel(0, 0), Expected(0, 0));
  // Each source pixel covers 2 x 2 screen pixels, so screen (3, 5) shows source (1, 2) by integer
  // division.
  EXPECT_EQ(shot.pixel(3, 5), Expected(1, 2));
  v->horizontalScrollBar()->setValue(40);
  v->verticalScrollBar()->setValue(20);
  shot = v->Render();
  EXPECT_EQ(shot.pixel(0, 0), Expected(20, 10));
  // The last viewport pixel with the scroll added: (119 + 40) / 2 = 79 and (89 + 20) / 2 = 54.
  EXPECT_EQ(shot.pixel(119, 89), Expected(79, 54));
  // With resampling the visible part goes through the display cache at the shown size.
  Env().imageInterp = 1;
  // The setting is changed directly in the global environment, so the view's caches are dropped by
  // hand before the next rendering.
  v->InvalidateCaches();
  shot = v->Render();
  ASSERT_NE(v->DisplayCache(), nullptr);
  EXPECT_EQ(v->DisplayCache()->biBitCount, 24);
  // With interpolation on, the cache holds the part named by DisplayCacheSource, already scaled,
  // so it is twice as wide as that part at 2:1.
  EXPECT_EQ(v->DisplayCache()->biWidth, 2 * v->DisplayCacheSource().width());
}

TEST_F(ImageWindowsTest, DeepColourAndSixteenBitGreyShowTheirTopBits) {
  PackedDib* deep = PackedDib::Create(8, 4, 48);
  uint16_t px[3] = {0x1234, 0x8000, 0xFF00};  // blue, green, red
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) std::memcpy(deep->Row(y) + 6 * x, px, 6);
  CScopeView* v = Window(deep);
  Resize(v, 100, 100);
  QImage shot = v->Render();
  const QRect r = v->GetImageRect();
  // The high byte of each 16-bit sample is shown: 0x1234 becomes 0x12, 0x8000 becomes 0x80 and
  // 0xFF00 becomes 0xFF. The memory order is blue first, while qRgb takes red first.
  EXPECT_EQ(shot.pixel(r.left() + 3, r.top() + 2), qRgb(0xFF, 0x80, 0x12));
  ASSERT_NE(v->DisplayCache(), nullptr);
  EXPECT_EQ(v->DisplayCache()->biBitCount, 24);

  PackedDib* grey = PackedDib::Create(6, 3, 12);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) {
      // The samples run from 0 to 3500 and stay inside the 12-bit range of 0 to 4095, in 16-bit
      // words.
      uint16_t s = uint16_t(x * 700);
      std::memcpy(grey->Row(y) + 2 * x, &s, 2);
    }
  CScopeView* g = Window(grey);
  Resize(g, 60, 60);
  g->SetZoomRatio(3, 1);
  shot = g->Render();
  const QRect gr = g->GetImageRect();
  // Column 5 at zoom 3 starts at screen offset 15, and one more is the middle of its block. Its
  // sample is 3500, and dropping the low 4 of 12 bits gives 218.
  EXPECT_EQ(shot.pixel(gr.left() + 3 * 5 + 1, gr.top() + 4), qRgb(3500 >> 4, 3500 >> 4, 3500 >> 4));
  // Interpolation 0: a full-size 8-bit conversion with the grey table.
  ASSERT_NE(g->DisplayCache(), nullptr);
  EXPECT_EQ(g->DisplayCache()->biBitCount, 8);
  // The cache keeps the image's own width of 6 although the zoom is 3, because scaling is left to
  // the drawing step in this mode.
  EXPECT_EQ(g->DisplayCache()->biWidth, 6);
  EXPECT_TRUE(PackedDib::IsIdentityGray8(g->DisplayCache()));
}

TEST_F(ImageWindowsTest, TransparentPngsShowTheViewBackgroundAndBlend) {
  // Clear red, half-transparent black, opaque blue: once with alpha, once as a palette with
  // transparent entries; both are kept as 32-bit images with alpha and blended when drawn.
  QImage rgba(3, 1, QImage::Format_ARGB32);
  // A strong colour under zero alpha: if the alpha were ignored, red would appear instead of the
  // background.
  rgba.setPixel(0, 0, qRgba(255, 0, 0, 0));
  rgba.setPixel(1, 0, qRgba(0, 0, 0, 128));
  rgba.setPixel(2, 0, qRgba(0, 0, 255, 255));
  QImage indexed(3, 1, QImage::Format_Indexed8);
  indexed.setColorTable({qRgba(255, 0, 0, 0), qRgba(0, 0, 0, 128), qRgba(0, 0, 255, 255)});
  for (int x = 0; x < 3; ++x) indexed.setPixel(x, 0, uint(x));
  const struct {
    const char* name;
    const QImage& picture;
    unsigned bits;
  } cases[] = {{"rgba.png", rgba, 32}, {"palette.png", indexed, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir_.filePath(c.name);
    ASSERT_TRUE(c.picture.save(path, "PNG"));
    CScopeFrame* f = OpenImageFile(path);
    PumpEvents();
    ASSERT_NE(f, nullptr);
    CScopeView* v = f->View();
    ASSERT_NE(v->Image(), nullptr);
    EXPECT_EQ(v->Image()->biBitCount, c.bits);
    Resize(v, 100, 60);
    v->SetZoomRatio(10, 1);
    PumpEvents();
    // The image rectangle is in scrolled coordinates. Subtracting the scroll position turns it
    // into the viewport coordinates of the grabbed picture.
    const QRect r = v->GetImageRect().translated(-v->ScrollPosition());
    const QImage shot = v->viewport()->grab().toImage();
    // Samples the middle of each 10 x 10 block, at 10 * x + 5, so neighbouring pixels cannot
    // affect the result.
    const auto at = [&](int x) { return shot.pixel(r.left() + 10 * x + 5, r.top() + 5); };
    EXPECT_EQ(at(0), qRgb(171, 171, 171)) << "the view's background where alpha is 0";
    // Black at alpha 128 leaves 127/255 of the background: 171 * 127 / 255 = 85. The tolerance of
    // 2 allows for different rounding in the blend.
    for (int k : {qRed(at(1)), qGreen(at(1)), qBlue(at(1))}) EXPECT_NEAR(k, 171 * 127 / 255, 2) << "blended";
    EXPECT_EQ(at(2), qRgb(0, 0, 255));
  }
}

TEST_F(ImageWindowsTest, DisplayCacheKeepsToTheMemoryBudget) {
  // 36-bit pixels need a conversion for the screen, so there is a display cache to measure.
  PackedDib* deep = PackedDib::Create(400, 300, 36);
  CScopeView* v = Window(deep);
  Resize(v, 100, 80);
  Env().imageInterp = 1;
  v->SetZoomRatio(1, 2);
  v->Render();
  ASSERT_NE(v->DisplayCache(), nullptr);
  // A rectangle that equals its own intersection with the image lies wholly inside the image.
  EXPECT_EQ(v->DisplayCacheSource(), QRect(0, 0, 400, 300).intersected(v->DisplayCacheSource()));
  EXPECT_LT(v->DisplayCache()->biWidth, 400);
  // 1024 is far less than even a 24-bit copy of the image needs (400 * 300 * 3 = 360,000 bytes).
  // The view then goes back to one conversion of the whole image at its own size, as the next
  // checks show.
  Env().displayBudget = 1024;
  v->InvalidateCaches();
  v->Render();
  ASSERT_NE(v->DisplayCache(), nullptr);
  EXPECT_EQ(v->DisplayCacheSource(), QRect(0, 0, 400, 300));
  EXPECT_EQ(v->DisplayCache()->biWidth, 400);
}

TEST_F(ImageWindowsTest, BlitSourceIsAlignedWithAMargin) {
  CScopeView* v = Window(PackedDib::Create(3000, 2000, 24));
  Resize(v, 200, 150);
  v->SetZoomRatio(3, 2);
  v->horizontalScrollBar()->setValue(900);
  v->verticalScrollBar()->setValue(600);
  QRect dst, src;
  // Takes the image rectangle and the visible area, and fills in the target and source rectangles
  // for drawing.
  v->ComputeBlitRects(v->GetImageRect(), v->viewport()->rect(), dst, src);
  // Step 3 source pixels; the visible part spans source x 600..733.4: two steps out each side.
  EXPECT_EQ(src.left(), 594);
  // The visible end, 600 + 200 * 2 / 3 = 733.3, is rounded up to the next multiple of 3, which is
  // 735. Two more steps of 3 give 741; the left side is 600 - 6 = 594 in the same way.
  EXPECT_EQ(src.right() + 1, 741);
  // 594 * 3 / 2 = 891 exactly. A source edge on a multiple of the step maps to a whole screen
  // pixel, so partial repaints line up with each other.
  EXPECT_EQ(dst.left(), MulDiv(src.left(), 3, 2));
  // 1:1 gives equal rectangles (bottom-up source).
  v->SetZoomRatio(1, 1);
  v->horizontalScrollBar()->setValue(10);
  v->verticalScrollBar()->setValue(0);
  v->ComputeBlitRects(v->GetImageRect(), v->viewport()->rect(), dst, src);
  EXPECT_EQ(dst.size(), src.size());
  // Source rows are counted from the bottom of the picture, so the view scrolled to the top uses
  // the last of the 2000 rows, number 1999.
  EXPECT_EQ(src.bottom(), 1999);
}

TEST_F(ImageWindowsTest, ZoomKeepsTheCentreAndClamps) {
  CScopeView* v = Window(PackedDib::Create(2000, 1500, 24));
  Resize(v, 300, 200);
  v->SetZoomRatio(1, 1);
  v->horizontalScrollBar()->setValue(500);
  v->verticalScrollBar()->setValue(400);
  v->SetZoomRatio(2, 1);
  // The centre before the zoom is source (500 + 150, 400 + 100) = (650, 500). At 2:1 it lies at
  // (1300, 1000), and taking off half the viewport gives (1150, 900).
  EXPECT_EQ(v->ScrollPosition(), QPoint(2 * 650 - 150, 2 * 500 - 100));
  v->SetZoomRatio(1, 40);
  EXPECT_EQ(v->ZoomNum() * 20, v->ZoomDen());
  // At 1/20 the image is 100 x 75 and fits into the 300 x 200 viewport, so nothing is left to
  // scroll.
  EXPECT_EQ(v->ScrollPosition(), QPoint(0, 0));
  v->SetZoomRatio(3200, 100);
  EXPECT_EQ(v->ZoomNum(), 16);
  EXPECT_EQ(v->ZoomDen(), 1);
  // Same zoomed size: nothing moves, but the rulers still hear of the new pair.
  v->SetZoomRatio(1, 2);
  v->SetZoomRatio(50, 100);
  // The pair arrives as given, 50/100, and not as the equal 1/2 that was set before it.
  EXPECT_EQ(v->Frame()->Ruler(0)->ZoomNum(), 50);
  EXPECT_EQ(TheImageWindows()->LastZoomText(), "50%");
  // Keys: Ctrl+3 is 33 %, Ctrl+0 fits.
  QKeyEvent k3(QEvent::KeyPress, Qt::Key_3, Qt::ControlModifier);
  // Sent straight to the view, so the test does not depend on which window has the keyboard focus.
  QApplication::sendEvent(v, &k3);
  EXPECT_EQ(v->ZoomNum(), 33);
  QKeyEvent k0(QEvent::KeyPress, Qt::Key_0, Qt::ControlModifier);
  QApplication::sendEvent(v, &k0);
  EXPECT_EQ(v->ZoomDen(), 100);
  EXPECT_EQ(v->ZoomNum(), 13);  // min(300/2000, 200/1500)
}

TEST_F(ImageWindowsTest, FitWidthLeavesRoomForTheScrollBar) {
  CScopeView* v = Window(PackedDib::Create(1000, 2000, 24));
  Resize(v, 400, 300);
  v->ZoomToFit(-1);
  const int bar = v->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // The fitted image is taller than the viewport, so the width of a vertical bar is set aside
  // first. With a bar of 16 pixels the result is 38.4, cut to 38.
  EXPECT_EQ(v->ZoomNum(), int(100.0 * (400 - bar) / 1000));
  v->ZoomToFit(-2);
  // -2 fits the whole image: the height limits it to 300 / 2000 = 15 percent, well under the 40
  // percent the width would allow.
  EXPECT_EQ(v->ZoomNum(), 15);
}

TEST_F(ImageWindowsTest, TitlesAndUntitledNumbers) {
  CScopeView* a = Window(WindowRgb24(4, 4));
  CScopeView* b = Window(WindowRgb24(4, 4));
  EXPECT_EQ(b->UntitledNumber(), a->UntitledNumber() + 1);
  // Untitled windows show their number padded to four digits, and the star marks an unsaved image:
  // number 7 reads "0007*".
  EXPECT_EQ(a->Frame()->windowTitle(), QString::asprintf("%04u*", a->UntitledNumber()));
  // The leading star says that the rest is a name and not a path. The title shows it with the star
  // moved to the end.
  CScopeView* t = Window(WindowRgb24(4, 4), "*Stack result");
  EXPECT_EQ(t->Frame()->windowTitle(), "Stack result*");
  EXPECT_FALSE(t->HasFile());
  CScopeView* p = Window(WindowRgb24(4, 4), "/data/run/plate.png");
  EXPECT_TRUE(p->HasFile());
  // Clearing the modified state removes the star from the title, which then holds the file name
  // without its folder.
  p->SetPathAndClearModified("/data/run/plate.png");
  EXPECT_EQ(p->Frame()->windowTitle(), "plate.png");
  // Empty path message: nothing loads and the view keeps its image.
  EXPECT_EQ(ui::Send(p, 1125, 0, 0, std::make_unique<ui::Boxed<QString>>(QString())), 0);
  EXPECT_NE(p->Image(), nullptr);
}

TEST_F(ImageWindowsTest, HistogramFeed) {
  PackedDib* grey = PackedDib::Create(3, 2, 24);
  // Also fills the padding at the end of each row (9 bytes of pixels in a 12-byte row). Counts of
  // exactly 6 below prove that the padding is not counted.
  std::memset(grey->Bits(), 77, grey->PixelBytes());
  CScopeView* v = Window(grey);
  v->UpdateHistogramPane(true);
  EXPECT_EQ(histogram_.bits, 8);
  EXPECT_TRUE(histogram_.grey);
  // Three planes of 256 counters follow one another in the order red, green, blue.
  ASSERT_EQ(histogram_.bins.size(), 768u);
  EXPECT_EQ(histogram_.bins[77], 6u);
  EXPECT_EQ(histogram_.bins[256 + 77], 6u);
  EXPECT_EQ(histogram_.bins[512 + 77], 6u);

  PackedDib* pseudo = PackedDib::Create(2, 2, 8);
  // One table entry whose components differ is enough to make the palette a coloured one. Such an
  // image has no histogram, so the pane gets 0 bits and no bins.
  pseudo->Table()[3].rgbRed = 200;
  CScopeView* p = Window(pseudo);
  p->UpdateHistogramPane(true);
  EXPECT_EQ(histogram_.bits, 0);
  EXPECT_TRUE(histogram_.bins.empty());

  PackedDib* deep = PackedDib::Create(2, 1, 36);
  uint16_t s[6] = {10, 20, 4095, 0xFFFF, 1, 2};  // second pixel's blue is above 12 bits
  std::memcpy(deep->Row(0), s, 12);
  CScopeView* d = Window(deep);
  d->UpdateHistogramPane(true);
  EXPECT_EQ(histogram_.bits, 12);
  EXPECT_FALSE(histogram_.grey);
  // With 12 bits per sample each plane has 4096 counters: red from 0, green from 4096 and blue
  // from 8192.
  ASSERT_EQ(histogram_.bins.size(), 3u * 4096);
  EXPECT_EQ(histogram_.bins[4095], 1u);             // red 4095
  EXPECT_EQ(histogram_.bins[2 * 4096 + 4095], 1u);  // blue 0xFFFF counted at the top
  EXPECT_EQ(histogram_.bins[2 * 4096 + 10], 1u);

  // Tall images are counted in row bands: every band adds up, and one colour pixel in the last
  // row makes the whole image colour.
  // 32-bit pixels (colour with alpha) count their colour only.
  for (unsigned depth : {8u, 24u, 32u, 48u}) {
    PackedDib* tall = PackedDib::Create(5, 700, depth);
    // Samples per pixel. The fourth one of a 32-bit pixel is alpha, which must not show up in the
    // counts.
    const size_t step = depth == 32 ? 4 : 3;
    const size_t samples = depth == 8 ? 5 : 5 * step;
    std::vector<uint32_t> expected(depth == 48 ? 3 * 65536 : depth == 8 ? 256 : 768, 0);
    for (int y = 0; y < 700; ++y)
      for (size_t i = 0; i < samples; ++i) {
        // The value follows the row and the pixel, so bands that are skipped or counted twice
        // change the sums. In 32-bit images the extra 101 falls on the alpha sample alone and the
        // colours stay grey; in 24-bit and 48-bit images it falls on some colour samples.
        const unsigned v = (unsigned(y) * 7 + unsigned(i) / unsigned(step) * 31 + (i % 4 == 3 ? 101 : 0)) % 256;
        // Multiplying by 257 spreads 8 bits over 16: 255 becomes 65535.
        if (depth == 48) reinterpret_cast<uint16_t*>(tall->Row(y))[i] = uint16_t(v * 257);
        else tall->Row(y)[i] = uint8_t(v);
      }
    if (depth != 8) {
      // Before this change all three components of the pixel are 29 in 8-bit terms (699 * 7 modulo
      // 256). Setting blue to 3 makes the 32-bit image coloured in its last row alone.
      if (depth == 48) reinterpret_cast<uint16_t*>(tall->Row(699))[0] = 3;  // blue of the last pixel row
      else tall->Row(699)[0] = 3;
    }
    for (int y = 0; y < 700; ++y)
      for (size_t x = 0; x < 5; ++x) {
        if (depth == 8) {
          ++expected[tall->Row(y)[x]];
          continue;
        }
        for (int c = 0; c < 3; ++c) {
          // Pixels store blue, green, red, while the planes run red, green, blue. Plane c
          // therefore reads sample 2 - c.
          const unsigned v = depth == 48 ? reinterpret_cast<const uint16_t*>(tall->Row(y))[3 * x + size_t(2 - c)]
                                         : tall->Row(y)[step * x + size_t(2 - c)];
          ++expected[size_t(c) * (expected.size() / 3) + v];
        }
      }
    // The expected counts are complete by now, because the window takes the image over.
    CScopeView* t = Window(tall);
    t->UpdateHistogramPane(true);
    EXPECT_EQ(histogram_.bins, expected) << depth;
    EXPECT_EQ(histogram_.grey, depth == 8) << depth;
  }
}

TEST_F(ImageWindowsTest, FilesOpenIntoWindowsForEveryFormat) {
  struct Case {
    const char* name;
    unsigned bits, back;
  } cases[] = {{"a.png", 24, 24}, {"b.tif", 16, 16}, {"c.tif", 48, 48}, {"d.bmp", 8, 8}, {"e.jpg", 24, 24},
               {"f.png", 36, 36}};
  for (const Case& c : cases) {
    PackedDib* img = PackedDib::Create(12, 9, c.bits);
    const QString path = dir_.filePath(c.name);
    FlorixOptions o{};
    ASSERT_EQ(Florix_Save(path.toStdU16String().c_str(), img, &o), S_OK) << c.name;
    // Saving does not take the image over, so it is freed here, before the same file is opened
    // again.
    PackedDib::Free(img);
    const int before = Windows();
    CScopeFrame* f = OpenImageFile(path);
    PumpEvents();
    ASSERT_NE(f, nullptr) << c.name;
    ASSERT_NE(f->View()->Image(), nullptr) << c.name;
    EXPECT_EQ(f->View()->Image()->biBitCount, c.back) << c.name;
    EXPECT_EQ(f->windowTitle(), c.name);
    EXPECT_EQ(Windows(), before + 1);
    // An image that came from a file is marked as loaded and starts unmodified, so closing it
    // raises no question.
    EXPECT_TRUE(f->View()->Flags() & CScopeView::kLoadedFromFile);
    EXPECT_FALSE(f->View()->NeedsSaving());
  }
  // Another letter case names another file here, and "A.PNG" does not exist.
  const int before = Windows();
  EXPECT_EQ(OpenImageFile(dir_.filePath("A.PNG")), nullptr);
  EXPECT_EQ(Windows(), before);
  // The newest file stands first, and the failed attempt has not put its own name there.
  EXPECT_EQ(RecentFiles()->Entries().value(0), dir_.filePath("f.png"));
  // Exactly one prompt in the whole test: the six successful openings showed none.
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_TRUE(script_.shown[0].text.startsWith(LoText("ids_filenofound")));
}

TEST_F(ImageWindowsTest, DamagedFilesReportAndLeaveNoWindow) {
  const QString bad = dir_.filePath("broken.png");
  // A correct PNG signature followed by text that forms no chunk, so the failure comes after the
  // file type has been recognised.
  std::ofstream(bad.toStdString(), std::ios::binary) << "\x89PNG\r\n\x1a\n garbage";
  PackedDib* img = PackedDib::Create(30, 20, 16);
  const QString tif = dir_.filePath("cut.tif");
  FlorixOptions o{};
  ASSERT_EQ(Florix_Save(tif.toStdU16String().c_str(), img, &o), S_OK);
  PackedDib::Free(img);
  // The pixels alone are 30 * 20 * 2 = 1200 bytes uncompressed. The cut leaves a file that starts
  // like a TIFF but lacks its data.
  std::filesystem::resize_file(tif.toStdString(), 300);
  for (const QString& path : {bad, tif}) {
    script_.shown.clear();
    const int before = Windows();
    OpenImageFile(path);
    PumpEvents();
    // Checked after the pump, so a window created for loading must have been removed again by
    // then.
    EXPECT_EQ(Windows(), before) << path.toStdString();
    ASSERT_EQ(script_.shown.size(), 1u);
    const QString text = script_.shown[0].text;
    EXPECT_TRUE(text.startsWith("Cannot open the file\r\n")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("\r\n" + path));
    // With one line break the message would be just the headline and the path. A second one means
    // that a reason stands between them.
    EXPECT_GT(text.count("\r\n"), 1);
    EXPECT_EQ(script_.shown[0].icon, ui::Icon::Warning);
  }
  script_.shown.clear();
  EXPECT_EQ(OpenImageFile(dir_.filePath("missing.png")), nullptr);
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, "The file was not found.\n" + dir_.filePath("missing.png"));
}

TEST_F(ImageWindowsTest, RecentFileListLimits) {
  CRecentFileListEx list(profile_.profile.get(), 0);
  list.Add("/a/one.png");
  // A list with a maximum of 0 takes no entries.
  EXPECT_TRUE(list.Entries().isEmpty());
  list.SetMaxSize(12);
  for (int i = 0; i < 12; ++i) list.Add(QString("/a/f%1.png").arg(i));
  // The requested 12 is limited to 8. After twelve additions the entries are f11 down to f4.
  EXPECT_EQ(list.Entries().size(), 8);
  EXPECT_EQ(list.Entries().front(), "/a/f11.png");
  // Matches the existing f5.png without regard to case: the entry moves to the front with the new
  // spelling and the count stays at 8.
  list.Add("/A/F5.PNG");
  EXPECT_EQ(list.Entries().front(), "/A/F5.PNG");
  EXPECT_EQ(list.Entries().size(), 8);
  // Shrinking drops the oldest entries and leaves F5.PNG, f11.png and f10.png.
  list.SetMaxSize(3);
  EXPECT_EQ(list.Entries().size(), 3);
  list.Save();
  CRecentFileListEx again(profile_.profile.get(), 8);
  again.Load();
  EXPECT_EQ(again.Entries(), list.Entries());
  // An entry in the given folder is shown by its bare name. The ampersand makes the entry's number
  // its menu accelerator.
  const QStringList texts = again.MenuTexts("/A");
  EXPECT_EQ(texts.value(0), "&1 F5.PNG");
  EXPECT_TRUE(texts.value(2).startsWith("&3 "));
}

TEST_F(ImageWindowsTest, CloseAllWithScriptedAnswers) {
  // An untitled window counts as modified from the start, so each call adds one window that needs
  // saving.
  auto modified = [&] { return Window(WindowRgb24(4, 4)); };
  // One modified image: no multi-file prompt; the window asks by itself.
  int dialogs = 0;
  std::deque<int> states;
  // Stands in for the dialog about several files. Each showing takes the next queued code, and an
  // empty queue gives -1, which acts as Cancel.
  SetSaveFilesDialog([&](const std::vector<CScopeView*>&) {
    ++dialogs;
    int s = states.empty() ? -1 : states.front();
    if (!states.empty()) states.pop_front();
    return s;
  });
  modified();
  script_.answers = {ui::IDNO};
  TheImageWindows()->CloseImageWindows(nullptr);
  PumpEvents();
  EXPECT_EQ(Windows(), 0);
  // The dialog for several files stays away for a single image; the window's own question was
  // answered No.
  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(script_.shown.size(), 1u);

  // Two modified and Cancel: nothing closes.
  modified();
  modified();
  TheImageWindows()->CloseImageWindows(nullptr);
  PumpEvents();
  EXPECT_EQ(Windows(), 2);
  EXPECT_EQ(dialogs, 1);
  // Cancel leaves no remembered answer behind, which would otherwise decide later closings without
  // asking.
  EXPECT_EQ(g_savePromptAnswer, 0);

  // Three modified, No to All: all close without further questions.
  modified();
  script_.shown.clear();
  // The two windows kept by the Cancel and the new one are covered by one answer.
  states = {5};
  TheImageWindows()->CloseImageWindows(nullptr);
  PumpEvents();
  EXPECT_EQ(Windows(), 0);
  EXPECT_TRUE(script_.shown.empty());

  // Yes: the first window saves without asking and closes, then the prompt returns for the rest.
  modified();
  modified();
  modified();
  dialogs = 0;
  // Yes for the first window, then No to All when the dialog comes back for the remaining two.
  states = {1, 5};
  script_.shown.clear();
  saveAsShown_ = 0;
  // Replaces the cancelling callback with one that supplies a path, so the Yes answer can really
  // write a file.
  TheSaveDialogs().saveAs = [this](CScopeView*, QString& path, const QStringList&, const QString&, FlorixOptions&) {
    ++saveAsShown_;
    path = dir_.filePath("first.png");
    return true;
  };
  TheImageWindows()->CloseImageWindows(nullptr);
  PumpEvents();
  EXPECT_EQ(dialogs, 2);
  EXPECT_EQ(saveAsShown_, 1);
  EXPECT_TRUE(QFileInfo::exists(dir_.filePath("first.png")));
  EXPECT_EQ(Windows(), 0);
  EXPECT_TRUE(script_.shown.empty());

  // Images posted to the main frame open untitled; one without a frame is freed with it.
  ui::Post(frame_.get(), 1141, 0, 0, std::make_unique<ui::Boxed<DibMessage>>(DibMessage(WindowRgb24(3, 3))));
  // Carries a calibration and the temporary mark with the image. It is posted second, so its
  // window is the active one after the pump.
  ui::Post(frame_.get(), 2028, 0, 0, std::make_unique<ui::Boxed<DibMessage>>(DibMessage(WindowRgb24(3, 3), 1e-6, true)));
  PumpEvents();
  ASSERT_EQ(Windows(), 2);
  CScopeView* posted = FrameOf(frame_->MdiArea()->activeSubWindow())->View();
  EXPECT_DOUBLE_EQ(posted->Calibration(), 1e-6);
  EXPECT_TRUE(posted->IsTemporary());
  states = {5};
  TheImageWindows()->CloseImageWindows(nullptr);
  PumpEvents();
  ASSERT_EQ(Windows(), 0);

  // All but one.
  CScopeView* keep = Window(WindowRgb24(4, 4), "/x/keep.png");
  // Both windows are made unmodified so that closing the others raises no question. The message
  // names the frame to keep by its handle.
  keep->SetPathAndClearModified("/x/keep.png");
  Window(WindowRgb24(4, 4), "/x/other.png")->SetPathAndClearModified("/x/other.png");
  ui::Send(frame_.get(), 1924, WPARAM(ui::HandleOf(keep->Frame())));
  PumpEvents();
  ASSERT_EQ(Windows(), 1);
  EXPECT_EQ(FrameOf(frame_->MdiArea()->subWindowList().front())->View(), keep);
}

TEST_F(ImageWindowsTest, ExitAsksFirstAndCancelKeepsEveryWindowOpen) {
  // Installs the real dialog in place of a stub, so the test has to press its buttons. TearDown
  // removes it again.
  InstallPromptSaveDialog();
  InstallFoldersPane(frame_.get());
  ui::Post(frame_.get(), msg::kCommand, cmd::kBrowse);
  PumpEvents();
  ASSERT_TRUE(TheBrowseFrame());
  for (const char* name : {"/x/kept1.png", "/x/kept2.png"})
    Window(WindowRgb24(6, 4), name)->SetPathAndClearModified(name);
  CScopeView* first = Window(WindowRgb24(5, 7), "/x/first.png");
  CScopeView* second = Window(WindowRgb24(7, 5), "/x/second.png");
  ASSERT_TRUE(first->NeedsSaving() && second->NeedsSaving());
  // One browser, two unmodified images and two modified ones.
  ASSERT_EQ(Windows(), 5);
  const auto exitFromTheMenu = [&](int button) {
    QString question;
    // Registered before the command is posted, because the modal dialog runs inside the pump and
    // blocks it until a button is pressed. Capturing question by reference is sound since the
    // dialog ends before this function returns.
    OnModal([&, button](QDialog* d) {
      if (auto* label = d->findChild<QLabel*>("question")) question = label->text();
      QTest::mouseClick(d->findChild<QPushButton*>(QString::number(button)), Qt::LeftButton);
    });
    ui::Post(frame_.get(), msg::kCommand, cmd::kAppExit);
    PumpEvents();
    return question;
  };

  // Cancel: nothing has closed, the browser and the saved images neither.
  EXPECT_EQ(exitFromTheMenu(1307), LoText("ids_saveimage").replace("%s", "first.png"));
  // Another pump, so that a close still waiting in the queue would be seen by the count.
  PumpEvents();
  EXPECT_EQ(Windows(), 5);
  EXPECT_TRUE(frame_->isVisible());
  EXPECT_TRUE(script_.shown.empty());

  // No for the named window: it closes unsaved without a further question; the other modified
  // window asks its own question once, and Cancel there keeps it and the unmodified ones open.
  script_.answers = {ui::IDCANCEL};
  EXPECT_EQ(exitFromTheMenu(1305), LoText("ids_saveimage").replace("%s", "first.png"));
  PumpEvents();
  // One prompt means that the No for the first window was not asked for again and the second
  // window asked once.
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, LoText("ids_saveimage").replace("%s", "second.png"));
  // Just the first window has gone: 5 - 1 = 4.
  EXPECT_EQ(Windows(), 4);
  EXPECT_TRUE(TheBrowseFrame());
  EXPECT_TRUE(frame_->isVisible());
  EXPECT_FALSE(QFileInfo::exists("/x/first.png"));
}

TEST_F(ImageWindowsTest, TemporaryImagesAndMainFrameClose) {
  PackedDib* cap = WindowRgb24(4, 4);
  OpenCapturedImage(cap, nullptr, nullptr, 0, 1, 1);
  PumpEvents();
  ASSERT_EQ(Windows(), 1);
  EXPECT_TRUE(TheImageWindows()->HasTemporaryImages());
  CScopeView* v = FrameOf(frame_->MdiArea()->subWindowList().front())->View();
  // An unmodified image needs no save question, so the temporary window can close without an
  // answer from the script.
  v->SetModified(false);
  TheImageWindows()->CloseTemporaryImages();
  PumpEvents();
  EXPECT_EQ(Windows(), 0);

  // Pending background saves: the question comes first; No keeps everything open.
  Window(WindowRgb24(4, 4));
  // Lives to the end of the test, so both close queries below find work still pending.
  HeldCaptureJobs pending(2, 0);
  script_.shown.clear();
  script_.answers = {ui::IDNO};
  EXPECT_FALSE(TheImageWindows()->QueryCloseMainFrame());
  EXPECT_EQ(Windows(), 1);
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, LoText("ids_exdeq"));
  // Yes, then Cancel in the window's own question: the application stays.
  script_.answers = {ui::IDYES, ui::IDCANCEL};
  EXPECT_FALSE(TheImageWindows()->QueryCloseMainFrame());
  PumpEvents();
  EXPECT_EQ(Windows(), 1);
}

TEST_F(ImageWindowsTest, ClipboardDibsAreCheckedAgainstTheBlock) {
  // Top-down 32-bit DIB: becomes a bottom-up 24-bit image.
  std::string blob(40 + 2 * 2 * 4, '\0');
  // The negative height marks the rows as stored from the top down.
  BITMAPINFOHEADER h{40, 2, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::memcpy(&blob[0], &h, 40);
  // Little-endian, so 0x00112233 lies in memory as 33 22 11 00, with the blue byte first.
  const uint32_t px[4] = {0x00112233, 0x00445566, 0x00778899, 0x00AABBCC};  // top row first
  std::memcpy(&blob[40], px, 16);
  auto* mime = new QMimeData;
  mime->setData("application/x-qt-windows-mime;value=\"DeviceIndependentBitmap\"", QByteArray(blob.data(), int(blob.size())));
  // The clipboard takes ownership of the data object, so it is not deleted here.
  QGuiApplication::clipboard()->setMimeData(mime);
  ASSERT_TRUE(CanPasteAsNewFile());
  ASSERT_TRUE(PasteAsNewFile());
  PumpEvents();
  ASSERT_EQ(Windows(), 1);
  const PackedDib* img = FrameOf(frame_->MdiArea()->activeSubWindow())->View()->Image();
  ASSERT_EQ(img->biBitCount, 24);
  ASSERT_GT(img->biHeight, 0);
  EXPECT_EQ(img->Row(0)[0], 0x33);  // picture top-left
  // Byte 3 is the blue of the second pixel, since the converted image has 3 bytes per pixel and no
  // fourth byte.
  EXPECT_EQ(img->Row(1)[3], 0xCC);  // picture bottom-right

  // Short rows, a colour table beyond the block, a header size beyond it: refused.
  EXPECT_EQ(DibFromClipboardBlock(blob.data(), blob.size() - 1), nullptr);
  // Claims 200 colours, a table of 800 bytes, while the block has 32 bytes after the header.
  // Reading the table would run past the end.
  BITMAPINFOHEADER pal{40, 4, 4, 1, 8, BI_RGB, 0, 0, 0, 200, 0};
  std::string p(40 + 16 + 16, '\0');
  std::memcpy(&p[0], &pal, 40);
  EXPECT_EQ(DibFromClipboardBlock(p.data(), p.size()), nullptr);
  // The header states a size of 4000 in a block of 40 bytes, so the place where the pixels start
  // would lie outside the block.
  BITMAPINFOHEADER big{4000, 1, 1, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  EXPECT_EQ(DibFromClipboardBlock(&big, sizeof big), nullptr);
  // A height of 0 describes an image without rows and is refused as well.
  BITMAPINFOHEADER zero{40, 1, 0, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  EXPECT_EQ(DibFromClipboardBlock(&zero, sizeof zero), nullptr);
}

TEST_F(ImageWindowsTest, ActivationTellsTheMainFrameAndFeedsTheHistogram) {
  Window(WindowRgb24(5, 5));
  PumpEvents();
  EXPECT_EQ(frame_->FrameMode(), CMainFrame::kImage);
  // No explicit update was requested, so activating the window must have fed the pane.
  EXPECT_GT(histogram_.calls, 0);
  EXPECT_EQ(histogram_.bins.size(), 768u);
  // A playback window leaves the pane as it was (the still one cleared it on deactivation).
  CScopeFrame* playback = CreateChildFrame(kPlayback);
  ASSERT_NE(playback, nullptr);
  PumpEvents();
  // The 0 comes from the still window as it lost the activation; the playback window has sent
  // nothing.
  EXPECT_EQ(histogram_.bits, 0);
  const int calls = histogram_.calls;
  playback->View()->UpdateHistogramPane(true);
  // Even a direct request from a playback view leaves the pane alone.
  EXPECT_EQ(histogram_.calls, calls);
  EXPECT_EQ(g_activeCaptureFrame, playback);
  playback->CloseFrame(false);
  PumpEvents();
  // Closing clears the global, so it does not point to a frame that is gone.
  EXPECT_EQ(g_activeCaptureFrame, nullptr);
}

TEST_F(ImageWindowsTest, ZoomBoxTextsAndFrameLayout) {
  double pct = 0;
  int fit = 0;
  EXPECT_TRUE(ParseZoomText("75 %", pct, fit));
  EXPECT_EQ(pct, 75);
  EXPECT_TRUE(ParseZoomText(" 75", pct, fit));
  // Text after the percent sign makes the whole entry invalid; the leading number is not used on
  // its own.
  EXPECT_FALSE(ParseZoomText("75%a", pct, fit));
  EXPECT_FALSE(ParseZoomText("abc", pct, fit));
  EXPECT_FALSE(ParseZoomText("0", pct, fit));
  EXPECT_TRUE(ParseZoomText(LoText("ids_zoom1"), pct, fit));
  // A fit entry is reported as a code in place of a percentage. -2 is the value ZoomToFit takes
  // for the whole image.
  EXPECT_EQ(fit, -2);
  EXPECT_EQ(ZoomText(1, 3), "33.3%");
  // The Open filter: one entry per library format, the edition's own, all supported, all files.
  const OpenFilter open = BuildOpenFilter();
  ASSERT_EQ(open.entries.size(), 7u);
  EXPECT_EQ(open.entries[2].first, "Portable Network Graphics (*.png)");
  EXPECT_EQ(open.entries[4].first, "TFT (*.tft)");
  // Index 5 is the entry for all supported files: four library formats at 0 to 3, TFT at 4, and
  // all files at 6.
  EXPECT_EQ(open.selected, 5);
  EXPECT_TRUE(open.allSupported.contains("*.jpg;*.jpeg"));
  // Neither the leading dot nor the letter case matters.
  EXPECT_EQ(GetImageFormatByExtension(".TIF"), uint32_t(FLORIX_TIFF));
  EXPECT_EQ(GetImageFormatByExtension("raw"), 66u);
  EXPECT_TRUE(IsSavableExtension("jpeg"));
  EXPECT_FALSE(IsSavableExtension("ser"));
  EXPECT_TRUE(IsFileFormatEnabled("PNG"));
  EXPECT_FALSE(IsFileFormatEnabled("xyz"));
  EXPECT_EQ(ZoomText(3, 2), "150%");
  ASSERT_NE(TheImageWindows()->ZoomBox(), nullptr);
  EXPECT_EQ(TheImageWindows()->ZoomBox()->count(), 15);

  CScopeView* v = Window(PackedDib::Create(400, 400, 24));
  TheImageWindows()->ApplyZoomFromBox("25%");
  // Compared as a ratio, so the view may hold 25/100 or 1/4.
  EXPECT_EQ(v->ZoomNum() * 4, v->ZoomDen());

  CScopeFrame* still = v->Frame();
  still->resize(300, 200);
  const int R = CScopeFrame::RulerThickness();
  // The rulers take a strip of thickness R at the top and at the left. The view fills the rest of
  // the 300 x 200 frame.
  EXPECT_EQ(still->View()->geometry(), QRect(R, R, 300 - R, 200 - R));
  CScopeFrame* ser = CreateChildFrame(kSer);
  ASSERT_NE(ser, nullptr);
  ser->resize(300, 200);
  // This kind of frame also has a slider along the bottom, so the view loses that height too and
  // the slider starts right below it.
  EXPECT_EQ(ser->View()->geometry(), QRect(R, R, 300 - R, 200 - R - CScopeFrame::SliderHeight()));
  EXPECT_EQ(ser->Slider()->geometry().top(), 200 - CScopeFrame::SliderHeight());
}

}  // namespace
