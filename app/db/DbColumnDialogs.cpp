// The column, value, value-name, insert and show-columns dialogs.
#include "app/core/ImageDatabase.h"
#include "app/core/Profile.h"
#include "app/db/DbDialogs.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace db {
namespace {

// The key is looked up at the time of the call, so callers pass the text's key and not the text.
void Warn(const char* key, QWidget* parent, ui::Icon icon = ui::Icon::Warning) {
  ui::MessageBox(LoText(key), icon, ui::Buttons::Ok, parent);
}

bool IsIntegerType(int type) { return type == kTypeSmallInt || type == kTypeInt || type == kTypeBigInt; }
bool IsFloatType(int type) { return type == kTypeDouble || type == kTypeDecimal; }

// A file property: the path and a button that picks it.
class FilePicker : public QWidget {
 public:
  explicit FilePicker(QWidget* parent) : QWidget(parent) {
    edit = new QLineEdit(this);
    auto* pick = new QPushButton("...", this);
    pick->setMaximumWidth(28);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(edit, 1);
    row->addWidget(pick);
    connect(pick, &QPushButton::clicked, this, [this] {
      const QString path = QFileDialog::getOpenFileName(this);
      if (!path.isEmpty()) edit->setText(path);
    });
  }
  QLineEdit* edit;
};

}  // namespace

// The entries have to stay in the order of the cases in FormatDbTimestamp, so that a picker shows
// dates as the cells do. Layout 8, which SetDbDateLayout admits, is clamped to the last entry,
// matching the default case there.
QString DbPickerFormat(int layout, bool withTime) {
  static const char* dates[] = {"yyyy-MM-dd", "yyyy/MM/dd", "yy-MM-dd", "yy/MM/dd",
                                "MM/dd/yyyy", "MM/dd/yy",   "yyyy.MM.dd", "yy.MM.dd"};
  const QString date = dates[std::clamp(layout, 0, 7)];
  return withTime ? date + " HH:mm:ss" : date;
}

// Shows the warning itself, so callers just return the focus to the field. Empty text is refused
// for number types, and callers that allow an empty field must handle it before the call. Types
// other than numbers pass unchecked.
bool DbCheckTypedText(int type, const QString& text) {
  if (IsFloatType(type)) {
    if (!DbIsFloatText(text)) {
      Warn("ids_inputv", nullptr);
      return false;
    }
  } else if (IsIntegerType(type)) {
    int64_t v = 0;
    if (!DbParseInt64Text(text, v)) {
      Warn("ids_integerinvalid", nullptr);
      return false;
    }
    // No Warn here, because DbCheckIntRange has already shown its own message with the limits.
    if (!DbCheckIntRange(type, v)) return false;
  }
  return true;
}

// ---- the column dialog ----

