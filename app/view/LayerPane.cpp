/*
 * Shows the current layer set as a table with a toolbar and a context menu, and turns clicks, keys
 * and commands into calls on that set. The model stores only a row count; names and marks are read
 * from CurrentLayerSet() whenever they are drawn. Edits made here don't adjust that count: the
 * list listens for measurement changes, and its handler adjusts the rows, redraws them and updates
 * the toolbar. Row 0 is the background and row r is layer r - 1, so index -1 stands for the
 * background in SetCurrentLayer() and CurrentIndex().
 */
#include "app/view/LayerPane.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "app/core/CommandIds.h"
#include "app/core/Dpi.h"
#include "app/core/ModuleRegistry.h"
#include "app/widgets/Resources.h"
#include "app/measure/ui/LayerDialogs.h"
#include "app/widgets/ListUtils.h"
#include "app/shell/ToolbarExt.h"
#include "app/view/PaneCommands.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"

namespace {

constexpr int kLayerToolBarResource = 304;
constexpr int kLayerMenuResource = 510;
constexpr int kLayerMinRowHeight = 20;

const CommandTextKey kLayerPaneTips[] = {{cmd::kLayerPaneNew, "ids_new"},
                                         {cmd::kLayerPaneRemove, "ids_remove"},
                                         {cmd::kLayerPaneCurrent, "ids_current"},
                                         {cmd::kLayerPaneShowHide, "ids_ltoolbarshow"},
                                         {cmd::kLayerPaneRename, "ids_rename"},
                                         {cmd::kLayerPaneClearLayers, "ids_layercleartip"},
                                         {cmd::kLayerPaneClearObjects, "ids_layerclearobjtip"},
                                         {0, nullptr}};

QString LayerRowName(const CLayerSet& set, int row) {
  return row == 0 ? BackgroundLayerName() : LayerDisplayName(set, row - 1);
}

// Takes the wider of a scaled minimum and the localized caption plus padding, so a long
// translation isn't cut off. Unscaled, a 40 pixel caption with a least of 24 gives 46.
int LayerHeaderWidth(const QWidget* w, const char* key, int least) {
  return std::max(ScaleDpi(least), w->fontMetrics().horizontalAdvance(LoText(key)) + ScaleDpi(6));
}

// ---- command rows -------------------------------------------------------------------------------

// Toolbar commands act on the one selected row.
int PaneToolRow(CLayerPane& p) { return p.List()->SelectedRow(); }
// A row that names a layer other than the current one.
bool LayerRowRemovable(const CLayerSet& s, int row) {
  // CurrentIndex() counts layers from 0, so its row is one higher: with layer 2 current, row 3 is
  // refused. With the background current the last test excludes row 0, which the first already
  // rules out.
  return row >= 1 && row <= s.LayerCount() && row != s.CurrentIndex() + 1;
}

bool PaneUpdateNew(CLayerPane&, uint32_t, core::CommandState& s) {
  s.enabled = CurrentLayerSet() != nullptr;
  return true;
}
bool PaneRunNew(CLayerPane& p, uint32_t) {
  if (CLayerSet* s = CurrentLayerSet()) CreateLayerWithDialog(*s, &p);
  return true;
}
bool PaneUpdateRemove(CLayerPane& p, uint32_t, core::CommandState& s) {
  const CLayerSet* set = CurrentLayerSet();
  s.enabled = set && set->LayerCount() > 0 && LayerRowRemovable(*set, PaneToolRow(p));
  return true;
}
// Repeats the enable test, so a call that arrives while the button's state is out of date does
// nothing.
bool PaneRunRemove(CLayerPane& p, uint32_t id) {
  core::CommandState s;
  if (CLayerSet* set = CurrentLayerSet(); set && PaneUpdateRemove(p, id, s) && s.enabled) set->RemoveLayer(PaneToolRow(p) - 1, true);
  return true;
}
// Shares Remove's rule: the toolbar hides or shows neither the background nor the current layer.
bool PaneUpdateShowHide(CLayerPane& p, uint32_t id, core::CommandState& s) { return PaneUpdateRemove(p, id, s); }
bool PaneRunShowHide(CLayerPane& p, uint32_t id) {
  core::CommandState s;
  if (CLayerSet* set = CurrentLayerSet(); set && PaneUpdateShowHide(p, id, s) && s.enabled)
    set->ToggleLayerVisibility(PaneToolRow(p) - 1);
  return true;
}
bool PaneUpdateRename(CLayerPane& p, uint32_t, core::CommandState& s) {
  const CLayerSet* set = CurrentLayerSet();
  const int row = PaneToolRow(p);
  // The current layer may be renamed, though not removed; only the background row is left out.
  s.enabled = set && set->LayerCount() > 0 && row >= 1 && row <= set->LayerCount();
  return true;
}
bool PaneRunRename(CLayerPane& p, uint32_t id) {
  core::CommandState s;
  if (CLayerSet* set = CurrentLayerSet(); set && PaneUpdateRename(p, id, s) && s.enabled)
    RenameLayerWithDialog(*set, PaneToolRow(p) - 1, &p);
  return true;
}
bool PaneUpdateCurrent(CLayerPane& p, uint32_t, core::CommandState& s) {
  s.enabled = CurrentLayerSet() && PaneToolRow(p) >= 0;
  return true;
}
bool PaneRunCurrent(CLayerPane& p, uint32_t) {
  // Row 0 is allowed here and passes -1, which makes the background current.
  if (CLayerSet* set = CurrentLayerSet(); set && PaneToolRow(p) >= 0) set->SetCurrentLayer(PaneToolRow(p) - 1);
  return true;
}
bool PaneUpdateClearLayers(CLayerPane&, uint32_t, core::CommandState& s) {
  const CLayerSet* set = CurrentLayerSet();
  s.enabled = set && set->LayerCount() > 0;
  return true;
}
bool PaneRunClearLayers(CLayerPane&, uint32_t) {
  if (CLayerSet* set = CurrentLayerSet(); set && set->LayerCount() > 0) ClearLayersCommand(set, false);
  return true;
}
bool PaneUpdateClearObjects(CLayerPane&, uint32_t, core::CommandState& s) {
  const CLayerSet* set = CurrentLayerSet();
  s.enabled = set && set->LayerCount() > 0 && set->CountObjects() > 0;
  return true;
}
bool PaneRunClearObjects(CLayerPane&, uint32_t) {
  if (CLayerSet* set = CurrentLayerSet(); set && set->LayerCount() > 0 && set->CountObjects() > 0)
    ClearLayersCommand(set, true);
  return true;
}

// The context menu acts on the row under the right click.
int PaneMenuRow(CLayerPane& p) { return p.List()->contextRow; }

bool PaneRunMenuNew(CLayerPane& p, uint32_t) {
  if (CLayerSet* s = CurrentLayerSet()) CreateLayerWithDialog(*s, p.List()->parentWidget());
  return true;
}
bool PaneUpdateMenuRemove(CLayerPane& p, uint32_t, core::CommandState& s) {
  const CLayerSet* set = CurrentLayerSet();
  s.enabled = set && LayerRowRemovable(*set, PaneMenuRow(p));
  return true;
}
bool PaneRunMenuRemove(CLayerPane& p, uint32_t id) {
  core::CommandState s;
  if (CLayerSet* set = CurrentLayerSet(); set && PaneUpdateMenuRemove(p, id, s) && s.enabled)
    set->RemoveLayer(PaneMenuRow(p) - 1, true);
  return true;
}
bool PaneUpdateMenuCurrent(CLayerPane& p, uint32_t, core::CommandState& s) {
  const CLayerSet* set = CurrentLayerSet();
  s.enabled = set && PaneMenuRow(p) >= 0 && PaneMenuRow(p) <= set->LayerCount();
  return true;
}
bool PaneRunMenuCurrent(CLayerPane& p, uint32_t id) {
  core::CommandState s;
  if (CLayerSet* set = CurrentLayerSet(); set && PaneUpdateMenuCurrent(p, id, s) && s.enabled)
    set->SetCurrentLayer(PaneMenuRow(p) - 1);
  return true;
}
bool PaneUpdateMenuLayer(CLayerPane& p, uint32_t, core::CommandState& s) {
  const CLayerSet* set = CurrentLayerSet();
  // Unlike the toolbar's Show/Hide test, this one lets the current layer through, and the menu's
  // Rename shares it.
  s.enabled = set && PaneMenuRow(p) >= 1 && set->GetLayer(PaneMenuRow(p) - 1);
  return true;
}
bool PaneRunMenuShowHide(CLayerPane& p, uint32_t id) {
  core::CommandState s;
  if (CLayerSet* set = CurrentLayerSet(); set && PaneUpdateMenuLayer(p, id, s) && s.enabled) {
    // The set refuses the current layer; the row is redrawn either way.
    set->ToggleLayerVisibility(PaneMenuRow(p) - 1);
    p.List()->Model().RedrawRows(PaneMenuRow(p), PaneMenuRow(p));
  }
  return true;
}
bool PaneRunMenuRename(CLayerPane& p, uint32_t id) {
  core::CommandState s;
  if (CLayerSet* set = CurrentLayerSet(); set && PaneUpdateMenuLayer(p, id, s) && s.enabled)
    RenameLayerWithDialog(*set, PaneMenuRow(p) - 1, p.List()->parentWidget());
  return true;
}

// The kLayerPane ids come from the toolbar and act on the selected row; the others come from the
// context menu and act on contextRow. kLayerNew needs no enable test because the menu opens only
// while a set is current.
constexpr core::CommandRow<CLayerPane> kLayerPaneRows[] = {
    {cmd::kLayerPaneNew, nullptr, PaneUpdateNew, PaneRunNew},
    {cmd::kLayerPaneRemove, nullptr, PaneUpdateRemove, PaneRunRemove},
    {cmd::kLayerPaneCurrent, nullptr, PaneUpdateCurrent, PaneRunCurrent},
    {cmd::kLayerPaneShowHide, nullptr, PaneUpdateShowHide, PaneRunShowHide},
    {cmd::kLayerPaneRename, nullptr, PaneUpdateRename, PaneRunRename},
    {cmd::kLayerPaneClearLayers, nullptr, PaneUpdateClearLayers, PaneRunClearLayers},
    {cmd::kLayerPaneClearObjects, nullptr, PaneUpdateClearObjects, PaneRunClearObjects},
    {cmd::kLayerNew, nullptr, nullptr, PaneRunMenuNew},
    {cmd::kLayerRemove, nullptr, PaneUpdateMenuRemove, PaneRunMenuRemove},
    {cmd::kLayerCurrent, nullptr, PaneUpdateMenuCurrent, PaneRunMenuCurrent},
    {cmd::kLayerListShowHide, nullptr, PaneUpdateMenuLayer, PaneRunMenuShowHide},
    {cmd::kLayerRename, nullptr, PaneUpdateMenuLayer, PaneRunMenuRename},
};

}  // namespace

