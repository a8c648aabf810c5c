/*
 * Shows the metadata table as a grid and edits it in place through two small dialogs. rows_ maps
 * each grid line to an index into the table's items or custom keys, so code that adds or removes a
 * key has to call FillRows before the lines are used again. Mouse and key events come in through
 * an event filter on the list and its viewport, which passes them to OnClick, OnDoubleClick and
 * OnDelete. Edits go straight into the shared table and mark the page modified; OnApply then has
 * the table store itself.
 */
#include "app/frame/MetadataPage.h"

#include <QComboBox>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "app/core/Dpi.h"
#include "app/widgets/ListUtils.h"
#include "app/widgets/NameDlg.h"
#include "app/widgets/NumEdit.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace {

// Accepts a decimal integer with nothing after it: "12" gives 12, while "12a" and "1.5" fail
// because parsing stops before the terminator. A number beyond long long fails through errno.
bool ReadInteger(const QString& text, long long& value) {
  const QByteArray b = text.toLatin1();
  if (b.isEmpty() || text.size() != b.size()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would refuse
  // a good number.
  errno = 0;
  value = std::strtoll(b.constData(), &end, 10);
  return errno == 0 && end != b.constData() && *end == 0;
}

// Empty text passes for every type, so a key may be left without a value. A type other than int
// and real is free text and passes as well.
bool IsWhole(const QString& text, const char* type) {
  if (text.isEmpty()) return true;
  if (qstrcmp(type, "int") == 0) {
    long long v = 0;
    return ReadInteger(text, v);
  }
  if (qstrcmp(type, "real") == 0) {
    double v = 0;
    // A trailing blank is refused here whatever the number reader makes of it. Empty text has left
    // above, so back() has a character to read.
    return ReadCNumber(text, v) && !text.back().isSpace();
  }
  return true;
}

// OK calls the dialog's accept, which both dialogs override to check their fields first, so it
// closes the dialog only when the checks pass. Cancel skips them.
QDialogButtonBox* MetadataOkCancel(QDialog* dlg) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dlg);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  QObject::connect(buttons, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
  return buttons;
}

QString TrimRight(const QString& s) {
  qsizetype n = s.size();
  while (n > 0 && s[n - 1].isSpace()) --n;
  return s.left(n);
}

}  // namespace

// Type and bounds are kept as pointers, not copied, so the caller's strings must outlive the
// dialog.
CEditDlg::CEditDlg(const QString& text, const char* type, const char* minimum, const char* maximum, QWidget* parent)
    : QDialog(parent), text(text), type_(type), minimum_(minimum), maximum_(maximum) {
  setObjectName("IDD_EDIT");
  setWindowTitle("Edit");
  auto* box = new QVBoxLayout(this);
  edit_ = new QLineEdit(this);
  edit_->setObjectName("1039");
  box->addWidget(edit_);
  box->addWidget(MetadataOkCancel(this));
  lokyra_dialog(this, "IDD_EDIT");
  edit_->setText(text);
}

// Leaves the dialog open, since the caller returns without reaching QDialog::accept. The false
// result is dropped there by the void cast.
bool CEditDlg::Refuse(const char* key) {
  edit_->setFocus();
  ui::MessageBox(LoText(key), ui::Icon::Error, ui::Buttons::Ok, this);
  return false;
}

