// The compare window in the shown main window: opened over image windows by the Compare command,
// its fit, zoom and scroll rules, its cached copies and how it follows its sources.
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "app/core/CaptureSizes.h"
#include "app/core/CompareWindow.h"
#include "app/core/CountWindows.h"
#include "app/core/Profile.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/MainFrame.h"
#include "app/multi/CompareView.h"
#include "app/view/ImageCommands.h"
#include "app/view/ViewLayers.h"
#include "platform/lokyra/Lokyra.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/MenuEntries.h"
#include "tests/app/TestUtil.h"
#include "tests/sim/trelvo/FakeEngine.h"

namespace {

PackedDib* CompareTestImage(int w, int h, uint8_t value) {
  PackedDib* d = PackedDib::Create(w, h, 24);
  std::memset(d->Bits(), value, d->PixelBytes());
  return d;
}

// A picture whose pixels tell where they lie: blue grows across, green down, red is the tint.
QRgb CompareTextureAt(int w, int h, uint8_t tint, int x, int y) {
  return qRgb(tint, y * 255 / (h - 1), x * 255 / (w - 1));
}
PackedDib* CompareTexture(int w, int h, uint8_t tint) {
  PackedDib* d = PackedDib::Create(w, h, 24);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = d->Row(y);
    for (int x = 0; x < w; ++x) {
      const QRgb c = CompareTextureAt(w, h, tint, x, y);
      row[3 * x] = uint8_t(qBlue(c)), row[3 * x + 1] = uint8_t(qGreen(c)), row[3 * x + 2] = uint8_t(qRed(c));
    }
  }
  return d;
}

class CompareWindowTest : public MainWindowTest {
 protected:
  // A compare view over the image windows in a shown frame whose client is `client`.
  CCompareView* Standalone(const std::vector<CScopeView*>& sources, QSize client) {
    standalone_ = std::make_unique<CCompareFrame>();
    standalone_->resize(client);
    standalone_->show();
    PumpEvents();
    std::vector<CompareEntry> entries;
    for (CScopeView* v : sources) entries.push_back({v, nullptr});
    standalone_->View()->SetEntries(entries);
    EXPECT_TRUE(entries.empty());
    return standalone_->View();
  }
  static CCompareFrame* ActiveCompare() { return CompareFrameOf(g_mainFrame->MdiArea()->activeSubWindow()); }
  static void Key(QWidget* w, int key, Qt::KeyboardModifiers m = {}) {
    QKeyEvent e(QEvent::KeyPress, key, m);
    QApplication::sendEvent(w, &e);
  }
  static void Wheel(CCompareView* v, int delta, Qt::KeyboardModifiers m = {}) {
    QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton, m, Qt::NoScrollPhase,
                  false);
    QApplication::sendEvent(v->viewport(), &e);
  }
  void TearDown() override {
    standalone_.reset();
    MainWindowTest::TearDown();
  }
  std::unique_ptr<CCompareFrame> standalone_;
};