// ---- model --------------------------------------------------------------------------------------

QVariant LayerListModel::data(const QModelIndex& index, int role) const {
  const CLayerSet* set = CurrentLayerSet();
  // The row count can lag behind the set until its change notice arrives, so rows are checked
  // against the live layer count.
  if (!set || !index.isValid() || index.row() > set->LayerCount()) return {};
  if (role == Qt::DisplayRole && index.column() == 2) return LayerRowName(*set, index.row());
  // The background has no visibility of its own to ask for: row 0 is Checked before
  // IsLayerVisible() could be called with -1.
  if (role == Qt::CheckStateRole && index.column() == 0)
    return index.row() == 0 || set->IsLayerVisible(index.row() - 1) ? Qt::Checked : Qt::Unchecked;
  // With the background current, CurrentIndex() is -1 and matches row 0.
  if (role == Qt::CheckStateRole && index.column() == 1)
    return index.row() - 1 == set->CurrentIndex() ? Qt::Checked : Qt::Unchecked;
  return {};
}

QVariant LayerListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // The order must match the columns that data() answers for: visibility, current mark, name.
  static const char* const keys[] = {"ids_layer0", "ids_current", "ids_name"};
  return section >= 0 && section < 3 ? LoText(keys[section]) : QVariant();
}

// A reset also drops the view's selection, and Qt sends no selectionChanged for that, so callers
// must update the toolbar themselves once the pane is complete.
void LayerListModel::Refill() {
  beginResetModel();
  const CLayerSet* set = CurrentLayerSet();
  rows_ = set ? set->LayerCount() + 1 : 0;
  endResetModel();
}