CDbColumnDlg::CDbColumnDlg(const std::vector<DbColumn>& columns, const DbColumn& c, int at, bool changeable,
                           QWidget* parent)
    : QDialog(parent), column(c), columns_(columns), index_(at) {
  setObjectName("IDD_DBCOLUMN");
  setWindowTitle(LoText("IDD_DBCOLUMN"));
  id = new QLineEdit(this);
  id->setObjectName("id");
  label = new QLineEdit(this);
  label->setObjectName("label");
  type = new QComboBox(this);
  type->setObjectName("type");
  define = new QPushButton("Define...", this);
  define->setObjectName("define");
  decimals = new QLineEdit(this);
  decimals->setObjectName("decimals");
  decimals->setMaxLength(2);
  spin = new QSpinBox(this);
  spin->setObjectName("spin");
  spin->setRange(0, 20);
  defaultValue = new QComboBox(this);
  defaultValue->setObjectName("defaultValue");
  defaultValue->setEditable(true);
  index = new QCheckBox("Create index to speed up searches and sort", this);
  index->setObjectName("index");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok = buttons->button(QDialogButtonBox::Ok);
  ok->setObjectName("ok");
  auto* form = new QFormLayout;
  form->addRow("ID:", id);
  form->addRow("", new QLabel("Alphabets (A~Z, a~z) or digits (0~9); cannot begin width digits.", this));
  form->addRow("Display name:", label);
  auto* typeRow = new QHBoxLayout;
  typeRow->addWidget(type, 1);
  typeRow->addWidget(define);
  form->addRow("Data type:", typeRow);
  auto* decRow = new QHBoxLayout;
  decRow->addWidget(decimals);
  decRow->addWidget(spin);
  form->addRow("Decimal places:", decRow);
  form->addRow("Default value:", defaultValue);
  form->addRow("", index);
  auto* box = new QVBoxLayout(this);
  box->addLayout(form);
  box->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  // Each entry carries its type code as an int, and findData below has to search with an int as
  // well.
  for (int16_t t : DbColumnTypes()) type->addItem(DbTypeDisplayName(t), int(t));
  type->setCurrentIndex(0);
  defaultValue->addItem(QString("[%1]").arg(LoText("ids_lastinput")));
  // The link runs one way: the spin box overwrites the text, but typed text does not move the spin
  // box. accept therefore reads the text field.
  connect(spin, &QSpinBox::valueChanged, this, [this](int v) { decimals->setText(QString::number(v)); });

  if (index_ < 0) {
    decimals->setText("2");
    spin->setValue(2);
  } else {
    id->setText(column.name);
    // A label equal to the name is left blank, and accept turns a blank label back into the name.
    // A later change of the ID thus carries over to the label.
    if (column.label != column.name) label->setText(column.label);
    index->setChecked(column.indexed);
    if (index_ > 2) {
      // A code missing from the list makes findData return -1, which falls back to entry 0, text.
      type->setCurrentIndex(std::max(0, type->findData(int(column.type))));
      if (DbTypeHasValues(column.type)) {
        if (column.defaultText == "~") defaultValue->setCurrentIndex(0);
        else defaultValue->setEditText(column.defaultText);
      }
    }
    if (column.type == kTypeDecimal) {
      // Set explicitly because the spin box starts at 0 and sends no signal when the stored value
      // is 0 too; the field would then stay empty.
      decimals->setText(QString::number(column.decimals));
      spin->setValue(column.decimals);
    }
    if (!changeable) {
      id->setEnabled(false);
      type->setEnabled(false);
    }
  }
  // Connected after the fields are filled, so the filling does not trigger updates; the one direct
  // call of OnChange sets the starting state.
  connect(type, &QComboBox::currentIndexChanged, this, [this] { OnChange(); });
  connect(id, &QLineEdit::textChanged, this, [this] { OnChange(); });
  connect(label, &QLineEdit::textChanged, this, [this] { OnChange(); });
  connect(define, &QPushButton::clicked, this, [this] { OnDefine(); });
  OnChange();
  // These stay disabled because OnChange returns early for fixed columns and does not enable them
  // again. With the ID locked, what remains to change is the display name.
  if (index_ >= 0 && index_ <= 2)
    for (QWidget* w : std::initializer_list<QWidget*>{id, type, defaultValue, define, index}) w->setEnabled(false);
  if (index_ >= 0) ok->setFocus();
}

int CDbColumnDlg::SelectedType() const { return type->currentData().toInt(); }

// Brings the enabled state of the fields in line with the chosen type. OK depends on the trimmed
// ID alone, so a new column starts with OK disabled; duplicates and bad numbers are reported in
// accept.
void CDbColumnDlg::OnChange() {
  if (index_ >= 0 && index_ <= 2) {
    ok->setEnabled(DbIsIdentifier(id->text().trimmed()));
    return;
  }
  const int t = SelectedType();
  define->setEnabled(DbTypeHasValues(t));
  defaultValue->setEnabled(DbTypeHasValues(t));
  index->setEnabled(t != kTypeFile);
  decimals->setEnabled(t == kTypeDecimal);
  spin->setEnabled(t == kTypeDecimal);
  ok->setEnabled(DbIsIdentifier(id->text().trimmed()));
}

void CDbColumnDlg::OnDefine() {
  const int t = SelectedType();
  if (!DbTypeHasValues(t)) return;
  // Edits go into local copies that the value dialog receives by reference. They are stored in
  // column after OK, so Cancel drops them even though that dialog changes its list at once.
  std::vector<QString> values = DbSplitValueList(column.valueList);
  bool listOnly = column.listOnly;
  CDbValueDlg dlg(t, values, listOnly, this);
  if (dlg.exec() != QDialog::Accepted) return;
  column.valueList = DbJoinValueList(values);
  column.listOnly = listOnly;
}