// Both panes show the same part of their images at one zoom: a drag, the End key and the zoom
// commands move the two sides together. The pixels come from the panes' layout (two columns
// split by the separator) and the images' own textures.
TEST_F(CompareWindowTest, BothSidesFollowOneDragKeyAndZoom) {
  constexpr int kW = 1000, kH = 800;
  constexpr uint8_t kTints[] = {40, 200};
  CScopeView* a = ImageWindow(CompareTexture(kW, kH, kTints[0]));
  CScopeView* b = ImageWindow(CompareTexture(kW, kH, kTints[1]));
  ASSERT_TRUE(a && b);
  g_mainFrame->ActivateDocumentWindow(a->Frame());
  PumpEvents();
  OnModal([](QDialog* d) { d->findChild<QPushButton*>("1")->click(); });
  Command(cmd::kCompare);
  CCompareFrame* frame = ActiveCompare();
  ASSERT_TRUE(frame);
  CCompareView* v = frame->View();
  QWidget* port = v->viewport();
  const auto drag = [port](std::initializer_list<QPoint> path) {
    QPoint at = *path.begin();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(at), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(port, &press);
    for (QPoint p : path) {
      at = p;
      QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(at), Qt::NoButton, Qt::LeftButton, {});
      QApplication::sendEvent(port, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(at), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(port, &release);
  };
  // Each side's picture at widget point (x, y) of its pane, for an image drawn from `origin`
  // (widget points) with the zoomed pixel `scroll` at that origin, `scale` image pixels a point.
  const auto expectSides = [&](QPoint scroll, int top, int scale, int tolerance, const char* step) {
    const QImage shot = v->grab().toImage();
    const int W = port->width(), s = v->Separator(), cw = (W - s) / 2;
    const int lefts[] = {0, cw + s};
    for (int side = 0; side < 2; ++side)
      for (QPoint p : {QPoint(0, 0), QPoint(cw - 1, 0), QPoint(cw / 2, 37), QPoint(5, 140), QPoint(cw - 1, 201)}) {
        const int ix = (scroll.x() + p.x()) * scale, iy = (scroll.y() + p.y()) * scale;
        const QRgb want = CompareTextureAt(kW, kH, kTints[side], std::min(ix, kW - 1), std::min(iy, kH - 1));
        const QRgb got = shot.pixel(lefts[side] + p.x(), top + p.y());
        EXPECT_NEAR(qRed(got), qRed(want), tolerance) << step << " side " << side << " at " << p.x() << "," << p.y();
        EXPECT_NEAR(qGreen(got), qGreen(want), tolerance) << step << " side " << side << " at " << p.x() << "," << p.y();
        EXPECT_NEAR(qBlue(got), qBlue(want), tolerance) << step << " side " << side << " at " << p.x() << "," << p.y();
      }
  };

  // 100 %: both images are larger than their panes. A drag far down-right reaches the images'
  // top-left corner; 30 and 10 points back up-left show from there on.
  Command(31179);
  ASSERT_EQ(v->ZoomNum() * 100 / v->ZoomDen(), 100);
  ASSERT_LT((port->width() - v->Separator()) / 2, kW / 2);
  ASSERT_LT(port->height(), kH);
  drag({QPoint(300, 300), QPoint(3300, 3300), QPoint(3270, 3290)});
  expectSides(QPoint(30, 10), 0, 1, 0, "drag");
  // End: both panes end at the images' last column.
  Key(v, Qt::Key_End);
  const int cw = (port->width() - v->Separator()) / 2;
  expectSides(QPoint(kW - cw, 10), 0, 1, 0, "end");

  // 50 % from the zoom menu entry: both sides halve (a height that fits is centred, and does
  // not scroll).
  Command(31177);
  ASSERT_EQ(v->ZoomNum() * 100 / v->ZoomDen(), 50);
  drag({QPoint(300, 200), QPoint(3300, 3200), QPoint(3280, 3194)});
  const int zh = kH / 2, H = port->height();
  expectSides(QPoint(20, zh < H ? 0 : 6), zh < H ? (H - zh) / 2 : 0, 2, 2, "half");
}

TEST_F(CompareWindowTest, CompareCommandOpensTheWindowOverTwoImagesAndClosesWithASource) {
  CScopeView* a = ImageWindow(CompareTestImage(120, 90, 10));
  CScopeView* b = ImageWindow(CompareTestImage(120, 90, 200));
  ASSERT_TRUE(a && b);
  g_mainFrame->ActivateDocumentWindow(a->Frame());
  PumpEvents();
  EXPECT_TRUE(State(cmd::kCompare).enabled);
  OnModal([](QDialog* d) { d->findChild<QPushButton*>("1")->click(); });
  Command(cmd::kCompare);
  CCompareFrame* frame = ActiveCompare();
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->View()->Entries().size(), 2u);
  EXPECT_EQ(frame->View()->Entries()[0].source, a);
  EXPECT_EQ(frame->View()->Entries()[1].source, b);
  EXPECT_EQ(frame->View()->Reference(), QSize(120, 90));
  EXPECT_EQ(g_mainFrame->FrameMode(), CMainFrame::kCompare);
  // While compared the images cannot be edited.
  EXPECT_FALSE(CanEditViewImage(a));
  // The window's zoom commands reach it as the active child.
  Command(31181);
  EXPECT_EQ(frame->View()->ZoomNum() * 100 / frame->View()->ZoomDen(), 200);
  // The status bar of the compare mode shows the zoom and the images' size.
  ASSERT_TRUE(g_mainFrame->StatusBarEx()->Pane(152) && g_mainFrame->StatusBarEx()->Pane(154));
  EXPECT_EQ(g_mainFrame->StatusBarEx()->Pane(152)->text(), LoText("ids_zoom") + ": 200%");
  EXPECT_EQ(g_mainFrame->StatusBarEx()->Pane(154)->text(), "120 " + LoText("ids_mul") + " 90");
  // Message 2024 is answered with 0.
  EXPECT_TRUE(frame->View()->Handles(2024));
  EXPECT_EQ(ui::Send(frame->View(), 2024), 0);
  // The main zoom box zooms it too.
  TheImageWindows()->ApplyZoomFromBox("50%");
  EXPECT_EQ(frame->View()->ZoomNum() * 1000 / frame->View()->ZoomDen(), 500);
  QPointer<CCompareFrame> watch(frame);
  b->Frame()->CloseFrame(false);
  PumpEvents();
  EXPECT_TRUE(watch.isNull());
  EXPECT_TRUE(CanEditViewImage(a));
}

