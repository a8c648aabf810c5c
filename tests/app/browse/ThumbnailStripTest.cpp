// The thumbnail strip reached from the running program: View > Thumbnail over open image windows,
// its grid and drawing, selection with the mouse, the cells following the windows, and its
// commands over the selection with the modules they need standing in as fakes.
#include "tests/app/MainWindowFixture.h"

#include <QMdiArea>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include <cstring>

#include "app/browse/ThumbnailStrip.h"
#include "app/core/ColourComposites.h"
#include "app/core/CompareWindow.h"
#include "app/core/CountWindows.h"
#include "app/core/DocumentWindows.h"
#include "app/core/Dpi.h"
#include "app/core/ImageDatabase.h"
#include "app/core/ImageDocument.h"
#include "app/core/MeasurementServices.h"
#include "app/core/MultiImageWindows.h"
#include "app/core/ReportGenerator.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/MainFrame.h"
#include "app/frame/StatusBar.h"
#include "app/view/FileCommands.h"
#include "app/view/ViewLayers.h"
#include "platform/lokyra/Lokyra.h"
#include "tests/app/ScopedService.h"
#include "tests/app/browse/BrowseFixture.h"
#include "tests/app/browse/CellScrollingSteps.h"

#include <QTemporaryDir>

namespace {

// A w x h image of one colour (24 bits: blue, green, red bytes; 8 bits: grey; 48 bits: samples).
PackedDib* StripSolid(int w, int h, unsigned bits, uint8_t r = 0x80, uint8_t g = 0x40, uint8_t b = 0x20) {
  PackedDib* d = PackedDib::Create(w, h, bits);
  if (!d) return nullptr;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = d->Row(y);
    for (int x = 0; x < w; ++x) {
      if (bits == 24) {
        row[3 * x] = b, row[3 * x + 1] = g, row[3 * x + 2] = r;
      } else if (bits == 48) {
        const uint16_t s[3] = {uint16_t(b << 8), uint16_t(g << 8), uint16_t(r << 8)};
        std::memcpy(row + 6 * x, s, 6);
      } else {
        row[x] = r;
      }
    }
  }
  return d;
}

class ThumbnailStripTest : public MainWindowTest {
 protected:
  void SetUp() override {
    SetScreenDpi(96);
    MainWindowTest::SetUp();
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    SetScreenDpi(0);
  }
  // Opens a still window with the path (shown in the cell's caption) and calibration.
  CScopeView* Still(PackedDib* image, const QString& path = QString(), double calibration = 0) {
    CScopeView* v = ImageWindow(image);
    if (!v) return nullptr;
    if (!path.isEmpty()) v->Document().SetPath(path);
    if (calibration > 0) v->SetCalibration(calibration);
    v->SetModified(false);
    return v;
  }
  CThumbnailView* OpenStrip() {
    Command(cmd::kThumbnail);
    CThumbnailView* strip = TheThumbnailView();
    if (strip) strip->viewport()->grab();
    PumpEvents();
    return strip;
  }
  static QPoint At(CThumbnailView* s, int i) { return s->CellRect(i).center() - s->ScrollOffset(); }
  static void Click(CThumbnailView* s, QPoint p, Qt::KeyboardModifiers mods = {}, Qt::MouseButton b = Qt::LeftButton) {
    QTest::mouseClick(s->viewport(), b, mods, p);
    PumpEvents();
  }
  static std::vector<int> SelectedIndices(const CThumbnailView* s) {
    std::vector<int> out;
    for (size_t i = 0; i < s->Entries().size(); ++i)
      if (s->Entries()[i]->Selected()) out.push_back(int(i));
    return out;
  }
  // Selects exactly the entries, in this order.
  void SelectInOrder(CThumbnailView* s, std::initializer_list<int> order) {
    Command(cmd::kDeselectAll);
    for (int i : order) Click(s, At(s, i), Qt::ControlModifier);
  }
};

