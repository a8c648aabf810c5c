// The browse window offscreen over real folders: layout, mouse selection, sorting after the
// thumbnails, the re-check timer, status texts, context menus of both editions, and the file
// operations (trash, clipboard, shortcuts, drops, properties).
#include "tests/app/browse/BrowseFixture.h"
#include "tests/app/browse/CellScrollingSteps.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QProgressDialog>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "app/browse/BrowseShellOps.h"
#include "app/browse/BrowseView.h"
#include "app/widgets/FileManagerLauncher.h"
#include "app/core/AppContext.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

using namespace browsetest;
namespace fs = std::filesystem;

namespace {

// These tests drive a real browse view over temporary folders and check the module's item list,
// the files on disk and the questions asked. The view and the module share the folder, the items
// and the icon mode, so a test can point M().folder elsewhere to choose where a paste lands. A
// thread makes the thumbnails, so tests wait for the pass to finish and then pump events before
// they rely on the result. Scripted answers stand in for the user's replies, and the launcher spy
// for the file manager.
class LauncherSpy : public FileManagerLauncher {
 public:
  // The call is recorded before the answer is given, so a test sees the request even when it plays
  // a desktop without a file manager by setting answer to false.
  bool Call(const QString& method, const QStringList& uris) override {
    calls.push_back({method, uris});
    return answer;
  }
  bool OpenUrl(const QString&) override { return answer; }
  std::vector<std::pair<QString, QStringList>> calls;
  bool answer = true;
};

class BrowseViewTest : public BrowseModuleFixture {
 protected:
  void SetUp() override {
    BrowseModuleFixture::SetUp();
    // The desktop trash lives under XDG_DATA_HOME, so deleted test files land in a temporary
    // folder and not in the user's own trash.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(xdg.path.string()));
    prompter_ = std::make_unique<ui::ScopedPrompter>(script);
  }
  // The view goes first, while the prompter and the module it works with are still in place. A
  // test that deletes the view itself must set view_ to null, or it would be deleted twice here.
  void TearDown() override {
    delete view_;
    prompter_.reset();
    qunsetenv("XDG_DATA_HOME");
    QApplication::clipboard()->clear();
    BrowseModuleFixture::TearDown();
  }
  // The view over the fixture's folder, its thumbnails made.
  CBrowseView* Open(QSize size = QSize(600, 400)) {
    // The files must be on disk before this call, because RefreshFolder lists the folder as it is
    // now. A test that opens a second view has to delete the first, since the pointer is
    // overwritten.
    view_ = new CBrowseView(*Env().app);
    view_->resize(size);
    view_->show();
    PumpAll();
    M().folder = Folder();
    view_->RefreshFolder();
    EXPECT_TRUE(WaitUntil([&] { return M().thumbsDone.load() == 1; }));
    PumpAll();
    return view_;
  }
  // Handling one event can post another, so one round is not enough for a chain of them. The fixed
  // count keeps the helper from spinning when events keep coming.
  static void PumpAll() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  }
  // The client point of an item's cell centre.
  QPoint At(const QString& name) {
    // Cells are laid out in content coordinates and mouse events use viewport coordinates, hence
    // the subtraction. An item scrolled out of sight gives a point outside the viewport.
    return Find(name)->Cell(M().largeMode != 0).center() - view_->ScrollOffset();
  }
  std::vector<QString> SelectedNames() {
    std::vector<QString> n;
    for (const auto& i : M().Items())
      if (i->Selected()) n.push_back(i->FileName());
    // Sorting makes the result independent of the list's current order, so expectations can be
    // written alphabetically.
    std::sort(n.begin(), n.end());
    return n;
  }
  void Images(std::initializer_list<const char*> names, int w = 20, int h = 20) {
    for (const char* n : names) ASSERT_TRUE(WriteImage(dir.path / n, w, h));
  }
  // The folder named other is the second place that files are pasted into or dragged from; xdg
  // receives the trash.
  testutil::TempDir xdg{"browsexdg"}, other{"browseother"};
  ui::ScriptedPrompter script;
  std::unique_ptr<ui::ScopedPrompter> prompter_;
  CBrowseView* view_ = nullptr;
};

}  // namespace

