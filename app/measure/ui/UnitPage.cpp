/*
 * Edits the table of length units on a copy and writes it back when the options are applied. The
 * page fills units and currentUnit from the globals, its handlers change that copy, and Apply
 * stores both and notifies if something differs. List rows are table indexes, which works because
 * used records stay packed at the front: adding takes the first unused slot and deleting closes
 * the gap. The add dialog checks its fields as the user types and again on OK, leaving name,
 * symbol and ratio for OnAdd to read.
 */
#include "app/measure/ui/UnitPage.h"

#include "app/measure/ui/DialogButtons.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kUnitNameRoom = 64, kUnitSymbolRoom = 16;

// room counts char16_t units including the terminator: a field of 64 takes at most 63, and longer
// text is cut. The whole field is zeroed first, so the text ends in a zero and no old characters
// stay behind it, where the byte comparison in Apply would see them.
void CopyField(char16_t* field, size_t room, const QString& text) {
  std::memset(field, 0, room * sizeof(char16_t));
  const std::u16string wide = text.toStdU16String();
  std::copy_n(wide.data(), std::min(wide.size(), room - 1), field);
}

QString UnitCaption(const char* key, int column) {
  return LoText(QString::fromLatin1(key).arg(column).toLatin1().constData());
}

}  // namespace

// ---- page ----

CUnitPage::CUnitPage(QWidget* parent) : CMeasureOptionsPage(parent), currentUnit(currentLengthUnit) {
  std::copy(std::begin(lengthUnits), std::end(lengthUnits), units.begin());
  setObjectName("IDD_UNIT");
  auto* box = new QVBoxLayout(this);
  list = new QTreeWidget(this);
  list->setObjectName("1136");
  list->setRootIsDecorated(false);
  list->setColumnCount(5);
  list->setHeaderLabels({UnitCaption("ids_lunit%1", 0), LoText("ids_current"), UnitCaption("ids_lunit%1", 2),
                         LoText("ids_type"), UnitCaption("ids_lunit%1", 4)});
  const int dpi = logicalDpiX();
  const int widths[5] = {120, 70, 56, 70, 80};
  // The widths are meant for 96 dpi; at 144 dpi the first column gets 120 * 144 / 96 = 180.
  for (int c = 0; c < 5; ++c) list->setColumnWidth(c, widths[c] * dpi / 96);
  list->setStyleSheet("QTreeView::item { border: 1px solid palette(mid); }");
  box->addWidget(list, 1);
  auto* row = new QHBoxLayout;
  row->addStretch();
  addButton = new QPushButton(this);
  addButton->setObjectName("1092");
  deleteButton = new QPushButton(this);
  deleteButton->setObjectName("1101");
  row->addWidget(addButton);
  row->addWidget(deleteButton);
  box->addLayout(row);
  connect(list, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int column) {
    if (column == 1) ChooseCurrent(list->indexOfTopLevelItem(item));
  });
  connect(list, &QTreeWidget::currentItemChanged, this, [this] { UpdateDeleteButton(); });
  connect(addButton, &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(deleteButton, &QPushButton::clicked, this, [this] { OnDelete(); });
  lokyra_dialog(this, "IDD_UNIT");
  FillList();
}

void CUnitPage::FillList() {
  list->clear();
  // Stops at the first unused record, so a gap in the table would hide the units after it.
  for (int i = 0; i < kLengthUnitCount && units[size_t(i)].used; ++i) {
    const LengthUnitRecord& u = units[size_t(i)];
    auto* item = new QTreeWidgetItem(list);
    item->setText(0, LengthUnitText(u.name, kUnitNameRoom));
    item->setCheckState(1, i == currentUnit ? Qt::Checked : Qt::Unchecked);
    item->setText(2, LengthUnitText(u.abbreviation, kUnitSymbolRoom));
    item->setText(3, LoText(u.kind ? "ids_sysunit" : "ids_userunit"));
    item->setText(4, u.ratio > 0 ? QString::asprintf("%g", u.ratio) : LoText("ids_na"));
    for (int c = 1; c < 5; ++c) item->setTextAlignment(c, Qt::AlignCenter);
    // The check shows the current unit; a click, not the check box, changes it.
    item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
  }
  UpdateDeleteButton();
}

