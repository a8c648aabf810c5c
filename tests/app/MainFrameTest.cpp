/*
 * Drives a CMainFrame through messages, commands and synthetic mouse events, then checks the
 * panes, menus, docks, handler calls or message boxes that result. MakeModeFrame builds a fresh
 * frame for each test that needs one. What is posted with ui::Post takes effect when Pump runs the
 * event loop, while the outcome of ui::Send is checked right after the call. Probe takes the place
 * of a message receiver and records the commands it gets. The command text map outlives a frame,
 * so tests that depend on its contents clear it first.
 */
#include "app/frame/DropTarget.h"
#include "app/core/ErrorReport.h"
#include "app/frame/FrameLayout.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/shell/FileKinds.h"
#include "app/shell/ToolbarExt.h"
#include "platform/lokyra/Lokyra.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Prompter.h"

#include <QCoreApplication>
#include <QDockWidget>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QTabBar>
#include <QToolBar>
#include <QUrl>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// The edition flag goes into both the context and the vendor settings, so it overrides any
// astronomy value the caller put into `oem`. The identity is derived after that, from the settled
// settings. A failing Create is recorded as a test failure, but the frame is still returned.
std::unique_ptr<CMainFrame> MakeModeFrame(bool astronomy, OemConfig oem = {}) {
  StartupContext ctx;
  ctx.astronomy = astronomy;
  oem.astronomy = astronomy;
  ctx.oem = oem;
  ctx.identity = MakeIdentity(oem);
  // The directory does not exist, so nothing can be found beside the program; the check on the
  // About entry counts on there being no help file.
  ctx.exeDir = "/nonexistent/bin";
  auto f = std::make_unique<CMainFrame>(ctx);
  EXPECT_TRUE(f->Create());
  return f;
}

// The ids come as a vector, so comparing them checks the order of the panes as well as their
// presence.
std::vector<uint32_t> Panes(CMainFrame& f) { return f.StatusBarEx()->PaneIds(); }

void Pump() { QCoreApplication::processEvents(); }

// Records the id of each command message that reaches it, in order of arrival.
class Probe : public QObject, public ui::MessageTarget {
 public:
  Probe() {
    OnMessage(msg::kCommand, [this](ui::MessageEvent& e) {
      commands.push_back(static_cast<uint32_t>(e.wParam));
      return 0;
    });
  }
  // Messages are offered to the registered handlers first; whatever they do not take goes on to
  // QObject.
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QObject::event(e); }
  std::vector<uint32_t> commands;
};

}  // namespace

TEST(MainFrame, StatusBarPaneSetsFollowModeAndEdition) {
  auto micro = MakeModeFrame(false);
  auto astro = MakeModeFrame(true);
  // The rows run in this order on the same two frames, so each row also proves that the panes of
  // the row before are gone. Where the editions differ, the first list belongs to the frame made
  // without the astronomy flag.
  struct Case {
    uint32_t msg;
    std::vector<uint32_t> micro, astro;
  } cases[] = {
      {msg::kKindImage, {149, 154, 283, 152, 156, 31259, 158}, {149, 154, 283, 152, 156, 159}},
      {msg::kKindVideo, {140, 31263, 173, 147, 31262, 31259, 31260}, {140, 31263, 173, 147, 31260}},
      {msg::kKindBrowse, {141, 144, 142}, {141, 144, 142}},
      {msg::kKindThumbnails, {169}, {169}},
      {msg::kKindStitch, {154, 151, 152}, {154, 151, 152}},
      {msg::kKindEdf, {154, 152}, {154, 152}},
      {msg::kKindCompare, {152, 154}, {152, 154}},
      {msg::kKindDatabase, {566, 563}, {566, 563}},
  };
  // Before any kind message the frame shows just its idle pane.
  EXPECT_EQ(Panes(*micro), std::vector<uint32_t>{122});
  EXPECT_EQ(micro->StatusBarEx()->Pane(122)->text(), "Quarvel");
  for (const Case& c : cases) {
    ui::Post(micro.get(), c.msg, 1, 0);
    ui::Post(astro.get(), c.msg, 1, 0);
    Pump();
    EXPECT_EQ(Panes(*micro), c.micro) << c.msg;
    EXPECT_EQ(Panes(*astro), c.astro) << c.msg;
  }
  // The mode left by the last row of the table; adding a row after it changes what must be
  // expected here.
  EXPECT_EQ(micro->FrameMode(), CMainFrame::kDatabase);
  // No active window: back to the single idle pane.
  ui::Post(micro.get(), msg::kKindNone, 0, 0);
  Pump();
  EXPECT_EQ(Panes(*micro), std::vector<uint32_t>{122});
}