TEST_F(BrowseViewTest, LayoutColumnsAndTimerPeriod) {
  Images({"a.png", "b.png", "c.png"});
  Open(QSize(40, 300));
  EXPECT_EQ(view_->Columns(), 1) << "narrower than a cell: still one column";
  EXPECT_EQ(view_->TimerPeriod(1), 2000);
  EXPECT_EQ(view_->TimerPeriod(2), 300000);
  // Three cells and 40 spare pixels give three columns, so c.png, the third item, starts two cell
  // widths in on the first row.
  view_->resize(3 * M().layout.LargeCellWidth() + 40, 2000);
  PumpAll();
  EXPECT_EQ(view_->Columns(), 3);
  EXPECT_EQ(Find("c.png")->largeCell.topLeft(), QPoint(2 * M().layout.LargeCellWidth(), 0));
  // Icon modes keep the selection.
  Find("b.png")->SetSelected(true);
  view_->RunCommand(CBrowseView::kSmallIcons);
  EXPECT_EQ(M().largeMode, 0);
  EXPECT_EQ(Find("b.png")->smallCell.size(), QSize(M().layout.SmallCellWidth(), M().layout.SmallCellHeight()));
  EXPECT_EQ(SelectedNames(), std::vector<QString>{"b.png"});
  // Open makes a new view, so the old one has to go first.
  delete view_;
  view_ = nullptr;
  // 1500 items: the re-check runs every three seconds.
  for (int i = 0; i < 1500; ++i) WriteText(dir.path / ("e" + std::to_string(i) + ".png"), "");
  Open();
  EXPECT_EQ(view_->TimerPeriod(1), 3000);
}

TEST_F(BrowseViewTest, MouseSelection) {
  Images({"a.png", "b.png", "c.png", "d.png", "e.png", "f.png"});
  // Three columns put a, b and c in the first row and d, e and f in the second; the band
  // coordinates below rely on this.
  Open(QSize(3 * M().layout.LargeCellWidth() + 30, 500));
  ASSERT_EQ(view_->Columns(), 3);
  QWidget* vp = view_->viewport();
  QTest::mouseClick(vp, Qt::LeftButton, {}, At("b.png"));
  EXPECT_EQ(SelectedNames(), std::vector<QString>{"b.png"});
  QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, At("d.png"));
  EXPECT_EQ(SelectedNames(), (std::vector<QString>{"b.png", "d.png"}));
  QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, At("b.png"));
  EXPECT_EQ(SelectedNames(), std::vector<QString>{"d.png"}) << "Ctrl+click toggles";
  QTest::mouseClick(vp, Qt::LeftButton, {}, At("a.png"));
  EXPECT_EQ(SelectedNames(), std::vector<QString>{"a.png"});
  // A band over a, b, d and e; then with Ctrl over f, adding it.
  const QPoint from = Find("a.png")->largeCell.topLeft() + QPoint(2, 2) - view_->ScrollOffset(), to = At("e.png") + QPoint(5, 5);
  QTest::mousePress(vp, Qt::LeftButton, {}, from + QPoint(0, 0));
  // A move event names no changed button but must report the left one as held, otherwise it would
  // not count as dragging.
  QMouseEvent move(QEvent::MouseMove, to, vp->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &move);
  QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
  EXPECT_EQ(SelectedNames(), (std::vector<QString>{"a.png", "b.png", "d.png", "e.png"}));
  const QPoint f = At("f.png");
  // This band stays inside f's cell, from near its top right corner to its centre, so f is all it
  // can add to the four items already selected.
  QTest::mousePress(vp, Qt::LeftButton, Qt::ControlModifier, Find("f.png")->largeCell.topRight() + QPoint(-2, 2) - view_->ScrollOffset());
  QMouseEvent move2(QEvent::MouseMove, f, vp->mapToGlobal(f), Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
  QApplication::sendEvent(vp, &move2);
  QTest::mouseRelease(vp, Qt::LeftButton, Qt::ControlModifier, f);
  EXPECT_EQ(SelectedNames(), (std::vector<QString>{"a.png", "b.png", "d.png", "e.png", "f.png"}));
  // A click on empty space clears the selection.
  QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(vp->width() - 3, vp->height() - 3));
  EXPECT_TRUE(SelectedNames().empty());
}

