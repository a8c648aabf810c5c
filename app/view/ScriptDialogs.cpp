/*
 * Lets the user attach Lua scripts to measurement columns: one dialog builds a single script
 * object, the other lists, adds and deletes them. The manager works on its own copy of the script
 * list, lends it to the new-script dialog for the duplicate check, and appends that dialog's
 * result once it was accepted. Only the manager's OK replaces the live list, saves it and
 * refreshes what depends on it; leaving by Cancel drops the copy. Script objects are told apart by
 * their guid, which ties a row of the list to its entry in the vector.
 */
#include "app/view/ScriptDialogs.h"

#include "app/widgets/FileDialogs.h"
#include "app/measure/list/LuaSandbox.h"
#include "app/measure/settings/ListLayout.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/measure/settings/MeasureTypeNames.h"
#include "app/shell/CaptureFiles.h"
#include "app/widgets/EditBrowse.h"
#include "app/view/DefinitionDialogs.h"
#include "app/view/MeasureListPage.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStringDecoder>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The order is a contract: the position in this table is used as the MeasureValueType number, both
// when CLuaDlg reads its type box and when AddRow names a stored type. A new value type needs its
// key here and a wider clamp in CLuaDlg::accept.
const char* const kScriptValueTypeKeys[7] = {"ids_real", "ids_sheet5", "ids_angle", "ids_sheet4",
                                             "ids_perct", "ids_bool",   "ids_str"};

// The value type a built-in column suggests.
int ScriptTypeOfColumn(int id) {
  // The result doubles as an index into the type box. For example, id 4 selects the MV_AREA entry,
  // while an id without a case of its own falls back to MV_REAL.
  switch (id) {
    case 3: case 5: case 9: case 10: case 11: case 14: case 16: case 20: case 21: return MV_LENGTH;
    case 4: return MV_AREA;
    case 6: case 13: return MV_ANGLE;
    case 17: return MV_PERCENT;
    default: return MV_REAL;
  }
}

// Item data of the object list: a measurement type, or a user type ("t") or row ("r") by id.
QVariant ScriptObjectData(char kind, const std::string& guid) {
  return QString(QChar(kind)) + QString::fromStdString(guid);
}

void ScriptMessage(const QString& text, QWidget* parent) {
  ui::MessageBox(text, ui::Icon::Information, ui::Buttons::Ok, parent);
}

}  // namespace

// The column and object boxes mix built-in and user entries, and the variant type of the item data
// tells them apart: an int is a built-in id, a string refers to a user definition. accept relies
// on this, so new entries must keep to it.
CLuaDlg::CLuaDlg(const std::vector<ScriptObjectDefinition>& existing, QWidget* parent)
    : QDialog(parent), existing_(existing) {
  setObjectName("IDD_LUA");
  auto* form = new QFormLayout(this);
  auto labelled = [&](const char* name, QWidget* w) {
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("label%1").arg(name));
    w->setObjectName(name);
    form->addRow(label, w);
  };
  column = new QComboBox(this);
  for (int id : kScriptColumnTable) column->addItem(LoText(ListHeaderKey(id)), id);
  if (columnTypeList)
    for (const ColumnTypeDefinition& c : *columnTypeList)
      column->addItem(QString::fromStdU16String(c.name), QString::fromStdString(c.guid));
  // No column is preselected, so the user has to choose one before OK is enabled.
  column->setCurrentIndex(-1);
  labelled("1152", column);
  object = new QComboBox(this);
  for (int kind : kObjectKindTable) object->addItem(GetMeasureTypeName(kind), kind);
  if (measureTypeList)
    for (const MeasureTypeDefinition& t : *measureTypeList)
      object->addItem(QString::fromStdU16String(t.name), ScriptObjectData('t', t.guid));
  if (rowTypeList)
    for (const RowTypeDefinition& r : *rowTypeList)
      if (!IsBuiltinRowType(r.guid)) object->addItem(QString::fromStdU16String(r.name), ScriptObjectData('r', r.guid));
  // This is a position in the box, not a measurement type value, so it depends on the order of
  // kObjectKindTable.
  object->setCurrentIndex(3);
  labelled("1147", object);
  type = new QComboBox(this);
  for (const char* key : kScriptValueTypeKeys) type->addItem(LoText(key));
  type->setCurrentIndex(0);
  labelled("1143", type);
  code = new CMFCEditBrowseCtrlEx(this);
  code->defaultExtension = "lua";
  code->filter = FilterToNameFilters(BuildFileDialogFilter(filetypes::kLua)).join(";;");
  labelled("1041", code);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok = buttons->button(QDialogButtonBox::Ok);
  ok->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  form->addRow(buttons);
  // By now every field and its label have been created and named, the column box as "1152" and its
  // label as "label1152", for instance. The labels get no text in this constructor.
  lokyra_dialog(this, "IDD_LUA");
  // QDialog::accept is virtual, so this connection ends in CLuaDlg::accept and its checks.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Each change of column overwrites the value type with the suggested one, so a type picked by
  // hand lasts only if it is chosen after the column. User columns carry string data and suggest
  // MV_REAL.
  connect(column, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (i >= 0) {
      const QVariant data = column->itemData(i);
      type->setCurrentIndex(data.typeId() == QMetaType::Int ? ScriptTypeOfColumn(data.toInt()) : MV_REAL);
    }
    UpdateOk();
  });
  connect(code, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
  UpdateOk();
}