TEST(MainFrame, KindMessagesHonourLockAndRebuildRules) {
  auto f = MakeModeFrame(false);
  ui::Post(f.get(), msg::kKindVideo, 1, 0);
  Pump();
  // A text the user would see in a pane stays while the panes stay, and goes with a rebuild.
  ASSERT_NE(f->StatusBarEx()->Pane(140), nullptr);
  // The text serves as a marker: it survives as long as the pane is left alone and is lost once
  // the pane is built again.
  f->StatusBarEx()->SetPaneText(140, "kept");
  ui::Post(f.get(), msg::kKindVideo, 1, 0);  // same mode: nothing rebuilt
  Pump();
  EXPECT_EQ(f->StatusBarEx()->Pane(140)->text(), "kept");
  ui::Send(f.get(), msg::kKindVideo, 2, 0);  // 2 rebuilds the video panes
  // The pane is looked up again because a label pointer taken before a rebuild may no longer be
  // valid.
  ASSERT_NE(f->StatusBarEx()->Pane(140), nullptr);
  EXPECT_NE(f->StatusBarEx()->Pane(140)->text(), "kept");
  ui::Send(f.get(), msg::kKindImage, 0, 0);  // wParam 0 asks for nothing
  EXPECT_EQ(f->FrameMode(), CMainFrame::kVideo);
  f->SetModeLock(true);
  // With the lock set, a request that would otherwise switch to browsing leaves the video mode in
  // place.
  ui::Send(f.get(), msg::kKindBrowse, 1, 0);
  EXPECT_EQ(f->FrameMode(), CMainFrame::kVideo);
  f->SetModeLock(false);
  // The stitch panes must be up before the icon is set: in the table of pane sets, id 151 occurs
  // in stitch mode alone.
  ui::Send(f.get(), msg::kKindStitch, 1, 0);
  // The result tells which icon was chosen: state 4 gives 2, while -1 and 7 both fall back to 0.
  // The pane shows the state without any text, as the last check confirms.
  EXPECT_EQ(f->SetStitchStateIcon(4), 2);
  EXPECT_EQ(f->SetStitchStateIcon(-1), 0);
  EXPECT_EQ(f->SetStitchStateIcon(7), 0);
  EXPECT_EQ(f->StatusBarEx()->Pane(151)->text(), "");
}

