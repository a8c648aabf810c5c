/*
 * Lets the user choose and order the list's columns, switch statistics and manage user
 * definitions, and passes the result to the open measurement lists. Moves, checks and defaults
 * change the page's own copy of the layout; FillList carries checks from the widget into that copy
 * and rebuilds the widget from it. Apply compares the copy with the global measureListLayout and
 * makes it live. Imports and new column or row definitions take effect at once, without waiting
 * for Apply. The open lists are then rebuilt when their columns may have changed, or merely
 * reloaded when the rows did.
 */
#include "app/view/MeasureListPage.h"

#include "app/core/CommandIds.h"
#include "app/widgets/FileDialogs.h"
#include "app/measure/layers/GroupTypeLinks.h"
#include "app/measure/settings/Definitions.h"
#include "app/measure/settings/ListConfig.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/shell/CaptureFiles.h"
#include "app/core/Dpi.h"
#include "app/view/DefinitionDialogs.h"
#include "app/view/MeasureList.h"
#include "app/view/ScriptDialogs.h"
#include "app/view/MeasureSheet.h"
#include "app/view/MeasurementPane.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Prompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace {

// Ties a check box's object name to the registry value and the MeasureDefaults member it switches,
// so the constructor and Apply can loop over one table.
struct ListPageStatistic {
  const char* control;
  const char* value;
  bool MeasureDefaults::*setting;
};
const ListPageStatistic kListPageStatistics[CMeasureListPage::kStatistics] = {
    {"1059", "StaCount", &MeasureDefaults::StaCount},       {"1066", "StaMean", &MeasureDefaults::StaMean},
    {"1172", "StaPopulation", &MeasureDefaults::StaPopulation}, {"1064", "StaMax", &MeasureDefaults::StaMax},
    {"1067", "StaMin", &MeasureDefaults::StaMin},           {"1076", "StaSample", &MeasureDefaults::StaSample},
};

// The number column has id 0 and fails this test as well, so callers handle slot 0 separately or
// start at 1.
bool ListPageHasColumn(const ListColumnRef& ref) { return ref.id != 0 || ref.IsUser(); }

QVariant ListPageRefData(const ListColumnRef& ref) {
  return ref.IsUser() ? QVariant(QString::fromStdString(ref.guid)) : QVariant(ref.id);
}

void ListPageSwap(MeasureListLayout& l, int a, int b) {
  std::swap(l.widths[size_t(a)], l.widths[size_t(b)]);
  std::swap(l.visible[size_t(a)], l.visible[size_t(b)]);
  std::swap(l.headers[size_t(a)], l.headers[size_t(b)]);
  std::swap(l.columns[size_t(a)], l.columns[size_t(b)]);
}

// Finds the open lists by the object name of their pane, at the time of the call; a pane without a
// list is skipped.
template <class F>
void ForEachMeasureList(F f) {
  const QString name = QStringLiteral("pane_%1_body").arg(cmd::kMeasurementSheetPane);
  for (QWidget* top : QApplication::topLevelWidgets())
    for (QWidget* w : top->findChildren<QWidget*>(name))
      if (auto* pane = dynamic_cast<CMeasurementPane*>(w); pane && pane->List()) f(*pane->List());
}

}  // namespace

// Needed before the lists are rebuilt from the live layout, which would undo dragged widths. The
// layout is shared, so with several lists the last one visited decides.
void SaveMeasureListWidths() {
  ForEachMeasureList([](CMeasureList& l) { l.SaveColumnWidths(); });
}

void RebuildMeasureLists() {
  ForEachMeasureList([](CMeasureList& l) {
    l.SetupColumns();
    l.Reload();
  });
}

// The columns are not set up again, so dragged widths stay. Reload clears the marked row, and
// SyncSelection sets it again.
void ReloadMeasureLists() {
  ForEachMeasureList([](CMeasureList& l) {
    l.Reload();
    l.SyncSelection();
  });
}