// Grows the list at its end wherever the new layer went; since rows hold no data, the caller then
// redraws the rows to show the right names.
void LayerListModel::AppendRow() {
  beginInsertRows({}, rows_, rows_);
  ++rows_;
  endInsertRows();
}

void LayerListModel::RemoveLastRow() {
  if (rows_ == 0) return;
  beginRemoveRows({}, rows_ - 1, rows_ - 1);
  --rows_;
  endRemoveRows();
}

void LayerListModel::RedrawRows(int first, int last) {
  // Clamping turns a range past the end into none: with only the background left, a request from
  // row 1 gives last 0, and nothing is emitted.
  last = std::min(last, rows_ - 1);
  if (first < 0 || first > last) return;
  emit dataChanged(index(first, 0), index(last, 2));
}

// ---- drawing ------------------------------------------------------------------------------------

void LayerRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const CLayerSet* set = CurrentLayerSet();
  if (!set || index.row() < 0 || index.row() > set->LayerCount()) return;
  const QWidget* w = option.widget;
  const bool selected = option.state & QStyle::State_Selected;
  painter->fillRect(option.rect, selected ? option.palette.highlight() : option.palette.base());
  if (index.column() < 2) {
    QStyleOptionButton box;
    box.rect = option.rect;
    // GlyphRect() centres the same size in the cell; the two must agree, or clicks would miss the
    // drawn box.
    CenterSizeInRect(box.rect, GetCheckBoxSize(w));
    box.state = QStyle::State_Enabled | (index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
    if (selected) box.state |= QStyle::State_HasFocus;
    QStyle* style = w ? w->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, w);
    return;
  }
  const QRect r = option.rect.adjusted(ScaleDpi(3), 0, 0, 0);
  const QString text = option.fontMetrics.elidedText(LayerRowName(*set, index.row()), Qt::ElideRight, r.width());
  painter->setPen(option.palette.color(QPalette::Text));
  painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

