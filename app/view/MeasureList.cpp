/*
 * Shows the current layer's measurements as a table and keeps it in step with the image and the
 * column layout. CMeasureList passes change notices to its model, and the model answers paint
 * requests through data() and CellText(), turning a row into an object, a group or a statistic and
 * a column into a layout slot. View and model share the global measureListLayout: SaveColumnWidths
 * writes the view's widths into it and SetupColumns reads them back. After a change of the slots
 * SetupColumns comes first and Reload second. Column presets are copies of that layout, checked
 * before they are applied.
 */
#include "app/view/MeasureList.h"

#include "app/core/Dpi.h"
#include "app/core/LengthUnits.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/core/MeasureToolState.h"
#include "app/widgets/NameDlg.h"
#include "app/measure/list/MeasureTable.h"
#include "app/measure/list/ScriptCells.h"
#include "app/measure/settings/ListLayout.h"
#include "app/view/ColumnPresetDialogs.h"
#include "app/view/MeasurementPane.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>
#include <memory>

namespace {

constexpr int kListMaxCopyUnits = 4096;

int ListMaxWidth() { return MulDiv(512, ScreenDpi(), 96); }

// A stored 0 becomes 16, and a value beyond the int range turns negative in the cast and becomes
// 16 too. The inner max keeps the bounds in order, as std::clamp requires.
int ListShownWidth(uint32_t stored) { return std::clamp(int(stored), 16, std::max(16, ListMaxWidth())); }

// The slots a list shows: slot 0 always, the others when visible and holding a column.
std::vector<int> ListSlots() {
  // Slots are in ascending order, but a column number equals its slot only while nothing before it
  // is left out: without slot 2, column 2 stands for slot 3. SlotOf does the conversion.
  std::vector<int> taking;
  for (int i = 0; i < kListPositions; ++i)
    if (SlotTakesPart(measureListLayout, i)) taking.push_back(i);
  return taking;
}

}  // namespace

// ---- model --------------------------------------------------------------------------------------

CLayer* MeasureListModel::Layer() const {
  // items_ holds plain pointers into the set that Reload saw. When another set has become current
  // since then, the result is null and cells stay blank instead of following those pointers.
  CLayerSet* set = CurrentLayerSet();
  return set && set == set_ ? set->CurrentLayer() : nullptr;
}

int MeasureListModel::rowCount(const QModelIndex& parent) const {
  // Item rows come first and statistic rows follow, so statistic k sits at row ItemCount() + k.
  return parent.isValid() ? 0 : int(items_.size()) + statisticRows_;
}

int MeasureListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(slots_.size()); }

QVariant MeasureListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= int(slots_.size())) return {};
  const int slot = slots_[size_t(section)];
  if (role == Qt::DisplayRole) return QString::fromStdU16String(measureListLayout.headers[size_t(slot)]);
  if (role == Qt::UserRole) return slot;
  if (role == Qt::TextAlignmentRole) return int((slot == 0 ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter);
  return {};
}

QVariant MeasureListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::DisplayRole) return CellText(index.row(), index.column());
  if (role == Qt::TextAlignmentRole)
    return int((SlotOf(index.column()) == 0 ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter);
  if (role == Qt::BackgroundRole && index.row() == hotRow) return QApplication::palette().alternateBase();
  return {};
}