// Runs all checks before it writes the name, label, type and default to column, so a refused input
// leaves these as they were and the dialog open.
void CDbColumnDlg::accept() {
  const QString name = id->text().trimmed();
  if (name.isEmpty()) return;
  for (size_t i = 0; i < columns_.size(); ++i)
    if (int(i) != index_ && columns_[i].name.compare(name, Qt::CaseInsensitive) == 0) {
      id->setFocus();
      Warn("ids_errsameid", this);
      return;
    }
  QString display = label->text().trimmed();
  // Done before the label check, so a blank label is compared under the name it will receive.
  if (display.isEmpty()) display = name;
  for (size_t i = 0; i < columns_.size(); ++i)
    if (int(i) != index_ && columns_[i].label.compare(display, Qt::CaseInsensitive) == 0) {
      label->setFocus();
      Warn("ids_errsamename", this);
      return;
    }
  const int t = SelectedType();
  int places = column.decimals;
  if (t == kTypeDecimal) {
    int64_t v = 0;
    if (!DbParseInt64Text(decimals->text().trimmed(), v)) {
      decimals->setFocus();
      Warn("ids_integerinvalid", this);
      return;
    }
    // Needed although the spin box has the same limits, because the text field takes two typed
    // characters, for example "99".
    if (v < 0 || v > 20) {
      decimals->setFocus();
      Warn("ids_outofrange", this);
      return;
    }
    places = int(v);
  }
  QString def = "~";
  if (DbTypeHasValues(t) && index_ != 0 && index_ != 1 && index_ != 2) {
    // Typing into an editable combo box can leave the current index at 0, so the index alone does
    // not prove that the last-input entry is chosen; the text must match it too.
    const bool lastInput = defaultValue->currentIndex() == 0 && defaultValue->currentText() == defaultValue->itemText(0);
    if (!lastInput) {
      def = defaultValue->currentText().trimmed();
      // An empty default is allowed and skips both the type check and the list check.
      if (!def.isEmpty()) {
        if (!DbCheckTypedText(t, def)) {
          defaultValue->setFocus();
          return;
        }
        if (column.listOnly) {
          const auto values = DbSplitValueList(column.valueList);
          // The comparison is by exact text, so for a number column "1.0" does not match a listed
          // "1".
          if (std::find(values.begin(), values.end(), def) == values.end()) {
            defaultValue->setFocus();
            Warn("ids_inputv", this);
            return;
          }
        }
      }
    }
  } else if (index_ < 0 || index_ > 2) {
    // Types that take no values lose their list and get "~", so a yes/no column starts from the
    // remembered input in the insert dialog.
    column.valueList.clear();
    def = "~";
  } else {
    def = column.defaultText;
  }
  column.name = name;
  column.label = display;
  // For fixed columns just the name and label are written. Their type box was left at entry 0 and
  // does not show the real type, so storing it would damage the column.
  if (index_ < 0 || index_ > 2) {
    column.type = int16_t(t);
    column.decimals = t == kTypeDecimal ? places : 0;
    column.defaultText = def;
    // A disabled check box keeps its tick, so the type has to be tested again here.
    column.indexed = t != kTypeFile && index->isChecked();
  }
  QDialog::accept();
}

// ---- the value dialogs ----

CDbValueDlg::CDbValueDlg(int type, std::vector<QString>& values, bool& listOnly, QWidget* parent)
    : QDialog(parent), type_(type), values_(values), listOnly_(listOnly) {
  setObjectName("IDD_DBVALUE");
  setWindowTitle(LoText("IDD_DBVALUE"));
  list = new QListWidget(this);
  list->setObjectName("values");
  add = new QPushButton("Add...", this);
  add->setObjectName("add");
  remove = new QPushButton("Delete", this);
  remove->setObjectName("delete");
  enumType = new QCheckBox("Enum type", this);
  enumType->setObjectName("enumType");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok = buttons->button(QDialogButtonBox::Ok);
  ok->setObjectName("ok");
  auto* side = new QVBoxLayout;
  side->addWidget(add);
  side->addWidget(remove);
  side->addStretch();
  auto* row = new QHBoxLayout;
  row->addWidget(list, 1);
  row->addLayout(side);
  auto* box = new QVBoxLayout(this);
  box->addLayout(row);
  box->addWidget(enumType);
  box->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  for (const QString& v : values_) list->addItem(v);
  enumType->setChecked(listOnly_);
  connect(enumType, &QCheckBox::toggled, this, [this] { UpdateOk(); });
  connect(add, &QPushButton::clicked, this, [this] {
    // Passes the current values along, so the name dialog can refuse one that was added a moment
    // ago.
    CDbValueNameDlg dlg(type_, values_, this);
    if (dlg.exec() != QDialog::Accepted) return;
    values_.push_back(dlg.name);
    list->addItem(dlg.name);
    UpdateOk();
  });
  connect(remove, &QPushButton::clicked, this, [this] {
    const int row = list->currentRow();
    if (row < 0) return;
    values_.erase(values_.begin() + row);
    // takeItem hands the item over to the caller, so it must be deleted here.
    delete list->takeItem(row);
    UpdateOk();
  });
  UpdateOk();
}

