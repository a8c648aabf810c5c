/*
 * Edits lists of user definitions through nested modal dialogs that ask for a name or an object
 * kind. In each list dialog the widget's row i stands for element i of a vector, so additions go
 * to the end of both and deletions take the same index from both. The name checks run in the
 * accept overrides, which keep the dialog open by returning before QDialog::accept. Column and row
 * dialogs only hand back a result, while the measurement type dialog replaces the global list
 * itself on OK, in a fixed order.
 */
#include "app/view/DefinitionDialogs.h"

#include "app/core/Dpi.h"
#include "app/measure/layers/GroupTypeLinks.h"
#include "app/measure/settings/ListLayout.h"
#include "app/measure/settings/MeasureTypeNames.h"
#include "app/view/MeasureListPage.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The Add and Delete buttons beside a definition list; Delete waits for a selection.
QVBoxLayout* AddDeleteColumn(QWidget* owner, QPushButton*& add, QPushButton*& remove) {
  // Both buttons go back to the caller through the reference parameters. The caller connects them
  // and must enable Delete from its own list's selection signal, as it starts disabled here.
  auto* side = new QVBoxLayout;
  add = new QPushButton(owner);
  add->setObjectName("1092");
  remove = new QPushButton(owner);
  remove->setObjectName("1101");
  remove->setEnabled(false);
  side->addWidget(add);
  side->addWidget(remove);
  side->addStretch();
  return side;
}
}  // namespace

std::string NewDefinitionGuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString(); }

CNamedListDlg::CNamedListDlg(const char* templateName, std::vector<NamedDefinition> definitions, QWidget* parent)
    : QDialog(parent), list(std::move(definitions)) {
  setObjectName(templateName);
  auto* box = new QHBoxLayout(this);
  names = new QListWidget(this);
  names->setObjectName("1136");
  for (const NamedDefinition& d : list) names->addItem(QString::fromStdU16String(d.name));
  box->addWidget(names, 1);
  auto* side = AddDeleteColumn(this, add, remove);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  side->addWidget(buttons);
  box->addLayout(side);
  lokyra_dialog(this, templateName);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(remove, &QPushButton::clicked, this, [this] { OnDelete(); });
  // Row -1 means no current row, so Delete goes off again when the selection is cleared.
  connect(names, &QListWidget::currentRowChanged, this, [this](int row) { remove->setEnabled(row >= 0); });
}

void CNamedListDlg::OnAdd() {
  // The name dialog keeps a reference to list, so the new entry is added only after exec has
  // returned.
  CDefinitionNameDlg dlg(list, this);
  if (dlg.exec() != QDialog::Accepted) return;
  list.push_back({NewDefinitionGuid(), dlg.name.toStdU16String()});
  names->addItem(dlg.name);
}

void CNamedListDlg::OnDelete() {
  const int row = names->currentRow();
  if (row < 0 || row >= int(list.size())) return;
  list.erase(list.begin() + row);
  // takeItem gives up ownership of the item, so it has to be deleted here.
  delete names->takeItem(row);
  // Qt moves the current row to a neighbour when the current item goes. Clearing it means a second
  // click on Delete cannot take the next definition unasked.
  names->setCurrentRow(-1);
  remove->setEnabled(false);
}

namespace {

// Cuts a definition list down to guid and name, the two fields the shared list dialog works with.
template <class T>
std::vector<NamedDefinition> NamedOf(const std::vector<T>& list) {
  std::vector<NamedDefinition> out;
  for (const T& d : list) out.push_back({d.guid, d.name});
  return out;
}

}  // namespace

CColtypeDlg::CColtypeDlg(const std::vector<ColumnTypeDefinition>& columns, QWidget* parent)
    : CNamedListDlg("IDD_COLTYPE", NamedOf(columns), parent) {}

std::vector<ColumnTypeDefinition> CColtypeDlg::Result() const {
  std::vector<ColumnTypeDefinition> out;
  // Rebuilt from guid and name alone, so each column leaves with false in its third field. Kept
  // entries retain their guid, which lets them be matched with the definitions passed in.
  for (const NamedDefinition& d : list) out.push_back({d.guid, d.name, false});
  return out;
}

CRowtypeDlg::CRowtypeDlg(const std::vector<RowTypeDefinition>& rows, QWidget* parent)
    : CNamedListDlg("IDD_ROWTYPE", NamedOf(rows), parent) {}

void CRowtypeDlg::accept() {
  // Starting from empty keeps rows of an earlier call out of the result. The user rows go in
  // first, and BuildBuiltinRowTypes then works on that list; until OK, Result returns an empty
  // list.
  result_.clear();
  for (const NamedDefinition& d : list) result_.push_back({d.guid, d.name});
  BuildBuiltinRowTypes(result_);
  QDialog::accept();
}

// taken is held by reference, not copied, so the caller's list must outlive the dialog.
CDefinitionNameDlg::CDefinitionNameDlg(const std::vector<NamedDefinition>& taken, QWidget* parent)
    : CNameDlg(QString(), 128, true, parent), taken_(taken) {}