TEST(MainFrame, PaneDoubleClickPostsItsCommand) {
  auto f = MakeModeFrame(false);
  Probe probe;
  ui::Send(f.get(), msg::kKindImage, 1, 0);
  // The status bar posts the pane id as a command to its owner.
  f->StatusBarEx()->SetOwner(&probe);
  // Size, show and one round of events give the panes a real layout; the click position below is
  // read from that geometry.
  f->resize(1600, 900);
  f->show();
  Pump();
  QLabel* pane = f->StatusBarEx()->Pane(152);
  ASSERT_NE(pane, nullptr);
  // The local position is in status bar coordinates, because a child's geometry is relative to its
  // parent and the event is sent to the bar, not to the label.
  QMouseEvent dbl(QEvent::MouseButtonDblClick, pane->geometry().center(), pane->mapToGlobal(QPoint(2, 2)),
                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(f->StatusBarEx(), &dbl);
  // The command is posted, so it reaches the probe only in this round of events.
  Pump();
  ASSERT_EQ(probe.commands.size(), 1u);
  EXPECT_EQ(probe.commands[0], 152u);
}

TEST(MainFrame, PanesMenusAndTitleFollowTheEditionAndVendorFile) {
  ClearCommandTexts();  // what frames of earlier tests registered
  OemConfig oem;
  ExtraTool tool;
  tool.x64 = "/opt/t";
  tool.captions = {{"en", "Spectrum Tool"}};
  oem.extras.push_back(tool);
  // Together with the non-astronomy edition this brings up pane 489; the astronomy frame further
  // down gets the same setting and still lacks that pane.
  oem.nose = true;
  oem.company = "Acme";
  oem.showCompanyOnMainWindow = true;
  auto micro = MakeModeFrame(false, oem);
  for (uint32_t id : {407u, 421u, 420u, 489u, 505u}) EXPECT_NE(micro->Pane(id), nullptr) << id;
  EXPECT_EQ(micro->Pane(407)->windowTitle(), "Camera");
  EXPECT_EQ(micro->windowTitle(), "Acme Quarvel");
  QList<QAction*> popups = micro->menuBar()->actions();
  // No help file: the last entry is the About command itself, without the trailing dots.
  EXPECT_EQ(popups.last()->menu(), nullptr);
  EXPECT_EQ(popups.last()->text(), "&About Quarvel");
  QMenu* tools = nullptr;
  // The menu is found by its language key, so the lookup does not depend on the translated
  // caption.
  for (QAction* p : popups)
    if (p->property("lokyraKey").toByteArray() == "idm_tools") tools = p->menu();
  ASSERT_NE(tools, nullptr);
  EXPECT_EQ(tools->actions().last()->text(), "Spectrum Tool");
  // The first extra tool takes command id 30700 and sits at the end of the Tools menu.
  EXPECT_EQ(tools->actions().last()->data().toUInt(), 30700u);
  EXPECT_EQ(micro->findChild<QAction*>("cmd_31631"), nullptr);
  EXPECT_EQ(micro->MainToolBar()->windowTitle(), "Standard");
  EXPECT_EQ(micro->findChild<QAction*>("cmd_31596"), nullptr);
  EXPECT_EQ(micro->EngineInitRecord().product, "Quarvel");

  // The same vendor settings again, with only the edition changed by MakeModeFrame, so the
  // differences below come from the edition alone.
  auto astro = MakeModeFrame(true, oem);
  EXPECT_EQ(astro->Pane(489), nullptr);
  EXPECT_NE(astro->Pane(505), nullptr);
  for (QAction* a : astro->menuBar()->actions()) {
    // A bar entry may be a plain command without a popup, as About is here, and then has no last
    // action to look at.
    if (!a->menu()) continue;
    EXPECT_NE(a->menu()->actions().last()->text(), "Spectrum Tool");
  }
  // Toolbar tips come from the command text map; the first registration of a command stays.
  EXPECT_EQ(CommandText(30248).value_or(""), "Quick Save");
  EXPECT_EQ(CommandText(30844).value_or(""), "Time Lapse");
}

TEST(MainFrame, DroppedFilesAndImagesReachTheirHandlers) {
  auto f = MakeModeFrame(false);
  std::vector<QString> files, videos;
  std::vector<QImage> images;
  // The handlers write into locals by reference, so the events they wait for are pumped while
  // those vectors are alive.
  f->onOpenFile = [&](const QString& p) { files.push_back(p); };
  f->onOpenPlayback = [&](const QString& p) { videos.push_back(p); };
  f->onOpenImage = [&](const QImage& i) { images.push_back(i); };

  QMimeData data;
  // A mixed list: the picture and the ".tft" file go to onOpenFile, the ".avi" to onOpenPlayback,
  // and the text file and the web address are passed over. The usable entries are enough for the
  // whole drag to be accepted.
  data.setUrls({QUrl::fromLocalFile("/d/a.png"), QUrl::fromLocalFile("/d/b.avi"), QUrl::fromLocalFile("/d/c.txt"),
                QUrl::fromLocalFile("/d/d.tft"), QUrl("http://host/e.png")});
  DropContext ctx;
  EXPECT_EQ(EvaluateDrag(&data, ctx), DropEffect::Move);
  EXPECT_TRUE(PerformDrop(&data, ctx, f.get(), f->onOpenImage));
  // Paths arrive through the event loop, so both vectors are checked only after this round.
  Pump();
  EXPECT_EQ(files, (std::vector<QString>{"/d/a.png", "/d/d.tft"}));
  EXPECT_EQ(videos, std::vector<QString>{"/d/b.avi"});

  // A video is refused while a live window runs; a ".ser" only in the astronomy edition.
  QMimeData video;
  video.setUrls({QUrl::fromLocalFile("/d/b.avi")});
  ctx.liveCaptureActive = true;
  EXPECT_EQ(EvaluateDrag(&video, ctx), DropEffect::None);
  QMimeData ser;
  ser.setUrls({QUrl::fromLocalFile("/d/m.ser")});
  EXPECT_EQ(EvaluateDrag(&ser, DropContext{}), DropEffect::None);
  // Setting the first flag is what makes the ".ser" file acceptable. In the next check the third
  // flag alone refuses the very list that was accepted at the start.
  EXPECT_EQ(EvaluateDrag(&ser, DropContext{true, false, false}), DropEffect::Move);
  EXPECT_EQ(EvaluateDrag(&data, DropContext{false, false, true}), DropEffect::None);

  QMimeData image;
  QImage img(4, 3, QImage::Format_RGB32);
  img.fill(Qt::red);
  image.setImageData(img);
  EXPECT_EQ(EvaluateDrag(&image, DropContext{}), DropEffect::Copy);
  // Bitmap data takes another route than paths: the effect is Copy instead of Move, and the
  // handler has run by the time PerformDrop returns, so no events are pumped before the check.
  EXPECT_TRUE(PerformDrop(&image, DropContext{}, f.get(), f->onOpenImage));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].size(), QSize(4, 3));
}

