// The undo history of image windows and its pane, on real still windows in the main frame: the
// image commands reach the history through the installed hooks as they would.
#include <QAction>
#include <QDockWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "app/frame/MainFrame.h"
#include "app/core/PackedDib.h"
#include "app/shell/ImageOpening.h"
#include "app/widgets/ListUtils.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/UndoHistory.h"
#include "app/view/UrImplPane.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/core/CommandIds.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {

// A 24-bit image whose every byte is `value`, so each step is told apart by its first byte.
PackedDib* FilledGrey(uint8_t value, int w = 16, int h = 8) {
  // The caller owns the result until it passes it to a window; an image that is not passed on must
  // be freed with PackedDib::Free.
  PackedDib* d = PackedDib::Create(w, h, 24);
  std::memset(d->Bits(), value, d->PixelBytes());
  return d;
}
// Also gives 0 for a view without an image, so the tests that use it fill their images with values
// other than 0.
uint8_t FirstByte(const CScopeView* v) { return v->Image() ? v->Image()->Bits()[0] : 0; }

// Each test gets its own main frame with the undo pane showing, opens images filled with one value
// and then compares three things: the steps in the history, the rows in the pane and the first
// byte of the view's image.
class UndoHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitUndoRegistry();
    frame_ = MakeShownMainFrame(profile_);
    ASSERT_TRUE(frame_);
    // A missing pane, a pane that is no dock widget or one with a different content all end as a
    // null pointer, which the assertion below reports.
    pane_ = qobject_cast<QDockWidget*>(frame_->Pane(cmd::kUndoPane))
                ? dynamic_cast<CUrImplPane*>(frame_->Pane(cmd::kUndoPane)->widget())
                : nullptr;
    ASSERT_NE(pane_, nullptr);
    // Shown and brought to the front, because the click tests send mouse events to positions
    // inside the list.
    frame_->Pane(cmd::kUndoPane)->show();
    frame_->Pane(cmd::kUndoPane)->raise();
    pane_->resize(300, 300);
    // UndoHistoryCount covers all windows, so tests compare against this starting value instead of
    // assuming zero.
    baseHistories_ = UndoHistoryCount();
  }
  void TearDown() override {
    // Image windows go first, while the main frame and its pane still exist. The global pointers
    // are cleared last, so that nothing points at this test's objects when the next one starts.
    CloseAllFrames(frame_.get());
    PumpEvents();
    frame_.reset();
    g_mainFrame = nullptr;
    Env().profile = nullptr;
  }
  CScopeView* Window(uint8_t value) {
    CScopeView* v = OpenImageWindow(FilledGrey(value), nullptr, nullptr, false, 0, true, 1, 1, "*t");
    PumpEvents();
    return v;
  }
  // An edit as an image command makes it: base copy first, then the new image and its step.
  static void Edit(CScopeView* v, uint8_t value, const QString& caption = "edit") {
    // Must come before the memset. The edit overwrites the image in place, so a base copy made
    // afterwards would already hold the new value and the original would be lost.
    EnsureUndoBaseImage(v, v->Image());
    std::memset((*v->ImageSlot())->Bits(), value, v->Image()->PixelBytes());
    // 1 means the step was recorded. A failed assertion leaves only this helper, not the test that
    // called it.
    ASSERT_EQ(RecordUndoStep(v, caption, v->Image(), kUndoImageStep, 0), 1);
  }
  QTreeWidget* List() const { return pane_->List(); }
  // Texts of one column from the top row down: column 1 holds the step number and column 2 the
  // caption.
  QStringList Column(int c) const {
    QStringList out;
    for (int i = 0; i < List()->topLevelItemCount(); ++i) out << List()->topLevelItem(i)->text(c);
    return out;
  }
  // The check marks are custom cell data in column 0, not Qt check states. One mark is expected,
  // in the row of the current step.
  std::vector<bool> Checks() const {
    std::vector<bool> out;
    for (int i = 0; i < List()->topLevelItemCount(); ++i)
      out.push_back(List()->topLevelItem(i)->data(0, kCheckCellRole).toBool());
    return out;
  }
  void SelectRows(std::initializer_list<int> rows) {
    List()->clearSelection();
    for (int r : rows) List()->topLevelItem(r)->setSelected(true);
  }
  bool Enabled(uint32_t id) {
    // The actions are refreshed by hand first; otherwise the answer could reflect the state before
    // the latest edit or selection.
    pane_->UpdateCommands();
    return pane_->Action(id)->isEnabled();
  }

  TempProfile profile_;
  std::unique_ptr<CMainFrame> frame_;
  CUrImplPane* pane_ = nullptr;
  size_t baseHistories_ = 0;
};

