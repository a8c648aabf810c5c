/*
 * Provides the preset parts that the count dialogs share: the menu, the name prompt and the
 * management dialog. They work through PresetListBase, so one dialog serves lists of different
 * record types. Rename, remove and import change the caller's list directly, and the table is
 * brought in line afterwards. Only OK stores the list in the profile. Menu actions carry their
 * command number as data, which the owning dialog reads back to find the record.
 */
#include "app/count/CountPresetDlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/Dpi.h"
#include "app/widgets/FileDialogs.h"
#include "app/core/PresetError.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace count {

// Without a runner the dialog runs its own exec; callers compare either result with
// QDialog::Accepted.
int RunModalWith(ModalRunner* runner, QDialog* dialog) {
  return runner ? runner->RunModal(dialog) : dialog->exec();
}

// Keeps list order, so a name's position is also its record's index.
std::vector<std::u16string> PresetListBase::Names() const {
  std::vector<std::u16string> names;
  for (size_t i = 0; i < Size(); ++i) names.push_back(Name(i));
  return names;
}

// ---- name prompt --------------------------------------------------------------------------------

CCountPresetNameDlg::CCountPresetNameDlg(const QString& initial, std::vector<std::u16string> names, QWidget* parent)
    : CNameDlg(initial, 64, true, parent), names_(std::move(names)), initial_(initial) {}

// Refuses a name already in the list and stays open. Renaming may keep its own name: with initial
// "A", entering "A" passes though "A" is listed. An empty initial means a new preset, for which no
// duplicate passes. The comparison is exact, so "a" and "A" are different names.
void CCountPresetNameDlg::accept() {
  ReadName();
  if (initial_.isEmpty() || name != initial_) {
    const std::u16string n = name.toStdU16String();
    if (std::find(names_.begin(), names_.end(), n) != names_.end()) {
      ui::MessageBox(LoText("ids_errsamename"), ui::Icon::Information, ui::Buttons::Ok, this);
      return;
    }
  }
  QDialog::accept();
}

// ---- management dialog --------------------------------------------------------------------------

namespace {

QPushButton* ManageButton(QWidget* parent, const char* id) {
  auto* b = new QPushButton(parent);
  b->setObjectName(QString::fromLatin1(id));
  // Push buttons in a dialog are auto-default unless told otherwise; turned off here so that Enter
  // does not trigger rename or remove.
  b->setAutoDefault(false);
  return b;
}

}  // namespace

// Holds the list by reference, so it must outlive the dialog. Cancel skips the storing but does
// not undo changes already made to the list.
CCountPresetDlg::CCountPresetDlg(PresetListBase& list, Profile* profile, ModalRunner* runner, QWidget* parent)
    : QDialog(parent), list_(list), profile_(profile), runner_(runner) {
  setObjectName(QStringLiteral("IDD_COUNT_PRESET"));
  table_ = new QTableWidget(0, 2, this);
  table_->setObjectName(QStringLiteral("1136"));
  table_->setHorizontalHeaderLabels({LoText("ids_index"), LoText("ids_name")});
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setShowGrid(true);
  table_->verticalHeader()->hide();
  table_->setColumnWidth(0, ScaleDpi(50));
  table_->horizontalHeader()->setStretchLastSection(true);
  rename_ = ManageButton(this, "1340");
  remove_ = ManageButton(this, "1343");
  auto* import = ManageButton(this, "1334");
  export_ = ManageButton(this, "1329");
  auto* cancel = ManageButton(this, "2");
  auto* ok = ManageButton(this, "1");
  // The one button here that answers Enter.
  ok->setDefault(true);
  ok->setAutoDefault(true);
  // The list takes the size; the four upper buttons stay top right, OK and Cancel bottom right.
  auto* column = new QVBoxLayout;
  for (QPushButton* b : {rename_, remove_, import, export_}) column->addWidget(b);
  column->addStretch(1);
  column->addWidget(cancel);
  column->addWidget(ok);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(table_, 1);
  layout->addLayout(column);
  resize(ScaleDpi(513), ScaleDpi(331));
  lokyra_dialog(this, "IDD_COUNT_PRESET");

  connect(rename_, &QPushButton::clicked, this, [this] { OnRename(); });
  connect(remove_, &QPushButton::clicked, this, [this] { OnRemove(); });
  connect(import, &QPushButton::clicked, this, [this] { OnImport(); });
  connect(export_, &QPushButton::clicked, this, [this] { OnExport(); });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  FillList();
}

// Rebuilds the rows from the list, numbering from 1 while the list counts from 0. The selection is
// dropped, so rename and remove go off until a row is picked again; export needs only a non-empty
// list.
void CCountPresetDlg::FillList() {
  table_->clearSelection();
  table_->setRowCount(int(list_.Size()));
  for (size_t i = 0; i < list_.Size(); ++i) {
    table_->setItem(int(i), 0, new QTableWidgetItem(QString::number(i + 1)));
    table_->setItem(int(i), 1, new QTableWidgetItem(QString::fromStdU16String(list_.Name(i))));
  }
  rename_->setEnabled(false);
  remove_->setEnabled(false);
  export_->setEnabled(list_.Size() > 0);
}