TEST(MainFrame, OwnDragFormatAsksTheSourceWindowToCapture) {
  auto f = MakeModeFrame(false);
  Probe source;
  // The private format is a block of eight bytes. The source's window handle is written as a
  // little-endian 32-bit value into the first four, and the rest stays zero.
  QByteArray block(8, '\0');
  qToLittleEndian(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ui::HandleOf(&source))), block.data());
  QMimeData data;
  data.setData(kPrivateDragFormat, block);
  EXPECT_EQ(EvaluateDrag(&data, DropContext{}), DropEffect::Copy);
  // The result is false although the drop was understood: the source window gets a capture command
  // instead, which arrives with the next round of events.
  EXPECT_FALSE(PerformDrop(&data, DropContext{}, f.get(), nullptr));  // opens nothing itself
  Pump();
  EXPECT_EQ(source.commands, std::vector<uint32_t>{cmd::kCaptureImage});
  QMimeData shortBlock;
  // One byte short of the full block. No second command may be posted, so the count stays at the
  // one from the first drop.
  shortBlock.setData(kPrivateDragFormat, block.left(7));
  PerformDrop(&shortBlock, DropContext{}, f.get(), nullptr);
  Pump();
  EXPECT_EQ(source.commands.size(), 1u);
}

TEST(ErrorReporting, ApplicationAndSourceErrorsShowTheirTexts) {
  auto f = MakeModeFrame(false);
  ui::ScriptedPrompter p;
  ui::ScopedPrompter scope(p);
  ui::Post(f.get(), msg::kShowError, 5, 0);  // non-negative: no box
  // Negative codes travel in the unsigned wParam through a cast. The boxed string is the path that
  // ends up in the message text; the two posts after it carry none.
  ui::Post(f.get(), msg::kShowError, static_cast<WPARAM>(-8), 0, std::make_unique<ui::Boxed<QString>>("/x/y.png"));
  ui::Post(f.get(), msg::kShowError, static_cast<WPARAM>(-3), 0);
  ui::Post(f.get(), msg::kShowError, static_cast<WPARAM>(-11), 0);
  Pump();
  // Four messages were posted and three boxes are expected, since the code 5 shows nothing. The
  // asserted size also protects the indexing below.
  ASSERT_EQ(p.shown.size(), 3u);
  EXPECT_EQ(p.shown[0].text, "Cannot open the file: /x/y.png");
  EXPECT_EQ(p.shown[0].icon, ui::Icon::Information);
  EXPECT_EQ(p.shown[1].text, LoText("ids_memoryx86"));
  EXPECT_EQ(p.shown[2].text, "At most 512 images can be stacked.");

  // Emptied so that the indexes for the source errors start at zero again.
  p.shown.clear();
  auto post = [&](SourceFailure s) {
    ui::Post(f.get(), msg::kSourceFailed, 0, 0, std::make_unique<ui::Boxed<SourceFailure>>(s));
    Pump();
  };
  // The cast is required: the constant has its top bit set and is unsigned, and brace
  // initialisation does not allow such a value to narrow into an int32_t.
  post({"/v/a.avi", true, static_cast<int32_t>(0x80040216)});
  post({"rtsp://cam", false, static_cast<int32_t>(0x800700AA)});
  post({"rtsp://cam", false, static_cast<int32_t>(0x80071234)});  // unknown code: no box
  ASSERT_EQ(p.shown.size(), 2u);
  EXPECT_EQ(p.shown[0].text, "The file was not found.\n0x80040216\n/v/a.avi");
  // The parts appear in a fixed order: system text, the hint about the camera, the code in
  // lower-case hex, then the source. The file error above has no hint line.
  EXPECT_EQ(p.shown[1].text,
            "The requested resource is in use.\nThe camera is in use by another program.\n0x800700aa\nrtsp://cam");
  EXPECT_EQ(p.shown[1].icon, ui::Icon::Warning);
}