TEST_F(ThumbnailStripTest, ViewMenuShowsACellPerOpenImageAndActivatesTheOneStrip) {
  Still(StripSolid(64, 32, 24, 0xF0, 0, 0), "/data/red.png");
  Still(StripSolid(64, 32, 24, 0, 0, 0xF0), "/data/blue.png");
  CThumbnailView* strip = OpenStrip();
  ASSERT_TRUE(strip);
  ASSERT_EQ(strip->Entries().size(), 2u);
  EXPECT_EQ(strip->StatusText(), "0/2");
  const QImage shot = strip->viewport()->grab().toImage();
  EXPECT_EQ(shot.pixelColor(strip->DrawnRect(0).center()), QColor(0xF0, 0, 0));
  EXPECT_EQ(shot.pixelColor(strip->DrawnRect(1).center()), QColor(0, 0, 0xF0));
  EXPECT_EQ(strip->Caption(1), "blue.png");
  // The command again brings the same strip to the front.
  CThumbnailFrame* frame = TheThumbnailFrame();
  ImageWindow(StripSolid(8, 8, 24));
  Command(cmd::kThumbnail);
  EXPECT_EQ(TheThumbnailFrame(), frame);
  EXPECT_EQ(g_mainFrame->MdiArea()->activeSubWindow()->widget(), frame);
  EXPECT_EQ(strip->Entries().size(), 3u) << "a window opened later joins the strip";
}

TEST_F(ThumbnailStripTest, ImagesFitTheBoxCentredAndANarrowClientHasOneColumn) {
  const struct {
    int w, h;
    QRect drawn;  // relative to the cell
  } cases[] = {
      {1000, 100, QRect(4, 4 + 58, 128, 12)},   // shrunk: 128 / 7.8125, halves truncated
      {100, 50, QRect(4 + 14, 4 + 39, 100, 50)}, // smaller than the box: unscaled, centred
      {50, 333, QRect(4 + 54, 4, 19, 128)},
  };
  for (const auto& c : cases) Still(StripSolid(c.w, c.h, 24));
  CThumbnailView* strip = OpenStrip();
  ASSERT_TRUE(strip);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(strip->DrawnRect(int(i)).translated(-strip->CellRect(int(i)).topLeft()), cases[i].drawn) << i;
  auto* sub = qobject_cast<QMdiSubWindow*>(TheThumbnailFrame()->parentWidget());
  ASSERT_TRUE(sub);
  sub->showNormal();
  sub->resize(100, 600);
  PumpEvents();
  const int cellWidth = strip->Grid().CellWidth();
  ASSERT_LT(strip->viewport()->width(), cellWidth);
  EXPECT_EQ(strip->Columns(), 1);
  EXPECT_EQ(strip->CellRect(2).topLeft(), QPoint(0, 2 * strip->Grid().CellHeight()));
  EXPECT_EQ(strip->horizontalScrollBar()->maximum(), cellWidth - strip->viewport()->width());
}

TEST_F(ThumbnailStripTest, ClicksCtrlClicksBandsAndRightClicksSelect) {
  for (int i = 0; i < 5; ++i) Still(StripSolid(40, 40, 24));
  CThumbnailView* strip = OpenStrip();
  ASSERT_TRUE(strip);
  ASSERT_EQ(strip->Entries().size(), 5u);
  const auto& e = strip->Entries();

  // A plain click leaves exactly that one; Ctrl+clicks add in the order made.
  Click(strip, At(strip, 0));
  Click(strip, At(strip, 2), Qt::ControlModifier);
  Click(strip, At(strip, 1), Qt::ControlModifier);
  EXPECT_EQ(SelectedIndices(strip), (std::vector<int>{0, 1, 2}));
  EXPECT_LT(e[0]->order, e[2]->order);
  EXPECT_LT(e[2]->order, e[1]->order);
  EXPECT_EQ(strip->StatusText(), "3/5");

  // Ctrl on a selected one unselects it and starts no band; on an unselected one selects it and
  // starts a band.
  QTest::mousePress(strip->viewport(), Qt::LeftButton, Qt::ControlModifier, At(strip, 1));
  EXPECT_FALSE(e[1]->Selected());
  EXPECT_FALSE(strip->Banding());
  QTest::mouseRelease(strip->viewport(), Qt::LeftButton, Qt::ControlModifier, At(strip, 1));
  QTest::mousePress(strip->viewport(), Qt::LeftButton, Qt::ControlModifier, At(strip, 3));
  EXPECT_TRUE(e[3]->Selected());
  EXPECT_TRUE(strip->Banding());
  QTest::mouseRelease(strip->viewport(), Qt::LeftButton, Qt::ControlModifier, At(strip, 3));
  EXPECT_EQ(SelectedIndices(strip), (std::vector<int>{0, 2, 3}));

  // A right click on an unselected one among selected ones selects only it; on a selected one
  // the selection stays.
  Click(strip, At(strip, 4), {}, Qt::RightButton);
  EXPECT_EQ(SelectedIndices(strip), (std::vector<int>{4}));
  ASSERT_TRUE(strip->LastContextMenu());
  strip->LastContextMenu()->close();
  Click(strip, At(strip, 1), Qt::ControlModifier);
  Click(strip, At(strip, 4), {}, Qt::RightButton);
  EXPECT_EQ(SelectedIndices(strip), (std::vector<int>{1, 4}));
  EXPECT_EQ(strip->StatusText(), "2/5");
  strip->LastContextMenu()->close();

  // A band from empty space over the first two cells selects just those.
  const QPoint empty = strip->CellRect(0).topLeft() + QPoint(1, 1) - strip->ScrollOffset();
  QTest::mousePress(strip->viewport(), Qt::LeftButton, {}, empty);
  QTest::mouseMove(strip->viewport(), At(strip, 1));
  QTest::mouseRelease(strip->viewport(), Qt::LeftButton, {}, At(strip, 1));
  PumpEvents();
  EXPECT_EQ(SelectedIndices(strip), (std::vector<int>{0, 1}));

  // A plain click on empty space unselects everything.
  Click(strip, QPoint(strip->viewport()->width() - 2, strip->viewport()->height() - 2));
  EXPECT_TRUE(SelectedIndices(strip).empty());

  // Select All numbers the new selections after the old ones, in list order.
  Click(strip, At(strip, 3));
  Command(cmd::kSelectAll);
  EXPECT_EQ(SelectedIndices(strip).size(), 5u);
  EXPECT_LT(e[3]->order, e[0]->order);
  for (int i : {0, 1, 2}) EXPECT_LT(e[size_t(i)]->order, e[size_t(i + 1 == 3 ? 4 : i + 1)]->order) << i;
  Command(cmd::kDeselectAll);
  EXPECT_EQ(strip->StatusText(), "0/5");
}