// The compare window becoming active closes the image views' automatic count dialogs; the
// images and their count runs stay.
TEST_F(CompareWindowTest, ActivationClosesTheAutomaticCountDialogs) {
  CScopeView* a = ImageWindow(CompareTestImage(120, 90, 10));
  CScopeView* b = ImageWindow(CompareTestImage(120, 90, 200));
  ASSERT_TRUE(a && b);
  core::CountWindows* count = EnvService<core::CountWindows>();
  ASSERT_TRUE(count);
  g_mainFrame->ActivateDocumentWindow(a->Frame());
  PumpEvents();
  ASSERT_TRUE(State(cmd::kAutoCount).enabled);
  Command(cmd::kAutoCount);
  ASSERT_TRUE(count->AutoDialogOpen(a->Document()));
  OnModal([](QDialog* d) { d->findChild<QPushButton*>("1")->click(); });
  Command(cmd::kCompare);
  CCompareFrame* frame = ActiveCompare();
  ASSERT_TRUE(frame);
  EXPECT_FALSE(count->AutoDialogOpen(a->Document()));
  EXPECT_FALSE(count->AutoDialogOpen(b->Document()));
  ASSERT_TRUE(a->Image());
  EXPECT_EQ(a->Image()->Bits()[0], 10);
  // Opened again on the image window, closed again when the compare window comes back.
  g_mainFrame->ActivateDocumentWindow(a->Frame());
  PumpEvents();
  Command(cmd::kAutoCount);
  ASSERT_TRUE(count->AutoDialogOpen(a->Document()));
  g_mainFrame->ActivateDocumentWindow(frame);
  PumpEvents();
  EXPECT_EQ(ActiveCompare(), frame);
  EXPECT_FALSE(count->AutoDialogOpen(a->Document()));
}

TEST_F(CompareWindowTest, FitsZoomsAndKeepsTheFirstFitAtMostActualSize) {
  CScopeView* a = ImageWindow(CompareTestImage(1000, 800, 10));
  CScopeView* b = ImageWindow(CompareTestImage(1000, 800, 20));
  CCompareView* v = Standalone({a, b}, QSize(1010, 600));
  ASSERT_EQ(v->viewport()->size(), QSize(1010, 600));
  ASSERT_EQ(v->Separator(), 4);
  EXPECT_EQ(QSize(v->ZoomNum(), v->ZoomDen()), QSize(50, 100));  // the first, best fit
  const struct {
    uint32_t id;
    int percent;
  } cases[] = {{31185, 50}, {30779, 50}, {31425, 50}, {31186, 75}, {31179, 100}, {31411, 33}};
  for (auto c : cases) {
    ASSERT_TRUE(v->RunCommand(c.id));
    EXPECT_EQ(v->ZoomNum() * 100 / v->ZoomDen(), c.percent) << c.id;
  }
  // The same ratio written another way changes nothing.
  v->SetZoom(1, 2);
  v->SetZoom(2, 4);
  EXPECT_EQ(QSize(v->ZoomNum(), v->ZoomDen()), QSize(1, 2));

  CScopeView* c = ImageWindow(CompareTestImage(100, 80, 10));
  CScopeView* d = ImageWindow(CompareTestImage(100, 80, 20));
  CCompareView* small = Standalone({c, d}, QSize(1010, 600));
  EXPECT_EQ(QSize(small->ZoomNum(), small->ZoomDen()), QSize(1, 1));
}