TEST(ErrorReporting, CodeTexts) {
  EXPECT_EQ(ErrorMessageText(0x80070057), "The parameter is incorrect.\n0x80070057");
  // A code without a text of its own gets the general sentence, and the hex value is still
  // appended so that it can be identified.
  EXPECT_EQ(ErrorMessageText(0x8badf00d), "An error has occurred.\n0x8badf00d");
  EXPECT_EQ(ErrorMessageWithTextText(0x8badf00d, "Saving"), "Saving\nAn error has occurred.\n0x8badf00d");
  ui::ScriptedPrompter p;
  ui::ScopedPrompter scope(p);
  // The last error is taken as zero from here, and for zero the box holds the general sentence
  // without a code line.
  errno = 0;
  ShowLastErrorMessage();
  ASSERT_EQ(p.shown.size(), 1u);
  EXPECT_EQ(p.shown[0].text, "An error has occurred.");
}

TEST(FrameLayout, InitialZoomTable) {
  // The ratio is image size to shown size, so {5, 1} shows a fifth. The rows take 1072 of the 1100
  // client pixels as usable: 5000 / 1072 is about 4.66 and moves up to 5, and 1900 / 1072 is about
  // 1.77 and moves up to 100/55, about 1.82. With `large` set the step lies below instead: 25
  // widths give 20 and 15 give 10, so the image may still overhang the window.
  struct Case {
    int clientW, clientH, w, h;
    bool large;
    ZoomRatio expected;
  } cases[] = {
      {1100, 900, 5000, 100, false, {5, 1}},      // the width ratio wins
      {1100, 900, 300, 200, false, {1, 1}},       // never enlarged
      {1100, 900, 1072 * 25, 10, true, {20, 1}},  // very large images
      {1100, 900, 1072 * 15, 10, true, {10, 1}},
      {1100, 900, 1100, 100, false, {10, 9}},
      {1100, 900, 1900, 100, false, {100, 55}},  // unreduced ratio
      {1100, 900, 100, 1850, false, {100, 45}},  // the height ratio, caption and margins taken off
      {1100, 900, 1072 * 6, 10, false, {100, 15}},
      {1100, 900, 1072 * 7, 10, false, {10, 1}},
      {20, 900, 5000, 100, false, {1, 1}},       // no room at all
  };
  for (const Case& c : cases)
    EXPECT_EQ(ComputeInitialZoom(c.clientW, c.clientH, c.w, c.h, c.large, 96, 22), c.expected)
        << c.w << "x" << c.h;
}

TEST(FrameLayout, FullScreenHidesPanesAndMenuAndComesBack) {
  auto f = MakeModeFrame(false);
  // Child widgets report themselves visible only while their window is shown, so the checks below
  // need this.
  f->show();
  Pump();
  ASSERT_TRUE(f->Pane(505)->isVisible());
  // Full screen is entered through the command and left through the direct call, which covers both
  // ways in one run.
  ui::Send(f.get(), msg::kCommand, cmd::kFullScreen, 0);
  EXPECT_TRUE(f->IsFullScreenMode());
  EXPECT_FALSE(f->Pane(505)->isVisible());
  EXPECT_FALSE(f->menuBar()->isVisible());
  f->ToggleFullScreen();
  Pump();
  EXPECT_FALSE(f->IsFullScreenMode());
  EXPECT_TRUE(f->menuBar()->isVisible());
  EXPECT_TRUE(f->Pane(505)->isVisible());
}