// The public text member changes only when the input passes, so after a refusal or a cancel it
// still holds the value the dialog began with. Empty input is accepted for every type and clears
// the value.
void CEditDlg::accept() {
  const QString t = TrimWide(edit_->text());
  if (!type_ || t.isEmpty()) {
    text = t;
    QDialog::accept();
    return;
  }
  const bool geo = qstrcmp(type_, "latitude") == 0 || qstrcmp(type_, "longitude") == 0;
  double v = 0;
  double lo = 0, hi = 0;
  // A bound counts only when it is given and reads as a number; otherwise that side stays open.
  const bool hasLo = minimum_ && ReadCNumber(minimum_, lo);
  const bool hasHi = maximum_ && ReadCNumber(maximum_, hi);
  if (geo) {
    // Degrees are needed only for the range check: 12.30.36 is compared as 12.51, but the text is
    // stored as typed.
    if (!ParseGeoCoordinate(t, v, qstrcmp(type_, "latitude") == 0)) return void(Refuse("ids_inputv"));
  } else if (qstrcmp(type_, "real") == 0) {
    if (!IsWhole(t, "real")) return void(Refuse("ids_inputv"));
    ReadCNumber(t, v);
  } else if (qstrcmp(type_, "int") == 0) {
    long long n = 0;
    if (!ReadInteger(t, n)) return void(Refuse("ids_inputv"));
    long long ilo = 0, ihi = 0;
    // Integers are compared as long long rather than through the doubles above, which cannot hold
    // every integer beyond 2^53. This branch finishes here and does not reach the shared range
    // check below.
    if ((minimum_ && ReadInteger(minimum_, ilo) && n < ilo) || (maximum_ && ReadInteger(maximum_, ihi) && n > ihi))
      return void(Refuse("ids_outofrange"));
    text = t;
    QDialog::accept();
    return;
  } else {
    text = t;
    QDialog::accept();
    return;
  }
  // Reached by coordinates and real numbers. Both bounds are inclusive.
  if ((hasLo && v < lo) || (hasHi && v > hi)) return void(Refuse("ids_outofrange"));
  text = t;
  QDialog::accept();
}

// Only reads the table, to find duplicate keywords; adding the key is left to the page.
CFitsAddDlg::CFitsAddDlg(const MetadataTable& table, QWidget* parent) : QDialog(parent), table_(table) {
  setObjectName("IDD_FITSADD");
  setWindowTitle("FITS Keyword");
  auto* form = new QFormLayout(this);
  keyword_ = new QLineEdit(this);
  keyword_->setObjectName("1039");
  kind_ = new QComboBox(this);
  kind_->setObjectName("1143");
  value_ = new QLineEdit(this);
  value_->setObjectName("1041");
  form->addRow(keyword_);
  form->addRow(kind_);
  form->addRow(value_);
  form->addRow(MetadataOkCancel(this));
  lokyra_dialog(this, "IDD_FITSADD");
  // The order matters: accept takes index 1 as real, 2 as int and anything else as str.
  kind_->addItems({LoText("ids_text"), LoText("ids_real"), LoText("ids_int")});
  kind_->setCurrentIndex(0);
}

bool CFitsAddDlg::Refuse(QLineEdit* field, const char* key) {
  field->setFocus();
  ui::MessageBox(LoText(key), ui::Icon::Error, ui::Buttons::Ok, this);
  return false;
}

// Checks the keyword, then the value, and fills the three result members only when both pass.
void CFitsAddDlg::accept() {
  const QString k = TrimWide(keyword_->text());
  bool plain = !k.isEmpty() && k.size() <= 8;
  // The ASCII test is needed because isDigit and isLetter also accept other scripts. EXPTIME1
  // passes with its eight characters; MY-KEY fails on the hyphen.
  for (QChar c : k) plain = plain && c.unicode() < 128 && (c.isDigit() || c.isLetter());
  if (!plain) return void(Refuse(keyword_, "ids_inputv"));
  for (const CustomFitsKey& key : table_.CustomKeys())
    if (key.keyword == k) return void(Refuse(keyword_, "ids_fitssame"));
  const QString v = TrimWide(value_->text());
  const char* t = kind_->currentIndex() == 1 ? "real" : kind_->currentIndex() == 2 ? "int" : "str";
  if (!IsWhole(v, t)) return void(Refuse(value_, "ids_inputv"));
  keyword = k;
  value = v;
  type = t;
  QDialog::accept();
}