TEST_F(UndoHistoryTest, OpenedImageHasOneStepAndTheFirstEditCopiesTheBase) {
  CScopeView* v = Window(10);
  ASSERT_NE(v, nullptr);
  // The lookup returns the very object the view's document holds, so this reference shows later
  // edits without being fetched again.
  UndoHistory& h = FindUndoHistory(v);
  ASSERT_TRUE(h.IsOpen());
  ASSERT_EQ(&h, &v->Document().History());
  ASSERT_EQ(h.steps.size(), 1u);
  EXPECT_EQ(h.steps[0].caption, LoText("ids_open").toStdU16String());
  // The opening step keeps no image of its own until something is about to change the picture,
  // which saves a copy for images that are never edited.
  EXPECT_EQ(h.steps[0].image.get(), nullptr);
  EXPECT_EQ(h.current, 0);
  EXPECT_EQ(UndoPaneView(), v);
  EXPECT_EQ(Column(2), QStringList{LoText("ids_open")});

  Edit(v, 20, "Invert");
  ASSERT_EQ(h.steps.size(), 2u);
  ASSERT_NE(h.steps[0].image.get(), nullptr);
  // Still 10 although the view now shows 20: the copy was taken before the edit overwrote the
  // pixels.
  EXPECT_EQ(h.steps[0].image->Bits()[0], 10);
  EXPECT_EQ(h.steps[0].imageSize, PackedDib::BlockSize(v->Image()));
  EXPECT_EQ(h.steps[1].image->Bits()[0], 20);
  // Ids have to grow from step to step; nothing here requires them to be consecutive.
  EXPECT_GT(h.steps[1].id, h.steps[0].id);
  EXPECT_EQ(Column(1), (QStringList{"1", "2"}));
  EXPECT_EQ(Checks(), (std::vector<bool>{false, true}));
  // The base copy is made once.
  EXPECT_EQ(EnsureUndoBaseImage(v, v->Image()), 0);
}

TEST_F(UndoHistoryTest, RecordingAfterGoingBackDropsTheLaterSteps) {
  CScopeView* v = Window(1);
  // Leaves four steps, the opening and the values 2, 3 and 4, with index 3 current. Going back
  // twice makes index 1 current, the step with value 2.
  for (uint8_t b : {2, 3, 4}) Edit(v, b, QString("s%1").arg(b));
  pane_->OnCommand(CUrImplPane::kBackward);
  pane_->OnCommand(CUrImplPane::kBackward);
  UndoHistory& h = FindUndoHistory(v);
  EXPECT_EQ(h.current, 1);
  EXPECT_EQ(FirstByte(v), 2);
  // The steps with 3 and 4 lie behind the current one and are dropped before the new one is added.
  // That leaves opening, "s2" and "new", with index 2 current.
  Edit(v, 9, "new");
  EXPECT_EQ(h.steps.size(), 3u);
  EXPECT_EQ(h.current, 2);
  EXPECT_EQ(Column(2), (QStringList{LoText("ids_open"), "s2", "new"}));
  EXPECT_EQ(Column(1), (QStringList{"1", "2", "3"}));
  EXPECT_EQ(Checks(), (std::vector<bool>{false, false, true}));
}

TEST_F(UndoHistoryTest, RefusedRecordsAndLongCaptions) {
  CScopeView* v = Window(1);
  const QString caption(100, QChar('c'));
  Edit(v, 2, caption);
  UndoHistory& h = FindUndoHistory(v);
  // The 100 characters are cut when the step is stored, and the pane shows the first 79 of them.
  EXPECT_EQ(h.steps.back().caption.size(), size_t(kUndoCaptionMax));
  EXPECT_EQ(List()->topLevelItem(1)->text(2), caption.left(79));
  // Kind 0 without an image, and a view without a history, record nothing.
  EXPECT_EQ(RecordUndoStep(v, "x", nullptr, kUndoImageStep, 0), 0);
  CScopeFrame* empty = CreateChildFrame(kStill);
  ASSERT_NE(empty, nullptr);
  PackedDib* img = FilledGrey(3);
  EXPECT_EQ(RecordUndoStep(empty->View(), "x", img, kUndoImageStep, 0), 0);
  // The refused record did not take the image over, so the test still has to free it.
  PackedDib::Free(img);
  EXPECT_FALSE(FindUndoHistory(empty->View()).IsOpen());
  // Both refusals leave the other window's history alone: still the opening step and one edit.
  EXPECT_EQ(h.steps.size(), 2u);
  EXPECT_EQ(RunUndoCallback(empty->View()), 0);
}