// A column restricted to its list but without any value would leave nothing to choose, so that
// combination cannot be confirmed.
void CDbValueDlg::UpdateOk() { ok->setEnabled(!(enumType->isChecked() && values_.empty())); }

void CDbValueDlg::accept() {
  listOnly_ = enumType->isChecked();
  QDialog::accept();
}

CDbValueNameDlg::CDbValueNameDlg(int type, const std::vector<QString>& existing, QWidget* parent)
    : CNameDlg(QString(), 261, true, parent), type_(type), existing_(existing) {
  setObjectName("IDD_NAME");
  setWindowTitle(LoText("ids_enum"));
}

void CDbValueNameDlg::accept() {
  // Must come first, since the checks below work on name and not on the edit field.
  ReadName();
  if (!DbCheckTypedText(type_, name)) {
    Edit()->setFocus();
    return;
  }
  // Compares exactly, so "red" and "Red" can stand side by side, unlike column names and labels.
  if (std::find(existing_.begin(), existing_.end(), name) != existing_.end()) {
    Edit()->setFocus();
    ui::MessageBox(LoText("ids_errsamename"), ui::Icon::Information, ui::Buttons::Ok, this);
    return;
  }
  QDialog::accept();
}

// ---- the insert dialog ----

CDbInserDlg::CDbInserDlg(const std::vector<DbColumn>& columns, Profile* profile, QWidget* parent)
    : QDialog(parent), columns_(columns), profile_(profile) {
  setObjectName("IDD_DBINSERT");
  setWindowTitle(LoText("IDD_DBINSERT"));
  setSizeGripEnabled(true);
  grid = new QTreeWidget(this);
  grid->setObjectName("grid");
  grid->setRootIsDecorated(false);
  grid->setColumnCount(2);
  grid->header()->hide();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setCenterButtons(true);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("ok");
  auto* box = new QVBoxLayout(this);
  box->addWidget(grid, 1);
  box->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  resize(480, 360);
  // Gives the labels three tenths of the starting width, 144 of 480 pixels.
  grid->setColumnWidth(0, 480 * 3 / 10);

  // Taken once, so that all date fields start at the same moment.
  const QDateTime now = QDateTime::currentDateTime();
  for (size_t i = kFixedColumns; i < columns_.size(); ++i) {
    const DbColumn& c = columns_[i];
    // Without a profile nothing is remembered, and columns with the default "~" start empty or at
    // their first choice.
    const QString remembered = profile_ ? DbRememberedInput(*profile_, c.name) : QString();
    auto* item = new QTreeWidgetItem({c.label, QString()});
    grid->addTopLevelItem(item);
    QWidget* editor = nullptr;
    if (c.type == kTypeTimestamp || c.type == kTypeDate) {
      auto* picker = new QDateTimeEdit(now, grid);
      picker->setDisplayFormat(DbPickerFormat(DbDateLayout(), c.type == kTypeTimestamp));
      editor = picker;
    } else if (c.type == kTypeBool) {
      const QString source = c.defaultText == "~" ? remembered : c.defaultText;
      auto* combo = new QComboBox(grid);
      combo->addItem(LoText("ids_true"), true);
      combo->addItem(LoText("ids_false"), false);
      // Just "0" selects false; an empty string, as on first use, selects true.
      combo->setCurrentIndex(source == "0" ? 1 : 0);
      editor = combo;
    } else if (c.type == kTypeFile) {
      editor = new FilePicker(grid);
    } else {
      QString start = c.defaultText == "~" ? remembered : c.defaultText;
      const auto values = DbSplitValueList(c.valueList);
      if (DbTypeHasValues(c.type) && !values.empty()) {
        // A restricted combo box cannot show a foreign text, so a default or remembered value no
        // longer in the list gives way to the first one. This also ensures that findText below
        // finds an entry.
        if (c.listOnly && std::find(values.begin(), values.end(), start) == values.end()) start = values.front();
        auto* combo = new QComboBox(grid);
        for (const QString& v : values) combo->addItem(v);
        // Has to precede setEditText, which has an effect on editable combo boxes alone.
        combo->setEditable(!c.listOnly);
        if (c.listOnly) combo->setCurrentIndex(combo->findText(start));
        else combo->setEditText(start);
        editor = combo;
      } else {
        editor = new QLineEdit(start, grid);
      }
    }
    editor->setObjectName("value_" + c.name);
    // The item must already be in the tree for this to work, and the tree then owns the editor;
    // editors_ just points to it.
    grid->setItemWidget(item, 1, editor);
    editors_.push_back(editor);
  }
}

