/*
 * Lets the user rename and remove presets on a private copy and writes that copy back only when
 * the dialog ends with OK. Table and vector run in parallel: table row i shows presets_[i], so the
 * selected row number serves directly as the vector index. Refills and selection changes both end
 * in UpdateButtons, which keeps the two buttons in step with the selection.
 */
#include "app/view/ColumnPresetDialogs.h"

#include "app/core/Dpi.h"
#include "app/widgets/NameDlg.h"
#include "app/measure/ui/DialogButtons.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

CColpresetManDlg::CColpresetManDlg(std::vector<ColumnPreset> presets, QWidget* parent)
    : QDialog(parent), presets_(std::move(presets)) {
  setObjectName("IDD_COLPRESETMAN");
  setWindowTitle(LoText("ids_management"));
  setSizeGripEnabled(true);
  auto* outer = new QHBoxLayout(this);
  list_ = new QTableWidget(0, 2, this);
  list_->setObjectName("1136");
  list_->setHorizontalHeaderLabels({LoText("ids_index"), LoText("ids_name")});
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->verticalHeader()->hide();
  list_->setColumnWidth(0, ScaleDpi(50));
  list_->horizontalHeader()->setStretchLastSection(true);
  outer->addWidget(list_, 1);
  auto* side = new QVBoxLayout;
  rename_ = new QPushButton(LoText("ids_rename"), this);
  rename_->setObjectName("1340");
  remove_ = new QPushButton(LoText("ids_remove"), this);
  remove_->setObjectName("1343");
  side->addWidget(rename_);
  side->addWidget(remove_);
  side->addStretch(1);
  outer->addLayout(side);
  MeasureDlgButtons(this, side);
  connect(rename_, &QPushButton::clicked, this, [this] { OnRename(); });
  connect(remove_, &QPushButton::clicked, this, [this] { OnRemove(); });
  connect(list_, &QTableWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  Fill();
}

// Returns -1 when there is no single selected row; callers test for it before they index presets_.
int CColpresetManDlg::SelectedRow() const {
  const auto rows = list_->selectionModel()->selectedRows();
  return rows.size() == 1 ? rows.front().row() : -1;
}

void CColpresetManDlg::Fill() {
  list_->setRowCount(int(presets_.size()));
  for (size_t i = 0; i < presets_.size(); ++i) {
    // The number comes from the position, not from the preset: with A, B and C listed, removing B
    // turns C from 3 into 2. setItem deletes the cell item it replaces.
    list_->setItem(int(i), 0, new QTableWidgetItem(QString::number(i + 1)));
    list_->setItem(int(i), 1, new QTableWidgetItem(QString::fromStdU16String(presets_[i].name)));
  }
  // After a removal a row may or may not still be selected, so the buttons are worked out afresh.
  UpdateButtons();
}

void CColpresetManDlg::UpdateButtons() {
  const bool one = SelectedRow() >= 0;
  rename_->setEnabled(one);
  remove_->setEnabled(one);
}

void CColpresetManDlg::OnRename() {
  const int row = SelectedRow();
  if (row < 0) return;
  const QString before = QString::fromStdU16String(presets_[size_t(row)].name);
  CNameDlg dialog(before, 261, true, this);
  dialog.setObjectName("IDD_COLPRESETRENAME");
  if (dialog.exec() != QDialog::Accepted) return;
  const QString name = dialog.name;
  // The row being renamed is still in the list, so an unchanged name would match itself; the first
  // test lets it through. An empty old name gets no such pass, so an empty answer matches its own
  // row and is refused. With A and B listed, B to A is refused and B to B goes through.
  const bool taken = (name != before || before.isEmpty()) &&
                     std::any_of(presets_.begin(), presets_.end(),
                                 [&](const ColumnPreset& p) { return QString::fromStdU16String(p.name) == name; });
  if (taken) {
    ui::MessageBox(LoText("ids_errsamename"), ui::Icon::Information, ui::Buttons::Ok, this);
    return;
  }
  presets_[size_t(row)].name = name.toStdU16String();
  list_->item(row, 1)->setText(name);
}

void CColpresetManDlg::OnRemove() {
  const int row = SelectedRow();
  if (row < 0) return;
  presets_.erase(presets_.begin() + row);
  Fill();
}

void ManageColumnPresets(QWidget* parent) {
  CColpresetManDlg dialog(columnPresetList ? *columnPresetList : std::vector<ColumnPreset>(), parent);
  if (dialog.exec() != QDialog::Accepted || !columnPresetList) return;
  // A list with nothing left is held as null, the same state the first line of this function reads
  // as no presets.
  if (dialog.Presets().empty()) columnPresetList.reset();
  else *columnPresetList = dialog.Presets();
  SaveColumnPresets();
}
