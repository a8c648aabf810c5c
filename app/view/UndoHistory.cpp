/*
 * Connects image views and the undo pane to the histories kept in the views' documents. Calls look
 * a history up by view, and recording makes a private copy of the image and moves it into the
 * history. The pane's list and the view it shows are held in process-wide pointers. While a view
 * is shown, an observer on its history repeats each reported change in the list. Histories open
 * only after InitUndoRegistry has run, and list upkeep does nothing while no list is set.
 */
#include "app/view/UndoHistory.h"

#include <QPointer>
#include <QTreeWidget>

#include <cstring>

#include "app/core/HugePages.h"
#include "app/core/PackedDib.h"
#include "app/view/OpenImageViews.h"
#include "app/widgets/ListUtils.h"
#include "app/view/ScopeView.h"

namespace {

bool& HistoriesKept() {
  static bool kept = false;
  return kept;
}

// A QPointer turns null when the widget is destroyed, so the null checks of the list functions
// also cover a pane that is gone.
QPointer<QTreeWidget>& PaneList() {
  static QPointer<QTreeWidget> list;
  return list;
}
QPointer<CScopeView>& PaneView() {
  static QPointer<CScopeView> view;
  return view;
}

UndoHistory& EmptyHistory() {
  static UndoHistory empty;
  return empty;
}

// A step's copy of an image; null when the block is empty or the copy cannot be allocated.
// Large copies ask for huge pages before the first write: a step of a large image lands in
// fresh memory, and faulting it in 4 KB pages costs far more than the copy itself.
UndoImage CopyOf(const PackedDib* image, size_t& size) {
  // The size is written even when null is returned, so callers must test the copy and not the
  // size.
  size = PackedDib::BlockSize(image);
  if (!image || size == 0) return nullptr;
  UndoImage copy(PackedDib::Allocate(size));
  if (!copy) return nullptr;
  imaging::AdviseHugePages(copy.get(), size);
  std::memcpy(copy.get(), image, size);
  return copy;
}

QTreeWidgetItem* MakeRow(int number, const std::u16string& caption) {
  auto* item = new QTreeWidgetItem;
  item->setData(0, kCheckCellRole, false);
  item->setText(1, QString::number(number));
  item->setTextAlignment(0, Qt::AlignCenter);
  item->setTextAlignment(1, Qt::AlignCenter);
  item->setText(2, QString::fromStdU16String(caption));
  return item;
}

// The pane's list follows the history of the pane's view.
class PaneListKeeper : public core::UndoObserver {
 public:
  // The order matters: surplus rows go first, so that the row of an added step lands at the index
  // of its step, and the checks are set once the rows are complete.
  void HistoryChanged(const UndoHistory& h, const core::UndoChange& change) override {
    QTreeWidget* list = PaneList();
    if (!list) return;
    // Rows are deleted from the bottom so the remaining indices stay valid. With 5 rows and
    // keptSteps 3, rows 4 and 3 go and rows 0 to 2 stay; a negative keptSteps leaves the rows
    // alone.
    if (change.keptSteps >= 0)
      for (int i = list->topLevelItemCount() - 1; i >= change.keptSteps; --i) delete list->takeTopLevelItem(i);
    if (change.mixChanged) SetUndoSelectionMode(h);
    if (change.added && !h.steps.empty())
      list->insertTopLevelItem(int(h.steps.size()) - 1, MakeRow(int(h.steps.size()), h.steps.back().caption));
    SetUndoChecks(h);
    if (change.focusCurrent && h.current >= 0 && h.current < list->topLevelItemCount())
      list->setCurrentItem(list->topLevelItem(h.current));
  }
  void HistoryClosed(const UndoHistory&) override {
    PaneView() = nullptr;
    if (QTreeWidget* list = PaneList()) list->clear();
  }
};

// One keeper serves whichever view is shown, and its address tells SetUndoPaneView whether an
// observer is the pane's own.
PaneListKeeper& Keeper() {
  static PaneListKeeper keeper;
  return keeper;
}

}  // namespace

void InitUndoRegistry() { HistoriesKept() = true; }

size_t UndoHistoryCount() {
  size_t n = 0;
  for (const CScopeView* v : OpenImageViews())
    if (v->Document().History().IsOpen()) ++n;
  return n;
}

void CreateUndoHistory(const QString& title, CScopeView* view) {
  if (!HistoriesKept() || !view) return;
  view->Document().History().Open(title, view->UndoHost());
}

UndoHistory& FindUndoHistory(const CScopeView* view) {
  if (!view) {
    // The shared history is reset on each call without a view, so nothing left in it reaches the
    // next caller.
    UndoHistory& empty = EmptyHistory();
    empty.current = 0;
    empty.steps.clear();
    return empty;
  }
  return const_cast<CScopeView*>(view)->Document().History();
}

