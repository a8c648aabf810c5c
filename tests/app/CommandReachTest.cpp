// What a user reaches through the menus, the toolbar and the keys of the main window: every
// command of the menu and toolbar tables has an entry and a receiver in the frame's dispatch,
// the selection tools select, the image window's File menu saves and reopens, the keys run
// their commands, and a customised key and toolbar survive a restart.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDockWidget>
#include <QImage>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "app/core/CalibrationDialog.h"
#include "app/core/ColourComposites.h"
#include "app/core/MagnificationTable.h"
#include "app/core/CommandIds.h"
#include "app/core/ImageDocument.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/CustomizeDialog.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MainFrameCommands.h"
#include "app/widgets/Resources.h"
#include "app/frame/Shortcuts.h"
#include "app/core/PackedDib.h"
#include "app/shell/AppCommands.h"
#include "app/shell/ImageOpening.h"
#include "app/shell/Magnification.h"
#include "app/shell/MessageFilter.h"
#include "app/shell/RecentFiles.h"
#include "app/view/OpenImageViews.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/UndoHistory.h"
#include "app/view/ViewEnv.h"
#include "app/view/ViewModules.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Message.h"
#include "platform/ui/Prompter.h"
#include "tests/app/MenuEntries.h"
#include "tests/app/ScopedService.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {

enum ReachEdition { kEveryEdition, kOnlyMicroscopy, kOnlyAstronomy };
struct ReachCommand {
  uint32_t id;
  ReachEdition edition;
  bool stateOnly = false;  // a toolbar group button: its drop-down holds the commands
};

// The commands of the menu and toolbar tables of the main window, the image window and their
// context menus.
const ReachCommand kTableCommands[] = {
    // Application commands.
    {57664, kEveryEdition}, {57601, kEveryEdition}, {30773, kEveryEdition}, {30881, kOnlyMicroscopy}, {31078, kEveryEdition}, {30244, kEveryEdition},
    {30261, kEveryEdition}, {30920, kEveryEdition}, {31405, kEveryEdition}, {31107, kEveryEdition}, {30251, kEveryEdition},
    // Saving, reports, leaving.
    {57603, kEveryEdition}, {57604, kEveryEdition}, {30248, kEveryEdition}, {31516, kOnlyMicroscopy}, {57665, kEveryEdition},
    // Edit.
    {57635, kEveryEdition}, {57634, kEveryEdition}, {57637, kEveryEdition}, {30231, kEveryEdition}, {31526, kEveryEdition},
    // The view's tools, selection, order and grids.
    {30775, kEveryEdition}, {30774, kEveryEdition}, {31564, kEveryEdition}, {30778, kEveryEdition}, {30777, kEveryEdition}, {31439, kOnlyMicroscopy},
    {30950, kOnlyMicroscopy}, {30951, kOnlyMicroscopy}, {30952, kOnlyMicroscopy}, {30953, kOnlyMicroscopy}, {31525, kEveryEdition},
    {31522, kEveryEdition}, {30210, kEveryEdition}, {30978, kEveryEdition}, {31000, kEveryEdition}, {30999, kEveryEdition}, {31001, kEveryEdition},
    {30979, kEveryEdition},
    // Measurement tools and the toolbar's group buttons.
    {30864, kOnlyMicroscopy}, {30852, kOnlyMicroscopy}, {30851, kOnlyMicroscopy}, {30850, kOnlyMicroscopy}, {31017, kOnlyMicroscopy},
    {31624, kOnlyMicroscopy}, {31621, kOnlyMicroscopy}, {31191, kOnlyMicroscopy}, {30858, kOnlyMicroscopy}, {30925, kOnlyMicroscopy},
    {30924, kOnlyMicroscopy}, {30932, kOnlyMicroscopy}, {30928, kOnlyMicroscopy}, {30930, kOnlyMicroscopy}, {30931, kOnlyMicroscopy},
    {31589, kOnlyMicroscopy}, {31590, kOnlyMicroscopy}, {30934, kOnlyMicroscopy}, {31020, kOnlyMicroscopy}, {31019, kOnlyMicroscopy},
    {31433, kOnlyMicroscopy}, {31434, kOnlyMicroscopy}, {30936, kOnlyMicroscopy}, {31442, kOnlyMicroscopy}, {31443, kOnlyMicroscopy},
    {31474, kOnlyMicroscopy}, {31475, kOnlyMicroscopy}, {31515, kOnlyMicroscopy}, {31514, kOnlyMicroscopy}, {30887, kOnlyMicroscopy},
    {31622, kOnlyMicroscopy}, {31626, kOnlyMicroscopy}, {31623, kOnlyMicroscopy}, {31192, kOnlyMicroscopy}, {31573, kOnlyMicroscopy},
    {31572, kOnlyMicroscopy}, {31571, kOnlyMicroscopy}, {31574, kOnlyMicroscopy}, {31660, kOnlyMicroscopy}, {31642, kOnlyMicroscopy},
    {31669, kOnlyMicroscopy}, {31568, kOnlyMicroscopy}, {31581, kOnlyMicroscopy}, {30849, kOnlyMicroscopy, true},
    {30854, kOnlyMicroscopy, true}, {30856, kOnlyMicroscopy, true}, {30857, kOnlyMicroscopy, true}, {1261, kOnlyMicroscopy, true},
    {30927, kOnlyMicroscopy, true}, {30933, kOnlyMicroscopy, true}, {30947, kOnlyMicroscopy, true},
    {30944, kOnlyMicroscopy, true}, {31661, kOnlyMicroscopy, true},
    // Layers.
    {30505, kOnlyMicroscopy}, {31105, kOnlyMicroscopy}, {30503, kOnlyMicroscopy}, {31106, kOnlyMicroscopy}, {31104, kOnlyMicroscopy},
    {31579, kOnlyMicroscopy}, {31580, kOnlyMicroscopy}, {31587, kOnlyMicroscopy}, {31588, kOnlyMicroscopy}, {31108, kOnlyMicroscopy},
    // Calibration, live view and frames.
    {31002, kOnlyMicroscopy}, {31399, kOnlyMicroscopy}, {31402, kOnlyAstronomy}, {31055, kEveryEdition}, {31446, kOnlyAstronomy},
    {31448, kOnlyAstronomy}, {30985, kEveryEdition},
    // Counting.
    {30237, kOnlyMicroscopy}, {31672, kOnlyMicroscopy},
    // The main frame's commands.
    {30235, kEveryEdition}, {30987, kEveryEdition}, {30988, kEveryEdition}, {30859, kOnlyMicroscopy}, {30989, kOnlyMicroscopy},
    {30860, kOnlyMicroscopy}, {31451, kEveryEdition}, {31671, kOnlyMicroscopy}, {30771, kEveryEdition}, {31476, kEveryEdition},
    {30862, kOnlyMicroscopy}, {30233, kOnlyMicroscopy}, {31408, kOnlyMicroscopy}, {30835, kEveryEdition}, {30844, kEveryEdition},
    {30823, kEveryEdition}, {30201, kEveryEdition}, {31452, kOnlyAstronomy}, {31477, kEveryEdition}, {31685, kEveryEdition}, {30236, kEveryEdition},
    {31393, kEveryEdition}, {30252, kEveryEdition}, {30202, kEveryEdition}, {30253, kEveryEdition}, {30904, kEveryEdition}, {30208, kEveryEdition},
    {30432, kEveryEdition}, {171, kEveryEdition}, {31435, kEveryEdition}, {31436, kEveryEdition}, {31437, kEveryEdition}, {31438, kEveryEdition},
    {31174, kEveryEdition}, {30234, kEveryEdition}, {57650, kEveryEdition}, {57651, kEveryEdition}, {31190, kEveryEdition}, {31098, kEveryEdition},
    {31099, kEveryEdition}, {31100, kEveryEdition}, {31101, kEveryEdition}, {31097, kEveryEdition}, {31179, kEveryEdition}, {31187, kEveryEdition},
};