TEST_F(UndoHistoryTest, SegmentationStepsSwitchTheListToSingleSelection) {
  CScopeView* v = Window(1);
  Edit(v, 2);
  EXPECT_EQ(List()->selectionMode(), QAbstractItemView::ExtendedSelection);
  // Unlike an image step, a split step is accepted without an image.
  ASSERT_EQ(RecordUndoStep(v, "split", nullptr, kUndoSplitStep, 0), 1);
  EXPECT_EQ(List()->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(FindUndoHistory(v).steps.back().image.get(), nullptr);
  // Row 2 is the split step, the last and current one.
  SelectRows({2});
  EXPECT_TRUE(Enabled(CUrImplPane::kRemove));
  pane_->OnCommand(CUrImplPane::kRemove);
  EXPECT_EQ(FindUndoHistory(v).steps.size(), 2u);
  // Removing the current step moves the position to the step before it. With no split step left,
  // the list allows extended selection again.
  EXPECT_EQ(FindUndoHistory(v).current, 1);
  EXPECT_EQ(List()->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(Column(1), (QStringList{"1", "2"}));
}

TEST_F(UndoHistoryTest, DropLastStep) {
  CScopeView* v = Window(5);
  // The opening step cannot be dropped, so a history with a single step stays as it is.
  DropLastUndoStep(v);
  EXPECT_EQ(FindUndoHistory(v).steps.size(), 1u);
  Edit(v, 6);
  Edit(v, 7);
  // From opening, 6 and 7 the last goes. The step with 6 becomes current and its image returns to
  // the view.
  DropLastUndoStep(v);
  EXPECT_EQ(FindUndoHistory(v).steps.size(), 2u);
  EXPECT_EQ(FindUndoHistory(v).current, 1);
  EXPECT_EQ(FirstByte(v), 6);
  EXPECT_EQ(Checks(), (std::vector<bool>{false, true}));
  // A preview puts the current step's image back.
  std::memset((*v->ImageSlot())->Bits(), 99, 3);
  // The memset above changed only the first pixel of the view's image. Getting 6 back shows that
  // the step holds separate pixels and does not share the view's.
  EXPECT_EQ(RunUndoCallback(v), 1);
  EXPECT_EQ(FirstByte(v), 6);
}

TEST_F(UndoHistoryTest, OneHistoryPerViewAndNothingLeftAfterClose) {
  CScopeView* v = Window(1);
  Edit(v, 2);
  // New images keep the one history; the new image's step goes into it.
  for (uint8_t b : {3, 4, 5}) v->SetImage(FilledGrey(b), nullptr, 1, 1, "*again", nullptr, false, 0);
  // Three further images in the same window still add only one history to the starting count.
  EXPECT_EQ(UndoHistoryCount(), baseHistories_ + 1);
  // Opening and edit make two steps, and each SetImage adds one: 2 + 3 = 5.
  EXPECT_EQ(FindUndoHistory(v).steps.size(), 5u);
  v->Frame()->CloseFrame(false);
  PumpEvents();
  EXPECT_EQ(UndoHistoryCount(), baseHistories_);
  EXPECT_EQ(List()->topLevelItemCount(), 0);
  // The pane must let go of the closed view, or its commands would reach a view that no longer
  // exists.
  EXPECT_EQ(UndoPaneView(), nullptr);
  CScopeFrame* next = CreateChildFrame(kStill);
  ASSERT_NE(next, nullptr);
  // A new still frame has no open history until it gets an image, and it inherits nothing from the
  // window closed before.
  EXPECT_FALSE(FindUndoHistory(next->View()).IsOpen());
  EXPECT_TRUE(FindUndoHistory(next->View()).steps.empty());
}

TEST_F(UndoHistoryTest, PaneClicksSelectOrJump) {
  CScopeView* v = Window(1);
  Edit(v, 2);
  Edit(v, 3);
  // A fixed size with the events processed afterwards, so that the row and column positions used
  // for the clicks are settled.
  List()->resize(280, 200);
  PumpEvents();
  QTreeWidgetItem* row0 = List()->topLevelItem(0);
  // On the caption: the row is selected, the step stays.
  QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, List()->visualItemRect(row0).center() +
                                                              QPoint(List()->columnWidth(0) + List()->columnWidth(1), 0));
  EXPECT_TRUE(row0->isSelected());
  EXPECT_EQ(FindUndoHistory(v).current, 2);
  // On the check box: jump.
  const QRect cell = List()->visualRect(List()->model()->index(0, 0));
  // CheckCellBox gives the box inside the cell; its centre counts as the check mark rather than as
  // an ordinary click on the row.
  QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, CheckCellBox(cell).center());
  EXPECT_EQ(FindUndoHistory(v).current, 0);
  EXPECT_EQ(FirstByte(v), 1);
  EXPECT_EQ(Checks(), (std::vector<bool>{true, false, false}));
  // A double click on any cell jumps.
  QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, List()->visualItemRect(List()->topLevelItem(1)).center());
  // Row 1 is the edit with value 2. The jump also works forwards, from step 0 to a later one.
  EXPECT_EQ(FindUndoHistory(v).current, 1);
  EXPECT_EQ(FirstByte(v), 2);
}