CMetadataPage::CMetadataPage(MetadataTable& table, QWidget* parent) : CPropertyPage(parent), table_(table) {
  setObjectName("IDD_METADATA");
  setWindowTitle(LoText("ids_meta"));
  auto* box = new QVBoxLayout(this);
  list_ = new QTableWidget(this);
  list_->setObjectName("1136");
  list_->setShowGrid(true);
  list_->verticalHeader()->hide();
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setWordWrap(false);
  list_->setItemDelegate(new CheckCellDelegate(list_));
  text_ = new QLabel(this);
  text_->setObjectName("1141");
  text_->setWordWrap(true);
  box->addWidget(list_);
  box->addWidget(text_);
  lokyra_dialog(this, "IDD_METADATA");
  text_->setText(LoText(table_.Astronomy() ? "ids_metadescascom" : "ids_metadescmicro"));
  // The FITS column comes first in the astronomy edition and shifts the others right by one.
  // SwitchColumn, SizeColumns and ShowRow rely on this order.
  QStringList headers;
  if (table_.Astronomy()) headers << LoText("ids_fits");
  headers << LoText("ids_exif") << LoText("ids_en") << LoText("ids_value") << LoText("ids_desc");
  list_->setColumnCount(int(headers.size()));
  list_->setHorizontalHeaderLabels(headers);
  // Both filters are needed: mouse and resize events go to the viewport, key presses to the list
  // itself.
  list_->viewport()->installEventFilter(this);
  list_->installEventFilter(this);
  FillRows();
}

// The shares add up to 175 or 170 percent on purpose of the layout, so the columns run past the
// visible width and the list scrolls sideways. Each set needs one entry per header.
void CMetadataPage::SizeColumns() {
  const int width = list_->viewport()->width() - 2 * ScaleDpi(3);
  const std::vector<int> percent =
      table_.Astronomy() ? std::vector<int>{15, 20, 10, 50, 80} : std::vector<int>{20, 10, 60, 80};
  for (size_t i = 0; i < percent.size(); ++i) list_->setColumnWidth(int(i), width * percent[i] / 100);
}


void CMetadataPage::FillRows() {
  rows_.clear();
  const auto& items = table_.Items();
  for (size_t i = 0; i < items.size(); ++i)
    if (table_.Offered(items[i])) rows_.push_back({Row::Item, i});
  if (table_.Astronomy()) {
    for (size_t i = 0; i < table_.CustomKeys().size(); ++i) rows_.push_back({Row::Custom, i});
    rows_.push_back({Row::Add, 0});
  }
  list_->clearContents();
  list_->setRowCount(int(rows_.size()));
  for (int r = 0; r < int(rows_.size()); ++r) ShowRow(r);
}

// Makes new cells from the table's current state, so it serves the first fill and the refresh
// after an edit alike. setItem deletes the cell it replaces.
void CMetadataPage::ShowRow(int r) {
  const Row& row = rows_[size_t(r)];
  const int first = table_.Astronomy() ? 1 : 0;  // the EXIF column
  std::vector<QString> cells(size_t(list_->columnCount()));
  // Stays invalid on the Add line, which therefore gets no switch.
  QVariant on;
  if (row.kind == Row::Item) {
    const MetadataItem& item = table_.Items()[row.index];
    if (table_.Astronomy()) cells[0] = TrimRight(item.fitsKeyword);
    cells[size_t(first)] = item.exifName;
    on = item.enabled;
    // With first at 1 the value lands in column 3, with first at 0 in column 2, matching
    // ValueColumn.
    cells[size_t(first + 2)] = item.automatic ? QString("[%1]").arg(LoText("ids_auto")) : item.value;
    if (!item.captionKey.isEmpty()) cells[size_t(first + 3)] = LoText(item.captionKey.toLatin1().constData());
  } else if (row.kind == Row::Custom) {
    // Fixed column numbers do here and below, as these lines exist only in the astronomy edition.
    const CustomFitsKey& key = table_.CustomKeys()[row.index];
    cells[0] = TrimRight(key.keyword);
    on = key.enabled;
    cells[3] = key.value;
  } else {
    cells[0] = QString("[%1]").arg(LoText("ids_add"));
    cells[4] = LoText("ids_fitsadd");
  }
  for (int c = 0; c < list_->columnCount(); ++c) {
    auto* cell = new QTableWidgetItem(cells[size_t(c)]);
    if (c == SwitchColumn() && on.isValid()) cell->setData(kCheckCellRole, on);
    list_->setItem(r, c, cell);
  }
}