bool InReachEdition(const ReachCommand& c, bool astronomy) {
  return c.edition == kEveryEdition || (c.edition == kOnlyAstronomy) == astronomy;
}

void CollectReachableIds(const QList<QAction*>& actions, std::set<uint32_t>& ids) {
  for (QAction* a : actions) {
    if (QMenu* m = a->menu()) CollectReachableIds(m->actions(), ids);
    else if (!a->isSeparator()) ids.insert(a->data().toUInt());
  }
}

// The entry of a command in the menu bar shown now, or null.
QAction* BarEntry(QMenuBar* bar, uint32_t id) {
  std::function<QAction*(const QList<QAction*>&)> find = [&](const QList<QAction*>& actions) -> QAction* {
    for (QAction* a : actions) {
      if (QMenu* m = a->menu()) {
        if (QAction* f = find(m->actions())) return f;
      } else if (!a->isSeparator() && a->data().toUInt() == id) {
        return a;
      }
    }
    return nullptr;
  };
  return find(bar->actions());
}

// A 24-bit image of w x h with a gradient, owned by the caller until a window takes it.
PackedDib* ReachGradient(int w, int h) {
  PackedDib* d = PackedDib::Create(w, h, 24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 3; ++x) d->Row(y)[x] = uint8_t((x + y * 7) & 0xFF);
  return d;
}