QString MeasureListModel::CellText(int row, int column) const {
  CLayer* layer = Layer();
  const int slot = SlotOf(column);
  if (!layer || slot < 0 || row < 0 || row >= rowCount()) return {};
  const ListColumnRef& c = measureListLayout.columns[size_t(slot)];
  // The number column counts statistic rows too: after three items the first statistic shows 4.
  if (!c.IsUser() && c.id == 0) return QString::number(row + 1);
  std::u16string cell;
  if (const ListItem* item = Item(row)) {
    if (item->object) {
      Mobj& o = *item->object;
      if (!c.IsUser() && c.id == 1) return o.GetName();
      // Built-in columns try the fixed formatter first and fall back to a script when it declines;
      // user columns go straight to the script. The cell is cleared so that no text of a declined
      // attempt remains.
      if (c.IsUser() || !FormatObjectCell(o, c.id, cell, true)) {
        cell.clear();
        FormatScriptCell(o, c, cell, true);
      }
    } else if (item->group) {
      if (!c.IsUser() && c.id == 1) return QString::fromStdU16String(item->group->name);
      if (scriptObjectList) FormatScriptCell(*item->group, c, cell, true);
    }
  } else if (rowTypeList) {
    // The definitions may have been replaced since Reload counted the rows, so k is checked
    // against the list as it is now.
    const int k = row - ItemCount();
    if (k < 0 || k >= int(rowTypeList->size())) return {};
    const RowTypeDefinition& type = (*rowTypeList)[size_t(k)];
    if (!c.IsUser() && c.id == 1) return QString::fromStdU16String(type.name);
    // The settings are compared when a cell is drawn, so a changed unit or number format needs no
    // notice to the model: the next statistic cell drawn empties the cache.
    if (const StatisticStamp now = CurrentStamp(*layer); !(now == stamp_)) {
      statistics_.clear();
      stamp_ = now;
    }
    // The key is unique because slot is below kListPositions: statistic 2 in slot 3 gets 2 *
    // kListPositions + 3. Empty results are cached as well.
    const int key = k * kListPositions + slot;
    if (auto it = statistics_.find(key); it != statistics_.end()) return QString::fromStdU16String(it->second);
    FormatStatisticCell(*layer, type.guid, c, true, false, cell);
    statistics_.emplace(key, cell);
  }
  return QString::fromStdU16String(cell);
}

MeasureListModel::StatisticStamp MeasureListModel::CurrentStamp(const CLayer& layer) const {
  // Definition lists are compared by address, scripts also by count. Object values are not part of
  // the stamp; their changes have to come through DropStatistics.
  StatisticStamp s;
  s.unit = currentLengthUnit;
  s.angle = angleUnit;
  s.decimals = measureDefaults.Decimal;
  s.resolution = layer.Set() ? layer.Set()->resolution : 0;
  s.rows = rowTypeList.get();
  s.scripts = scriptObjectList.get();
  s.scriptCount = scriptObjectList ? scriptObjectList->size() : 0;
  return s;
}

void MeasureListModel::Reload() {
  DropStatistics();
  beginResetModel();
  set_ = CurrentLayerSet();
  CLayer* layer = set_ ? set_->CurrentLayer() : nullptr;
  items_ = layer ? CollectListItems(*layer) : std::vector<ListItem>();
  // A layer without items shows no statistic rows, even when row types are defined.
  statisticRows_ = !items_.empty() && rowTypeList ? int(rowTypeList->size()) : 0;
  hotRow = -1;
  endResetModel();
}

// The statistic cache is keyed by slot and is not emptied here, so Reload has to follow when slots
// hold other columns; otherwise cached texts would appear under the wrong header.
void MeasureListModel::SetupColumns() {
  beginResetModel();
  slots_ = ListSlots();
  endResetModel();
}