void CUnitPage::ChooseCurrent(int row) {
  if (row < 0 || row >= kLengthUnitCount || !units[size_t(row)].used || row == currentUnit) return;
  const int old = currentUnit;
  currentUnit = row;
  // Moves the check between two items instead of refilling, so the list keeps its selection.
  if (QTreeWidgetItem* item = list->topLevelItem(old)) item->setCheckState(1, Qt::Unchecked);
  if (QTreeWidgetItem* item = list->topLevelItem(row)) item->setCheckState(1, Qt::Checked);
}

void CUnitPage::UpdateDeleteButton() {
  const int row = list->indexOfTopLevelItem(list->currentItem());
  // Without a current item row is -1 and the button goes off, as it does after FillList has
  // emptied the list.
  deleteButton->setEnabled(row >= 0 && row < kLengthUnitCount && units[size_t(row)].used && units[size_t(row)].kind == 0);
}

void CUnitPage::OnAdd() {
  // The dialog looks for duplicates in the page's copy, so units added but not yet applied count
  // too.
  CAddunitDlg dlg(units.data(), this);
  if (dlg.exec() != QDialog::Accepted) return;
  auto free = std::find_if(units.begin(), units.end(), [](const LengthUnitRecord& u) { return !u.used; });
  if (free == units.end()) {
    ui::MessageBox(LoText("ids_toomanyunit"), ui::Icon::Information, ui::Buttons::Ok, this);
    return;
  }
  *free = LengthUnitRecord{};
  free->kind = 0;
  free->used = 1;
  free->ratio = dlg.ratio;
  CopyField(free->name, kUnitNameRoom, dlg.name);
  CopyField(free->abbreviation, kUnitSymbolRoom, dlg.symbol);
  CopyField(free->key, kUnitSymbolRoom, dlg.symbol);
  FillList();
}

void CUnitPage::OnDelete() {
  const int row = list->indexOfTopLevelItem(list->currentItem());
  // The button's rule again: built-in units never go.
  if (row < 0 || row >= kLengthUnitCount || !units[size_t(row)].used || units[size_t(row)].kind != 0) return;
  deleteButton->setEnabled(false);
  // currentUnit is an index and follows the shift: with unit 5 current, deleting 3 makes it 4, and
  // deleting 5 itself falls back to 0.
  if (row == currentUnit) currentUnit = 0;
  else if (row < currentUnit) --currentUnit;
  std::move(units.begin() + row + 1, units.end(), units.begin() + row);
  // The records behind the deleted one have moved up a place, so the last slot is cleared to end
  // the table.
  units.back() = LengthUnitRecord{};
  FillList();
}

bool CUnitPage::Apply() {
  const bool same = currentUnit == currentLengthUnit &&
                    std::memcmp(units.data(), lengthUnits, sizeof(LengthUnitRecord) * kLengthUnitCount) == 0;
  if (same) return true;
  // Both globals are set before the notification, so that whoever it reaches reads the new values.
  currentLengthUnit = currentUnit;
  std::copy(units.begin(), units.end(), std::begin(lengthUnits));
  NotifyMeasureSettingChanged(kSettingLengthUnits, true);
  return true;
}

// ---- Add unit dialog ----