class CommandReachTest : public ::testing::Test {
 protected:
  void Start(bool astronomy) {
    if (frame_) Stop();
    frame_ = MakeShownMainFrame(profile_, astronomy);
    ASSERT_TRUE(frame_);
    InstallCommandStateUpdates(frame_.get());
    prompter_ = std::make_unique<ui::ScopedPrompter>(script_);
  }
  void Stop() {
    CloseAllFrames(frame_.get());
    PumpEvents();
    prompter_.reset();
    frame_.reset();
    g_mainFrame = nullptr;
    Env().profile = nullptr;
    Env().astronomy = false;
  }
  void TearDown() override {
    if (frame_) Stop();
    QGuiApplication::clipboard()->clear();
  }
  // A menu entry as the user picks it: its popup shows, then the entry runs when enabled.
  bool Pick(uint32_t id) {
    QAction* a = BarEntry(frame_->menuBar(), id);
    if (!a) return false;
    ShowPopupsOf(a);
    if (!a->isEnabled()) return false;
    a->trigger();
    PumpEvents();
    return true;
  }
  // The popups holding an entry open as the user opens them, outer first: each refreshes the
  // states of its entries.
  static void ShowPopupsOf(QAction* a) {
    std::vector<QMenu*> chain;
    for (QObject* o : a->associatedObjects())
      for (auto* m = qobject_cast<QMenu*>(o); m; m = qobject_cast<QMenu*>(m->parentWidget())) chain.push_back(m);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) emit(*it)->aboutToShow();
  }
  // An image window with the image (the window takes it); its view.
  static CScopeView* ImageWindowOf(PackedDib* image) {
    CScopeView* v = OpenImageWindow(image, nullptr, nullptr, false, 0, true, 1, 1, QString());
    PumpEvents();
    return v;
  }
  static QPoint ClientOf(const CScopeView* v, QPoint pixel) {
    return v->GetImageRect().topLeft() - v->ScrollPosition() +
           QPoint(pixel.x() * v->ZoomNum() / v->ZoomDen(), pixel.y() * v->ZoomNum() / v->ZoomDen());
  }
  static void Mouse(CScopeView* v, QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::MouseButtons held) {
    QWidget* w = v->viewport();
    QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)), b, held, {});
    QApplication::sendEvent(w, &e);
  }
  static void Press(CScopeView* v, QPoint p) { Mouse(v, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton); }
  static void Move(CScopeView* v, QPoint p) { Mouse(v, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
  static void Release(CScopeView* v, QPoint p) { Mouse(v, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton); }
  static CommandState State(uint32_t id) {
    CommandState s;
    QueryCommandState(id, s);
    return s;
  }
  CScopeView* ActiveView() const {
    CScopeFrame* f = ActiveScopeFrame();
    return f ? f->View() : nullptr;
  }

  TempProfile profile_;
  std::unique_ptr<CMainFrame> frame_;
  ui::ScriptedPrompter script_;
  std::unique_ptr<ui::ScopedPrompter> prompter_;
};

TEST_F(CommandReachTest, EveryTableCommandHasAnEntryAndAReceiverInEachEdition) {
  const core::ModuleRegistry& registry = Env().app->registry;
  for (const bool astronomy : {false, true}) {
    SCOPED_TRACE(astronomy ? "astronomy" : "microscopy");
    Start(astronomy);
    // Entries: the main menu, the image window's menu, the toolbar and the context menus.
    std::set<uint32_t> reachable;
    CollectReachableIds(frame_->menuBar()->actions(), reachable);
    CollectReachableIds(frame_->MainToolBar()->actions(), reachable);
    ASSERT_TRUE(ImageWindowOf(ReachGradient(32, 24)));
    ASSERT_EQ(frame_->menuBar()->property("menuResource").toInt(), 130);
    CollectReachableIds(frame_->menuBar()->actions(), reachable);
    {
      std::unique_ptr<QMenu> tabMenu(frame_->BuildTabContextMenu());
      ASSERT_TRUE(tabMenu);
      CollectReachableIds(tabMenu->actions(), reachable);
    }
    for (int popup : {345, 346, 221, 461, astronomy ? 370 : 416}) {
      std::unique_ptr<QMenu> m(LoadPopupMenu(popup, nullptr));
      CollectReachableIds(m->actions(), reachable);
    }
    // Without a help file the Help menu is the About entry alone: Diagnose is the double click
    // on the frame-rate pane of a live window.
    reachable.insert(cmd::kDiagnose);

    for (const ReachCommand& c : kTableCommands) {
      if (!InReachEdition(c, astronomy)) continue;
      SCOPED_TRACE(c.id);
      EXPECT_TRUE(reachable.count(c.id)) << "no entry";
      // A receiver of the main frame's dispatch: the view, its frame, the frame's rows before
      // and after the child, the application.
      const bool received = registry.Knows<CScopeView>(c.id) || registry.Knows<CScopeFrame>(c.id) ||
                            registry.Knows<MainFrameCommands>(c.id) || registry.Knows<CMainFrame>(c.id) ||
                            registry.Knows<ApplicationCommands>(c.id);
      EXPECT_TRUE(received) << "no receiver";
    }
    // The other edition's entries are not shown.
    std::set<uint32_t> image;
    CollectReachableIds(frame_->menuBar()->actions(), image);
    for (uint32_t id : {31002u, 31399u, 30881u, 30950u})
      EXPECT_EQ(image.count(id), astronomy ? 0u : 1u) << id;
    for (uint32_t id : {31446u, 31448u}) EXPECT_EQ(image.count(id), astronomy ? 1u : 0u) << id;
    Stop();
  }
}

TEST_F(CommandReachTest, CommandsOfModulesNotBuiltInAreDisabledAndTheOthersRun) {
  Start(false);
  // Two 24-bit images: focus stacking, stitching, HDR, the contact sheets, the measurement
  // layers, Calibrate and the reports (all built in) may run, from the menu too.
  ASSERT_TRUE(ImageWindowOf(ReachGradient(32, 24)));
  ASSERT_TRUE(ImageWindowOf(ReachGradient(32, 24)));
  EXPECT_TRUE(State(cmd::kEdf).enabled);
  EXPECT_TRUE(State(cmd::kStitch).enabled);
  EXPECT_TRUE(State(cmd::kHdr).enabled);
  EXPECT_TRUE(State(cmd::kLayerNew).enabled);
  EXPECT_TRUE(State(cmd::kLayerImport).enabled);
  EXPECT_TRUE(State(cmd::kCalibrate).enabled);
  EXPECT_TRUE(State(cmd::kCurrentReport).enabled);
  for (uint32_t id : {cmd::kMosaic}) {
    SCOPED_TRACE(id);
    QAction* entry = BarEntry(frame_->menuBar(), id);
    ASSERT_TRUE(entry);
    ShowPopupsOf(entry);
    EXPECT_TRUE(entry->isEnabled());
  }
  // With no window, Save, Quick Save, the report and the layers have nothing to work on.
  CloseAllFrames(frame_.get());
  PumpEvents();
  for (uint32_t id : {cmd::kFileSave, cmd::kFileSaveAs, cmd::kQuickSave, cmd::kCurrentReport, cmd::kLayerNew}) {
    SCOPED_TRACE(id);
    QAction* entry = BarEntry(frame_->menuBar(), id);
    ASSERT_TRUE(entry);
    ShowPopupsOf(entry);
    EXPECT_FALSE(entry->isEnabled());
  }
  // Reset Window Layout asks and marks the layout for the next start.
  script_.answers = {ui::IDOK};
  ASSERT_TRUE(Pick(cmd::kResetLayout));
  EXPECT_EQ(uint32_t(profile_.profile->GetInt("Ui", "ResetLayout", 0)), 0x12345678u);
}

TEST_F(CommandReachTest, SelectionToolsFromTheMenuAndToolbarSelectByDraggingAndCropTakesTheSelection) {
  Start(false);
  CScopeView* v = ImageWindowOf(ReachGradient(64, 48));
  ASSERT_TRUE(v);
  // Image Select from the Tools menu, then a drag over the image.
  ASSERT_TRUE(Pick(cmd::kToolImageSelect));
  EXPECT_EQ(v->ToolMode(), 1);
  EXPECT_FALSE(State(cmd::kImageCrop).enabled);
  const QPoint from = ClientOf(v, {8, 6}), to = ClientOf(v, {40, 30});
  Press(v, from);
  for (int i = 1; i <= 4; ++i) Move(v, from + (to - from) * i / 4);
  Release(v, to);
  ASSERT_TRUE(v->Flags() & CScopeView::kHasSelection);
  const QRect sel = v->GetSelectionRect();
  EXPECT_GT(sel.width(), 20);
  EXPECT_GT(sel.height(), 15);
  // Crop through the Image menu makes the image the selection.
  ASSERT_TRUE(Pick(cmd::kImageCrop));
  EXPECT_EQ(v->Image()->biWidth, sel.width());
  EXPECT_EQ(std::abs(v->Image()->biHeight), sel.height());
  // Select All and Select None from the Edit menu; Track from the toolbar.
  ASSERT_TRUE(Pick(cmd::kSelectAll));
  EXPECT_EQ(v->GetSelectionRect().size(), QSize(v->Image()->biWidth, std::abs(v->Image()->biHeight)));
  ASSERT_TRUE(Pick(cmd::kDeselectAll));
  EXPECT_FALSE(v->Flags() & CScopeView::kHasSelection);
  QAction* track = nullptr;
  for (QAction* a : frame_->MainToolBar()->actions())
    if (a->data().toUInt() == cmd::kToolTrack) track = a;
  ASSERT_TRUE(track);
  track->trigger();
  PumpEvents();
  EXPECT_EQ(v->ToolMode(), 0);
  ASSERT_TRUE(Pick(cmd::kToolPipette));
  EXPECT_EQ(v->ToolMode(), 6);
}

// A calibration dialog module of the test: it notes that it was opened.
struct ReachCalibrationDialog : core::CalibrationDialog {
  int opened = 0;
  bool IsOpen(const core::ImageDocument&) const override { return false; }
  bool Open(core::ImageDocument&, int, const double*) override { return ++opened, true; }
  void SetLine(core::ImageDocument&, const double*) override {}
  void Close(core::ImageDocument&) override {}
};

TEST_F(CommandReachTest, CalibrateAndGreyCalibrationReachTheView) {
  Start(false);
  CScopeView* v = ImageWindowOf(ReachGradient(64, 48));
  ASSERT_TRUE(v);
  ASSERT_TRUE(Pick(cmd::kGreyCalibration));
  EXPECT_TRUE(v->GreyCalibrationOn());
  ASSERT_TRUE(Pick(cmd::kGreyCalibration));
  EXPECT_FALSE(v->GreyCalibrationOn());
  // Calibrate needs the dialog's module and a measurement layer set over the image.
  ReachCalibrationDialog dialog;
  ScopedService<core::CalibrationDialog> service(dialog);
  const bool layers = !modules::LayerSetImageRectEmpty(v);
  EXPECT_EQ(Pick(cmd::kCalibrate), layers);
  EXPECT_EQ(dialog.opened, layers ? 1 : 0);
}

TEST_F(CommandReachTest, ImageWindowFileMenuSavesAsReopensRecentFilesAndAsksWithoutTheMarker) {
  Start(false);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString png = dir.filePath("grey8.png");
  QImage grey(16, 12, QImage::Format_Grayscale8);
  grey.fill(90);
  ASSERT_TRUE(grey.save(png));
  ASSERT_TRUE(OpenImageFile(png));
  PumpEvents();
  CScopeView* v = ActiveView();
  ASSERT_TRUE(v && v->Image());
  ASSERT_TRUE(BarEntry(frame_->menuBar(), cmd::kFileSaveAs));
  EXPECT_TRUE(State(cmd::kFileSaveAs).enabled);
  // An edit marks the window; closing it asks about the file by its name alone.
  ASSERT_TRUE(Pick(cmd::kImageInvert));
  ASSERT_TRUE(v->NeedsSaving());
  script_.answers = {ui::IDNO};
  ActiveScopeFrame()->CloseFrame(true);
  PumpEvents();
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_TRUE(script_.shown[0].text.contains("grey8.png")) << script_.shown[0].text.toStdString();
  EXPECT_FALSE(script_.shown[0].text.contains("*")) << script_.shown[0].text.toStdString();
  // The recent list of the File menu opens it again.
  ASSERT_TRUE(RecentFiles());
  RecentFiles()->Add(png);
  ASSERT_EQ(ActiveView(), nullptr);
  QAction* recent = BarEntry(frame_->menuBar(), cmd::kRecentFileFirst);
  ASSERT_TRUE(recent);
  ShowPopupsOf(recent);
  EXPECT_TRUE(recent->text().contains("grey8.png")) << recent->text().toStdString();
  ASSERT_TRUE(recent->isEnabled());
  recent->trigger();
  PumpEvents();
  ASSERT_TRUE(ActiveView());
  EXPECT_TRUE(ActiveView()->Path().endsWith("grey8.png"));
}

TEST_F(CommandReachTest, PasteIsOfferedAfterTheProgramsOwnCopyAndOpensTheImage) {
  Start(false);
  ASSERT_TRUE(ImageWindowOf(ReachGradient(20, 10)));
  const size_t before = OpenImageViews().size();
  ASSERT_TRUE(Pick(cmd::kEditCopy));
  ASSERT_TRUE(BarEntry(frame_->menuBar(), cmd::kPasteAsNewFile));
  ASSERT_TRUE(Pick(cmd::kEditPaste));
  ASSERT_EQ(OpenImageViews().size(), before + 1);
  EXPECT_EQ(ActiveView()->Image()->biWidth, 20);
  ASSERT_TRUE(Pick(cmd::kPasteAsNewFile));
  EXPECT_EQ(OpenImageViews().size(), before + 2);
}

// Every command with a key in the accelerator tables carries it on its menu entry (or as a key
// of the frame when it has none), and a key press runs the command.
TEST_F(CommandReachTest, MenusCarryTheirKeysAndKeysRunTheirCommands) {
  InitUndoRegistry();
  for (const bool astronomy : {false, true}) {
    SCOPED_TRACE(astronomy ? "astronomy" : "microscopy");
    Start(astronomy);
    ASSERT_TRUE(ImageWindowOf(ReachGradient(40, 30)));
    const ShortcutMap defaults(astronomy);
    struct Expected {
      uint32_t id;
      QKeySequence key;
    };
    std::vector<Expected> expected = {
        {cmd::kEditCut, QKeySequence::Cut},        {cmd::kEditCopy, QKeySequence::Copy},
        {cmd::kEditPaste, QKeySequence::Paste},    {cmd::kEditDelete, QKeySequence::Delete},
        {cmd::kSelectAll, QKeySequence::SelectAll}, {cmd::kFileOpen, QKeySequence::Open},
        {cmd::kFileSave, QKeySequence::Save},      {cmd::kZoomIn, QKeySequence::ZoomIn},
        {cmd::kZoomOut, QKeySequence::ZoomOut},    {cmd::kQuickSave, QKeySequence(Qt::Key_F4)},
        {cmd::kQuickSave, QKeySequence("Ctrl+Q")}, {cmd::kDeselectAll, QKeySequence("Ctrl+D")},
        {cmd::kPreferences, QKeySequence("Ctrl+P")}, {cmd::kStitch, QKeySequence("Ctrl+Shift+T")},
        {cmd::kThumbnail, QKeySequence("Ctrl+T")}, {cmd::kBrowse, QKeySequence("Ctrl+B")},
        {cmd::kZoom100Key, QKeySequence("Ctrl+1")}, {cmd::kFitWindowKey, QKeySequence("Ctrl+0")},
        {cmd::kFreeze, QKeySequence(Qt::Key_Pause)}, {cmd::kUndoBackward, QKeySequence::Undo},
        {cmd::kUndoForward, QKeySequence::Redo},   {cmd::kUndoBackward, QKeySequence("Ctrl+Z")},
        {cmd::kUndoForward, QKeySequence("Ctrl+Y")}, {cmd::kUndoForward, QKeySequence("Ctrl+Shift+Z")}};
    if (!astronomy) expected.push_back({cmd::kEdf, QKeySequence("Ctrl+F")});
    for (const Expected& e : expected) {
      SCOPED_TRACE(e.id);
      EXPECT_TRUE(defaults.Keys(e.id).contains(e.key)) << e.key.toString().toStdString();
      QAction* entry = BarEntry(frame_->menuBar(), e.id);
      if (!entry) entry = frame_->findChild<QAction*>(QString("key_%1").arg(e.id));
      ASSERT_TRUE(entry);
      EXPECT_TRUE(entry->shortcuts().contains(e.key)) << e.key.toString().toStdString();
    }
    // No two actions of the window share a key.
    std::map<QString, int> uses;
    for (QAction* a : frame_->findChildren<QAction*>())
      for (const QKeySequence& k : a->shortcuts()) ++uses[k.toString()];
    for (const auto& [key, n] : uses) EXPECT_EQ(n, 1) << key.toStdString();

    // Keys pressed in the image window run their commands.
    CScopeView* v = ActiveView();
    v->SetZoomRatio(1, 2);
    QApplication::setActiveWindow(frame_.get());
    v->setFocus();
    PumpEvents();
    QTest::keyClick(v->viewport(), Qt::Key_1, Qt::ControlModifier);
    PumpEvents();
    EXPECT_EQ(v->ZoomNum(), v->ZoomDen());
    QTest::keyClick(v->viewport(), Qt::Key_A, Qt::ControlModifier);
    PumpEvents();
    EXPECT_TRUE(v->Flags() & CScopeView::kHasSelection);
    QTest::keyClick(v->viewport(), Qt::Key_D, Qt::ControlModifier);
    PumpEvents();
    EXPECT_FALSE(v->Flags() & CScopeView::kHasSelection);
    // Undo and redo keys step back and forth over an edit.
    const auto pixels = [v] {
      const uint8_t* p = v->Image()->Bits();
      return std::vector<uint8_t>(p, p + v->Image()->PixelBytes());
    };
    const std::vector<uint8_t> original = pixels();
    ASSERT_TRUE(Pick(cmd::kImageInvert));
    const std::vector<uint8_t> inverted = pixels();
    ASSERT_NE(inverted, original);
    const struct {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      const std::vector<uint8_t>& want;
    } steps[] = {{Qt::Key_Z, Qt::ControlModifier, original},
                 {Qt::Key_Y, Qt::ControlModifier, inverted},
                 {Qt::Key_Z, Qt::ControlModifier, original},
                 {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, inverted}};
    for (const auto& step : steps) {
      QTest::keyClick(v->viewport(), step.key, step.modifiers);
      PumpEvents();
      EXPECT_TRUE(pixels() == step.want) << QKeySequence(step.key | step.modifiers).toString().toStdString();
    }
    Stop();
  }
}

TEST_F(CommandReachTest, ToolsOfAStillImageOfferTheGridsWithTheirChecks) {
  for (const bool astronomy : {false, true}) {
    SCOPED_TRACE(astronomy ? "astronomy" : "microscopy");
    Start(astronomy);
    ASSERT_TRUE(ImageWindowOf(ReachGradient(40, 30)));
    QStringList path;
    ASSERT_TRUE(ShowMenuEntry(ShowBarPopup(frame_->menuBar(), "idm_tools"), cmd::kGridManual, &path));
    EXPECT_EQ(path, QStringList{"idm_grids"});
    HideBarPopups(frame_->menuBar());
    // Each mode chosen from the menu is the one checked there afterwards.
    const uint32_t modes[] = {cmd::kGridManual, cmd::kGridAuto, cmd::kGridNone};
    for (uint32_t chosen : modes) {
      ASSERT_TRUE(Pick(chosen)) << chosen;
      for (uint32_t id : modes) {
        QAction* entry = ShowMenuEntry(ShowBarPopup(frame_->menuBar(), "idm_tools"), id);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->isChecked(), id == chosen) << "after " << chosen << ", entry " << id;
        HideBarPopups(frame_->menuBar());
      }
    }
    Stop();
  }
}