void CLuaDlg::UpdateOk() { ok->setEnabled(column->currentIndex() >= 0 && !code->text().trimmed().isEmpty()); }

// The checks run from cheap to costly, and each failure shows a message and leaves the dialog
// open. The result is built in a local object and moved into script at the very end, so a refused
// attempt never leaves a half-filled script behind.
void CLuaDlg::accept() {
  if (column->currentIndex() < 0) {
    column->setFocus();
    ScriptMessage(LoText("ids_errnullname"), this);
    return;
  }
  ScriptObjectDefinition s;
  // Just one of columnId and column is filled; the other keeps its default, which the duplicate
  // check below compares as well.
  const QVariant columnData = column->currentData();
  if (columnData.typeId() == QMetaType::Int) s.columnId = columnData.toInt();
  else s.column = columnData.toString().toStdString();

  const QString path = code->text().trimmed();
  QFile file(path);
  if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
    code->setFocus();
    ScriptMessage(QStringLiteral("%1\n%2").arg(LoText("ids_erropenfile"), path), this);
    return;
  }
  const qint64 size = file.size();
  // A file of exactly 4194304 bytes still passes; one byte more is refused as too large, and an
  // empty file as a format error.
  if (size <= 0 || size > kScriptFileCap) {
    code->setFocus();
    ScriptMessage(LoText(size <= 0 ? "ids_errfileformat" : "ids_luatoolarge"), this);
    return;
  }
  // Asking for one byte more than the cap exposes a file that changed after its size was taken. If
  // 100 bytes were reported and 120 arrive, the sizes differ and the file is refused, even when
  // the growth starts right at the cap.
  const QByteArray bytes = file.read(kScriptFileCap + 1);
  if (bytes.size() != size) {
    code->setFocus();
    ScriptMessage(QStringLiteral("%1\n%2").arg(LoText("ids_erropenfile"), path), this);
    return;
  }
  // The code is kept as UTF-8 in the definition files.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  (void)QString(utf8(bytes));
  // The decoder converts only when its result is turned into a QString, so the discarded string
  // above is what makes this flag meaningful. Being stateless, it also counts a sequence cut off
  // at the end as an error.
  if (utf8.hasError()) {
    code->setFocus();
    ScriptMessage(LoText("ids_luanotutf8"), this);
    return;
  }
  s.code = bytes.toStdString();
  {
    // The chunk runs once in the sandbox that runs scripts later: a received file reaches no file,
    // command or loader here either.
    luabox::State state;
    std::string error;
    if (!state || !state.Run(s.code, &error)) {
      ScriptMessage(error.empty() ? LoText("ids_errfileformat") : QString::fromStdString(error), this);
      return;
    }
  }
  // The box index is the value type itself; the clamp turns "nothing selected" (-1) into 0.
  s.valueType = MeasureValueType(std::clamp(type->currentIndex(), 0, 6));
  const QVariant objectData = object->currentData();
  // A user entry is split at its first character: "t" plus a guid gives MT_MEAOBJ with measureType
  // set, "r" plus a guid gives MT_NONE with rowType set.
  if (objectData.typeId() == QMetaType::Int) {
    s.drawType = MeasureType(objectData.toInt());
  } else {
    const QString text = objectData.toString();
    if (text.startsWith('t')) {
      s.drawType = MT_MEAOBJ;
      s.measureType = text.mid(1).toStdString();
    } else {
      s.drawType = MT_NONE;
      s.rowType = text.mid(1).toStdString();
    }
  }
  // Column and object together identify a script. Value type and code are not compared, so a
  // second script for the same pair is refused even if its code differs.
  for (const ScriptObjectDefinition& e : existing_)
    if (e.columnId == s.columnId && e.drawType == s.drawType && e.column == s.column &&
        e.measureType == s.measureType && e.rowType == s.rowType) {
      ScriptMessage(LoText("ids_sameluaerr"), this);
      return;
    }
  s.guid = NewDefinitionGuid();
  script = std::move(s);
  QDialog::accept();
}

