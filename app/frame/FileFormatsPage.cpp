/*
 * Shows the image formats in a four-column table and edits a private copy of their browse flags,
 * which goes back to the format table only in OnApply. A list row, an index into flags_ and a row
 * of the format table are the same number throughout, so the three must stay in step. Mouse
 * presses reach the page through an event filter on the list's viewport: the check box switches a
 * flag, while a double click on the other columns opens the format's options, as the button does.
 */
#include "app/frame/FileFormatsPage.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/core/Dpi.h"
#include "app/shell/ImageFiles.h"
#include "app/widgets/ListUtils.h"
#include "platform/florix/Fopsa.h"
#include "platform/lokyra/Lokyra.h"

CFilefmtPage::CFilefmtPage(bool astronomy, QWidget* parent) : CPropertyPage(parent), astronomy_(astronomy) {
  setObjectName("IDD_FILEFMT");
  setWindowTitle(LoText("ids_file"));
  for (const FileFormatRow& r : FileFormatTable()) flags_.push_back(r.enabled);
  auto* box = new QVBoxLayout(this);
  list_ = new QTableWidget(this);
  list_->setObjectName("1080");
  list_->verticalHeader()->hide();
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setShowGrid(true);
  list_->setWordWrap(false);
  list_->setItemDelegate(new CheckCellDelegate(list_));
  options_ = new QPushButton("Options...", this);
  options_->setObjectName("1087");
  box->addWidget(list_);
  box->addWidget(options_, 0, Qt::AlignRight);
  lokyra_dialog(this, "IDD_FILEFMT");

  const char* headers[] = {"ids_filefmtcol0", "ids_format", "ids_filefmtcol2", "ids_browse"};
  const int widths[] = {90, 180, 80, 48};
  list_->setColumnCount(4);
  for (int c = 0; c < 4; ++c) {
    auto* h = new QTableWidgetItem(LoText(headers[c]));
    if (c == 3) h->setTextAlignment(Qt::AlignCenter);
    list_->setHorizontalHeaderItem(c, h);
    list_->setColumnWidth(c, ScaleDpi(widths[c]));
  }
  // Every row of the table is listed, in table order, so a list row is a table row.
  const auto& table = FileFormatTable();
  list_->setRowCount(int(table.size()));
  for (int j = 0; j < int(table.size()); ++j) {
    const QString& ext = table[size_t(j)].extension;
    const FileFormatRow* first = &table[size_t(j)];
    // Rows that share an extension all show the description and name of the first such row: if
    // rows 3 and 7 have the same extension, row 7 shows row 3's texts. The check box still belongs
    // to the single row.
    for (const FileFormatRow& r : table)
      if (r.extension == ext) {
        first = &r;
        break;
      }
    list_->setItem(j, 0, new QTableWidgetItem(ext));
    list_->setItem(j, 1, new QTableWidgetItem(first->description));
    list_->setItem(j, 2, new QTableWidgetItem(first->name));
    list_->setItem(j, 3, new QTableWidgetItem);
    ShowFlag(j);
  }
  options_->setEnabled(false);
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateOptionsButton(); });
  connect(options_, &QPushButton::clicked, this, [this] {
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    if (rows.size() == 1) OpenOptions(rows[0].row());
  });
  // An item view gets its mouse events on the viewport, so a filter on the list itself would not
  // see the clicks.
  list_->viewport()->installEventFilter(this);
}

// The item in column 3 must exist already, which is why the constructor sets it before calling
// this.
void CFilefmtPage::ShowFlag(int row) { list_->item(row, 3)->setData(kCheckCellRole, flags_[size_t(row)] != 0); }

// The extension tests mirror the branches of OpenOptions and have to change together with them.
// SER and FITS count only in astronomy mode and raw only outside it; otherwise the format library
// tells whether it has a dialog.
bool CFilefmtPage::HasOptions(size_t row) const {
  const auto& table = FileFormatTable();
  if (row >= table.size()) return false;
  const QString& ext = table[row].extension;
  if (astronomy_ && (ext == "ser" || ext == "fit" || ext == "fits")) return true;
  if (!astronomy_ && ext == "raw") return true;
  return fopsa_bDlg(GetImageFormatByExtension(ext));
}

void CFilefmtPage::UpdateOptionsButton() {
  const QModelIndexList rows = list_->selectionModel()->selectedRows();
  options_->setEnabled(rows.size() == 1 && HasOptions(size_t(rows[0].row())));
}

void CFilefmtPage::OpenOptions(int row) {
  const auto& table = FileFormatTable();
  // The row comes from the button or straight from a double click, so its range is checked here; a
  // row above 127 or one with an empty extension opens nothing.
  if (row < 0 || row > 127 || size_t(row) >= table.size() || table[size_t(row)].extension.isEmpty()) return;
  const QString& ext = table[size_t(row)].extension;
  if (astronomy_ && ext == "ser") {
    RunSerOptionsDialog(this);
  } else if (astronomy_ && (ext == "fit" || ext == "fits")) {
    RunFitsOptionsDialog(this);
  } else if (!astronomy_ && ext == "raw") {
    RunRawOptionsDialog(this);
  } else {
    fopsa_Dlg(GetImageFormatByExtension(ext), this, 1);
  }
}

bool CFilefmtPage::eventFilter(QObject* watched, QEvent* e) {
  if (watched == list_->viewport() &&
      (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick)) {
    auto* m = static_cast<QMouseEvent*>(e);
    const QPoint pos = m->position().toPoint();
    // rowAt gives -1 below the last row, which the test for row >= 0 sorts out.
    const int row = list_->rowAt(pos.y()), column = list_->columnAt(pos.x());
    if (m->button() == Qt::LeftButton && row >= 0) {
      if (e->type() == QEvent::MouseButtonDblClick && column >= 0 && column <= 2) {
        OpenOptions(row);
      } else if (e->type() == QEvent::MouseButtonPress && column == 3) {
        // Only a click on the check box itself switches.
        QRect cell = list_->visualRect(list_->model()->index(row, 3));
        // The cell loses the inset on both sides before the box is located: with an inset of 3, a
        // column 48 wide leaves 42.
        const int inset = ScaleDpi(3);
        cell.setLeft(cell.left() + inset);
        cell.setWidth(list_->columnWidth(3) - 2 * inset);
        if (CheckCellBox(cell).contains(pos)) {
          flags_[size_t(row)] = !flags_[size_t(row)];
          ShowFlag(row);
          SetModified();
        }
      }
    }
  }
  // The event goes on to the base class even after a switch.
  return CPropertyPage::eventFilter(watched, e);
}

// When the base class refuses, no flag is written.
bool CFilefmtPage::OnApply() {
  if (!CPropertyPage::OnApply()) return false;
  for (size_t j = 0; j < flags_.size(); ++j) SetFileFormatEnabled(j, flags_[j]);
  return true;
}