// ---- list ---------------------------------------------------------------------------------------

CLayerList::CLayerList(CLayerPane* pane) : QTableView(pane), pane_(pane), model_(this), delegate_(this) {
  setObjectName("1");
  setModel(&model_);
  setItemDelegate(&delegate_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(true);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(std::max(ScaleDpi(kLayerMinRowHeight), GetTextItemHeight(this)));
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setColumnWidth(0, LayerHeaderWidth(this, "ids_layer0", 16));
  setColumnWidth(1, LayerHeaderWidth(this, "ids_current", 24));
  setColumnWidth(2, ScaleDpi(128));
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, pane, [pane] { pane->UpdateToolBar(); });
  AddMeasureChangeListener(this);
  // Refills the model directly, not through OnActiveSetChanged(), because the pane assigns its
  // list pointer only after this constructor returns, and the toolbar's enable tests read the
  // selection through that pointer.
  model_.Refill();
}

// Leaves the hub first, so that no notice reaches a destroyed list.
CLayerList::~CLayerList() { RemoveMeasureChangeListener(this); }

void ApplyMeasurePaneColors(QWidget* frame, COLORREF text, COLORREF background) {
  if (!frame || Env().astronomy) return;
  const QColor back = FromColorRef(background), fore = FromColorRef(text);
  for (CLayerList* list : frame->findChildren<CLayerList*>()) {
    QPalette p = list->palette();
    // All three groups are set, or the colours would change when the window loses focus or the
    // list is disabled.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      p.setColor(g, QPalette::Base, back);
      p.setColor(g, QPalette::Text, fore);
    }
    list->setPalette(p);
    list->viewport()->update();
  }
}