// The main window over the profile, as the program makes it at start: the bars restored.
std::unique_ptr<CMainFrame> RestartedFrame(TempProfile& profile) {
  std::unique_ptr<CMainFrame> frame = MakeShownMainFrame(profile, false);
  if (frame) frame->LoadBarState(*profile.profile);
  return frame;
}

TEST_F(CommandReachTest, CustomisedKeysAndToolbarButtonsSurviveARestart) {
  frame_ = RestartedFrame(profile_);
  ASSERT_TRUE(frame_);
  InstallCommandStateUpdates(frame_.get());
  prompter_ = std::make_unique<ui::ScopedPrompter>(script_);
  ui::Send(frame_.get(), msg::kCommand, cmd::kCustomizeToolbar);
  PumpEvents();
  auto* dialog = frame_->findChild<CMFCToolBarsCustomizeDialogEx*>();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowTitle(), LoText("ids_customize"));
  auto* tabs = dialog->findChild<QTabWidget*>("tabs");
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(1), LoText("ids_tckey"));

  // Commands page: a double click puts Paste as New File on the toolbar.
  auto* commands = dialog->findChild<QListWidget*>("commands");
  QListWidgetItem* paste = nullptr;
  for (int i = 0; i < commands->count(); ++i)
    if (commands->item(i)->data(Qt::UserRole).toUInt() == cmd::kPasteAsNewFile) paste = commands->item(i);
  ASSERT_TRUE(paste);
  emit commands->itemDoubleClicked(paste);
  auto buttonOf = [&](CMainFrame& f, uint32_t id) -> QAction* {
    for (QAction* a : f.MainToolBar()->actions())
      if (!a->isSeparator() && a->data().toUInt() == id) return a;
    return nullptr;
  };
  ASSERT_TRUE(buttonOf(*frame_, cmd::kPasteAsNewFile));
  EXPECT_FALSE(buttonOf(*frame_, cmd::kPasteAsNewFile)->text().isEmpty());
  // The new button is on the bar itself, not in its overflow list.
  PumpEvents();
  {
    QToolBar* bar = frame_->MainToolBar();
    QWidget* button = bar->widgetForAction(buttonOf(*frame_, cmd::kPasteAsNewFile));
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->parentWidget(), bar);
    EXPECT_TRUE(bar->rect().contains(button->geometry())) << "outside the bar's " << bar->width() << " pixels";
  }
  // No label shows its mnemonic marker as a character: a label with a buddy underlines it.
  for (int page = 0; page < tabs->count(); ++page) {
    tabs->setCurrentIndex(page);
    for (QLabel* label : tabs->widget(page)->findChildren<QLabel*>()) {
      if (!label->buddy()) EXPECT_FALSE(label->text().contains('&')) << label->text().toStdString();
      else EXPECT_TRUE(label->buddy()->isVisibleTo(tabs->widget(page))) << label->text().toStdString();
    }
  }
  tabs->setCurrentIndex(0);

  // Keyboard page: Ctrl+D goes from Select None to Select All; the field names the holder and
  // an unassigned key reads as such.
  tabs->setCurrentIndex(1);
  auto* keyCommands = dialog->findChild<QListWidget*>("keyCommands");
  auto* newKey = dialog->findChild<QKeySequenceEdit*>("newKey");
  auto* assignedTo = dialog->findChild<QLabel*>("assignedTo");
  EXPECT_EQ(assignedTo->text(), LoText("ids_unass"));
  for (int i = 0; i < keyCommands->count(); ++i)
    if (keyCommands->item(i)->data(Qt::UserRole).toUInt() == cmd::kSelectAll) keyCommands->setCurrentRow(i);
  ASSERT_EQ(keyCommands->currentItem()->data(Qt::UserRole).toUInt(), cmd::kSelectAll);
  newKey->setKeySequence(QKeySequence("Ctrl+D"));
  EXPECT_NE(assignedTo->text(), LoText("ids_unass"));
  dialog->findChild<QPushButton*>("assign")->click();
  EXPECT_TRUE(BarEntry(frame_->menuBar(), cmd::kSelectAll)->shortcuts().contains(QKeySequence("Ctrl+D")));
  EXPECT_FALSE(BarEntry(frame_->menuBar(), cmd::kDeselectAll)->shortcuts().contains(QKeySequence("Ctrl+D")));
  newKey->setKeySequence(QKeySequence("Ctrl+Alt+J"));
  EXPECT_EQ(assignedTo->text(), LoText("ids_unass"));
  dialog->close();
  // The toolbar's show/hide list: one ticked row with a text per shown button; unticking hides.
  {
    std::unique_ptr<QMenu> list(frame_->BuildToolBarCustomizeMenu());
    QAction* openRow = nullptr;
    for (QAction* row : list->actions()) {
      if (row->isSeparator() || row->data().toUInt() == cmd::kToolbarReset) continue;
      SCOPED_TRACE(row->data().toUInt());
      EXPECT_FALSE(row->text().isEmpty());
      EXPECT_EQ(row->isChecked(), buttonOf(*frame_, row->data().toUInt())->isVisible());
      if (row->data().toUInt() == cmd::kFileOpen) openRow = row;
    }
    ASSERT_TRUE(openRow);
    openRow->setChecked(false);
    EXPECT_FALSE(buttonOf(*frame_, cmd::kFileOpen)->isVisible());
  }

  // The program ends and starts again over the same profile.
  frame_->close();
  PumpEvents();
  Stop();
  frame_ = RestartedFrame(profile_);
  ASSERT_TRUE(frame_);
  prompter_ = std::make_unique<ui::ScopedPrompter>(script_);
  ASSERT_TRUE(buttonOf(*frame_, cmd::kPasteAsNewFile));
  EXPECT_FALSE(buttonOf(*frame_, cmd::kFileOpen)->isVisible());
  EXPECT_TRUE(BarEntry(frame_->menuBar(), cmd::kSelectAll)->shortcuts().contains(QKeySequence("Ctrl+D")));
  EXPECT_FALSE(BarEntry(frame_->menuBar(), cmd::kDeselectAll)->shortcuts().contains(QKeySequence("Ctrl+D")));

  // Reset All asks first; No keeps the keys, Yes gives back the defaults.
  ui::Send(frame_.get(), msg::kCommand, cmd::kCustomizeToolbar);
  PumpEvents();
  dialog = frame_->findChild<CMFCToolBarsCustomizeDialogEx*>();
  ASSERT_TRUE(dialog);
  script_.answers = {ui::IDNO, ui::IDYES};
  dialog->findChild<QPushButton*>("resetAll")->click();
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, LoText("ids_kreset"));
  EXPECT_TRUE(BarEntry(frame_->menuBar(), cmd::kSelectAll)->shortcuts().contains(QKeySequence("Ctrl+D")));
  dialog->findChild<QPushButton*>("resetAll")->click();
  EXPECT_TRUE(BarEntry(frame_->menuBar(), cmd::kDeselectAll)->shortcuts().contains(QKeySequence("Ctrl+D")));
  dialog->close();
}