TEST_F(BrowseViewTest, RightClickInAScrolledViewSelectsTheItemUnderIt) {
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(WriteImage(dir.path / QString::asprintf("p%02d.png", i).toStdString(), 10, 10));
  Open(QSize(2 * M().layout.LargeCellWidth() + 30, 2 * M().layout.LargeCellHeight()));
  // With two columns p10 and p11 form row 5, so scrolling by five rows brings them to the top. The
  // click then falls where p01 would be in an unscrolled view, which shows whether the offset is
  // counted in.
  view_->verticalScrollBar()->setValue(5 * M().layout.LargeCellHeight());
  PumpAll();
  // This item is selected while out of sight, so the right click has an old selection to replace.
  Find("p00.png")->SetSelected(true);
  QTest::mouseClick(view_->viewport(), Qt::RightButton, {}, At("p11.png"));
  EXPECT_EQ(SelectedNames(), std::vector<QString>{"p11.png"});
  ASSERT_TRUE(view_->LastContextMenu());
  view_->LastContextMenu()->close();
  // A right click on a selected item keeps the selection.
  Find("p10.png")->SetSelected(true);
  QTest::mouseClick(view_->viewport(), Qt::RightButton, {}, At("p10.png"));
  EXPECT_EQ(SelectedNames(), (std::vector<QString>{"p10.png", "p11.png"}));
  view_->LastContextMenu()->close();
}

TEST_F(BrowseViewTest, SortBySizeWaitsForTheThumbnailsThenFollowsThem) {
  Images({"a.png"}, 30, 30);
  Images({"b.png"}, 10, 10);
  Images({"c.png"}, 20, 20);
  // With hold set the maker keeps each file until Allow is called, so the pass stays pending for
  // as long as the test needs. Open cannot be used here, because it waits for the pass to end.
  maker->hold = true;
  view_ = new CBrowseView(*Env().app);
  view_->resize(600, 400);
  view_->show();
  PumpAll();
  M().folder = Folder();
  view_->RefreshFolder();
  core::CommandState s;
  ASSERT_TRUE(view_->UpdateCommand(CBrowseView::kSortSize, s));
  EXPECT_FALSE(s.enabled) << "sizes unknown while thumbnails are pending";
  // Running the command directly must be refused just like the disabled menu entry, so the sort
  // key stays at 0.
  view_->RunCommand(CBrowseView::kSortSize);
  EXPECT_EQ(M().sortBy, 0);
  // The hold is not lifted in this test, so the number allowed has to cover the three files and
  // also b.png, which is made again after the refresh.
  maker->Allow(100);
  ASSERT_TRUE(WaitUntil([&] { return M().thumbsDone.load() == 1; }));
  PumpAll();
  ASSERT_TRUE(view_->UpdateCommand(CBrowseView::kSortSize, s));
  EXPECT_TRUE(s.enabled);
  view_->RunCommand(CBrowseView::kSortSize);
  EXPECT_EQ(Names(), (std::vector<QString>{"b.png", "c.png", "a.png"}));
  // Refreshing keeps the key; the list re-sorts itself by size after the pass.
  fs::remove(dir.path / "b.png");
  // The new b.png is 40 by 40 and moves from the smallest place to the largest, so the old order
  // cannot pass for the new one.
  Images({"b.png"}, 40, 40);
  view_->RunCommand(CBrowseView::kRefresh);
  // The wait is for the order itself, since the list is sorted again after the pass and a finished
  // pass alone would not prove that.
  ASSERT_TRUE(WaitUntil([&] { return Names() == std::vector<QString>{"c.png", "a.png", "b.png"}; }));
  view_->RunCommand(CBrowseView::kDescending);
  EXPECT_EQ(Names(), (std::vector<QString>{"b.png", "a.png", "c.png"}));
}

TEST_F(BrowseViewTest, TimerDropsVanishedFilesAndAddsNewOnes) {
  Images({"a.png", "b.png"});
  Open();
  fs::remove(dir.path / "a.png");
  Images({"c.png"});
  // Firing the timer by hand saves waiting for its period. The names are checked right away, so
  // the list must be updated within this call, while the thumbnail of c.png may follow later.
  view_->FireTimer(1);
  EXPECT_EQ(Names(), (std::vector<QString>{"b.png", "c.png"}));
  ASSERT_TRUE(WaitUntil([&] { return M().thumbsDone.load() == 1 && Find("c.png")->Ready(); }));
}