TEST_F(CompareWindowTest, KeysWheelAndDragScrollWithinTheImages) {
  CScopeView* a = ImageWindow(CompareTestImage(1000, 800, 10));
  CScopeView* b = ImageWindow(CompareTestImage(1000, 800, 20));
  CCompareView* v = Standalone({a, b}, QSize(1010, 600));
  v->SetZoom(100, 100);
  const int pane = v->viewport()->width();
  const int iw = (pane - 4) / 2;
  Key(v, Qt::Key_End);
  EXPECT_EQ(v->Scroll().x(), 1000 - iw);
  Key(v, Qt::Key_Home);
  EXPECT_EQ(v->Scroll().x(), 0);
  Key(v, Qt::Key_Home);
  EXPECT_EQ(v->Scroll().x(), 0);
  v->ScrollBy(-5000000, -5000000);
  EXPECT_GE(v->Scroll().x(), 0);
  EXPECT_LE(v->Scroll().x(), 1000 - iw);
  v->ScrollBy(5000000, 5000000);
  EXPECT_EQ(v->Scroll(), QPoint(0, 0));

  // "CtrlZoom" on: the wheel scrolls (towards the end for a turn towards the user), and zooms
  // with Ctrl; off: it always zooms.
  profile_->WriteInt("Settings", "CtrlZoom", 1);
  Wheel(v, -120);
  EXPECT_GT(v->Scroll().y(), 0);
  EXPECT_EQ(v->ZoomNum(), v->ZoomDen());
  Wheel(v, 120, Qt::ControlModifier);
  EXPECT_GT(v->ZoomNum(), v->ZoomDen());
  profile_->WriteInt("Settings", "CtrlZoom", 0);
  const int num = v->ZoomNum(), den = v->ZoomDen();
  Wheel(v, -120);
  EXPECT_LT(int64_t(v->ZoomNum()) * den, int64_t(num) * v->ZoomDen());

  // A drag moves the content with the mouse.
  v->SetZoom(100, 100);
  v->ScrollBy(-300, -100);
  const QPoint before = v->Scroll();
  ASSERT_TRUE(v->Overflows());
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(200, 200), QPointF(200, 200), Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(v->viewport(), &press);
  QMouseEvent move(QEvent::MouseMove, QPointF(230, 210), QPointF(230, 210), Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(v->viewport(), &move);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(230, 210), QPointF(230, 210), Qt::LeftButton, Qt::NoButton, {});
  QApplication::sendEvent(v->viewport(), &release);
  EXPECT_EQ(v->Scroll(), before - QPoint(30, 10));
}