void CDefinitionNameDlg::accept() {
  ReadName();
  bool same = false;
  // The comparison is exact, so names that differ only in case count as different.
  for (const NamedDefinition& d : taken_) same = same || QString::fromStdU16String(d.name) == name;
  // Headers are compared as displayed, through LoText; the loop ends at the first match.
  for (int id = 0; id < kBuiltinColumns && !same; ++id) same = LoText(ListHeaderKey(id)) == name;
  if (same) {
    ui::MessageBox(LoText("ids_errsamename"), ui::Icon::Information, ui::Buttons::Ok, this);
    return;
  }
  QDialog::accept();
}

// ---- user measurement types ----

namespace {

// OK and Cancel of a definition dialog, named as the templates name them.
QDialogButtonBox* DefinitionOkCancel(QDialog* dlg, Qt::Orientation orientation) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, orientation, dlg);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  QObject::connect(buttons, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
  return buttons;
}

// Parts appear in their stored order and repeats are kept, so kinds A, B, A read "A; B; A".
QString MeatypePartsText(const std::vector<MeasureType>& parts) {
  QStringList names;
  for (MeasureType p : parts) names << GetMeasureTypeName(p);
  return names.join("; ");
}

}  // namespace

CLuaobjDlg::CLuaobjDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_LUAOBJ");
  auto* box = new QVBoxLayout(this);
  kinds = new QListWidget(this);
  kinds->setObjectName("1136");
  for (int kind : kObjectKindTable) {
    auto* item = new QListWidgetItem(GetMeasureTypeName(kind), kinds);
    // The kind travels with the item, so accept needs neither the row number nor the displayed
    // text to find it.
    item->setData(Qt::UserRole, kind);
  }
  // Rows count from 0, so this is the fourth entry of kObjectKindTable; reordering that table
  // changes the preselection.
  kinds->setCurrentRow(3);
  box->addWidget(kinds, 1);
  box->addWidget(DefinitionOkCancel(this, Qt::Horizontal));
  lokyra_dialog(this, "IDD_LUAOBJ");
  // Goes through the override below, so a double-click sets chosen just as OK does.
  connect(kinds, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
}

void CLuaobjDlg::accept() {
  const QList<QListWidgetItem*> selected = kinds->selectedItems();
  if (selected.isEmpty()) return;
  chosen = MeasureType(selected.front()->data(Qt::UserRole).toInt());
  QDialog::accept();
}

CAddMeatypeDlg::CAddMeatypeDlg(const std::vector<MeasureTypeDefinition>& taken, QWidget* parent)
    : QDialog(parent), taken_(taken) {
  setObjectName("IDD_ADDMEATYPE");
  auto* box = new QVBoxLayout(this);
  auto* nameRow = new QHBoxLayout;
  auto* label = new QLabel(this);
  label->setObjectName("label1039");
  name = new QLineEdit(this);
  name->setObjectName("1039");
  nameRow->addWidget(label);
  nameRow->addWidget(name, 1);
  box->addLayout(nameRow);
  auto* middle = new QHBoxLayout;
  partList = new QListWidget(this);
  partList->setObjectName("1136");
  middle->addWidget(partList, 1);
  auto* side = AddDeleteColumn(this, add, remove);
  middle->addLayout(side);
  box->addLayout(middle, 1);
  QDialogButtonBox* buttons = DefinitionOkCancel(this, Qt::Horizontal);
  ok = buttons->button(QDialogButtonBox::Ok);
  box->addWidget(buttons);
  lokyra_dialog(this, "IDD_ADDMEATYPE");
  connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(remove, &QPushButton::clicked, this, [this] { OnDelete(); });
  connect(name, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
  connect(partList, &QListWidget::currentRowChanged, this, [this](int row) { remove->setEnabled(row >= 0); });
  // No signal has fired yet, so this call gives OK its initial state: disabled, as name and parts
  // are empty.
  UpdateOk();
}

// Must run after each change to the name or to parts. A name of blanks counts as empty, and the
// same kind added twice counts as two parts.
void CAddMeatypeDlg::UpdateOk() { ok->setEnabled(!name->text().trimmed().isEmpty() && parts.size() >= 2); }

void CAddMeatypeDlg::OnAdd() {
  CLuaobjDlg dlg(this);
  if (dlg.exec() != QDialog::Accepted) return;
  // parts and partList grow together, because OnDelete uses the list row as the index into parts.
  parts.push_back(dlg.chosen);
  partList->addItem(GetMeasureTypeName(dlg.chosen));
  UpdateOk();
}

void CAddMeatypeDlg::OnDelete() {
  const int row = partList->currentRow();
  if (row < 0 || row >= int(parts.size())) return;
  parts.erase(parts.begin() + row);
  delete partList->takeItem(row);
  partList->setCurrentRow(-1);
  remove->setEnabled(false);
  // Going from two parts to one turns OK off again.
  UpdateOk();
}

void CAddMeatypeDlg::accept() {
  // OK is disabled then; a key press reaches here all the same.
  if (!ok->isEnabled()) return;
  // The trimmed text is both checked and stored, so " Abc " clashes with an existing "Abc" and
  // would otherwise be kept as "Abc".
  const QString trimmed = name->text().trimmed();
  bool same = false;
  for (int kind : kObjectKindTable) same = same || GetMeasureTypeName(kind) == trimmed;
  for (const MeasureTypeDefinition& t : taken_) same = same || QString::fromStdU16String(t.name) == trimmed;
  if (same) {
    name->setFocus();
    ui::MessageBox(LoText("ids_errsamename"), ui::Icon::Information, ui::Buttons::Ok, this);
    return;
  }
  typeName = trimmed.toStdU16String();
  QDialog::accept();
}

CMeatypeDlg::CMeatypeDlg(std::vector<MeasureTypeDefinition> copy, QWidget* parent)
    : QDialog(parent), types(std::move(copy)) {
  setObjectName("IDD_MEATYPE");
  auto* box = new QHBoxLayout(this);
  list = new QTreeWidget(this);
  list->setObjectName("1136");
  list->setRootIsDecorated(false);
  list->setAllColumnsShowFocus(true);
  list->setHeaderLabels({LoText("ids_name"), LoText("ids_type")});
  for (const MeasureTypeDefinition& t : types) AddRow(t);
  box->addWidget(list, 1);
  auto* side = AddDeleteColumn(this, add, remove);
  side->addWidget(DefinitionOkCancel(this, Qt::Vertical));
  box->addLayout(side);
  resize(ScaleDpi(480), ScaleDpi(260));
  lokyra_dialog(this, "IDD_MEATYPE");
  connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(remove, &QPushButton::clicked, this, [this] { OnDelete(); });
  // item is null when nothing is current, which turns Delete off.
  connect(list, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { remove->setEnabled(item); });
}

// The column is sized here rather than in the constructor because the viewport has its real width
// only once the dialog is laid out. If the remaining width is 440, the name column gets 440 * 3 /
// 10 = 132 and the last column takes the rest; a negative width becomes 0.
void CMeatypeDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Name and parts share the width 30 : 70.
  const int width = list->viewport()->width() - ScaleDpi(8) - style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  list->setColumnWidth(0, std::max(0, width * 3 / 10));
}