TEST_F(BrowseViewTest, ContextMenusOfBothEditions) {
  Images({"a.png"});
  Open();
  // Flattens a menu into one list, depth first: 0 for a separator, 1 for a submenu followed by its
  // entries, and the command number for the rest. The end of a submenu leaves no mark.
  auto ids = [](QMenu* m) {
    std::vector<uint32_t> out;
    // A std::function held by name lets the lambda call itself for submenus.
    std::function<void(QMenu*)> walk = [&](QMenu* menu) {
      for (QAction* a : menu->actions()) {
        if (a->menu()) {
          out.push_back(1);  // a submenu
          walk(a->menu());
        } else {
          out.push_back(a->isSeparator() ? 0 : a->data().toUInt());
        }
      }
    };
    walk(m);
    return out;
  };
  const std::vector<uint32_t> common = {31440, 0, 57635, 57634, 57637, 57638, 30231, 0, 1, 31248, 31249, 31250, 31251, 31252, 0,
                                        31253, 31254, 1, 31255, 31256, 0, 31257, 0, 31243, 0, 30244};
  std::unique_ptr<QMenu> micro(view_->BuildContextMenu());
  std::vector<uint32_t> want = common;
  // The menu built without the astronomy flag is the common list with these five entries at its
  // end; the other edition stops at the common list.
  for (uint32_t id : {0u, 30261u, 0u, 31409u, 31078u}) want.push_back(id);
  EXPECT_EQ(ids(micro.get()), want);
  Env().app->astronomy = true;
  std::unique_ptr<QMenu> astro(view_->BuildContextMenu());
  // The flag sits in the shared application context, so it is put back as soon as the menu is
  // built.
  Env().app->astronomy = false;
  EXPECT_EQ(ids(astro.get()), common);
  // States: nothing selected, so Open and Delete are off; the name key is checked; Stitch waits.
  for (QAction* a : micro->actions()) {
    const uint32_t id = a->data().toUInt();
    if (id == 31440 || id == 30231 || id == 30244) EXPECT_FALSE(a->isEnabled()) << id;
    if (id == 31257) EXPECT_TRUE(a->isEnabled());
  }
  // Index 8 is the first 1 in the common list. No submenu comes before it, so its place in the
  // flat list and in the menu is the same.
  QMenu* sort = micro->actions()[8]->menu();
  ASSERT_TRUE(sort);
  EXPECT_TRUE(sort->actions()[0]->isChecked());
}