TEST(ToolbarExt, TipsComeFromTheTextMapOrTheButtonLabel) {
  ClearCommandTexts();
  RegisterCommandText(1, "First");
  RegisterCommandText(1, "Second");
  // An empty text does not count as a registration, so the lookup below finds nothing for this id.
  RegisterCommandText(2, "");
  EXPECT_EQ(CommandText(1).value_or(""), "First");
  EXPECT_FALSE(CommandText(2).has_value());
  // A registered text wins over the label, even with the flag set. Without one, the label is used
  // only if the flag is false and the label is not empty: "&Save As...\tCtrl+S" loses its mnemonic
  // mark, dots and shortcut and becomes "Save As".
  EXPECT_EQ(ToolBarTip(1, true, "x").value_or(""), "First");
  EXPECT_EQ(ToolBarTip(3, false, "&Save As...\tCtrl+S").value_or(""), "Save As");
  EXPECT_FALSE(ToolBarTip(3, true, "&Save As...").has_value());
  EXPECT_FALSE(ToolBarTip(3, false, "").has_value());
  ClearCommandTexts();
  QMenu menu;
  for (const char* t : {"Float", "Dock", "Tabbed", "Auto hide", "Hide"}) menu.addAction(t);
  LocalizePaneContextMenu(&menu);
  // Five entries went in and four remain. "Auto hide" moves from index 3 to 2, so the entry taken
  // out stood before it.
  ASSERT_EQ(menu.actions().size(), 4);
  EXPECT_EQ(menu.actions()[2]->text(), "Auto hide");  // English keeps the framework texts
}

TEST(FrameLayout, TabMenuOfTheActiveWindowKind) {
  auto f = MakeModeFrame(false);
  f->show();
  // Without an active window there is no menu at all, not an empty one.
  EXPECT_EQ(f->BuildTabContextMenu(), nullptr);
  QMdiSubWindow* image = f->MdiArea()->addSubWindow(new QWidget);
  // The kind of window is read from this dynamic property, so a bare QWidget is enough as content:
  // 0 selects the image menu, 1 the shorter live menu.
  image->setProperty("frameKind", 0);
  image->show();
  f->MdiArea()->setActiveSubWindow(image);
  // The caller owns the returned menu, hence the unique_ptr.
  std::unique_ptr<QMenu> menu(f->BuildTabContextMenu());
  ASSERT_NE(menu, nullptr);
  std::vector<uint32_t> ids;
  // Separators are written as 0, so one comparison covers the entries, their order and their
  // grouping.
  for (QAction* a : menu->actions()) ids.push_back(a->isSeparator() ? 0 : a->data().toUInt());
  EXPECT_EQ(ids, (std::vector<uint32_t>{31101, 31097, 30432, 0, 31477, 0, 31190, 0, 31662, 31098, 31099, 31100}));
  QMdiSubWindow* live = f->MdiArea()->addSubWindow(new QWidget);
  live->setProperty("frameKind", 1);
  live->show();
  f->MdiArea()->setActiveSubWindow(live);
  menu.reset(f->BuildTabContextMenu());
  ids.clear();
  for (QAction* a : menu->actions()) ids.push_back(a->isSeparator() ? 0 : a->data().toUInt());
  EXPECT_EQ(ids, (std::vector<uint32_t>{31101, 31097, 0, 31477}));
}

TEST(MainFrame, BarMenuListsThePanesWithoutCustomisation) {
  auto astro = MakeModeFrame(true);
  std::unique_ptr<QMenu> menu(astro->createPopupMenu());
  ASSERT_NE(menu, nullptr);
  std::vector<uint32_t> ids;
  for (QAction* a : menu->actions()) ids.push_back(a->isSeparator() ? 0 : a->data().toUInt());
  // Three panes, a separator and one more command; an extra entry for customising would make this
  // comparison fail.
  EXPECT_EQ(ids, (std::vector<uint32_t>{30235, 30987, 30988, 0, 31451}));
  EXPECT_EQ(menu->actions()[0]->text(), "&Camera");
}

TEST(MainFrame, DoubleClickOnATabClosesThatImageWindow) {
  auto f = MakeModeFrame(false);
  f->show();
  QMdiSubWindow* a = f->MdiArea()->addSubWindow(new QWidget);
  QMdiSubWindow* b = f->MdiArea()->addSubWindow(new QWidget);
  a->show();
  b->show();
  f->MdiArea()->setActiveSubWindow(b);
  Pump();
  // QMdiArea has a tab bar child only in its tabbed view, so a missing one also means that the
  // frame is not showing tabs.
  QTabBar* tabs = f->MdiArea()->findChild<QTabBar*>();
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->tabButton(0, QTabBar::RightSide)->toolTip(), "Close");
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(2, 2), tabs->mapToGlobal(QPoint(2, 2)), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(tabs, &dbl);
  Pump();
  EXPECT_EQ(f->MdiArea()->subWindowList().size(), 1);
  EXPECT_EQ(f->MdiArea()->subWindowList().value(0), a);
}