CLuamanDlg::CLuamanDlg(std::vector<ScriptObjectDefinition> copy, QWidget* parent)
    : QDialog(parent), scripts(std::move(copy)) {
  setObjectName("IDD_LUAMAN");
  auto* box = new QVBoxLayout(this);
  list = new QTreeWidget(this);
  list->setObjectName("1136");
  list->setRootIsDecorated(false);
  list->setAllColumnsShowFocus(true);
  list->setHeaderLabels({LoText("ids_column"), LoText("ids_cobject"), LoText("ids_type")});
  list->headerItem()->setTextAlignment(1, Qt::AlignHCenter);
  list->headerItem()->setTextAlignment(2, Qt::AlignHCenter);
  // Rows are filled before the selection signal is connected, and the delete button starts out
  // disabled to match.
  for (const ScriptObjectDefinition& s : scripts) AddRow(s);
  box->addWidget(list, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  // The action role keeps these two buttons from closing the dialog; they only emit clicked.
  auto* add = buttons->addButton(QString(), QDialogButtonBox::ActionRole);
  add->setObjectName("1101");
  remove = buttons->addButton(QString(), QDialogButtonBox::ActionRole);
  remove->setObjectName("1092");
  remove->setEnabled(false);
  box->addWidget(buttons);
  lokyra_dialog(this, "IDD_LUAMAN");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(remove, &QPushButton::clicked, this, [this] { OnDelete(); });
  connect(list, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { remove->setEnabled(item); });
}

void CLuamanDlg::AddRow(const ScriptObjectDefinition& s) {
  QString columnText;
  // User definitions are looked up first, and the built-in id or type names the cell when none is
  // found. A column with neither a definition nor a header key shows blank.
  if (const ColumnTypeDefinition* c = FindColumnType(s.column)) columnText = QString::fromStdU16String(c->name);
  else if (const char* key = ListHeaderKey(s.columnId)) columnText = LoText(key);
  QString objectText;
  if (const MeasureTypeDefinition* t = FindMeasureType(s.measureType)) objectText = QString::fromStdU16String(t->name);
  else if (const RowTypeDefinition* r = FindRowType(s.rowType)) objectText = QString::fromStdU16String(r->name);
  else objectText = GetMeasureTypeName(s.drawType);
  // A stored value above MV_STRING is shown under the first name instead of reading past the key
  // table.
  const int valueType = s.valueType <= MV_STRING ? int(s.valueType) : 0;
  auto* item = new QTreeWidgetItem(list, {columnText, objectText, LoText(kScriptValueTypeKeys[valueType])});
  item->setTextAlignment(1, Qt::AlignHCenter);
  item->setTextAlignment(2, Qt::AlignHCenter);
  item->setData(0, Qt::UserRole, QString::fromStdString(s.guid));
}

void CLuamanDlg::OnAdd() {
  // The dialog holds a reference to scripts, not a copy, so the vector may change only after exec
  // has returned.
  CLuaDlg dlg(scripts, this);
  if (dlg.exec() != QDialog::Accepted) return;
  scripts.push_back(dlg.script);
  AddRow(dlg.script);
}

void CLuamanDlg::OnDelete() {
  QTreeWidgetItem* item = list->currentItem();
  if (!item) return;
  if (ui::MessageBox(LoText("ids_deleteitem"), ui::Icon::Question, ui::Buttons::YesNo, this) != ui::IDYES) return;
  // The guid must be read before the item is deleted below, as the row is the only link to the
  // script.
  const std::string guid = item->data(0, Qt::UserRole).toString().toStdString();
  scripts.erase(std::remove_if(scripts.begin(), scripts.end(),
                               [&](const ScriptObjectDefinition& s) { return s.guid == guid; }),
                scripts.end());
  delete item;
  // Deleting a row can make a neighbour current; clearing that forces a fresh selection before the
  // next delete.
  list->setCurrentItem(nullptr);
  remove->setEnabled(false);
}

void CLuamanDlg::accept() {
  // An empty list is represented by a null pointer, not by an empty vector. The live list is
  // replaced first because the calls below take no arguments and so cannot be handed the new
  // scripts.
  if (scripts.empty()) scriptObjectList.reset();
  else scriptObjectList = std::make_unique<std::vector<ScriptObjectDefinition>>(scripts);
  SaveLuaObjects();
  SyncLabelDefaultsWithScripts();
  SyncTypeLabelsWithScripts();
  ReloadMeasureLists();
  QDialog::accept();
}