TEST_F(BrowseViewTest, DeleteToTrashForGoodAndDeclined) {
  Images({"a.png", "b.png", "c.png"});
  Open();
  Find("a.png")->SetSelected(true);
  // Each press of Delete asks once and takes its reply from this list, which is why it is filled
  // anew before every key press.
  script.answers = {ui::IDNO};
  QTest::keyClick(view_, Qt::Key_Delete);
  EXPECT_TRUE(fs::exists(dir.path / "a.png"));
  EXPECT_EQ(SelectedNames(), std::vector<QString>{"a.png"}) << "declined: the item stays selected";
  script.answers = {ui::IDYES};
  QTest::keyClick(view_, Qt::Key_Delete);
  EXPECT_FALSE(fs::exists(dir.path / "a.png"));
  // The desktop trash keeps the file under files and a matching trashinfo record under info, so
  // both have to appear.
  EXPECT_TRUE(fs::exists(xdg.path / "Trash/files/a.png"));
  EXPECT_TRUE(fs::exists(xdg.path / "Trash/info/a.png.trashinfo"));
  EXPECT_EQ(Names(), (std::vector<QString>{"b.png", "c.png"})) << "gone from the list at once";
  Find("b.png")->SetSelected(true);
  script.answers = {ui::IDYES};
  QTest::keyClick(view_, Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_FALSE(fs::exists(dir.path / "b.png"));
  EXPECT_FALSE(fs::exists(xdg.path / "Trash/files/b.png")) << "Shift deletes for good";
  EXPECT_EQ(Names(), std::vector<QString>{"c.png"});
  // The prompter keeps what it has shown: one question for each of the three key presses. The
  // first was about a single item, hence the 1 in its text.
  ASSERT_GE(script.shown.size(), 3u);
  EXPECT_TRUE(script.shown[0].text.contains("1"));
}

TEST_F(BrowseViewTest, CutPasteMovesAndCopyPasteShortcutLinks) {
  Images({"a.png", "b.png"});
  Images({"x.png"});
  Open();
  Find("a.png")->SetSelected(true);
  view_->RunCommand(CBrowseView::kCut);
  const QMimeData* clip = QApplication::clipboard()->mimeData();
  ASSERT_TRUE(clip);
  EXPECT_EQ(browse::EffectOfData(clip), browse::kEffectMove);
  EXPECT_TRUE(clip->hasFormat("text/uri-list"));
  // Only the module's folder changes, without a refresh, which is enough to choose where the paste
  // lands.
  M().folder = Q(other.path) + "/";
  view_->RunCommand(CBrowseView::kPaste);
  EXPECT_TRUE(fs::exists(other.path / "a.png"));
  EXPECT_FALSE(fs::exists(dir.path / "a.png"));
  core::CommandState s;
  // The cut files have moved away, so the paste command must be off until something new is copied.
  view_->UpdateCommand(CBrowseView::kPaste, s);
  EXPECT_FALSE(s.enabled) << "the clipboard was emptied";

  // Copy of b and x, Paste Shortcut elsewhere: links; an existing one asks (No skips, Cancel stops).
  M().folder = Folder();
  view_->RefreshFolder();
  ASSERT_TRUE(WaitUntil([&] { return M().thumbsDone.load() == 1; }));
  Find("b.png")->SetSelected(true);
  Find("x.png")->SetSelected(true);
  view_->RunCommand(CBrowseView::kCopy);
  // This mark on the clipboard data allows copying and linking, and Paste Shortcut depends on it.
  // The unmarked list further down does not get that command.
  EXPECT_EQ(browse::EffectOfData(QApplication::clipboard()->mimeData()), browse::kEffectCopyLink);
  M().folder = Q(other.path) + "/";
  view_->RunCommand(CBrowseView::kPasteShortcut);
  // A shortcut is a symbolic link named after the whole file name plus .lnk, pointing at the
  // original.
  EXPECT_EQ(fs::read_symlink(other.path / "b.png.lnk"), dir.path / "b.png");
  EXPECT_EQ(fs::read_symlink(other.path / "x.png.lnk"), dir.path / "x.png");
  fs::remove(other.path / "b.png.lnk");
  // The link is made to point at x.png on purpose, so its target later tells whether the paste
  // replaced it or left it alone.
  fs::create_symlink(dir.path / "x.png", other.path / "b.png.lnk");
  script.answers = {ui::IDNO};
  // Removing the second link leaves one name that asks and one that is free, so its return shows
  // that the paste went on after No.
  fs::remove(other.path / "x.png.lnk");
  view_->RunCommand(CBrowseView::kPasteShortcut);
  EXPECT_EQ(fs::read_symlink(other.path / "b.png.lnk"), dir.path / "x.png") << "No skips";
  EXPECT_TRUE(fs::is_symlink(other.path / "x.png.lnk")) << "and goes on";
  fs::remove(other.path / "x.png.lnk");
  script.answers = {ui::IDCANCEL};
  view_->RunCommand(CBrowseView::kPasteShortcut);
  // The status is read from the link itself, because exists would follow it and report a dangling
  // link as missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(other.path / "x.png.lnk"))) << "Cancel stops the rest";
  // A URI list without the mark pastes as a copy and offers no shortcut.
  auto* plain = new QMimeData;
  plain->setUrls({QUrl::fromLocalFile(Q(dir.path / "b.png"))});
  // The clipboard takes ownership of the data, so it is not deleted here.
  QApplication::clipboard()->setMimeData(plain);
  view_->UpdateCommand(CBrowseView::kPasteShortcut, s);
  EXPECT_FALSE(s.enabled);
  view_->RunCommand(CBrowseView::kPaste);
  EXPECT_TRUE(fs::exists(other.path / "b.png"));
  EXPECT_TRUE(fs::exists(dir.path / "b.png"));
  // A copy into its own folder takes a free name instead of overwriting itself.
  M().folder = Folder();
  // The previous paste was a copy and left the clipboard filled, so the same list is pasted again.
  // Since b.png is already there, the new file is named b (2).png.
  view_->RunCommand(CBrowseView::kPaste);
  EXPECT_TRUE(fs::exists(dir.path / "b (2).png"));
}

TEST_F(BrowseViewTest, ALongPasteShowsItsProgressAndCancelStopsBeforeTheNextFile) {
  Images({"a.png"});
  Open();
  QStringList files;
  for (int i = 0; i < 25; ++i) {
    const fs::path p = dir.path / ("f" + std::to_string(i) + ".txt");
    // These files are written after the view was opened and are not images, so the paste works
    // from the clipboard's list and not from the view's items.
    WriteText(p, "data");
    files << Q(p);
  }
  QApplication::clipboard()->setMimeData(browse::MakeFileListData(files, browse::kEffectMove));
  M().folder = Q(other.path) + "/";
  // Once the dialog is up, the user presses Cancel when it shows three files done.
  int shownMaximum = -1;
  QString label;
  // RunCommand does not return until the paste is over, so the timer is set beforehand and fires
  // from the events handled during the paste. The locals it captures by reference are still alive
  // then.
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->objectName() == "BrowseFileProgress" && d->isVisible()) {
        shownMaximum = d->maximum();
        label = d->labelText();
        // QProgressDialog has no signal for its value, so the connection goes to the bar inside
        // it. Cancelling at 3 leaves the fourth file untouched: 3 moved and 22 left make 25.
        QObject::connect(d->findChild<QProgressBar*>(), &QProgressBar::valueChanged, d, [d](int v) {
          if (v == 3) d->cancel();
        });
      }
  });
  view_->RunCommand(CBrowseView::kPaste);
  EXPECT_EQ(shownMaximum, 25);
  EXPECT_EQ(label, LoText("ids_browsemoving"));
  int moved = 0, left = 0;
  for (int i = 0; i < 25; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    moved += fs::exists(other.path / name);
    left += fs::exists(dir.path / name);
  }
  EXPECT_EQ(moved, 3) << "the files before Cancel are moved";
  EXPECT_EQ(left, 22) << "the rest stay where they were";
  // The list of top-level widgets includes hidden ones, so the dialog must have been destroyed and
  // not just closed.
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_NE(w->objectName(), "BrowseFileProgress");
}