CMeasureListPage::CMeasureListPage(CDefOptionSheet* sheet, QWidget* parent)
    : CMeasureOptionsPage(parent), layout(measureListLayout), sheet_(sheet) {
  setObjectName("IDD_MEASURELIST");
  auto* box = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  auto* stats = new QGridLayout;
  for (int i = 0; i < kStatistics; ++i) {
    auto* check = new QCheckBox(this);
    check->setObjectName(kListPageStatistics[i].control);
    check->setChecked(measureDefaults.*kListPageStatistics[i].setting);
    stats->addWidget(check, i / 2, i % 2);
    statistics[size_t(i)] = check;
  }
  left->addLayout(stats);
  columns = new QListWidget(this);
  columns->setObjectName("1136");
  left->addWidget(columns, 1);
  box->addLayout(left, 1);
  auto* buttons = new QVBoxLayout;
  auto button = [&](const char* name) {
    auto* b = new QPushButton(this);
    b->setObjectName(name);
    buttons->addWidget(b);
    return b;
  };
  up = button("1092");
  down = button("1101");
  QPushButton* defaults = button("1131");
  buttons->addSpacing(12);
  QPushButton* exportButton = button("1115");
  QPushButton* importButton = button("1123");
  buttons->addSpacing(12);
  QPushButton* customObject = button("1111");
  QPushButton* customColumn = button("1095");
  QPushButton* customRow = button("1636");
  QPushButton* customCalculation = button("1063");
  buttons->addStretch();
  box->addLayout(buttons);
  lokyra_dialog(this, "IDD_MEASURELIST");

  connect(up, &QPushButton::clicked, this, [this] { OnUp(); });
  connect(down, &QPushButton::clicked, this, [this] { OnDown(); });
  connect(defaults, &QPushButton::clicked, this, [this] { OnDefault(); });
  connect(exportButton, &QPushButton::clicked, this, [this] { OnExport(); });
  connect(importButton, &QPushButton::clicked, this, [this] { OnImport(); });
  connect(customObject, &QPushButton::clicked, this, [this] { OnCustomObject(); });
  connect(customColumn, &QPushButton::clicked, this, [this] { OnCustomColumn(); });
  connect(customRow, &QPushButton::clicked, this, [this] { OnCustomRow(); });
  connect(customCalculation, &QPushButton::clicked, this, [this] { OnCustomCalculation(); });
  connect(columns, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
  FillList(nullptr, true);
}

// With keepChecks false the widget's check marks are first stored in the copy; with true the
// copy's own marks win, as needed after the copy was changed behind the widget. `select` names the
// entry to make current, and null leaves none.
void CMeasureListPage::FillList(const ListColumnRef* select, bool keepChecks) {
  if (!keepChecks)
    for (int i = 0; i < columns->count() && i < kListPositions; ++i)
      layout.visible[size_t(i)] = columns->item(i)->checkState() == Qt::Checked ? 1 : 0;
  // Clearing and selecting would otherwise send currentRowChanged halfway through; UpdateButtons
  // is called once at the end instead.
  const QSignalBlocker block(columns);
  columns->clear();
  int selected = -1;
  for (int i = 0; i < kListPositions; ++i) {
    const ListColumnRef& ref = layout.columns[size_t(i)];
    // The first empty slot after slot 0 ends the list. Filled slots must therefore be contiguous,
    // and a row number equals its slot.
    if (i > 0 && !ListPageHasColumn(ref)) break;
    auto* item = new QListWidgetItem(QString::fromStdU16String(layout.headers[size_t(i)]), columns);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(layout.visible[size_t(i)] ? Qt::Checked : Qt::Unchecked);
    item->setData(Qt::UserRole, ListPageRefData(ref));
    if (select && selected < 0 && ref == *select) selected = i;
  }
  columns->setCurrentRow(selected);
  UpdateButtons();
}

// Rows 0 and 1 are fixed, so row 2 can move down but not up, and row 3 is the first that can move
// up.
void CMeasureListPage::UpdateButtons() {
  const int n = columns->currentRow();
  up->setEnabled(n >= 3);
  down->setEnabled(n >= 2);
}

void CMeasureListPage::OnUp() {
  const int n = columns->currentRow();
  if (n < 3) return;
  FillList(nullptr, false);  // the checks into the copy
  // The checks had to be stored before this, because the swap moves them along with the entry;
  // stored afterwards, they would land on the wrong columns.
  ListPageSwap(layout, n - 1, n);
  const ListColumnRef moved = layout.columns[size_t(n - 1)];
  FillList(&moved, true);
}

void CMeasureListPage::OnDown() {
  const int n = columns->currentRow();
  // Also turns away the last filled row, for which the button is still enabled.
  if (n < 2 || n + 1 >= kListPositions || !ListPageHasColumn(layout.columns[size_t(n + 1)])) return;
  FillList(nullptr, false);
  ListPageSwap(layout, n, n + 1);
  const ListColumnRef moved = layout.columns[size_t(n + 1)];
  FillList(&moved, true);
}

void CMeasureListPage::OnDefault() {
  for (int i = 0; i < kListPositions; ++i) {
    layout.columns[size_t(i)] = i < kBuiltinColumns ? ListColumnRef{i, {}} : ListColumnRef{};
    layout.headers[size_t(i)] = i < kBuiltinColumns ? LoText(ListHeaderKey(i)).toStdU16String() : std::u16string();
    // Of the built-in columns, ids 0 to 12 start visible and the later ones hidden; user columns
    // added below start visible.
    layout.visible[size_t(i)] = i <= 12 ? 1 : 0;
  }
  if (columnTypeList) {
    int at = kBuiltinColumns;
    for (ColumnTypeDefinition& c : *columnTypeList) {
      if (at >= kListPositions) break;
      layout.columns[size_t(at)] = ListColumnRef{0, c.guid};
      layout.headers[size_t(at)] = c.name;
      layout.visible[size_t(at)] = 1;
      c.shown = true;
      ++at;
    }
  }
  // The old check marks in the widget must not overwrite the defaults just set, hence true.
  FillList(nullptr, true);
}

bool CMeasureListPage::Apply() {
  bool switched = false;
  for (int i = 0; i < kStatistics; ++i) {
    const ListPageStatistic& s = kListPageStatistics[i];
    const bool on = statistics[size_t(i)]->isChecked();
    if (on == measureDefaults.*s.setting) continue;
    measureDefaults.*s.setting = on;
    switched = true;
    // Without an open store the setting still takes effect in memory, but it is not saved.
    if (reg::Registry* store = MeasureStore(); store && MeasureKeyOpen())
      store->Set(reg::Scope::User, MeasureKeyPath(), s.value, reg::Value::Dword(on ? 1 : 0));
  }
  if (switched) {
    // Comes before the reload, which counts statistic rows from the row type list.
    EnsureBuiltinRowTypes();
    ReloadMeasureLists();
  }
  FillList(nullptr, false);
  // With nothing changed the open lists are not rebuilt and keep their widths and selection.
  if (layout.widths == measureListLayout.widths && layout.visible == measureListLayout.visible &&
      layout.headers == measureListLayout.headers && layout.columns == measureListLayout.columns)
    return true;
  SaveMeasureListWidths();
  measureListLayout = layout;
  RebuildMeasureLists();
  return true;
}

void CMeasureListPage::OnExport() {
  const QString path =
      AskFilePath(this, true, BuildFileDialogFilter(filetypes::kMeasureTableExport), QStringLiteral(".jmt"));
  if (!path.isEmpty()) ExportTo(path);
}

void CMeasureListPage::ExportTo(const QString& path) {
  // Stores the current check marks first; the export then contains the page's state, including
  // changes not yet applied.
  FillList(nullptr, false);
  // A file that cannot be written is reported by the writer and left as it was.
  ExportMeasureTableConfig(layout, std::filesystem::path(path.toStdString()));
}

void CMeasureListPage::OnImport() {
  const QString path =
      AskFilePath(this, false, BuildFileDialogFilter(filetypes::kMeasureTableImport), QStringLiteral(".jmt"));
  if (!path.isEmpty()) ImportFrom(path);
}

void CMeasureListPage::ImportFrom(const QString& path) {
  SaveMeasureListWidths();
  // Taken before the import replaces the definitions; RelinkGroupTypeKeys needs the earlier keys
  // to connect the groups again.
  const std::vector<std::string> groupKeys = SnapshotGroupTypeKeys();
  if (!ImportMeasureTableConfig(std::filesystem::path(path.toStdString()))) {
    ui::MessageBox(QStringLiteral("%1\n%2").arg(LoText("ids_errfileformat"), path), ui::Icon::Error, ui::Buttons::Ok,
                   this);
    return;
  }
  SyncLabelDefaultsWithScripts();
  SyncTypeLabelsWithScripts();
  RelinkGroupTypeKeys(groupKeys);
  // The import has written to the live layout, so the page takes it over and column changes not
  // yet applied are dropped.
  layout = measureListLayout;
  FillList(nullptr, true);
  if (sheet_) sheet_->DefinitionsChanged();
  RebuildMeasureLists();
}

namespace {

// Entry d out of a layout: the later entries move down, the last becomes empty.
void ListPageRemoveEntry(MeasureListLayout& l, int d) {
  // Swapping carries the entry to the end, where it is cleared: A B C D without entry 1 becomes A
  // C D B and then A C D. No gap remains to cut FillList short.
  for (int i = d; i + 1 < kListPositions; ++i) ListPageSwap(l, i, i + 1);
  const size_t last = kListPositions - 1;
  l.widths[last] = 0;
  l.visible[last] = 0;
  l.headers[last].clear();
  l.columns[last] = ListColumnRef{};
}

// User columns of a layout follow the column list: renamed, or removed when gone.
void ListPageFollowColumns(MeasureListLayout& l) {
  // Counts down because a removal pulls later entries forward: those moving into slot d have
  // already been checked, so none is skipped.
  for (int d = kListPositions - 1; d >= 1; --d) {
    ListColumnRef& ref = l.columns[size_t(d)];
    if (!ref.IsUser()) continue;
    if (const ColumnTypeDefinition* c = FindColumnType(ref.guid)) l.headers[size_t(d)] = c->name;
    else ListPageRemoveEntry(l, d);
  }
}

// Script objects whose column or row is gone go too; true when any went.
bool ListPageDropOrphanScripts() {
  if (!scriptObjectList) return false;
  const size_t before = scriptObjectList->size();
  auto& s = *scriptObjectList;
  s.erase(std::remove_if(s.begin(), s.end(),
                         [](const ScriptObjectDefinition& o) {
                           // An empty column or row type means no link, which does not make a
                           // script an orphan.
                           return (!o.column.empty() && !FindColumnType(o.column)) ||
                                  (!o.rowType.empty() && !FindRowType(o.rowType));
                         }),
          s.end());
  // An empty list is held as null, which is what the tests on the pointer expect.
  if (s.empty()) scriptObjectList.reset();
  return !scriptObjectList || scriptObjectList->size() != before;
}

// The order counts, so A B and B A differ; a null live list equals an empty one.
template <class T>
bool ListPageSameGuids(const DefinitionList<T>& live, const std::vector<T>& next) {
  const size_t count = live ? live->size() : 0;
  if (count != next.size()) return false;
  for (size_t i = 0; i < count; ++i)
    if ((*live)[i].guid != next[i].guid) return false;
  return true;
}

}  // namespace

void CMeasureListPage::OnCustomObject() {
  CMeatypeDlg dlg(measureTypeList ? *measureTypeList : std::vector<MeasureTypeDefinition>(), this);
  if (dlg.exec() != QDialog::Accepted) return;
  // The dialog made its list live and moved the groups and the armed tool to it. The Objects page
  // holds rows per user type by their place in the list: it builds them again.
  if (sheet_) sheet_->DefinitionsChanged();
  ReloadMeasureLists();
}

void CMeasureListPage::OnCustomColumn() {
  CColtypeDlg dlg(columnTypeList ? *columnTypeList : std::vector<ColumnTypeDefinition>(), this);
  if (dlg.exec() == QDialog::Accepted) ApplyColumnTypes(dlg.Result());
}

void CMeasureListPage::ApplyColumnTypes(std::vector<ColumnTypeDefinition> columns) {
  if (ListPageSameGuids(columnTypeList, columns)) return;
  // The check marks must reach the copy before its entries move, while widget rows and slots still
  // match.
  FillList(nullptr, false);
  SaveMeasureListWidths();
  if (columns.empty()) columnTypeList.reset();
  else columnTypeList = std::make_unique<std::vector<ColumnTypeDefinition>>(std::move(columns));
  SaveColumnTypes();
  // Has to follow the replacement of the list, since a script is dropped when its column is no
  // longer found.
  ListPageDropOrphanScripts();
  SaveLuaObjects();
  ListPageFollowColumns(measureListLayout);
  ListPageFollowColumns(layout);
  // New columns are placed in the page's copy alone, each in the first free slot, and reach the
  // open lists with Apply; renamed and removed ones were carried into both layouts above.
  if (columnTypeList)
    for (ColumnTypeDefinition& c : *columnTypeList) {
      bool present = false;
      int free = -1;
      for (int i = 1; i < kListPositions; ++i) {
        const ListColumnRef& ref = layout.columns[size_t(i)];
        present = present || ref.guid == c.guid;
        if (free < 0 && !ListPageHasColumn(ref)) free = i;
      }
      // With all slots taken the column type exists but gets no place in the layout.
      if (present || free < 0) continue;
      layout.columns[size_t(free)] = ListColumnRef{0, c.guid};
      layout.headers[size_t(free)] = c.name;
      layout.visible[size_t(free)] = 1;
      layout.widths[size_t(free)] = uint32_t(ScaleDpi(96));
    }
  SaveColumnTypes();
  SyncLabelDefaultsWithScripts();
  SyncTypeLabelsWithScripts();
  if (sheet_) sheet_->DefinitionsChanged();
  // The copy already holds the right marks, while the widget still shows the rows from before the
  // change.
  FillList(nullptr, true);
  RebuildMeasureLists();
}

void CMeasureListPage::OnCustomRow() {
  std::vector<RowTypeDefinition> user;
  if (rowTypeList)
    for (const RowTypeDefinition& r : *rowTypeList)
      if (!IsBuiltinRowType(r.guid)) user.push_back(r);
  CRowtypeDlg dlg(user, this);
  if (dlg.exec() == QDialog::Accepted) ApplyRowTypes(dlg.Result());
}

void CMeasureListPage::ApplyRowTypes(std::vector<RowTypeDefinition> rows) {
  if (ListPageSameGuids(rowTypeList, rows)) return;
  if (rows.empty()) rowTypeList.reset();
  else rowTypeList = std::make_unique<std::vector<RowTypeDefinition>>(std::move(rows));
  SaveRowTypes();
  ListPageDropOrphanScripts();
  SaveLuaObjects();
  if (sheet_) sheet_->DefinitionsChanged();
  // Row types do not affect the columns, so a reload is enough.
  ReloadMeasureLists();
}

void CMeasureListPage::OnCustomCalculation() {
  CLuamanDlg dlg(scriptObjectList ? *scriptObjectList : std::vector<ScriptObjectDefinition>(), this);
  if (dlg.exec() == QDialog::Accepted && sheet_) sheet_->DefinitionsChanged();
}