TEST_F(ThumbnailStripTest, CellsFollowTheirWindowsAndDeepImagesAreShrunkOnce) {
  CScopeView* a = Still(StripSolid(40, 40, 24));
  CScopeView* deep = Still(StripSolid(300, 200, 48, 0x10, 0x80, 0xF0));
  Still(StripSolid(40, 40, 24));
  CThumbnailView* strip = OpenStrip();
  ASSERT_TRUE(strip);
  ASSERT_EQ(strip->Entries().size(), 3u);
  strip->viewport()->grab();
  EXPECT_EQ(strip->Conversions(), 1);
  ASSERT_TRUE(strip->Entries()[1]->thumbnail);
  EXPECT_EQ(strip->Entries()[1]->thumbnail->biBitCount, 24);
  strip->viewport()->grab();
  EXPECT_EQ(strip->Conversions(), 1) << "the cached thumbnail survives repaints";
  const QImage shot = strip->viewport()->grab().toImage();
  EXPECT_EQ(shot.pixelColor(strip->DrawnRect(1).center()), QColor(0x10, 0x80, 0xF0));

  // An edit (the caches dropped) and a new title each make the cell again.
  InvalidateImageCaches(deep);
  EXPECT_FALSE(strip->Entries()[1]->thumbnail);
  strip->viewport()->grab();
  EXPECT_EQ(strip->Conversions(), 2);
  deep->RenameTitle("deep sample");
  EXPECT_FALSE(strip->Entries()[1]->thumbnail);
  strip->viewport()->grab();
  EXPECT_EQ(strip->Conversions(), 3);

  // A closed window leaves the strip and the cells after it move up.
  const QRect third = strip->CellRect(2);
  a->Frame()->SubWindow()->close();
  PumpEvents();
  ASSERT_EQ(strip->Entries().size(), 2u);
  EXPECT_EQ(strip->Entries()[0]->view.data(), deep);
  EXPECT_EQ(strip->CellRect(1), third.translated(-strip->Grid().CellWidth(), 0)) << "reflowed";
  // The deep image's window goes with its thumbnail (the leak checker sees it freed).
  deep->Frame()->SubWindow()->close();
  PumpEvents();
  EXPECT_EQ(strip->Entries().size(), 1u);
}