TEST_F(BrowseViewTest, DropEffectsAndDeferredDrops) {
  Images({"a.png"});
  Images({"far.png"});
  // Images writes into the fixture's folder, so far.png is moved out before the view lists that
  // folder.
  fs::rename(dir.path / "far.png", other.path / "far.png");
  Open();
  std::unique_ptr<QMimeData> data(browse::MakeFileListData({Q(dir.path / "a.png")}, browse::kEffectCopyLink));
  // Dropping the view's own files back on it does nothing unless the keys ask for a link. From
  // elsewhere the default is a move, Ctrl makes a copy, and Alt or Ctrl with Shift makes a link.
  const struct {
    Qt::KeyboardModifiers keys;
    bool self;
    Qt::DropAction want;
  } cases[] = {
      {Qt::NoModifier, true, Qt::IgnoreAction},     {Qt::AltModifier, true, Qt::LinkAction},
      {Qt::ControlModifier | Qt::ShiftModifier, true, Qt::LinkAction}, {Qt::ControlModifier, true, Qt::IgnoreAction},
      {Qt::NoModifier, false, Qt::MoveAction},      {Qt::ControlModifier, false, Qt::CopyAction},
      {Qt::AltModifier, false, Qt::LinkAction},     {Qt::ControlModifier | Qt::ShiftModifier, false, Qt::LinkAction},
  };
  for (const auto& c : cases) EXPECT_EQ(view_->DropEffect(data.get(), c.keys, c.self), c.want) << int(c.keys) << c.self;
  QMimeData none;
  EXPECT_EQ(view_->DropEffect(&none, {}, false), Qt::IgnoreAction);

  // A drop from elsewhere without keys moves; with Ctrl copies; both run after the drop.
  auto drop = [&](const QString& file, Qt::KeyboardModifiers keys) {
    std::unique_ptr<QMimeData> d(browse::MakeFileListData({file}, browse::kEffectCopyLink));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, d.get(), Qt::LeftButton, keys);
    QApplication::sendEvent(view_->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent e(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, d.get(), Qt::LeftButton, keys);
    QApplication::sendEvent(view_->viewport(), &e);
    EXPECT_TRUE(fs::exists(QFile::encodeName(file).toStdString())) << "not before the drag has ended";
    PumpAll();
  };
  drop(Q(other.path / "far.png"), Qt::NoModifier);
  EXPECT_TRUE(fs::exists(dir.path / "far.png"));
  EXPECT_FALSE(fs::exists(other.path / "far.png"));
  // The file is put back so that the Ctrl drop starts from the same state as the first one.
  fs::rename(dir.path / "far.png", other.path / "far.png");
  drop(Q(other.path / "far.png"), Qt::ControlModifier);
  EXPECT_TRUE(fs::exists(dir.path / "far.png"));
  EXPECT_TRUE(fs::exists(other.path / "far.png"));
  // Alt on the own view's file: a shortcut beside it, named after it.
  const QString folder = Folder();
  ui::Post(view_, CBrowseView::kDeferredDrop, 0, int(browse::FileOp::Link),
           std::make_unique<ui::Boxed<QStringList>>(QStringList{}));  // a payload of another kind: ignored
  PumpAll();
  // A deferred drop whose view is gone frees its payload (the sanitizer checks).
  std::unique_ptr<QMimeData> d(browse::MakeFileListData({Q(other.path / "far.png")}, browse::kEffectCopyLink));
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, d.get(), Qt::LeftButton, Qt::AltModifier);
  QApplication::sendEvent(view_->viewport(), &enter);
  QDropEvent e(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, d.get(), Qt::LeftButton, Qt::AltModifier);
  QApplication::sendEvent(view_->viewport(), &e);
  // The drop has been posted but not yet handled, so deleting the view before pumping leaves the
  // message without a receiver. No link may appear afterwards.
  delete view_;
  view_ = nullptr;
  PumpAll();
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path / "far.png.lnk")));
  EXPECT_EQ(browse::CreateShortcutInFolder(folder, Q(dir.path / "a.png"), nullptr), 1);
  EXPECT_EQ(fs::read_symlink(dir.path / "a.png.lnk"), dir.path / "a.png");
}