TEST_F(UndoHistoryTest, PaneRemoveAndCommandRules) {
  CScopeView* v = Window(1);
  EXPECT_FALSE(Enabled(CUrImplPane::kBackward));
  EXPECT_FALSE(Enabled(CUrImplPane::kForward));
  EXPECT_TRUE(Enabled(CUrImplPane::kOpenCopy));
  // The opening step alone cannot be removed, so selecting just that row leaves the command
  // disabled.
  SelectRows({0});
  EXPECT_FALSE(Enabled(CUrImplPane::kRemove));
  Edit(v, 2);
  Edit(v, 3);
  EXPECT_TRUE(Enabled(CUrImplPane::kBackward));
  EXPECT_FALSE(Enabled(CUrImplPane::kForward));
  // A selection that includes the opening row is allowed as long as other rows are selected too.
  // Removal then spares the opening step and takes the two edits.
  SelectRows({0, 1, 2});
  ASSERT_TRUE(Enabled(CUrImplPane::kRemove));
  pane_->OnCommand(CUrImplPane::kRemove);
  UndoHistory& h = FindUndoHistory(v);
  ASSERT_EQ(h.steps.size(), 1u);
  EXPECT_EQ(h.current, 0);
  // The current step was among those removed, so the view falls back to the image of the step that
  // remains.
  EXPECT_EQ(FirstByte(v), 1);
  EXPECT_EQ(Column(1), QStringList{"1"});
  EXPECT_EQ(Checks(), std::vector<bool>{true});
  EXPECT_FALSE(Enabled(CUrImplPane::kBackward));
  // Open Copy opens the current image in a new window.
  const int before = int(frame_->MdiArea()->subWindowList().size());
  pane_->OnCommand(CUrImplPane::kOpenCopy);
  PumpEvents();
  EXPECT_EQ(int(frame_->MdiArea()->subWindowList().size()), before + 1);
}

TEST_F(UndoHistoryTest, DraggingTheBaseRowOfAnUneditedImageCarriesItsCopy) {
  CScopeView* v = Window(42);
  // Row numbers before the first and behind the last row give null instead of an image.
  EXPECT_EQ(pane_->DragImageOfRow(-1), nullptr);
  EXPECT_EQ(pane_->DragImageOfRow(1), nullptr);
  const PackedDib* image = pane_->DragImageOfRow(0);
  ASSERT_NE(image, nullptr);
  // An unedited image has no stored base copy, so the pane has to supply a separate one. Handing
  // out the view's own image would tie the drag to pixels that the next edit changes.
  EXPECT_NE(image, v->Image());
  EXPECT_EQ(image->Bits()[0], 42);
  EXPECT_EQ(PackedDib::BlockSize(image), PackedDib::BlockSize(v->Image()));
}

TEST_F(UndoHistoryTest, ActivatingAViewShowsItsHistory) {
  CScopeView* a = Window(1);
  // One edit here and none in the second window: two rows against one tell which history the pane
  // shows.
  Edit(a, 2);
  CScopeView* b = Window(7);
  EXPECT_EQ(UndoPaneView(), b);
  EXPECT_EQ(List()->topLevelItemCount(), 1);
  frame_->MdiArea()->setActiveSubWindow(a->Frame()->SubWindow());
  PumpEvents();
  EXPECT_EQ(UndoPaneView(), a);
  EXPECT_EQ(List()->topLevelItemCount(), 2);
  // A live window has no history: the pane empties, so its buttons cannot step the still image.
  CScopeFrame live(kLive);
  ASSERT_TRUE(live.Create());
  // Called directly, because this frame is created on its own and is not activated through the MDI
  // area.
  live.OnMdiActivate(true);
  EXPECT_EQ(UndoPaneView(), live.View());
  EXPECT_EQ(List()->topLevelItemCount(), 0);
  EXPECT_FALSE(Enabled(CUrImplPane::kBackward));
  live.OnMdiActivate(false);
  // The MDI area still regards a's window as active, and activating the active window again
  // changes nothing. The detour through b produces a real change, so the pane returns to a's
  // history.
  frame_->MdiArea()->setActiveSubWindow(b->Frame()->SubWindow());
  frame_->MdiArea()->setActiveSubWindow(a->Frame()->SubWindow());
  PumpEvents();
  EXPECT_EQ(UndoPaneView(), a);
  EXPECT_EQ(List()->topLevelItemCount(), 2);
  EXPECT_TRUE(Enabled(CUrImplPane::kBackward));
}

}  // namespace