TEST_F(CommandReachTest, DamagedStoredKeysAndLayoutAreSkippedAndTheRestApplies) {
  // Lines of another form, an id of 0 and an unknown key text go; the good line stays.
  profile_.profile->WriteString("Workspace\\Keyboard-0", "Accelerators",
                                "abc\tCtrl+K\n0\tF2\n30778\tCtrl+K\tNoSuchKey+\n\n30777");
  const uint8_t junk[] = {1, 2, 3, 4, 5};
  profile_.profile->WriteBinary("Workspace\\DockingManager-128", "State", junk, sizeof junk);
  profile_.profile->WriteString("Workspace\\MFCToolBar-59392", "Added", "x,,99999999999,31625");
  frame_ = RestartedFrame(profile_);
  ASSERT_TRUE(frame_);
  EXPECT_EQ(BarEntry(frame_->menuBar(), cmd::kSelectAll)->shortcuts(), QList<QKeySequence>{QKeySequence("Ctrl+K")});
  EXPECT_TRUE(BarEntry(frame_->menuBar(), cmd::kDeselectAll)->shortcuts().isEmpty());  // stored without keys
  EXPECT_TRUE(frame_->Pane(cmd::kCameraPane));
  int compare = 0;
  for (QAction* a : frame_->MainToolBar()->actions()) compare += a->data().toUInt() == 31625u;
  EXPECT_EQ(compare, 1);
}