TEST_F(BrowseViewTest, PropertiesAskTheFileManager) {
  Images({"a.png", "b.png"});
  Open();
  LauncherSpy spy;
  SetFileManagerLauncher(&spy);
  core::CommandState s;
  Find("a.png")->SetSelected(true);
  Find("b.png")->SetSelected(true);
  view_->UpdateCommand(CBrowseView::kProperties, s);
  EXPECT_FALSE(s.enabled) << "two items";
  Find("b.png")->SetSelected(false);
  view_->RunCommand(CBrowseView::kProperties);
  ASSERT_EQ(spy.calls.size(), 1u);
  EXPECT_EQ(spy.calls[0].first, "ShowItemProperties");
  EXPECT_EQ(spy.calls[0].second, QStringList{QUrl::fromLocalFile(Folder() + "a.png").toString()});
  // A launcher that answers false stands for a desktop where no file manager responds, and the
  // user must then get a message.
  spy.answer = false;
  view_->RunCommand(CBrowseView::kProperties);
  ASSERT_EQ(script.shown.size(), 1u) << "no file manager: said so";
  // The spy is a local object and the launcher pointer is global, so it has to be cleared before
  // the test returns.
  SetFileManagerLauncher(nullptr);
}

// 60 images three to a row in a window two and a half rows high.
TEST_F(BrowseViewTest, KeysAndTheWheelScrollByWholeRows) {
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(WriteImage(dir.path / ("s" + std::to_string(i) + ".png"), 20, 20));
  const int cw = M().layout.LargeCellWidth(), ch = M().layout.LargeCellHeight();
  // The height of two and a half cells makes a page two whole rows, and 60 images in three columns
  // give the 20 rows passed below. That leaves far more than the two pages the scrolling steps
  // need.
  Open(QSize(3 * cw + 40, ch * 5 / 2));
  ASSERT_EQ(view_->Columns(), 3);
  ExpectCellScrolling(*view_, ch, 20);
}