TEST_F(ThumbnailStripTest, AChangeAfterScrollingRepaintsTheVisibleCell) {
  for (int i = 0; i < 30; ++i) Still(StripSolid(40, 40, 24));
  CScopeView* deep = Still(StripSolid(64, 64, 48));
  CThumbnailView* strip = OpenStrip();
  ASSERT_TRUE(strip);
  strip->verticalScrollBar()->setValue(strip->verticalScrollBar()->maximum());
  PumpEvents();
  const int last = int(strip->Entries().size()) - 1;
  ASSERT_TRUE(strip->CellRect(last).translated(-strip->ScrollOffset()).intersects(strip->viewport()->rect()));
  strip->viewport()->grab();
  const int before = strip->Conversions();
  InvalidateImageCaches(deep);
  // The repaint the change asked for draws the cell again without another request.
  ASSERT_TRUE(browsetest::WaitUntil([&] { return strip->Conversions() > before; }, 20000));
}

}  // namespace

namespace {

TEST_F(ThumbnailStripTest, TheLiveViewComesFirstCaptionedWithItsSource) {
  Still(StripSolid(40, 40, 24), "/data/one.png");
  CScopeFrame* live = CreateChildFrame(kLive);
  ASSERT_TRUE(live && live->View());
  live->displayName = "/videos/clip.avi";
  live->sourceKind = 4;
  SetActiveCaptureFrame(live);
  const struct {
    int kind;
    QString caption;
  } cases[] = {{4, LoText("ids_video") + " [clip.avi]"}, {1, LoText("ids_video") + " [/videos/clip.avi]"}};
  for (const auto& c : cases) {
    live->sourceKind = c.kind;
    CThumbnailView* strip = OpenStrip();
    ASSERT_TRUE(strip);
    ASSERT_EQ(strip->Entries().size(), 2u);
    EXPECT_EQ(strip->Entries()[0]->view.data(), live->View());
    EXPECT_EQ(strip->Caption(0), c.caption);
    EXPECT_EQ(strip->Caption(1), "one.png");
    // Closed and opened again, the strip lists the windows anew.
    TheThumbnailFrame()->parentWidget()->close();
    PumpEvents();
    EXPECT_FALSE(TheThumbnailView());
  }
  SetActiveCaptureFrame(nullptr);
}

// A plain click among selected thumbnails leaves exactly the one clicked, selected before or not.
TEST_F(ThumbnailStripTest, APlainClickAmongSelectedLeavesOnlyThatOne) {
  for (int i = 0; i < 5; ++i) Still(StripSolid(40, 40, 24));
  CThumbnailView* strip = OpenStrip();
  ASSERT_TRUE(strip);
  ASSERT_EQ(strip->Entries().size(), 5u);
  for (int clicked : {2, 1}) {
    SCOPED_TRACE(clicked);
    SelectInOrder(strip, {0, 2, 3});
    ASSERT_EQ(SelectedIndices(strip), (std::vector<int>{0, 2, 3}));
    Click(strip, At(strip, clicked));
    EXPECT_EQ(SelectedIndices(strip), (std::vector<int>{clicked}));
    EXPECT_FALSE(strip->Banding());
  }
}

// Pane 169 of the main window's status bar follows the strip's selection.
TEST_F(ThumbnailStripTest, TheStatusPaneReadsSelectedOfAll) {
  for (int i = 0; i < 5; ++i) Still(StripSolid(40, 40, 24));
  CThumbnailView* strip = OpenStrip();
  ASSERT_TRUE(strip);
  const auto pane = [] {
    CMFCStatusBarMoreClick* bar = g_mainFrame->StatusBarEx();
    const QLabel* label = bar ? bar->Pane(169) : nullptr;
    return label ? label->text() : QString("no pane");
  };
  EXPECT_EQ(pane(), "0/5");
  SelectInOrder(strip, {3, 1});
  EXPECT_EQ(pane(), "2/5");
  Command(cmd::kSelectAll);
  EXPECT_EQ(pane(), "5/5");
  Click(strip, At(strip, 4), Qt::ControlModifier);
  EXPECT_EQ(pane(), "4/5");
}

// A deep image whose thumbnail cannot be made (no memory for the 24-bit copy, or for the
// thumbnail) is drawn from the image itself; the next paint with memory caches it.
TEST_F(ThumbnailStripTest, AThumbnailThatCannotBeMadeIsDrawnFromTheImage) {
  CScopeView* deep = Still(StripSolid(300, 200, 48, 0x10, 0x80, 0xF0));
  CThumbnailView* strip = OpenStrip();
  ASSERT_TRUE(strip);
  ASSERT_EQ(strip->Entries().size(), 1u);
  const TThumbnail& entry = *strip->Entries()[0];
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing);
    InvalidateImageCaches(deep);
    ASSERT_FALSE(entry.thumbnail);
    PackedDib::FailNthAllocation(failing);
    const QImage shot = strip->viewport()->grab().toImage();
    PackedDib::FailNthAllocation(0);
    EXPECT_FALSE(entry.thumbnail);
    EXPECT_EQ(shot.pixelColor(strip->DrawnRect(0).center() - strip->ScrollOffset()), QColor(0x10, 0x80, 0xF0));
  }
  strip->viewport()->grab();
  EXPECT_TRUE(entry.thumbnail);
}