void MeasureListModel::RedrawAll() {
  if (rowCount() > 0 && columnCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void MeasureListModel::RedrawObjectRows(const MeasureChangeRecord* record, bool valuesChanged) {
  CLayer* layer = Layer();
  const int columns = columnCount();
  if (!layer || columns == 0 || rowCount() == 0) return;
  // Without an index that fits the current layer's objects the changed row is unknown, so the
  // whole table is redrawn.
  if (!record || record->object < 0 || record->object >= int(layer->Objects().size())) {
    if (valuesChanged) DropStatistics();
    RedrawAll();
    return;
  }
  const auto redraw = [&](int first, int last) {
    // Empty ranges are dropped: with five items and no statistics, the last call below asks for
    // rows 5 to 4.
    if (first >= 0 && first <= last && last < rowCount()) emit dataChanged(index(first, 0), index(last, columns - 1));
  };
  const Mobj& object = *layer->Objects()[size_t(record->object)];
  if (const int row = RowOfObject(*layer, object); row >= 0) redraw(row, row);
  if (!valuesChanged) return;
  DropStatistics();
  if (const int row = GroupRowOfObject(*layer, object); row >= 0) redraw(row, row);
  redraw(ItemCount(), rowCount() - 1);
}

// ---- list ---------------------------------------------------------------------------------------

CMeasureList::CMeasureList(CMeasurementPane* pane) : QTableView(pane), pane_(pane), model_(this) {
  setObjectName("1");
  setModel(&model_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  verticalHeader()->hide();
  horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
  horizontalHeader()->setMinimumSectionSize(16);
  connect(horizontalHeader(), &QWidget::customContextMenuRequested, this,
          [this](QPoint at) { OpenColumnMenu(at, horizontalHeader()->mapToGlobal(at)); });
  AddMeasureChangeListener(this);
  SetupColumns();
  Reload();
}

// model_ is still alive in the destructor body, so the widths can be read a last time into the
// layout.
CMeasureList::~CMeasureList() {
  RemoveMeasureChangeListener(this);
  SaveColumnWidths();
}

// Overwrites the view's widths with the stored ones; widths dragged by the user are lost unless
// SaveColumnWidths ran before.
bool CMeasureList::SetupColumns() {
  model_.SetupColumns();
  for (int i = 0; i < model_.columnCount(); ++i)
    setColumnWidth(i, ListShownWidth(measureListLayout.widths[size_t(model_.SlotOf(i))]));
  return true;
}

// Slots that are not shown have no column here and keep the width stored earlier.
void CMeasureList::SaveColumnWidths() {
  for (int i = 0; i < model_.columnCount(); ++i) measureListLayout.widths[size_t(model_.SlotOf(i))] = uint32_t(columnWidth(i));
}

void CMeasureList::Reload() {
  model_.Reload();
  if (pane_) pane_->UpdateToolBar();
}

// When several objects are selected in the image, the first decides the marked row. An empty
// selection, or an object without a row, gives -1 and removes the mark.
void CMeasureList::SyncSelection() {
  CLayerSet* set = CurrentLayerSet();
  CLayer* layer = set ? set->CurrentLayer() : nullptr;
  int row = -1;
  if (layer && !set->ViewState().selection.empty()) row = RowOfObject(*layer, *set->ViewState().selection.front());
  model_.hotRow = row;
  if (row >= 0) scrollTo(model_.index(row, 0));
  model_.RedrawAll();
}

void CMeasureList::OnMeasureChanged(CLayerSet* set, int code, void* extra) {
  if (set && set != CurrentLayerSet()) return;
  // While a user-defined object is drawn its shapes change row by row: the list follows when the
  // object is complete (or given up).
  const bool drawingUserObject = TheCustomMeasureTool().index >= 0;
  switch (code) {
    case kChangeObjectAdded:
      if (!drawingUserObject) Reload();
      break;
    case kChangeGeometry:
    case kChangeObjectFinished:
      if (!drawingUserObject) {
        const auto* record = static_cast<const MeasureChangeRecord*>(extra);
        // A geometry change with keep set redraws the object's own row and leaves the statistics
        // cached; a finished object, a missing record or keep unset recomputes them.
        model_.RedrawObjectRows(record, code != kChangeGeometry || !record || !record->keep);
      }
      break;
    case kChangeProperty:
    case kChangeResolution:
      model_.DropStatistics();
      model_.RedrawAll();
      break;
    case kChangeSelection:
    case kChangeSelectionNotEmpty:
      SyncSelection();
      break;
    default:
      Reload();
      break;
  }
  if (pane_) pane_->UpdateToolBar();
}

void CMeasureList::OnActiveSetChanged() { Reload(); }

void CMeasureList::mouseReleaseEvent(QMouseEvent* e) {
  QTableView::mouseReleaseEvent(e);
  if (e->button() == Qt::LeftButton) OnClick();
}

void CMeasureList::OnClick() {
  CLayerSet* set = CurrentLayerSet();
  const QModelIndexList rows = selectionModel()->selectedRows();
  if (!set || !set->CurrentLayer() || rows.isEmpty()) return;
  int first = rows.front().row();
  // selectedRows() promises no order, so the topmost row is searched: of rows 7, 3 and 5, row 3
  // decides the selection in the image.
  for (const QModelIndex& r : rows) first = std::min(first, r.row());
  const ListItem* item = model_.Item(first);
  CLayerViewState& state = set->ViewState();
  if (item && item->object) {
    // An object already selected is left alone, which keeps a selection of several objects in the
    // image intact.
    if (!state.IsSelected(item->object)) state.SetSelection(item->object, true, false, true);
  } else {
    // A statistic row selects nothing.
    static const CMobjGroup none;
    state.SelectGroup(item && item->group ? *item->group : none);
  }
}

bool CMeasureList::DeleteSelectedRows(bool shift) {
  CLayerSet* set = CurrentLayerSet();
  CLayer* layer = set ? set->CurrentLayer() : nullptr;
  if (!layer || model_.rowCount() == 0) return false;
  std::vector<Mobj*> objects;
  // Group and statistic rows carry no object and are passed over; with nothing else selected the
  // method returns false.
  for (const QModelIndex& r : selectionModel()->selectedRows())
    if (const ListItem* item = model_.Item(r.row()); item && item->object) objects.push_back(item->object);
  if (objects.empty()) return false;
  // Objects in the order of the layer's list: positions looked up once, not per comparison.
  std::unordered_map<const Mobj*, size_t> position;
  position.reserve(layer->Objects().size());
  for (size_t i = 0; i < layer->Objects().size(); ++i) position.emplace(layer->Objects()[i].get(), i);
  std::sort(objects.begin(), objects.end(), [&](const Mobj* a, const Mobj* b) { return position[a] < position[b]; });
  // The layer's one way of deleting (question, log, one change): on the rows' objects, the
  // image's selection back as it was when the question is answered No.
  CLayerViewState& state = set->ViewState();
  // The deletion works on the view state's selection, so the rows' objects are put there for the
  // call. After a success the old selection is not restored, because it may point to deleted
  // objects.
  std::vector<Mobj*> before = std::move(state.selection);
  state.selection = std::move(objects);
  if (layer->DeleteSelectedObjects(false, true, shift)) return true;
  state.selection = std::move(before);
  return false;
}

bool CMeasureList::CopyToClipboard() {
  const int columns = model_.columnCount();
  if (columns == 0) return false;
  std::vector<int> rows;
  for (const QModelIndex& r : selectionModel()->selectedRows()) rows.push_back(r.row());
  std::sort(rows.begin(), rows.end());
  if (rows.empty())
    for (int r = 0; r < model_.rowCount(); ++r) rows.push_back(r);
  QString text;
  for (int r : rows) {
    // Breaks and tabs go between entries, not after them: two rows of three cells give four tabs
    // and one break.
    if (!text.isEmpty()) text += "\r\n";
    for (int c = 0; c < columns; ++c) {
      if (c) text += '\t';
      text += model_.CellText(r, c).left(kListMaxCopyUnits);
    }
  }
  if (text.isEmpty()) return false;
  QApplication::clipboard()->setText(text);
  return true;
}

bool CMeasureList::event(QEvent* e) {
  // Delete and Ctrl+C belong to the list before the main window's shortcuts see them.
  if (e->type() == QEvent::ShortcutOverride) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Delete || (k->key() == Qt::Key_C && (k->modifiers() & Qt::ControlModifier))) {
      // An accepted override makes Qt deliver the key as a normal press, which then arrives in
      // keyPressEvent.
      e->accept();
      return true;
    }
  }
  return QTableView::event(e);
}

void CMeasureList::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Delete && CurrentLayerSet()) {
    DeleteSelectedRows(e->modifiers() & Qt::ShiftModifier);
    e->accept();
    return;
  }
  if (e->key() == Qt::Key_C && (e->modifiers() & Qt::ControlModifier)) {
    CopyToClipboard();
    e->accept();
    return;
  }
  QTableView::keyPressEvent(e);
}