int CLayerList::SelectedRow() const {
  const QModelIndexList rows = selectionModel()->selectedRows();
  return rows.size() == 1 ? rows.front().row() : -1;
}

void CLayerList::OnMeasureChanged(CLayerSet* set, int code, void*) {
  // These codes replace the rows whatever set they name, since Refill() counts the current set
  // itself.
  if (code == kChangeSetCleared || code == kChangeBlockLoaded || code == kChangeLayersCleared) {
    model_.Refill();
  } else if (set && set == CurrentLayerSet()) {
    const int last = model_.rowCount() - 1;
    switch (code) {
      case kChangeLayerAdded:
        model_.AppendRow();
        model_.RedrawRows(1, model_.rowCount() - 1);
        break;
      case kChangeLayerRemoved:
        model_.RemoveLastRow();
        // With rows 0 to 4, removing layer 1 drops row 4, and row 2 now shows the former layer 2.
        // A kept selection would make the next Remove hit that layer.
        clearSelection();
        model_.RedrawRows(1, model_.rowCount() - 1);
        break;
      case kChangeLayerVisibility:
      case kChangeCurrentLayer:
      case kChangeLayerRenamed:
        // Row 0 is included because the current mark can move to or from the background.
        model_.RedrawRows(0, last);
        break;
      default:
        break;
    }
  }
  pane_->UpdateToolBar();
}

void CLayerList::OnActiveSetChanged() {
  model_.Refill();
  pane_->UpdateToolBar();
}

QRect CLayerList::GlyphRect(const QModelIndex& index) const {
  QRect r = visualRect(index);
  CenterSizeInRect(r, GetCheckBoxSize(this));
  return r;
}

void CLayerList::mousePressEvent(QMouseEvent* e) {
  CLayerSet* set = CurrentLayerSet();
  const QPoint at = e->position().toPoint();
  const QModelIndex index = indexAt(at);
  if (e->button() == Qt::RightButton) {
    // Stored before the menu opens, as its enable tests and commands read it. A click below the
    // last row gives -1, which disables the commands that need a row.
    contextRow = index.isValid() ? index.row() : -1;
    if (index.isValid()) selectRow(index.row());
    if (set) OpenContextMenu(e->globalPosition().toPoint());
    return;
  }
  QTableView::mousePressEvent(e);
  if (e->button() != Qt::LeftButton || !set || !index.isValid() || !GlyphRect(index).contains(at)) return;
  const int row = index.row();
  // The background can't be hidden, so a click on its visibility box does nothing more than
  // select.
  if (index.column() == 0 && row >= 1) {
    set->ToggleLayerVisibility(row - 1);
    model_.RedrawRows(row, row);
  } else if (index.column() == 1) {
    set->SetCurrentLayer(row - 1);
  }
}

// Qt sends the second press of a double click here instead of to mousePressEvent(), so a
// visibility box is toggled only by the first press.
void CLayerList::mouseDoubleClickEvent(QMouseEvent* e) {
  CLayerSet* set = CurrentLayerSet();
  const QModelIndex index = indexAt(e->position().toPoint());
  if (set && index.isValid() && index.row() <= set->LayerCount()) set->SetCurrentLayer(index.row() - 1);
}

bool CLayerList::event(QEvent* e) {
  // Delete removes a layer here, before the main window's Edit > Delete sees the key.
  if (e->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Delete) {
    // Accepting the override makes Qt deliver Delete as a plain key press, which keyPressEvent()
    // then handles.
    e->accept();
    return true;
  }
  return QTableView::event(e);
}