// Ctrl+T in an image window opens the strip over the open images (the image windows' menu bar
// has no View > Thumbnail entry: the key reaches it through the main window's key actions).
// The strip coming to the front closes the image views' automatic count dialogs and lets go of
// the active measurement object, as the other module windows do.
TEST_F(ThumbnailStripTest, ComingToTheFrontResetsTheMeasurementPanesAndTheCountDialogs) {
  struct Count : core::CountWindows {
    int closed = 0, detached = 0;
    void CloseOtherAutoDialogs() override { ++closed; }
    void DetachResultPaneFromAny() override { ++detached; }
  } count;
  struct Panes : core::MeasurementPanes {
    int forgot = 0, refilled = 0;
    bool ForgetActiveObject() override { return ++forgot, true; }
    void RefillLayerList() override { ++refilled; }
  } panes;
  ScopedService<core::CountWindows> countModule(count);
  ScopedService<core::MeasurementPanes> measurementModule(panes);
  CScopeView* still = Still(StripSolid(64, 32, 24), "/data/one.png");
  ASSERT_TRUE(still);
  ASSERT_TRUE(OpenStrip());
  core::DocumentWindows* documents = Env().app->Documents();
  ASSERT_TRUE(documents);
  documents->ActivateWindow(still);
  PumpEvents();
  ASSERT_NE(g_mainFrame->MdiArea()->activeSubWindow()->widget(), TheThumbnailFrame());
  count.closed = count.detached = 0;
  panes.forgot = panes.refilled = 0;
  Command(cmd::kThumbnail);
  ASSERT_EQ(g_mainFrame->MdiArea()->activeSubWindow()->widget(), TheThumbnailFrame());
  EXPECT_GE(count.closed, 1);
  EXPECT_GE(panes.forgot, 1);
  EXPECT_GE(panes.refilled, 1) << "the object was active: the lists are refilled";
  EXPECT_GE(count.detached, 1);
}

TEST_F(ThumbnailStripTest, CtrlTInAnImageWindowOpensTheStrip) {
  CScopeView* v = Still(StripSolid(40, 40, 24));
  Still(StripSolid(40, 40, 24));
  ASSERT_FALSE(TheThumbnailView());
  QApplication::setActiveWindow(frame_.get());
  v->Frame()->SubWindow()->mdiArea()->setActiveSubWindow(v->Frame()->SubWindow());
  v->setFocus();
  PumpEvents();
  QTest::keyClick(v->viewport(), Qt::Key_T, Qt::ControlModifier);
  PumpEvents();
  ASSERT_TRUE(TheThumbnailView());
  EXPECT_EQ(TheThumbnailView()->Entries().size(), 2u);
  EXPECT_EQ(g_mainFrame->MdiArea()->activeSubWindow()->widget(), TheThumbnailFrame());
}

}  // namespace

namespace {

// 12 images in a strip one cell wide and two and a half cells high.
TEST_F(ThumbnailStripTest, KeysAndTheWheelScrollByWholeRows) {
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(Still(StripSolid(30, 20, 24, uint8_t(i * 20))));
  CThumbnailView* strip = OpenStrip();
  ASSERT_TRUE(strip);
  const strip::Geometry& grid = strip->Grid();
  QWidget* outer = strip->window() == frame_.get() ? strip->parentWidget() : strip->window();
  ASSERT_TRUE(outer);
  const QSize extra = outer->size() - strip->viewport()->size();
  outer->resize(QSize(grid.CellWidth() + 20, grid.CellHeight() * 5 / 2) + extra);
  PumpEvents();
  ASSERT_EQ(strip->Columns(), 1);
  browsetest::ExpectCellScrolling(*strip, grid.CellHeight(), 12);
}

}  // namespace