int EnsureUndoBaseImage(CScopeView* view, const PackedDib* image) {
  if (!image || PackedDib::BlockSize(image) == 0) return 0;
  UndoHistory& h = FindUndoHistory(view);
  // Asked before copying, so a large image is not duplicated for a history that already has its
  // base.
  if (!h.NeedsBaseImage()) return 0;
  size_t size = 0;
  UndoImage copy = CopyOf(image, size);
  return copy && h.SetBaseImage(std::move(copy), size) ? 1 : 0;
}

void SetUndoChecks(const UndoHistory& h) {
  QTreeWidget* list = PaneList();
  if (!list) return;
  for (int i = 0; i < list->topLevelItemCount(); ++i) list->topLevelItem(i)->setData(0, kCheckCellRole, i == h.current);
}

void SetUndoSelectionMode(const UndoHistory& h) {
  if (QTreeWidget* list = PaneList())
    list->setSelectionMode(h.HasSegmentationStep() ? QAbstractItemView::SingleSelection
                                                   : QAbstractItemView::ExtendedSelection);
}

void RenumberUndoRows() {
  QTreeWidget* list = PaneList();
  if (!list) return;
  for (int i = 0; i < list->topLevelItemCount(); ++i) list->topLevelItem(i)->setText(1, QString::number(i + 1));
}

int RecordUndoStep(CScopeView* view, const QString& caption, const PackedDib* image, int kind, int id) {
  if (kind == kUndoImageStep && (!image || PackedDib::BlockSize(image) == 0)) return 0;
  UndoHistory& h = FindUndoHistory(view);
  if (!view || !h.IsOpen()) return 0;
  // The first step's copy is made when the first edit needs it.
  UndoImage copy;
  size_t size = 0;
  // The first step is recorded without a copy and with size 0. For later steps a failed copy
  // returns before Record, leaving the history unchanged.
  if (!h.steps.empty() && image) {
    copy = CopyOf(image, size);
    if (!copy) return 0;
  }
  return h.Record(caption, std::move(copy), size, kind, id) ? 1 : 0;
}

void FetchUndoBaseImage(UndoHistory& h) { h.FetchBaseImage(); }

int RunUndoCallback(CScopeView* view) { return view ? FindUndoHistory(view).ShowCurrent() : 0; }

void DropLastUndoStep(CScopeView* view) {
  if (view) FindUndoHistory(view).DropLast();
}

void DropSegmentationSteps(CScopeView* view) {
  if (view) FindUndoHistory(view).DropSegmentationSteps();
}

int ApplyCurrentUndoStep(UndoHistory& h) { return h.ApplyCurrent(); }

bool CanStepUndo(const CScopeView* view, int delta) {
  if (!view) return false;
  const UndoHistory& h = FindUndoHistory(view);
  if (!h.IsOpen() || h.steps.empty()) return false;
  // With 3 steps and current 2, back is possible and forward is not, since 2 < 2 fails. A delta of
  // 0 counts as forward.
  return delta < 0 ? h.current != 0 : h.current < int(h.steps.size()) - 1;
}

bool StepUndo(CScopeView* view, int delta) {
  if (!CanStepUndo(view, delta)) return false;
  UndoHistory& h = FindUndoHistory(view);
  // Only the sign of delta counts: -5 also moves one step.
  h.current += delta < 0 ? -1 : 1;
  // A forward step that could not be applied leaves the checks where they were.
  const bool applied = ApplyCurrentUndoStep(h) != 0;
  if ((delta < 0 || applied) && UndoPaneView() == view) SetUndoChecks(h);
  // True means that current moved, not that the host could apply the step.
  return true;
}

void RefreshUndoPane(CScopeView* view) {
  QTreeWidget* list = PaneList();
  if (!list || !view) return;
  const UndoHistory& h = FindUndoHistory(view);
  if (!h.IsOpen()) return;
  SetUndoSelectionMode(h);
  // Nothing is cleared here, so the list should be empty beforehand: rows already in it would end
  // up below the new ones.
  for (size_t i = 0; i < h.steps.size(); ++i) list->insertTopLevelItem(int(i), MakeRow(int(i) + 1, h.steps[i].caption));
  SetUndoChecks(h);
}

void RemoveUndoHistory(CScopeView* view) {
  if (view) view->Document().History().Close();
}

void SetUndoList(QTreeWidget* list) { PaneList() = list; }
QTreeWidget* UndoList() { return PaneList().data(); }

void SetUndoPaneView(CScopeView* view) {
  // The old view's history stops reporting first, or its changes would alter rows that now belong
  // to another view. An observer other than the keeper is left in place.
  if (CScopeView* old = PaneView(); old && old != view && old->Document().History().Observer() == &Keeper())
    old->Document().History().SetObserver(nullptr);
  PaneView() = view;
  if (view) view->Document().History().SetObserver(&Keeper());
}

CScopeView* UndoPaneView() { return PaneView().data(); }