// The type inside the result matters to accept: a date and time, a bool or a string, which decides
// whether and how the input is remembered.
QVariant CDbInserDlg::ValueOf(size_t k) const {
  QWidget* e = editors_[k];
  if (auto* picker = dynamic_cast<QDateTimeEdit*>(e)) return picker->dateTime();
  if (auto* file = dynamic_cast<FilePicker*>(e)) return file->edit->text().trimmed();
  if (auto* combo = dynamic_cast<QComboBox*>(e)) {
    if (columns_[k + kFixedColumns].type == kTypeBool) return combo->currentData().toBool();
    return combo->currentText();
  }
  if (auto* line = dynamic_cast<QLineEdit*>(e)) return line->text();
  return {};
}

void CDbInserDlg::accept() {
  // Collected apart from values, so a refusal halfway leaves the earlier result untouched.
  std::vector<DbInsertValue> out(editors_.size());
  for (size_t k = 0; k < editors_.size(); ++k) {
    const DbColumn& c = columns_[k + kFixedColumns];
    QVariant v = ValueOf(k);
    // Selects the row and focuses its editor, so the user sees which input stopped the insert.
    auto refuse = [&] {
      grid->setCurrentItem(grid->topLevelItem(int(k)));
      editors_[k]->setFocus();
    };
    if (IsFloatType(c.type) || IsIntegerType(c.type)) {
      const QString t = v.toString().trimmed();
      if (t.isEmpty()) {
        // An empty number is stored as zero instead of being refused. The replacement is a string,
        // so it is also what gets remembered.
        v = IsFloatType(c.type) ? "0.0" : "0";
      } else if (!DbCheckTypedText(c.type, t)) {
        refuse();
        return;
      }
    } else if (c.type == kTypeFile) {
      const QString path = v.toString();
      // The file is read now, so an unreadable one keeps the dialog open. An empty path is allowed
      // and leaves the blob empty.
      if (!path.isEmpty() && !core::LoadFileToBuffer(out[k].blob, path)) {
        refuse();
        return;
      }
    }
    out[k].value = v;
  }
  // A second pass, so that nothing is remembered unless each input was accepted. Columns with a
  // fixed default are skipped, and dates match neither branch. Bools are kept as "1" or "0", the
  // form the constructor compares with.
  if (profile_)
    for (size_t k = 0; k < editors_.size(); ++k) {
      const DbColumn& c = columns_[k + kFixedColumns];
      if (c.defaultText != "~") continue;
      const QVariant& v = out[k].value;
      if (v.typeId() == QMetaType::Bool) SetDbRememberedInput(*profile_, c.name, v.toBool() ? "1" : "0");
      else if (v.typeId() == QMetaType::QString) SetDbRememberedInput(*profile_, c.name, v.toString());
    }
  // Comes after the remembering, which still reads from out.
  values = std::move(out);
  QDialog::accept();
}

// ---- the show-columns dialog ----

CDbShowDlg::CDbShowDlg(std::vector<DbColumn>& columns, QWidget* parent) : QDialog(parent), columns_(columns) {
  setObjectName("IDD_DBSHOW");
  setWindowTitle(LoText("IDD_DBSHOW"));
  list = new QListWidget(this);
  list->setObjectName("columns");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok = buttons->button(QDialogButtonBox::Ok);
  ok->setObjectName("ok");
  auto* box = new QVBoxLayout(this);
  box->addWidget(list, 1);
  box->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  for (const DbColumn& c : columns_) {
    auto* item = new QListWidgetItem(c.label, list);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(c.visible ? Qt::Checked : Qt::Unchecked);
  }
  auto update = [this] {
    int checked = 0;
    for (int i = 0; i < list->count(); ++i) checked += list->item(i)->checkState() == Qt::Checked;
    // At least two columns have to stay visible for OK to be available.
    ok->setEnabled(checked >= 2);
  };
  // Connected after the rows are filled, so their first check states do not run the count each
  // time; the direct call then sets the button once.
  connect(list, &QListWidget::itemChanged, this, update);
  update();
}

void CDbShowDlg::accept() {
  for (int i = 0; i < list->count() && size_t(i) < columns_.size(); ++i) {
    const bool on = list->item(i)->checkState() == Qt::Checked;
    // Skips unchanged rows, so changed is set just when a column's visibility really flips.
    if (on == columns_[size_t(i)].visible) continue;
    columns_[size_t(i)].visible = on;
    changed = true;
  }
  QDialog::accept();
}

}  // namespace db