TEST_F(CompareWindowTest, CachesAScaledCopyOnlyWhereItPaysAndDropsItWhenTheImageChanges) {
  CScopeView* a = ImageWindow(CompareTestImage(400, 300, 10));
  CScopeView* b = ImageWindow(CompareTestImage(400, 300, 20));
  CCompareView* v = Standalone({a, b}, QSize(1010, 600));
  const struct {
    int percent;
    bool cached;
  } cases[] = {{50, true}, {100, false}, {200, true}, {300, false}};
  for (auto c : cases) {
    v->SetZoom(c.percent, 100);
    v->grab();
    EXPECT_EQ(v->Entries()[0].cache != nullptr, c.cached) << c.percent;
    if (c.cached) EXPECT_EQ(v->Entries()[0].cache->biWidth, 400 * c.percent / 100);
  }
  v->SetZoom(50, 100);
  v->grab();
  ASSERT_TRUE(v->Entries()[0].cache && v->Entries()[1].cache);
  InvalidateImageCaches(a);
  EXPECT_EQ(v->Entries()[0].cache, nullptr);
  EXPECT_NE(v->Entries()[1].cache, nullptr);
  // The panes show the images' own pixels (grey 10 left, grey 20 right).
  const QImage shot = v->grab().toImage();
  const QRect left = ComparePaneRect(2, v->viewport()->size(), 4, 0);
  const QRect right = ComparePaneRect(2, v->viewport()->size(), 4, 1);
  EXPECT_EQ(qGray(shot.pixel(left.center())), 10);
  EXPECT_EQ(qGray(shot.pixel(right.center())), 20);
}

TEST_F(CompareWindowTest, ClosingSourcesBlanksPanesUntilFewerThanTwoRemain) {
  std::vector<CScopeView*> views;
  for (int i = 0; i < 4; ++i) views.push_back(ImageWindow(CompareTestImage(64, 48, uint8_t(40 * i))));
  std::vector<core::ImageDocument*> documents;
  for (CScopeView* v : views) documents.push_back(&v->Document());
  EnvService<core::CompareWindow>()->Open(documents);
  CCompareFrame* frame = ActiveCompare();
  ASSERT_TRUE(frame);
  QPointer<CCompareFrame> watch(frame);
  ASSERT_EQ(frame->View()->Entries().size(), 4u);
  // A double-click in a pane brings its source's window forward; the compare window stays.
  const QRect pane0 = ComparePaneRect(4, frame->View()->viewport()->size(), 4, 0);
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(pane0.center()), QPointF(pane0.center()), Qt::LeftButton,
                  Qt::LeftButton, {});
  QApplication::sendEvent(frame->View()->viewport(), &dbl);
  PumpEvents();
  EXPECT_EQ(g_mainFrame->MdiArea()->activeSubWindow()->widget(), views[0]->Frame());
  views[1]->Frame()->CloseFrame(false);
  PumpEvents();
  ASSERT_FALSE(watch.isNull());
  EXPECT_EQ(frame->View()->Entries()[1].source, nullptr);
  const QImage shot = frame->View()->grab().toImage();
  const QRect blank = ComparePaneRect(4, frame->View()->viewport()->size(), 4, 1);
  EXPECT_EQ(shot.pixel(blank.center()), QColor(0xAB, 0xAB, 0xAB).rgb());
  views[2]->Frame()->CloseFrame(false);
  PumpEvents();
  ASSERT_FALSE(watch.isNull());
  views[3]->Frame()->CloseFrame(false);
  PumpEvents();
  EXPECT_TRUE(watch.isNull());
}

TEST_F(CompareWindowTest, ALivePaneIsDrawnByTheEngineAndNeverCached) {
  trelvo::FakeEngine::Options o;
  o.width = 64, o.height = 48;
  trelvo::FakeEngine engine(o);
  CScopeFrame* live = CreateChildFrame(kLive);
  ASSERT_NE(live, nullptr);
  SetActiveCaptureFrame(live);
  TrelvoSourceRecord rec{u"cam-1", u"Camera", 1, 0, nullptr};
  live->engineSource = trelvo_device(nullptr, nullptr, 0, &rec, live->EngineSink());
  ASSERT_NE(live->engineSource, nullptr);
  live->sourceKind = 1;
  live->ShareSourceWithEngine();
  ASSERT_EQ(trelvo_start(live->engineSource, 4, 3, 0), 0);
  UpdatePreviewSizes(64, 48, 0, 0);
  ASSERT_GT(engine.PushFrame(0, 0, 255), 0);
  PumpEvents();
  CScopeView* still = ImageWindow(CompareTestImage(64, 48, 90));
  CCompareView* v = Standalone({live->View(), still}, QSize(400, 300));
  EXPECT_EQ(LiveCompareView(), v);
  EXPECT_TRUE(CompareViewHasLiveSource());
  EXPECT_TRUE(EnvService<core::CompareWindow>()->ShowsLiveSource());
  v->SetZoom(50, 100);
  const QImage shot = v->grab().toImage();
  const QRect left = ComparePaneRect(2, v->viewport()->size(), 4, 0);
  EXPECT_EQ(shot.pixel(left.center()), qRgb(255, 0, 0));
  // The live compare view keeps no scaled copies, not even of its still pane.
  EXPECT_EQ(v->Entries()[0].cache, nullptr);
  EXPECT_EQ(v->Entries()[1].cache, nullptr);
  EXPECT_EQ(qGray(shot.pixel(ComparePaneRect(2, v->viewport()->size(), 4, 1).center())), 90);
  standalone_.reset();
  EXPECT_EQ(LiveCompareView(), nullptr);
  live->CloseFrame(false);
  PumpEvents();
  ResetCaptureSizes();
}