void CMeatypeDlg::AddRow(const MeasureTypeDefinition& t) {
  // Constructing the item with list as parent appends it as the last top-level row and gives the
  // tree ownership.
  new QTreeWidgetItem(list, {QString::fromStdU16String(t.name), MeatypePartsText(t.parts)});
}

void CMeatypeDlg::OnAdd() {
  CAddMeatypeDlg dlg(types, this);
  if (dlg.exec() != QDialog::Accepted) return;
  MeasureTypeDefinition t;
  t.guid = NewDefinitionGuid();
  t.name = dlg.typeName;
  t.parts = dlg.parts;
  t.showSubLabel = true;
  types.push_back(std::move(t));
  // t has been moved from, so the row is filled from the stored element.
  AddRow(types.back());
}

void CMeatypeDlg::OnDelete() {
  QTreeWidgetItem* item = list->currentItem();
  const int row = item ? list->indexOfTopLevelItem(item) : -1;
  if (row < 0 || row >= int(types.size())) return;
  types.erase(types.begin() + row);
  // Deleting a tree item also takes it out of the tree, so rows and types line up again.
  delete item;
  list->setCurrentItem(nullptr);
  remove->setEnabled(false);
}

// Makes the edited list live. Scripts are filtered against types first, then the list is swapped
// and saved between the snapshot and the relinking of the group keys, and the measurement lists
// reload last, when types and groups agree again.
void CMeatypeDlg::accept() {
  const auto kept = [this](const std::string& guid) {
    return std::any_of(types.begin(), types.end(), [&](const MeasureTypeDefinition& t) { return t.guid == guid; });
  };
  if (scriptObjectList) {
    auto& scripts = *scriptObjectList;
    // Scripts with an empty measureType belong to no user type and stay. With only type a left,
    // scripts for "", a and b shrink to "" and a.
    scripts.erase(std::remove_if(scripts.begin(), scripts.end(),
                                 [&](const ScriptObjectDefinition& s) { return !s.measureType.empty() && !kept(s.measureType); }),
                  scripts.end());
    if (scripts.empty()) scriptObjectList.reset();
  }
  SaveLuaObjects();
  // Groups point into the live list: their types are taken down before it is replaced and found
  // again (or the groups dissolved) at once.
  const std::vector<std::string> groupKeys = SnapshotGroupTypeKeys();
  // An empty list is stored as null. Otherwise the live list gets a copy, so the dialog's own
  // types stay intact after OK.
  if (types.empty()) measureTypeList.reset();
  else measureTypeList = std::make_unique<std::vector<MeasureTypeDefinition>>(types);
  SaveMeasureTypes();
  RelinkGroupTypeKeys(groupKeys);
  ReloadMeasureLists();
  QDialog::accept();
}