bool CMetadataPage::eventFilter(QObject* watched, QEvent* e) {
  // The columns share the list's width as the layout gives it, once that is known.
  if (watched == list_->viewport() && e->type() == QEvent::Resize) SizeColumns();
  if (watched == list_->viewport() &&
      (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick)) {
    auto* m = static_cast<QMouseEvent*>(e);
    const QPoint pos = m->position().toPoint();
    // Both give -1 outside the cells, so a click on the empty area does nothing.
    const int row = list_->rowAt(pos.y()), column = list_->columnAt(pos.x());
    if (m->button() == Qt::LeftButton && row >= 0 && column >= 0) {
      if (e->type() == QEvent::MouseButtonPress) OnClick(row, column, pos);
      else OnDoubleClick(row, column);
    }
  } else if (watched == list_ && e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Delete) {
    OnDelete();
    // Delete ends here whether or not a key was removed. Mouse events pass on, so the list still
    // selects the line.
    return true;
  }
  return CPropertyPage::eventFilter(watched, e);
}

void CMetadataPage::OnClick(int row, int column, QPoint pos) {
  if (column != SwitchColumn() || row >= int(rows_.size())) return;
  const Row& r = rows_[size_t(row)];
  if (r.kind == Row::Add) return;
  // Only a click on the check box itself switches.
  if (!CheckCellBox(list_->visualRect(list_->model()->index(row, column))).contains(pos)) return;
  const MetadataRef ref{r.kind == Row::Item ? MetadataRef::Item : MetadataRef::Custom, r.index};
  const bool on = r.kind == Row::Item ? table_.Items()[r.index].enabled : table_.CustomKeys()[r.index].enabled;
  table_.SetMetadataEnabled(ref, !on);
  ShowRow(row);
  SetModified();
}

void CMetadataPage::OnDoubleClick(int row, int column) {
  if (row >= int(rows_.size())) return;
  const Row r = rows_[size_t(row)];
  if (r.kind == Row::Add) {
    CFitsAddDlg dlg(table_, this);
    if (dlg.exec() != QDialog::Accepted) return;
    // The table may still refuse the key; then the page stays unchanged.
    if (!table_.AddCustomFitsKey(dlg.keyword, dlg.value, dlg.type, true)) return;
    SetModified();
    FillRows();
    list_->scrollToBottom();
    return;
  }
  // The second press of a double click arrives as a double-click event, so the switch toggles
  // once, through OnClick.
  if (column == SwitchColumn()) return;
  if (r.kind == Row::Item) {
    const MetadataItem& item = table_.Items()[r.index];
    if (item.name.isEmpty() || item.automatic) return;
    CEditDlg dlg(item.value, item.type, item.minimum, item.maximum, this);
    if (dlg.exec() != QDialog::Accepted) return;
    table_.SetMetadataValue({MetadataRef::Item, r.index}, dlg.text);
  } else {
    const CustomFitsKey& key = table_.CustomKeys()[r.index];
    // Custom keys carry no bounds, so only the type is checked.
    CEditDlg dlg(key.value, key.type, nullptr, nullptr, this);
    if (dlg.exec() != QDialog::Accepted) return;
    table_.SetMetadataValue({MetadataRef::Custom, r.index}, dlg.text);
  }
  ShowRow(row);
  SetModified();
}

void CMetadataPage::OnDelete() {
  if (!table_.Astronomy()) return;
  const QModelIndexList selected = list_->selectionModel()->selectedRows();
  if (selected.size() != 1) return;
  const int row = selected[0].row();
  if (row < 0 || row >= int(rows_.size()) || rows_[size_t(row)].kind != Row::Custom) return;
  if (ui::MessageBox(LoText("ids_deleteitem"), ui::Icon::Question, ui::Buttons::YesNo, this) != ui::IDYES) return;
  // Removal can shift the indexes of later keys, hence the full refill instead of dropping one
  // line.
  table_.RemoveCustomFitsKey(rows_[size_t(row)].index);
  FillRows();
  list_->scrollTo(list_->model()->index(std::max(0, row - 1), 0));
  SetModified();
}

bool CMetadataPage::OnApply() {
  table_.SaveItems();
  table_.SaveCustomKeys();
  return CPropertyPage::OnApply();
}