void CMeasureList::OnHideColumn(int headerIndex) {
  const int slot = model_.SlotOf(headerIndex);
  if (slot < 0) return;
  SaveColumnWidths();
  measureListLayout.visible[size_t(slot)] = 0;
  SetupColumns();
  Reload();
}

// Works on the caller's preset in place and may have changed it even when it returns false.
bool ValidateColumnPreset(ColumnPreset& preset) {
  auto& items = preset.columns;
  // These items are removed without refusing the preset: ids 27 to 127, and ids above 127 whose
  // guid has no column type. Id 26 stays, 30 goes.
  items.erase(std::remove_if(items.begin(), items.end(),
                             [](const ColumnPresetItem& i) {
                               return (i.columnId >= 27 && i.columnId <= 127) || (i.columnId > 127 && !FindColumnType(i.guid));
                             }),
              items.end());
  for (size_t a = 0; a < items.size(); ++a)
    for (size_t b = a + 1; b < items.size(); ++b) {
      // Built-in columns are compared by id, user columns by guid: OnSavePreset gives all user
      // columns the id 128, so their ids cannot tell them apart.
      const bool user = items[a].columnId > 127 && items[b].columnId > 127;
      const bool builtin = items[a].columnId < 128 && items[b].columnId < 128;
      if ((builtin && items[a].columnId == items[b].columnId) || (user && items[a].guid == items[b].guid)) return false;
    }
  // The number and name columns must come first, in this order; the move buttons of the options
  // page keep it too.
  if (items.size() < 2 || items[0].columnId != 0 || items[1].columnId != 1) return false;
  if (columnTypeList)
    for (const ColumnTypeDefinition& t : *columnTypeList) {
      const bool named = std::any_of(items.begin(), items.end(),
                                     [&](const ColumnPresetItem& i) { return i.columnId > 127 && i.guid == t.guid; });
      // A column type the preset does not know, such as one created later, is appended hidden and
      // can still be switched on.
      if (!named) items.push_back({128, ScaleDpi(96), 0, t.guid});
    }
  return true;
}

