/*
 * Shows the steps of the pane view's history as rows and turns clicks, toolbar buttons and drags
 * into moves, removals and image copies. The history is looked up afresh for each action, and
 * nothing happens without an open one. Rows and steps share their indices, so a removal must take
 * both. The pane registers its list with the undo history functions, which fill and check the rows
 * from outside. Signals from the list's model then refresh the buttons, whoever made the change.
 */
#include "app/view/UrImplPane.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QStyle>
#include <QToolBar>

#include <algorithm>

#include "app/core/CommandIds.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/PackedDib.h"
#include "app/core/Dpi.h"
#include "app/widgets/ListUtils.h"
#include "app/widgets/Styles.h"
#include "app/widgets/DragImage.h"
#include "app/view/ScopeView.h"
#include "app/view/UndoHistory.h"
#include "platform/lokyra/Lokyra.h"

namespace {

// Drags start from the pane's handler, not from the list's own item drag.
class UndoListWidget : public QTreeWidget {
 public:
  UndoListWidget(CUrImplPane* pane, QWidget* parent) : QTreeWidget(parent), pane_(pane) {}

 protected:
  // The base implementation is not called, so Qt starts no item drag of its own. Without a current
  // row, -1 is passed, which yields no image and no drag.
  void startDrag(Qt::DropActions) override {
    const QModelIndex i = currentIndex();
    pane_->OnBeginDrag(i.isValid() ? i.row() : -1);
  }

 private:
  CUrImplPane* pane_;
};

// Rows come in ascending order, so the first entry is the topmost selected row.
std::vector<int> SelectedRows(const QTreeWidget* list) {
  std::vector<int> rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->isSelected()) rows.push_back(i);
  return rows;
}

}  // namespace

