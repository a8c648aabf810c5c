/*
 * Lets the user name presets, manage their list and order the source images of a colour composite.
 * The manager and the image list edit vectors passed to them by value and rebuild their tables
 * with Fill, so table row i stands for element i of the vector; the name prompt refers to the
 * caller's list, which must outlive it. A change of selection goes through OnSelection, which
 * switches the buttons. The manager writes its list to the profile in accept(), so Cancel drops
 * renames, removals and imports; the image list is handed back through Items().
 */
#include "app/multi/CompositePresetDlgs.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/widgets/FileDialogs.h"
#include "app/core/PresetError.h"
#include "app/widgets/NameDlg.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace {

// A ".ccp" file is a few kilobytes; a far larger one is not read.
constexpr qint64 kPresetFileLimit = 16 << 20;

QPushButton* PresetDlgButton(QWidget* parent, int id, const char* key) {
  auto* b = new QPushButton(LoText(key), parent);
  b->setObjectName(QString::number(id));
  // Keeps Enter from pressing this button; OK stays the one it confirms with.
  b->setAutoDefault(false);
  return b;
}

QTableWidget* PresetDlgList(QWidget* parent, const QStringList& headers) {
  auto* list = new QTableWidget(0, int(headers.size()), parent);
  list->setObjectName(QStringLiteral("1136"));
  list->setHorizontalHeaderLabels(headers);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setShowGrid(true);
  list->verticalHeader()->hide();
  list->horizontalHeader()->setStretchLastSection(true);
  return list;
}

// The list left, the buttons right (top), OK and Cancel at the bottom right.
void PresetDlgLayout(QDialog* dlg, QTableWidget* list, const std::vector<QPushButton*>& buttons) {
  auto* top = new QHBoxLayout(dlg);
  top->addWidget(list, 1);
  auto* side = new QVBoxLayout;
  for (QPushButton* b : buttons) side->addWidget(b);
  side->addStretch(1);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical, dlg);
  // accept() is virtual, so OK reaches the override of the dialog passed in; for the manager that
  // is the one that stores the list.
  QObject::connect(box, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
  side->addWidget(box);
  top->addLayout(side);
  dlg->setMinimumSize(320, 200);
  dlg->setSizeGripEnabled(true);
}

QString PresetFileFilter() { return BuildFileDialogFilter("Color Composite Preset Files|*.ccp"); }

}  // namespace

// ---- name prompt --------------------------------------------------------------------------------

CCompositeNameDlg::CCompositeNameDlg(const std::vector<CompositePreset>& presets, const QString& initial,
                                     QWidget* parent)
    : CNameDlg(initial, 64, true, parent), presets_(presets), initial_(initial) {
  SetValidator(IsValidFileName);
}

void CCompositeNameDlg::accept() {
  ReadName();
  // An empty initial name means a new preset, which is compared with every name. When renaming
  // "A", leaving "A" skips the search, as the preset would otherwise collide with itself; entering
  // the name of another preset shows the message and keeps the prompt open.
  if (initial_.isEmpty() || name != initial_)
    for (const CompositePreset& p : presets_)
      if (p.name == name) {
        ui::MessageBox(LoText("ids_errsamename"), ui::Icon::Information, ui::Buttons::Ok, this);
        return;
      }
  QDialog::accept();
}

// ---- preset manager -----------------------------------------------------------------------------