CAddunitDlg::CAddunitDlg(const LengthUnitRecord* table, QWidget* parent) : QDialog(parent), table_(table) {
  setObjectName("IDD_ADDUNIT");
  auto* box = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  nameEdit = new QLineEdit(this);
  nameEdit->setObjectName("1039");
  // One more than Validate accepts: 64 characters can be typed but 63 is the limit, so an overlong
  // name gets a message.
  nameEdit->setMaxLength(kUnitNameRoom);
  symbolEdit = new QLineEdit(this);
  symbolEdit->setObjectName("1050");
  symbolEdit->setMaxLength(kUnitSymbolRoom);
  ratioEdit = new QLineEdit(QString::asprintf("%.15g", ratio), this);
  ratioEdit->setObjectName("1041");
  auto label = [this](const char* name) {
    auto* l = new QLabel(this);
    l->setObjectName(name);
    return l;
  };
  form->addRow(label("label1039"), nameEdit);
  form->addRow(label("label1050"), symbolEdit);
  form->addRow(label("label1041"), ratioEdit);
  box->addLayout(form);
  help = new QLabel(LoText("ids_addunit"), this);
  help->setObjectName("1141");
  help->setWordWrap(true);
  box->addWidget(help);
  ok = MeasureDlgButtons(this, box)->button(QDialogButtonBox::Ok);
  ok->setEnabled(false);
  lokyra_dialog(this, "IDD_ADDUNIT");
  // Connected last, because Validate can open a message box and its result goes to ok; neither
  // should happen while the dialog is being built.
  for (QLineEdit* e : {nameEdit, symbolEdit, ratioEdit})
    connect(e, &QLineEdit::textChanged, this, [this] { ok->setEnabled(Validate(false)); });
}

bool CAddunitDlg::Validate(bool showErrors) {
  exchanged_ = false;
  // The number exchange comes first and speaks up whatever the switch says.
  const QByteArray ratioText = ratioEdit->text().toUtf8();
  double value = 0;
  // This needs just a number at the start: 2.5abc passes with 2.5 and is caught further down,
  // where strtod has to use up the whole text.
  if (std::sscanf(ratioText.constData(), "%lf", &value) != 1) {
    ui::MessageBox(LoText("ids_enteranumber"), ui::Icon::Error, ui::Buttons::Ok, this);
    ratioEdit->setFocus();
    return false;
  }
  exchanged_ = true;
  ratio = value;
  name = nameEdit->text().trimmed();
  symbol = symbolEdit->text().trimmed();

  auto fail = [&](const char* key, QLineEdit* focus) {
    if (showErrors) {
      focus->setFocus();
      ui::MessageBox(LoText(key), ui::Icon::Information, ui::Buttons::Ok, this);
    }
    return false;
  };
  if (name.isEmpty()) return fail("ids_errnullname", nameEdit);
  if (name.size() >= kUnitNameRoom) return fail("ids_nametolong", nameEdit);
  if (symbol.isEmpty()) return fail("ids_unitsymbol", symbolEdit);
  if (symbol.size() >= kUnitSymbolRoom) return fail("ids_symboltolong", symbolEdit);
  const QByteArray trimmed = ratioEdit->text().trimmed().toUtf8();
  char* end = nullptr;
  const double parsed = std::strtod(trimmed.constData(), &end);
  const bool whole = end == trimmed.constData() + trimmed.size();
  // Written as a negation so that NaN, which fails both comparisons, is refused along with zero,
  // negative and infinite values.
  if (!whole || !(parsed > 1e-36 && parsed < 1e36)) return fail("ids_invalidratio", ratioEdit);
  ratio = parsed;
  // Duplicates are looked for on OK and not while typing, so a taken name leaves the button
  // enabled.
  if (showErrors && table_) {
    for (int i = 0; i < kLengthUnitCount && table_[i].used; ++i) {
      if (LengthUnitText(table_[i].name, kUnitNameRoom).compare(name, Qt::CaseInsensitive) == 0)
        return fail("ids_sameunit", nameEdit);
      if (LengthUnitText(table_[i].abbreviation, kUnitSymbolRoom).compare(symbol, Qt::CaseInsensitive) == 0)
        return fail("ids_samesymbol", symbolEdit);
    }
  }
  return true;
}

void CAddunitDlg::accept() {
  if (Validate(true)) {
    QDialog::accept();
    return;
  }
  // If the number could not be read, name and symbol still come from an earlier check and would
  // overwrite what the user typed. After any other failure the trimmed texts go back into the
  // fields, so " Rod " becomes "Rod".
  if (!exchanged_) return;
  nameEdit->setText(name);
  symbolEdit->setText(symbol);
}