TEST_F(CompareWindowTest, ASourceRequestOfAComparedWindowClosesTheCompareWindow) {
  CScopeView* a = ImageWindow(CompareTestImage(50, 40, 10));
  CScopeView* b = ImageWindow(CompareTestImage(50, 40, 20));
  EnvService<core::CompareWindow>()->Open({&a->Document(), &b->Document()});
  QPointer<CCompareFrame> watch(ActiveCompare());
  ASSERT_FALSE(watch.isNull());
  // Three sources or one are no compare window.
  EnvService<core::CompareWindow>()->Open({&a->Document()});
  EXPECT_EQ(CompareViews().size(), 1u);
  a->PrepareForSourceRequest();
  PumpEvents();
  EXPECT_TRUE(watch.isNull());
  EXPECT_TRUE(CompareViews().empty());
}

TEST_F(CompareWindowTest, PaneLayoutOfTwoAndFourEntries) {
  const QSize client(1010, 600);
  const struct {
    int count, index;
    QRect expected;
  } cases[] = {
      {2, 0, QRect(QPoint(0, 0), QPoint(502, 599))},     {2, 1, QRect(QPoint(507, 0), QPoint(1009, 599))},
      {4, 0, QRect(QPoint(0, 0), QPoint(502, 297))},     {4, 1, QRect(QPoint(507, 0), QPoint(1009, 297))},
      {4, 2, QRect(QPoint(0, 302), QPoint(502, 599))},   {4, 3, QRect(QPoint(507, 302), QPoint(1009, 599))},
  };
  for (auto c : cases) EXPECT_EQ(ComparePaneRect(c.count, client, 4, c.index), c.expected) << c.count << c.index;
  // A smaller image is centred, a larger one takes the pane.
  EXPECT_EQ(CompareImageRect(QRect(0, 0, 500, 600), 300, 800), QRect(100, 0, 300, 600));
}

// Image > Compare, triggered in the bar an image window shows, over two open images; then the
// zoom typed into the main toolbar's zoom box, as a user types it, zooms the compare view.
TEST_F(CompareWindowTest, CompareFromTheImageMenuAndZoomTypedIntoTheZoomBox) {
  InstallCommandStateUpdates(frame_.get());
  CScopeView* a = ImageWindow(CompareTestImage(400, 300, 10));
  CScopeView* b = ImageWindow(CompareTestImage(400, 300, 200));
  ASSERT_TRUE(a && b);
  g_mainFrame->ActivateDocumentWindow(a->Frame());
  PumpEvents();
  QMenuBar* bar = frame_->menuBar();
  QStringList path;
  QAction* compare = ShowMenuEntry(ShowBarPopup(bar, "idm_image"), cmd::kCompare, &path);
  ASSERT_TRUE(compare);
  EXPECT_TRUE(path.isEmpty());  // straight in the Image menu
  EXPECT_TRUE(compare->isEnabled());
  OnModal([](QDialog* d) { d->findChild<QPushButton*>("1")->click(); });
  compare->trigger();
  HideBarPopups(bar);
  CCompareFrame* frame = ActiveCompare();
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->View()->Entries().size(), 2u);
  const struct {
    const char* typed;
    int permille;
  } cases[] = {{"50%", 500}, {"200%", 2000}, {"25%", 250}};
  QComboBox* box = TheImageWindows()->ZoomBox();
  ASSERT_TRUE(box && box->lineEdit());
  for (const auto& c : cases) {
    box->lineEdit()->selectAll();
    QTest::keyClicks(box->lineEdit(), c.typed);
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    PumpEvents();
    ASSERT_EQ(ActiveCompare(), frame);
    EXPECT_EQ(frame->View()->ZoomNum() * 1000 / frame->View()->ZoomDen(), c.permille) << c.typed;
  }
  // The image windows keep their own zoom.
  EXPECT_EQ(a->ZoomNum(), a->ZoomDen());
}