void CLayerList::keyPressEvent(QKeyEvent* e) {
  CLayerSet* set = CurrentLayerSet();
  if (e->key() != Qt::Key_Delete || !set) {
    QTableView::keyPressEvent(e);
    return;
  }
  const int row = SelectedRow();
  // Plain Delete passes true, as the Remove commands do; with Shift held it passes false.
  if (model_.rowCount() > 0 && row >= 1 && row <= set->LayerCount())
    set->RemoveLayer(row - 1, !(e->modifiers() & Qt::ShiftModifier));
  // Accepted even when no row qualifies, so the key doesn't travel on to the parent widgets.
  e->accept();
}

void CLayerList::OpenContextMenu(QPoint at) {
  // The list is the menu's parent, but the pointer deletes it on every way out, so menus don't
  // pile up over repeated clicks.
  std::unique_ptr<QMenu> menu(LoadPopupMenu(kLayerMenuResource, this));
  const core::ModuleRegistry* registry = EnvRegistry();
  if (!menu || !registry) return;
  menu->setObjectName("menu_510");
  uint32_t chosen = 0;
  for (QAction* a : menu->actions()) {
    const uint32_t id = a->data().toUInt();
    if (id == 0) continue;
    core::CommandState s;
    // An entry for which Update() returns false keeps the state it was loaded with.
    if (registry->Update(*pane_, id, s)) a->setEnabled(s.enabled);
    connect(a, &QAction::triggered, menu.get(), [&chosen, id] { chosen = id; });
  }
  menu->exec(at);
  // Run after the menu closed: a command may open a dialog.
  if (chosen != 0) pane_->RunCommand(chosen);
}

// ---- pane ---------------------------------------------------------------------------------------

CLayerPane::CLayerPane(QWidget* parent) : QWidget(parent) {
  setObjectName(QString("pane_%1_body").arg(cmd::kLayerPane));
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName("2");
  toolbar_->setIconSize(QSize(16, 16));
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  LoadLocalizedToolBar(toolbar_, kLayerToolBarResource, true, kLayerPaneTips);
  // The toolbar's commands go to the pane, not through the main frame.
  connect(toolbar_, &QToolBar::actionTriggered, this, [this](QAction* a) {
    if (const uint32_t id = a->data().toUInt()) RunCommand(id);
  });
  list_ = new CLayerList(this);
  setMinimumSize(ScaleDpi(300) / 2, 120);
  // Must stay last: the enable tests need both the toolbar and the list.
  UpdateToolBar();
}

bool CLayerPane::RunCommand(uint32_t id) {
  const bool ran = RunPaneCommand(*this, id);
  UpdateToolBar();
  return ran;
}

void CLayerPane::UpdateToolBar() { UpdatePaneToolBar(*this, toolbar_); }

void CLayerPane::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  AdjustLayout();
}

void CLayerPane::AdjustLayout() {
  const int bar = toolbar_->sizeHint().height();
  toolbar_->setGeometry(0, 0, width(), bar);
  // Leaves a one pixel margin: a pane of 200 by 150 with a 26 pixel bar puts the list at 1, 27
  // with size 198 by 122. The clamps keep a pane smaller than its bar from giving a negative size.
  list_->setGeometry(1, bar + 1, std::max(0, width() - 2), std::max(0, height() - bar - 2));
  // The viewport's width is read after the list is resized. Unscaled, a 198 pixel viewport with
  // columns of 46 and 46 leaves 100 for the name; at 64 or less the name column keeps its width
  // and the list can scroll sideways.
  const int name = list_->viewport()->width() - list_->columnWidth(0) - list_->columnWidth(1) - ScaleDpi(6);
  if (name > ScaleDpi(64)) list_->setColumnWidth(2, name);
}

void RegisterLayerPane(core::ModuleRegistry& registry) {
  registry.AddCommands<CLayerPane>(kLayerPaneRows);
  // The factory hands the pane to its Qt parent, which then owns and deletes it.
  registry.AddPane({cmd::kLayerPane, "ids_layer",
                    [](core::AppContext&, QWidget* parent) -> QWidget* { return new CLayerPane(parent); }});
}