bool CMeasureList::OnApplyPreset(int k) {
  if (!columnPresetList || k < 0 || k >= int(columnPresetList->size())) return false;
  ColumnPreset preset = (*columnPresetList)[size_t(k)];
  if (!ValidateColumnPreset(preset)) {
    ui::MessageBox(LoText("ids_inputv"), ui::Icon::Warning, ui::Buttons::Ok, this);
    return false;
  }
  MeasureListLayout& layout = measureListLayout;
  // Reset first, so that slots beyond the preset's columns keep nothing of the previous layout.
  layout = MeasureListLayout{};
  for (size_t i = 0; i < preset.columns.size() && i < size_t(kListPositions); ++i) {
    const ColumnPresetItem& item = preset.columns[i];
    // A negative width would turn into a huge unsigned one. The 0 stored instead is shown as 16.
    layout.widths[i] = uint32_t(std::max(0, item.width));
    layout.visible[i] = item.visible;
    if (item.columnId > 127) {
      if (const ColumnTypeDefinition* t = FindColumnType(item.guid)) {
        layout.columns[i] = ListColumnRef{0, t->guid};
        layout.headers[i] = t->name;
      }
    } else {
      layout.columns[i] = ListColumnRef{item.columnId, ""};
      if (const char* key = ListHeaderKey(item.columnId)) layout.headers[i] = LoText(key).toStdU16String();
    }
  }
  SetupColumns();
  Reload();
  return true;
}