CCompositeManDlg::CCompositeManDlg(std::vector<CompositePreset> presets, Profile* profile, QWidget* parent)
    : QDialog(parent), presets_(std::move(presets)), profile_(profile) {
  setObjectName(QStringLiteral("IDD_COMPOSITE_MAN"));
  setWindowTitle(LoText("IDD_COMPOSITE_MAN"));
  list_ = PresetDlgList(this, {LoText("ids_index"), LoText("ids_name")});
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setColumnWidth(0, 50);
  rename_ = PresetDlgButton(this, 1340, "IDD_COMPOSITE_MAN.1340");
  remove_ = PresetDlgButton(this, 1343, "IDD_COMPOSITE_MAN.1343");
  QPushButton* import = PresetDlgButton(this, 1334, "IDD_COMPOSITE_MAN.1334");
  export_ = PresetDlgButton(this, 1329, "IDD_COMPOSITE_MAN.1329");
  PresetDlgLayout(this, list_, {rename_, remove_, import, export_});
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { OnSelection(); });
  connect(rename_, &QPushButton::clicked, this, [this] {
    const int row = SelectedRow();
    if (row < 0) return;
    // The prompt reads presets_ by reference while it runs, so the new name is written after
    // exec() returns. Setting the one cell instead of calling Fill keeps the row selected.
    CCompositeNameDlg ask(presets_, presets_[size_t(row)].name, this);
    if (ask.exec() != QDialog::Accepted) return;
    presets_[size_t(row)].name = ask.name;
    list_->item(row, 1)->setText(ask.name);
  });
  connect(remove_, &QPushButton::clicked, this, [this] {
    const int row = SelectedRow();
    if (row < 0) return;
    // The row serves directly as the index because the table is never sorted; Fill then renumbers
    // the rows behind the gap.
    presets_.erase(presets_.begin() + row);
    Fill();
  });
  connect(export_, &QPushButton::clicked, this, [this] {
    const QString path = AskFilePath(this, true, PresetFileFilter(), ".ccp");
    if (!path.isEmpty()) Export(path);
  });
  connect(import, &QPushButton::clicked, this, [this] {
    const QString path = AskFilePath(this, false, PresetFileFilter(), ".ccp");
    if (!path.isEmpty()) Import(path);
  });
  Fill();
}

// Gives -1 when no row is selected, so callers test for a negative value before indexing presets_.
int CCompositeManDlg::SelectedRow() const {
  const QModelIndexList rows = list_->selectionModel()->selectedRows();
  return rows.size() == 1 ? rows[0].row() : -1;
}

void CCompositeManDlg::Fill() {
  // Dropping to zero rows first discards the old items together with their selection, which is why
  // rename and remove are switched off below until a row is picked again.
  list_->setRowCount(0);
  list_->setRowCount(int(presets_.size()));
  for (size_t i = 0; i < presets_.size(); ++i) {
    // The shown index counts from 1, the vector from 0.
    list_->setItem(int(i), 0, new QTableWidgetItem(QString::asprintf("%u", unsigned(i + 1))));
    list_->setItem(int(i), 1, new QTableWidgetItem(presets_[i].name));
  }
  rename_->setEnabled(false);
  remove_->setEnabled(false);
  export_->setEnabled(!presets_.empty());
}

void CCompositeManDlg::OnSelection() {
  const bool one = SelectedRow() >= 0;
  rename_->setEnabled(one);
  remove_->setEnabled(one);
}

// Reads into a separate list and replaces presets_ only once everything has passed, so a failed
// import leaves the current list as it was. The profile is not touched until accept().
bool CCompositeManDlg::Import(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  // Starts as true so that a file outside the size limits, which never gets to
  // CompositePresetRead, ends in the same error message as one the reader refuses.
  bool damaged = true;
  std::vector<CompositePreset> read;
  if (file.size() > 32 && file.size() <= kPresetFileLimit) {
    const QByteArray bytes = file.readAll();
    if (bytes.size() != file.size()) return false;
    read = CompositePresetRead(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()), &damaged);
  }
  if (damaged) {
    ShowPresetError(-5);
    return false;
  }
  // A well-formed file with no presets is not damaged, but it does not wipe the current list
  // either.
  if (read.empty()) return false;
  presets_ = std::move(read);
  Fill();
  return true;
}