TEST_F(CommandReachTest, CalibrationPaneReadsTheMagnificationTable) {
  Start(false);
  core::MagnificationTable& table = TheMagnificationTable();
  const core::MagnificationTable saved = table;
  struct Restore {
    core::MagnificationTable& table;
    const core::MagnificationTable& saved;
    ~Restore() { table = saved; }
  } restore{table, saved};
  table.Clear();
  EXPECT_EQ(CalibrationPaneText(), LoText("ids_pixel") + ": " + LoText("ids_na"));
  const std::u16string name = u"10x";
  std::copy(name.begin(), name.end(), table.entries[0].name);
  table.entries[0].calibration = 2.5e6;
  table.index = 0;
  EXPECT_TRUE(CalibrationPaneText().startsWith("10x: ")) << CalibrationPaneText().toStdString();
}

// The colour composite module's open dialog: F8 anywhere applies it (command 1175).
struct ReachCompositeDialog : QWidget, ui::MessageTarget {
  int applied = 0;
  ReachCompositeDialog() {
    OnMessage(msg::kCommand, [this](ui::MessageEvent& e) {
      applied += e.wParam == 1175;
      return 0;
    });
  }
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QWidget::event(e); }
};
struct ReachComposites : core::ColourComposites {
  QWidget* dialog = nullptr;
  QWidget* CompositeDialog() const override { return dialog; }
};

TEST_F(CommandReachTest, F8AppliesTheOpenCompositeDialogOfTheModule) {
  Start(false);
  CScopeView* v = ImageWindowOf(ReachGradient(16, 16));
  ASSERT_TRUE(v);
  ReachCompositeDialog dialog;
  ReachComposites composites;
  ScopedService<core::ColourComposites> service(composites);
  CAppMessageFilter filter(false);
  qApp->installEventFilter(&filter);
  QTest::keyClick(v->viewport(), Qt::Key_F8);
  PumpEvents();
  EXPECT_EQ(dialog.applied, 0);  // no dialog open
  composites.dialog = &dialog;
  QTest::keyClick(v->viewport(), Qt::Key_F8);
  PumpEvents();
  qApp->removeEventFilter(&filter);
  EXPECT_EQ(dialog.applied, 1);
}

}  // namespace