// While compared an image cannot be edited: Image > Invert is disabled, and the command sent
// anyway leaves the pixels and the compare window's scaled copy as they were. Once the compare
// window is closed the edit runs, and a new compare window shows the edited pixels.
TEST_F(CompareWindowTest, AnEditOfAComparedImageWaitsUntilTheCompareWindowCloses) {
  InstallCommandStateUpdates(frame_.get());
  CScopeView* a = ImageWindow(CompareTestImage(400, 300, 10));
  CScopeView* b = ImageWindow(CompareTestImage(400, 300, 20));
  ASSERT_TRUE(a && b);
  auto openCompare = [&] {
    g_mainFrame->ActivateDocumentWindow(a->Frame());
    PumpEvents();
    OnModal([](QDialog* d) { d->findChild<QPushButton*>("1")->click(); });
    Command(cmd::kCompare);
    CCompareFrame* f = ActiveCompare();
    if (f) {
      f->View()->SetZoom(50, 100);
      f->View()->grab();
    }
    return f;
  };
  CCompareFrame* frame = openCompare();
  ASSERT_TRUE(frame);
  const PackedDib* cache = frame->View()->Entries()[0].cache;
  ASSERT_TRUE(cache);
  QMenuBar* bar = frame_->menuBar();
  g_mainFrame->ActivateDocumentWindow(a->Frame());
  PumpEvents();
  ASSERT_EQ(ActiveCompare(), nullptr);
  QAction* invert = ShowMenuEntry(ShowBarPopup(bar, "idm_image"), cmd::kImageInvert);
  ASSERT_TRUE(invert);
  EXPECT_FALSE(invert->isEnabled());
  invert->trigger();
  HideBarPopups(bar);
  Command(cmd::kImageInvert);
  EXPECT_EQ(a->Image()->Bits()[0], 10);
  ASSERT_EQ(frame->View()->Entries()[0].source, a);
  EXPECT_EQ(frame->View()->Entries()[0].cache, cache);
  EXPECT_EQ(cache->Bits()[0], 10);
  // The compare window goes; the edit now runs from the menu.
  QPointer<CCompareFrame> watch(frame);
  for (QWidget* w = frame->parentWidget(); w; w = w->parentWidget())
    if (auto* sub = qobject_cast<QMdiSubWindow*>(w)) {
      sub->close();
      break;
    }
  PumpEvents();
  ASSERT_TRUE(watch.isNull());
  g_mainFrame->ActivateDocumentWindow(a->Frame());
  PumpEvents();
  invert = ShowMenuEntry(ShowBarPopup(bar, "idm_image"), cmd::kImageInvert);
  ASSERT_TRUE(invert);
  EXPECT_TRUE(invert->isEnabled());
  invert->trigger();
  HideBarPopups(bar);
  EXPECT_EQ(a->Image()->Bits()[0], 245);
  frame = openCompare();
  ASSERT_TRUE(frame);
  ASSERT_TRUE(frame->View()->Entries()[0].cache);
  EXPECT_EQ(frame->View()->Entries()[0].cache->Bits()[0], 245);
  const QImage shot = frame->View()->grab().toImage();
  EXPECT_EQ(qGray(shot.pixel(ComparePaneRect(2, frame->View()->viewport()->size(), 4, 0).center())), 245);
}

}  // namespace