CUrImplPane::CUrImplPane(QWidget* parent) : QWidget(parent) {
  setObjectName("CUrImplPane");
  list_ = new UndoListWidget(this, this);
  list_->setObjectName("undo_list_1");
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setAllColumnsShowFocus(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setDragEnabled(true);
  list_->setDragDropMode(QAbstractItemView::DragOnly);
  list_->setItemDelegate(new CheckCellDelegate(list_));
  // Mouse events of an item view arrive at its viewport, so a filter on the list itself would miss
  // the clicks.
  list_->viewport()->installEventFilter(this);
  SetUndoList(list_);
  ApplyStyleColors();

  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName("toolbar_288");
  toolbar_->setFloatable(false);
  toolbar_->setMovable(false);
  struct Button {
    uint32_t id;
    const char* tip;
    QStyle::StandardPixmap icon;
  };
  // An id of 0 stands for a separator.
  const Button buttons[] = {{kBackward, "ids_backward", QStyle::SP_ArrowBack},
                            {kForward, "ids_forward", QStyle::SP_ArrowForward},
                            {0, nullptr, QStyle::SP_CustomBase},
                            {kOpenCopy, "ids_urtoolbarcopy", QStyle::SP_FileDialogNewFolder},
                            {kRemove, "ids_remove", QStyle::SP_TrashIcon}};
  for (const Button& b : buttons) {
    if (b.id == 0) {
      toolbar_->addSeparator();
      continue;
    }
    QAction* a = toolbar_->addAction(style()->standardIcon(b.icon), LoText(b.tip));
    a->setToolTip(LoText(b.tip));
    a->setStatusTip(LoText(b.tip));
    // Action() finds a button again by this id.
    a->setData(b.id);
    const uint32_t id = b.id;
    connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
  }

  const QFontMetrics fm(font());
  const QString heads[3] = {LoText("ids_current"), LoText("ids_index"), LoText("ids_urimploperation")};
  list_->setColumnCount(3);
  list_->setHeaderLabels({heads[0], heads[1], heads[2]});
  list_->header()->setDefaultAlignment(Qt::AlignCenter);
  list_->headerItem()->setTextAlignment(2, Qt::AlignLeft | Qt::AlignVCenter);
  // The heading sets the width, with a floor of 24: a text 10 wide gives 24, one 40 wide gives 46,
  // both before scaling.
  for (int c = 0; c < 2; ++c)
    list_->setColumnWidth(c, ScaleDpi(std::max(24, fm.horizontalAdvance(heads[c]) + 6)));
  const int rest = width() - list_->columnWidth(0) - list_->columnWidth(1) - 4;
  list_->setColumnWidth(2, rest < 0 ? ScaleDpi(128) : ScaleDpi(rest));

  connect(list_, &QTreeWidget::itemSelectionChanged, this, &CUrImplPane::UpdateCommands);
  // These signals also cover rows changed through the registered list by the undo history
  // functions, which know nothing of the pane's buttons.
  QAbstractItemModel* model = list_->model();
  connect(model, &QAbstractItemModel::rowsInserted, this, &CUrImplPane::UpdateCommands);
  connect(model, &QAbstractItemModel::rowsRemoved, this, &CUrImplPane::UpdateCommands);
  connect(model, &QAbstractItemModel::modelReset, this, &CUrImplPane::UpdateCommands);
  connect(model, &QAbstractItemModel::dataChanged, this, &CUrImplPane::UpdateCommands);
  Layout();
  UpdateCommands();
}

CUrImplPane::~CUrImplPane() {
  // The list empties itself after this part of the pane is gone: no more updates from it.
  list_->model()->disconnect(this);
  list_->disconnect(this);
  list_->viewport()->removeEventFilter(this);
  // Withdrawn only if it is still the registered one, so a list registered later by another pane
  // stays.
  if (UndoList() == list_) SetUndoList(nullptr);
}

QAction* CUrImplPane::Action(uint32_t id) const {
  for (QAction* a : toolbar_->actions())
    if (a->data().toUInt() == id && !a->isSeparator()) return a;
  return nullptr;
}

void CUrImplPane::ApplyStyleColors() {
  QPalette pal = list_->palette();
  const QColor back = FromColorRef(GetStyleFaceColor());
  pal.setColor(QPalette::Base, back);
  pal.setColor(QPalette::Window, back);
  pal.setColor(QPalette::Text, FromColorRef(GetStyleTextColor()));
  list_->setPalette(pal);
}

// The toolbar takes its preferred height and the list the rest inside a one-pixel margin. In a 200
// by 300 pane with a toolbar 30 high, the list starts at 1, 31 and measures 198 by 268.
void CUrImplPane::Layout() {
  const int th = toolbar_->sizeHint().height();
  toolbar_->setGeometry(0, 0, width(), th);
  list_->setGeometry(1, th + 1, std::max(0, width() - 2), std::max(0, height() - th - 2));
  const int w2 = list_->viewport()->width() - list_->columnWidth(0) - list_->columnWidth(1) - ScaleDpi(6);
  // In a narrow pane the caption column keeps its earlier width instead of shrinking to nothing.
  if (w2 > ScaleDpi(64)) list_->setColumnWidth(2, w2);
}

void CUrImplPane::resizeEvent(QResizeEvent*) { Layout(); }

// Null also without a view, so the shared empty history is never handed out for editing.
UndoHistory* CUrImplPane::PaneHistory() const {
  CScopeView* view = UndoPaneView();
  UndoHistory& h = FindUndoHistory(view);
  return view && h.IsOpen() ? &h : nullptr;
}

int CUrImplPane::SelectStep(int row) {
  if (row < 0) return 0;
  UndoHistory* h = PaneHistory();
  if (!h || h->steps.empty() || row >= int(h->steps.size())) return 0;
  // Checks are set before the test for the current row, so a click there restores its check even
  // though nothing is applied.
  for (int i = 0; i < list_->topLevelItemCount(); ++i) list_->topLevelItem(i)->setData(0, kCheckCellRole, i == row);
  if (row == h->current) return 0;
  // Current must be set before the apply call, which works on the history's current step.
  h->current = row;
  const int r = ApplyCurrentUndoStep(*h) ? 1 : 0;
  h->Touched();
  UpdateCommands();
  return r;
}

bool CUrImplPane::IsCommandEnabled(uint32_t id) const {
  const UndoHistory* h = PaneHistory();
  if (!h || h->steps.empty()) return false;
  const int n = int(h->steps.size());
  switch (id) {
    case kBackward:
      return CanStepUndo(UndoPaneView(), -1);
    case kForward:
      return CanStepUndo(UndoPaneView(), 1);
    case kOpenCopy:
      return h->steps[size_t(h->current)].kind == kUndoImageStep;
    case kRemove: {
      // The first step is never removed as an image step, so a history of one step has nothing to
      // remove.
      if (n < 2) return false;
      const size_t selected = SelectedRows(list_).size();
      // A history with a segmentation step gives up one row at a time; otherwise any number of
      // selected rows will do.
      return h->HasSegmentationStep() ? selected == 1 : selected > 0;
    }
    default:
      return false;
  }
}

void CUrImplPane::UpdateCommands() {
  for (uint32_t id : {kBackward, kForward, kOpenCopy, kRemove})
    if (QAction* a = Action(id)) a->setEnabled(IsCommandEnabled(id));
}

void CUrImplPane::OnCommand(uint32_t id) {
  UndoHistory* h = PaneHistory();
  if (!h || h->steps.empty()) return;
  switch (id) {
    case kBackward:
      StepUndo(UndoPaneView(), -1);
      break;
    case kForward:
      StepUndo(UndoPaneView(), 1);
      break;
    case kOpenCopy:
      // The first step may have been recorded without its image, so it is fetched before its
      // pointer is read. The history keeps ownership of the image.
      FetchUndoBaseImage(*h);
      if (h->Host()) h->Host()->OpenCopy(h->steps[size_t(h->current)].image.get());
      break;
    case kRemove: {
      const std::vector<int> selected = SelectedRows(list_);
      // Stays true when the selected row is a plain image step, even in a history with
      // segmentation steps, so the general removal below handles it.
      bool imageSteps = true;
      if (h->HasSegmentationStep() && !selected.empty()) {
        const int w = selected.front();
        const UndoStep& s = h->steps[size_t(w)];
        if (s.kind == kUndoSegmentationStart) {
          imageSteps = false;
          // No row or step is erased in this case: the history goes back to the step before the
          // start, from 3 to 2 for example, and the host applies it.
          if (w >= 1) {
            h->current = w - 1;
            ApplyCurrentUndoStep(*h);
          }
        } else if (s.kind == kUndoSplitStep) {
          imageSteps = false;
          // The id is copied first because s refers into the vector and is invalid after the
          // erase.
          const int splitId = s.id;
          // The row goes before the step: its removal signal runs UpdateCommands, which indexes
          // steps by current, and current is lowered only after the erase.
          delete list_->takeTopLevelItem(w);
          h->steps.erase(h->steps.begin() + w);
          if (h->current >= w && h->current != 0) --h->current;
          if (h->Host()) h->Host()->RemoveSplit(splitId);
        }
        if (!imageSteps) {
          SetUndoChecks(*h);
          SetUndoSelectionMode(*h);
        }
      } else if (h->HasSegmentationStep()) {
        // With segmentation steps present and no row selected there is nothing to remove.
        imageSteps = false;
      }
      if (imageSteps) {
        bool currentRemoved = false;
        // Going from the bottom up keeps the indices still to be visited valid, and stopping at 1
        // keeps the first step.
        for (int i = int(h->steps.size()) - 1; i >= 1; --i) {
          QTreeWidgetItem* item = list_->topLevelItem(i);
          if (!item || !item->isSelected()) continue;
          delete list_->takeTopLevelItem(i);
          h->steps.erase(h->steps.begin() + i);
          // Current follows its step down, or falls to the step before when its own is removed.
          // With steps 1 and 3 of 5 selected and current 3, it becomes 2 and then 1, which is the
          // former step 2.
          if (h->current >= i && h->current != 0) {
            if (h->current == i) currentRemoved = true;
            --h->current;
          }
        }
        // If the current step survived, the view already shows it and only its index changed, so
        // nothing is applied again.
        if (currentRemoved) ApplyCurrentUndoStep(*h);
        SetUndoChecks(*h);
      }
      RenumberUndoRows();
      break;
    }
    default:
      return;
  }
  // The pane keeps its list itself; the document hears of the change.
  if (id != kOpenCopy) h->Touched();
  UpdateCommands();
}

// The pointer is lent: the image belongs to the step and lasts only as long as the step keeps it.
const PackedDib* CUrImplPane::DragImageOfRow(int row) {
  UndoHistory* h = PaneHistory();
  if (!h || row < 0 || row >= int(h->steps.size())) return nullptr;
  if (h->steps[size_t(row)].kind == kUndoImageStep) FetchUndoBaseImage(*h);
  return h->steps[size_t(row)].image.get();
}

void CUrImplPane::OnBeginDrag(int row) {
  if (const PackedDib* image = DragImageOfRow(row)) StartImageDrag(list_, image);
}

bool CUrImplPane::eventFilter(QObject* watched, QEvent* e) {
  if (watched != list_->viewport()) return QWidget::eventFilter(watched, e);
  if (e->type() == QEvent::MouseButtonRelease) {
    auto* me = static_cast<QMouseEvent*>(e);
    const QModelIndex i = list_->indexAt(me->position().toPoint());
    // A click on the check box jumps; a click on the text only selects.
    if (i.isValid() && i.column() == 0 && CheckCellBox(list_->visualRect(i)).contains(me->position().toPoint()))
      SelectStep(i.row());
  } else if (e->type() == QEvent::MouseButtonDblClick) {
    auto* me = static_cast<QMouseEvent*>(e);
    const QModelIndex i = list_->indexAt(me->position().toPoint());
    // A double click works in every column. On the check box the first release has already jumped,
    // so SelectStep finds the row current and applies nothing twice.
    if (i.isValid()) SelectStep(i.row());
  }
  // The event is passed on, so the list still does its own selecting.
  return false;
}

void RegisterUndoPane(core::ModuleRegistry& registry) {
  registry.AddPane({cmd::kUndoPane, "ids_undoredo",
                    [](core::AppContext&, QWidget* parent) -> QWidget* { return new CUrImplPane(parent); }});
}