void CMeasureList::OnSavePreset() {
  CNameDlg dialog(QString(), 257, true, this);
  dialog.setObjectName("IDD_COLPRESETNAME");
  dialog.SetValidator([](const QString& name) {
    if (!columnPresetList) return true;
    return std::none_of(columnPresetList->begin(), columnPresetList->end(),
                        [&](const ColumnPreset& p) { return QString::fromStdU16String(p.name) == name; });
  });
  if (dialog.exec() != QDialog::Accepted) return;
  SaveColumnWidths();
  ColumnPreset preset;
  preset.name = dialog.name.toStdU16String();
  for (int slot = 0; slot < kListPositions; ++slot) {
    const ListColumnRef& c = measureListLayout.columns[size_t(slot)];
    ColumnPresetItem item;
    if (c.IsUser()) {
      if (!FindColumnType(c.guid)) continue;
      item.columnId = 128, item.guid = c.guid;
    } else if (slot == 0 || c.id != 0) {
      // Id 0 in slot 0 is the number column; in a later slot it marks an empty place, which is
      // skipped.
      item.columnId = slot == 0 ? 0 : c.id;
    } else {
      continue;
    }
    item.visible = measureListLayout.visible[size_t(slot)];
    item.width = ListShownWidth(measureListLayout.widths[size_t(slot)]);
    preset.columns.push_back(item);
  }
  if (!columnPresetList) columnPresetList = std::make_unique<std::vector<ColumnPreset>>();
  columnPresetList->push_back(std::move(preset));
  SaveColumnPresets();
}

void CMeasureList::OpenColumnMenu(QPoint headerPos, QPoint globalPos) {
  QHeaderView* header = horizontalHeader();
  const int index = header->logicalIndexAt(headerPos);
  QMenu menu(this);
  menu.setObjectName("menu_1603");
  // The actions merely note their id, and the command runs after exec has returned. 0 stands for a
  // menu closed without a choice.
  uint32_t chosen = 0;
  const auto add = [&](QMenu* m, const QString& text, uint32_t id) {
    QAction* a = m->addAction(text);
    a->setData(id);
    a->setObjectName(QString("cmd_%1").arg(id));
    connect(a, &QAction::triggered, &menu, [&chosen, id] { chosen = id; });
    return a;
  };
  add(&menu, LoText("idm_31575"), kHideColumnCommand)->setEnabled(index >= 0 && index < header->count());
  add(&menu, LoText("idm_31576"), kSelectColumnsCommand);
  menu.addSeparator();
  QMenu* presets = menu.addMenu(LoText("idm_preset"));
  presets->setObjectName("menu_presets");
  add(presets, LoText("idm_31598"), kSavePresetCommand);
  add(presets, LoText("idm_31599"), kManagePresetsCommand);
  presets->addSeparator();
  if (columnPresetList && !columnPresetList->empty()) {
    // At most 20 presets get an entry, which matches the id range tested after the menu closes.
    for (size_t k = 0; k < columnPresetList->size() && k < 20; ++k) {
      QString name = QString::fromStdU16String((*columnPresetList)[k].name);
      add(presets, name.replace("&", "&&"), kFirstPresetCommand + uint32_t(k));
    }
  } else {
    add(presets, LoText("ids_none"), kFirstPresetCommand)->setEnabled(false);
  }
  menu.exec(globalPos);
  if (chosen == kHideColumnCommand) OnHideColumn(index);
  else if (chosen == kSelectColumnsCommand && pane_) pane_->RunCommand(kMeasureOptionsCommand);
  else if (chosen == kSavePresetCommand) OnSavePreset();
  else if (chosen == kManagePresetsCommand) ManageColumnPresets(this);
  else if (chosen >= kFirstPresetCommand && chosen < kFirstPresetCommand + 20) OnApplyPreset(int(chosen - kFirstPresetCommand));
}