TEST(MainFrame, ToolbarButtonsAreHiddenAndResetThroughTheCustomiseMenu) {
  auto f = MakeModeFrame(false);
  std::unique_ptr<QMenu> menu(f->BuildToolBarCustomizeMenu());
  QList<QAction*> items = menu->actions();
  // Both the first and the last entry are indexed, so a short menu has to stop the test here.
  ASSERT_GE(items.size(), 3);
  EXPECT_EQ(items[0]->text(), "Open");
  EXPECT_TRUE(items[0]->isChecked());
  EXPECT_EQ(items.last()->data().toUInt(), cmd::kToolbarReset);
  QAction* open = nullptr;
  // The button is matched by command id, since the menu entry and the toolbar button are separate
  // actions.
  for (QAction* a : f->MainToolBar()->actions())
    if (a->data().toUInt() == cmd::kFileOpen) open = a;
  ASSERT_NE(open, nullptr);
  // setChecked emits toggled but not triggered, so hiding the button must hang on the toggled
  // signal.
  items[0]->setChecked(false);
  EXPECT_FALSE(open->isVisible());
  // Reset asks first; Cancel keeps the change.
  ui::ScriptedPrompter p;
  ui::ScopedPrompter scope(p);
  // The answers are used in order: the first reset is cancelled and the second confirmed.
  p.answers = {ui::IDCANCEL, ui::IDOK};
  ui::Send(f.get(), msg::kCommand, cmd::kToolbarReset, 0);
  EXPECT_FALSE(open->isVisible());
  ui::Send(f.get(), msg::kCommand, cmd::kToolbarReset, 0);
  EXPECT_TRUE(open->isVisible());
  ASSERT_EQ(p.shown.size(), 2u);
  EXPECT_EQ(p.shown[0].buttons, ui::Buttons::OkCancel);
}

TEST(MainFrame, RightClickOnAPanePostsItsIdAndPoint) {
  auto f = MakeModeFrame(false);
  struct Owner : QObject, ui::MessageTarget {
    Owner() {
      OnMessage(msg::kPaneRightClick, [this](ui::MessageEvent& e) {
        pane = static_cast<uint32_t>(e.wParam);
        // The point is packed into lParam, x in the low 16 bits and y in the next 16: 0x000A00C8
        // unpacks to x = 200 and y = 10.
        x = static_cast<int>(e.lParam & 0xFFFF);
        y = static_cast<int>((e.lParam >> 16) & 0xFFFF);
        return 0;
      });
    }
    bool event(QEvent* e) override { return HandleMessageEvent(e) || QObject::event(e); }
    uint32_t pane = 0;
    // Starting at -1 keeps a message that never came from passing for a click at the origin.
    int x = -1, y = -1;
  } owner;
  ui::Send(f.get(), msg::kKindImage, 1, 0);
  f->StatusBarEx()->SetOwner(&owner);
  f->resize(1600, 900);
  f->show();
  Pump();
  QLabel* pane = f->StatusBarEx()->Pane(149);
  ASSERT_NE(pane, nullptr);
  // Relative to the status bar, which receives the event and reports the point in the same
  // coordinates.
  const QPoint at = pane->geometry().center();
  QMouseEvent up(QEvent::MouseButtonRelease, at, f->StatusBarEx()->mapToGlobal(at), Qt::RightButton, Qt::NoButton,
                 Qt::NoModifier);
  QCoreApplication::sendEvent(f->StatusBarEx(), &up);
  Pump();
  EXPECT_EQ(owner.pane, 149u);
  EXPECT_EQ(QPoint(owner.x, owner.y), at);
  // Outside every pane: nothing.
  owner.pane = 0;
  // The pane id was set back to 0 just before, so a message sent for this outside point would show
  // up as a change.
  QMouseEvent off(QEvent::MouseButtonRelease, QPointF(-5, -5), QPointF(0, 0), Qt::RightButton, Qt::NoButton,
                  Qt::NoModifier);
  QCoreApplication::sendEvent(f->StatusBarEx(), &off);
  Pump();
  EXPECT_EQ(owner.pane, 0u);
}