bool CCompositeManDlg::Export(const QString& path) const {
  const std::vector<uint8_t> bytes = CompositePresetWrite(presets_);
  // QSaveFile writes to a temporary file and puts it in place of the target in commit(), so a
  // failed write leaves an existing preset file unchanged.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size()) ||
      !file.flush()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

void CCompositeManDlg::accept() {
  StorePresets(profile_, presets_);
  QDialog::accept();
}

// ---- source images -----------------------------------------------------------------------------

CCompositeAvaDlg::CCompositeAvaDlg(std::vector<CompositeItem> items, QWidget* parent)
    : QDialog(parent), items_(std::move(items)) {
  setObjectName(QStringLiteral("IDD_COMPOSITE_AVA"));
  setWindowTitle(LoText("IDD_COMPOSITE_AVA"));
  list_ = PresetDlgList(this, {LoText("ids_name")});
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  remove_ = PresetDlgButton(this, 1343, "IDD_COMPOSITE_AVA.1343");
  up_ = PresetDlgButton(this, 1346, "IDD_COMPOSITE_AVA.1346");
  down_ = PresetDlgButton(this, 1350, "IDD_COMPOSITE_AVA.1350");
  PresetDlgLayout(this, list_, {remove_, up_, down_});
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { OnSelection(); });
  connect(remove_, &QPushButton::clicked, this, [this] { OnRemove(); });
  connect(up_, &QPushButton::clicked, this, [this] { OnUp(); });
  connect(down_, &QPushButton::clicked, this, [this] { OnDown(); });
  Fill({});
}

// Qt does not promise row order for selectedRows(), so the rows are sorted; OnRemove, OnUp and
// OnDown rely on ascending order.
std::vector<int> CCompositeAvaDlg::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& i : list_->selectionModel()->selectedRows()) rows.push_back(i.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Rebuilds the table and selects the given rows again, so that moved images stay selected and can
// be moved further. The selection signals are held back meanwhile, and OnSelection is called once
// at the end in their place.
void CCompositeAvaDlg::Fill(const std::vector<int>& selected) {
  const QSignalBlocker hold(list_->selectionModel());
  list_->clearSelection();
  list_->setRowCount(0);
  list_->setRowCount(int(items_.size()));
  for (size_t i = 0; i < items_.size(); ++i) list_->setItem(int(i), 0, new QTableWidgetItem(items_[i].name));
  for (int row : selected)
    list_->selectionModel()->select(list_->model()->index(row, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // NoUpdate moves the current row without changing the selection just made.
  if (!selected.empty()) list_->selectionModel()->setCurrentIndex(list_->model()->index(selected.front(), 0),
                                                                  QItemSelectionModel::NoUpdate);
  OnSelection();
}

void CCompositeAvaDlg::OnSelection() {
  // With a single image there is nothing to reorder, and it may not be removed.
  const bool on = !SelectedRows().empty() && items_.size() >= 2;
  for (QPushButton* b : {remove_, up_, down_}) b->setEnabled(on);
}

void CCompositeAvaDlg::OnRemove() {
  const std::vector<int> rows = SelectedRows();
  if (items_.size() < 2 || rows.empty()) return;
  // Erases from the back so that the remaining row numbers stay valid: for rows 1 and 3, erasing 1
  // first would move the other image to row 2.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) items_.erase(items_.begin() + *it);
  Fill({});
}

// Moves the selected rows up by one as a group; if the first is already at the top, none moves.
// Going from the top down keeps their order: with A B C D and rows 1 and 2, the swaps give B A C
// D, then B C A D, and rows 0 and 1 are selected.
void CCompositeAvaDlg::OnUp() {
  std::vector<int> rows = SelectedRows();
  if (rows.empty() || rows.front() == 0) return;
  for (int& r : rows) {
    std::swap(items_[size_t(r)], items_[size_t(r - 1)]);
    --r;
  }
  Fill(rows);
}

// The mirror of OnUp, working from the bottom so that a row does not carry its selected neighbour
// along: A B C D with rows 1 and 2 becomes A B D C, then A D B C, with rows 2 and 3 selected.
void CCompositeAvaDlg::OnDown() {
  std::vector<int> rows = SelectedRows();
  if (rows.empty() || rows.back() == int(items_.size()) - 1) return;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    std::swap(items_[size_t(*it)], items_[size_t(*it + 1)]);
    ++*it;
  }
  Fill(rows);
}