// Gives -1 unless exactly one row is selected. The row is also checked against the list, which is
// briefly shorter than the table between a removal and the refill.
int CCountPresetDlg::SelectedRow() const {
  const QList<QTableWidgetSelectionRange> ranges = table_->selectedRanges();
  if (ranges.size() != 1 || ranges[0].rowCount() != 1) return -1;
  const int row = ranges[0].topRow();
  return row >= 0 && size_t(row) < list_.Size() ? row : -1;
}

void CCountPresetDlg::UpdateButtons() {
  const bool one = SelectedRow() >= 0;
  rename_->setEnabled(one);
  remove_->setEnabled(one);
}

void CCountPresetDlg::OnRename() {
  const int row = SelectedRow();
  if (row < 0) return;
  CCountPresetNameDlg dlg(QString::fromStdU16String(list_.Name(size_t(row))), list_.Names(), this);
  if (RunModalWith(runner_, &dlg) != QDialog::Accepted) return;
  list_.Rename(size_t(row), dlg.Name());
  // Only the name cell changes, so the row stays selected and its buttons stay enabled.
  if (QTableWidgetItem* item = table_->item(row, 1)) item->setText(dlg.name);
}

void CCountPresetDlg::OnRemove() {
  const int row = SelectedRow();
  if (row < 0) return;
  list_.Remove(size_t(row));
  // The rows after the removed one move up, so the whole table is renumbered.
  FillList();
}

// Writes the whole list, whatever row is selected. An empty path means no file was chosen.
void CCountPresetDlg::OnExport() {
  if (list_.Size() == 0) return;
  const QString extension = QString::fromStdU16String(list_.Member().extension);
  const QString path = AskFilePath(this, true, BuildPresetFileFilter(extension), extension);
  if (path.isEmpty()) return;
  if (!WritePresetFile(path, list_.Member().extension, list_.Serialize()))
    ui::MessageBox(LoText("ids_erropenfile"), ui::Icon::Warning, ui::Buttons::Ok, this);
}

void CCountPresetDlg::OnImport() {
  const QString extension = QString::fromStdU16String(list_.Member().extension);
  const QString path = AskFilePath(this, false, BuildPresetFileFilter(extension), extension);
  if (path.isEmpty()) return;
  // 0 means the list was read and the table must follow; a negative code is shown as an error. A
  // positive code leaves the table as it is, with no message.
  const int code = list_.Import(path);
  if (code == 0) FillList();
  else if (code < 0) ShowPresetError(code);
}

// The one place in this dialog where the changes reach the profile.
void CCountPresetDlg::accept() {
  list_.Store(profile_);
  QDialog::accept();
}

// ---- preset menu --------------------------------------------------------------------------------

void FillPresetMenu(QMenu* menu, const std::vector<PresetMenuItem>& items) {
  // Clearing first lets the same menu be refilled at each opening without piling up entries.
  menu->clear();
  menu->setObjectName(QStringLiteral("IDR_COUNTPRESET_SAVE"));
  for (int id : {kPresetSaveCommand, kPresetManageCommand}) {
    const QByteArray key = "idm_" + QByteArray::number(id);
    QAction* a = menu->addAction(LoText(key.constData()));
    a->setObjectName(QString::number(id));
    // The dialog that owns the menu reads this number back from the triggered action, so both
    // kinds of entries must set it.
    a->setData(id);
    a->setProperty("lokyraKey", QString::fromLatin1(key));
  }
  menu->addSeparator();
  for (const PresetMenuItem& item : items) {
    QAction* a = menu->addAction(item.text);
    a->setObjectName(QString::number(item.command));
    a->setData(item.command);
  }
}

// The menu is created empty and belongs to the button; the caller fills it and connects its
// signals through menu(). Auto-default is off so that Enter in an edit does not open it.
QPushButton* MakePresetButton(QWidget* parent, const QString& text) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QStringLiteral("1542"));
  b->setAutoDefault(false);
  b->setMenu(new QMenu(b));
  return b;
}

// Returns false without asking when the list is full, and also when the prompt is cancelled; name
// is left untouched in both cases. The limit also keeps each record within the command range the
// preset menu handler accepts.
bool AskPresetName(QWidget* parent, ModalRunner* runner, const PresetListBase& list, const QString& initial,
                   std::u16string& name) {
  if (list.Size() >= kMaxPresets) return false;
  CCountPresetNameDlg dlg(initial, list.Names(), parent);
  if (RunModalWith(runner, &dlg) != QDialog::Accepted) return false;
  name = dlg.Name();
  return true;
}

}  // namespace count
