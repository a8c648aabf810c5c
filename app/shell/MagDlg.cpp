/*
 * Shows the magnifications as a list and edits, reorders, deletes, imports and exports them on a
 * private copy of the table. CMagDlg keeps list row i equal to entry i of that copy, so a selected
 * row indexes the table directly and a change of order or count must reach both. CMagEditDlg works
 * on the same copy by reference, but writes to its entry only when accept has passed its checks.
 * Typed names go through one normalising step before they are compared and stored.
 */
#include "app/shell/MagDlg.h"

#include "app/core/ErrorReport.h"
#include "app/widgets/FileDialogs.h"
#include "app/core/LengthUnits.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/measure/ui/DialogButtons.h"
#include "app/shell/CaptureFiles.h"
#include "app/shell/Magnification.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "platform/win/Utf.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// A name has 32 UTF-16 units including the ending zero, so at most 31 can be typed.
constexpr int kMagNameRoom = 32, kMagUnitRoom = 16;
// Both bounds are exclusive. They are the largest and the smallest normal single-precision values,
// although the entry itself holds a double.
constexpr double kMaxResolution = 3.4028234663852886e38, kMinResolution = 1.1754943508222875e-38;

// The whole text is a floating-point number.
bool MagWholeNumber(const QString& text, double* out = nullptr) {
  if (text.isEmpty()) return false;
  const QByteArray bytes = text.toUtf8();
  char* end = nullptr;
  const double v = std::strtod(bytes.constData(), &end);
  // strtod stops at the first character it cannot use, so "10a" ends early and is refused; text
  // without a number leaves end at the start.
  if (end == bytes.constData() || end != bytes.constData() + bytes.size()) return false;
  if (out) *out = v;
  return true;
}

QPushButton* MagButton(QWidget* parent, const char* name) {
  auto* b = new QPushButton(parent);
  b->setObjectName(name);
  // Qt makes push buttons in a dialog auto-default, and Enter would then press whichever has the
  // focus. With this off, Enter goes to the button the constructor makes the default.
  b->setAutoDefault(false);
  return b;
}

}  // namespace

QString NormaliseMagnificationName(const QString& raw) {
  // Both "10" and "10x" become "10X". A name such as "max" stays as it is, because "ma" is not a
  // number, and so does a lone "x".
  const QString text = raw.trimmed();
  if (MagWholeNumber(text)) return text + "X";
  if (text.size() > 1 && text.endsWith('x') && MagWholeNumber(text.chopped(1))) return text.chopped(1) + "X";
  return text;
}

QString ReadMagnificationName(const QComboBox* box) { return box ? NormaliseMagnificationName(box->currentText()) : QString(); }

QString MagnificationUnit(const core::MagnificationEntry& entry) { return core::EntryUnit(entry); }

void SetMagnificationUnit(core::MagnificationEntry& entry, const QString& abbreviation) {
  core::SetEntryUnit(entry, abbreviation);
}

QString FormatMagnificationResolution(double pixelsPerMetre) {
  // A decimals setting outside 0 to 6 is moved to the nearer end. With 2 decimals, 1234.5 reads
  // "1234.50".
  return QString::asprintf("%.*f", std::clamp(int(measureDefaults.Decimal), 0, 6), pixelsPerMetre);
}

// ---- list dialog ----

CMagDlg::CMagDlg(const core::MagnificationTable& table, QWidget* parent)
    : QDialog(parent), entries_(std::make_unique<core::MagnificationTable>(table)) {
  setObjectName("IDD_MAG");
  setSizeGripEnabled(true);
  auto* grid = new QGridLayout(this);
  list = new QTreeWidget(this);
  list->setObjectName("1136");
  list->setRootIsDecorated(false);
  list->setColumnCount(2);
  list->setHeaderLabels({LoText("ids_name"), LoText("ids_res")});
  list->headerItem()->setTextAlignment(1, Qt::AlignCenter);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setStyleSheet("QTreeView::item { border: 1px solid palette(mid); }");
  grid->addWidget(list, 0, 0, 3, 1);
  auto* top = new QVBoxLayout;
  auto* ok = MagButton(this, "1");
  auto* cancel = MagButton(this, "2");
  ok->setDefault(true);
  top->addWidget(ok);
  top->addWidget(cancel);
  grid->addLayout(top, 0, 1);
  grid->setRowStretch(1, 1);
  auto* bottom = new QVBoxLayout;
  edit = MagButton(this, "1063");
  clearAll = MagButton(this, "1092");
  remove = MagButton(this, "1101");
  up = MagButton(this, "1097");
  down = MagButton(this, "1111");
  exportButton = MagButton(this, "1115");
  importButton = MagButton(this, "1123");
  for (QPushButton* b : {edit, clearAll, remove, up, down, exportButton, importButton}) bottom->addWidget(b);
  grid->addLayout(bottom, 2, 1);
  grid->setColumnStretch(0, 1);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(edit, &QPushButton::clicked, this, [this] { OnEdit(); });
  connect(list, &QTreeWidget::itemDoubleClicked, this, [this] { OnEdit(); });
  connect(clearAll, &QPushButton::clicked, this, [this] { OnClearAll(); });
  connect(remove, &QPushButton::clicked, this, [this] { OnDelete(); });
  connect(up, &QPushButton::clicked, this, [this] { OnUp(); });
  connect(down, &QPushButton::clicked, this, [this] { OnDown(); });
  connect(exportButton, &QPushButton::clicked, this, [this] { OnExport(); });
  connect(importButton, &QPushButton::clicked, this, [this] { OnImport(); });
  connect(list, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  lokyra_dialog(this, "IDD_MAG");
  // Each column gets half of what is left after the scroll bar and 4 pixels at 96 dpi: a viewport
  // of 300 with a bar of 16 gives (300 - 4 - 16) / 2 = 140. At 192 dpi the 4 becomes 8.
  const int half = (list->viewport()->width() - 4 * logicalDpiX() / 96 -
                    style()->pixelMetric(QStyle::PM_ScrollBarExtent)) / 2;
  list->setColumnWidth(0, std::max(half, 40));
  FillList();
}

// The result is also the entry's index in entries_; -1 means that nothing is selected and must be
// tested before indexing.
int CMagDlg::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = list->selectedItems();
  return selected.isEmpty() ? -1 : list->indexOfTopLevelItem(selected.first());
}

void CMagDlg::SelectRow(int row) {
  if (QTreeWidgetItem* item = list->topLevelItem(row)) {
    list->setCurrentItem(item);
    item->setSelected(true);
    list->setFocus();
  }
  // Needed beside the selection signal, which does not come when the row has no item or is already
  // selected.
  UpdateButtons();
}

// Rebuilding drops the selection, so OnUp and OnDown select the moved entry's row again
// afterwards.
void CMagDlg::FillList() {
  list->clear();
  const int used = entries_->UsedCount();
  for (int i = 0; i < used; ++i) {
    auto* item = new QTreeWidgetItem(list);
    item->setText(0, entries_->Name(i));
    item->setText(1, FormatMagnificationResolution(entries_->entries[size_t(i)].calibration));
    item->setTextAlignment(1, Qt::AlignCenter);
  }
  UpdateButtons();
}

// Up needs a row above the selected one and Down a row below it: of 3 rows, row 0 can only go down
// and row 2 only up.
void CMagDlg::UpdateButtons() {
  const int rows = list->topLevelItemCount(), row = SelectedRow();
  remove->setEnabled(row >= 0);
  edit->setEnabled(row >= 0);
  up->setEnabled(rows >= 2 && row > 0);
  down->setEnabled(rows >= 2 && row >= 0 && row < rows - 1);
  exportButton->setEnabled(rows > 0);
  clearAll->setEnabled(rows > 0);
}

void CMagDlg::OnClearAll() {
  if (ui::MessageBox(LoText("ids_deleteallitem"), ui::Icon::Question, ui::Buttons::YesNo, this) != ui::IDYES) return;
  // The whole array is reset, so no old entry stays behind in a later slot.
  entries_->entries = {};
  FillList();
}

void CMagDlg::OnDelete() {
  if (ui::MessageBox(LoText("ids_deleteitem"), ui::Icon::Question, ui::Buttons::YesNo, this) != ui::IDYES) return;
  // The row is read after the question is answered, so the entry removed is the one selected at
  // that moment.
  const int row = SelectedRow();
  if (row < 0) return;
  auto& e = entries_->entries;
  // Closes the gap by moving every later slot down one: removing row 1 of A, B, C leaves A, C. For
  // the last slot the range is empty and nothing moves.
  std::move(e.begin() + row + 1, e.end(), e.begin() + row);
  // The last slot still holds what it held before the move. Without blanking its name, a full
  // table would end with the same entry twice.
  core::MagnificationEntry& last = e.back();
  std::memset(last.name, 0, sizeof last.name);
  SetMagnificationUnit(last, QString());
  // takeTopLevelItem hands the item over to the caller, so it is deleted here. Taking out this one
  // row keeps rows and entries in step without a rebuild.
  delete list->takeTopLevelItem(row);
  UpdateButtons();
}

void CMagDlg::OnUp() {
  const int row = SelectedRow();
  // Row 0 has nothing above it, and -1 for no selection is refused by the same test.
  if (row < 1 || row >= entries_->UsedCount()) return;
  std::swap(entries_->entries[size_t(row)], entries_->entries[size_t(row - 1)]);
  FillList();
  // The selection follows the entry to its new row, so the button can be pressed again to move it
  // further.
  SelectRow(row - 1);
}

void CMagDlg::OnDown() {
  const int row = SelectedRow();
  if (row < 0 || row + 1 >= entries_->UsedCount()) return;
  std::swap(entries_->entries[size_t(row)], entries_->entries[size_t(row + 1)]);
  FillList();
  SelectRow(row + 1);
}

void CMagDlg::OnEdit() {
  const int row = SelectedRow();
  if (row < 0) return;
  // The entry dialog changes this dialog's copy directly, so after OK only the two texts of the
  // row need refreshing, and after Cancel there is nothing to undo.
  CMagEditDlg dlg(*entries_, row, this);
  if (dlg.exec() != QDialog::Accepted) return;
  QTreeWidgetItem* item = list->topLevelItem(row);
  item->setText(0, entries_->Name(row));
  item->setText(1, FormatMagnificationResolution(entries_->entries[size_t(row)].calibration));
}

void CMagDlg::OnExport() {
  QString path = AskFilePath(this, true, BuildFileDialogFilter(filetypes::kMagnification), ".magn");
  if (path.isEmpty()) return;
  // The index is set on a copy, so the exported file carries 0 while the current entry noted here
  // stays the same.
  auto copy = std::make_unique<core::MagnificationTable>(*entries_);
  copy->index = 0;
  // A file that cannot be written is told, not passed over.
  errno = 0;
  if (!SaveMagnificationFile(*copy, path.toStdString())) {
    // When the failed save left errno at 0, EIO takes its place so that the message has an error
    // to report.
    if (errno == 0) errno = EIO;
    ShowLastErrorMessage();
  }
}

void CMagDlg::OnImport() {
  // An empty list has nothing to lose, so the question is skipped.
  if (list->topLevelItemCount() > 0 &&
      ui::MessageBox(LoText("ids_magimport"), ui::Icon::Question, ui::Buttons::YesNo, this) != ui::IDYES)
    return;
  const QString path = AskFilePath(this, false, BuildFileDialogFilter(filetypes::kMagnification), ".magn");
  if (path.isEmpty()) return;
  // The reader empties the table it is given on any failure: read into a scratch table so that a
  // bad file leaves the list as it was.
  auto scratch = std::make_unique<core::MagnificationTable>();
  if (!LoadMagnificationFile(*scratch, path.toStdString())) {
    ui::MessageBox(LoText("ids_magimportfailed"), ui::Icon::Error, ui::Buttons::Ok, this);
    return;
  }
  *entries_ = *scratch;
  FillList();
}

// ---- entry dialog ----

CMagEditDlg::CMagEditDlg(core::MagnificationTable& table, int index, QWidget* parent)
    : QDialog(parent), table_(table), index_(index) {
  setObjectName("IDD_CALIBRATE");
  auto* box = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  name = new QComboBox(this);
  name->setObjectName("1147");
  name->setEditable(true);
  name->addItems({"4X", "10X", "20X", "40X", "100X"});
  // Filling an empty combo box selects its first item, so the choice is cleared before the entry's
  // own name goes into the edit field.
  name->setCurrentIndex(-1);
  name->setEditText(table.Name(index));
  resolution = new QLineEdit(FormatMagnificationResolution(table.entries[size_t(index)].calibration), this);
  resolution->setObjectName("1057");
  unit = new QComboBox(this);
  unit->setObjectName("1143");
  const QString entryUnit = MagnificationUnit(table.entries[size_t(index)]);
  int chosen = -1;
  // Unit 0 is left out and the list ends at the first unused slot, so unit u sits at position u -
  // 1: unit 3 is item 2. The abbreviation goes along as item data, which accept stores.
  for (int u = 1; u < kLengthUnitCount && lengthUnits[u].used; ++u) {
    const QString abbreviation = LengthUnitText(lengthUnits[u].abbreviation, 16);
    unit->addItem(QStringLiteral("%1 (%2)").arg(LengthUnitText(lengthUnits[u].name, 64), abbreviation), abbreviation);
    if (chosen < 0 && abbreviation == entryUnit) chosen = u - 1;
  }
  // An entry whose unit is not in the list gives -1: the box shows no choice, and accept does not
  // pass until one is made.
  unit->setCurrentIndex(chosen);
  auto label = [this](const char* objectName) {
    auto* l = new QLabel(this);
    l->setObjectName(objectName);
    return l;
  };
  form->addRow(label("label1147"), name);
  auto* resolutionRow = new QHBoxLayout;
  resolutionRow->addWidget(resolution);
  resolutionRow->addWidget(label("label1057unit"));
  form->addRow(label("label1057"), resolutionRow);
  form->addRow(label("label1143"), unit);
  box->addLayout(form);
  MeasureDlgButtons(this, box);
  lokyra_dialog(this, "IDD_CALIBRATE");
}

// Runs all checks before it touches the entry. A failed check puts the focus on its field and
// returns without closing the dialog, so the table does not receive a half-changed entry.
void CMagEditDlg::accept() {
  const QString magnification = ReadMagnificationName(name);
  if (magnification.isEmpty() || magnification.size() >= kMagNameRoom) {
    name->setFocus();
    ui::MessageBox(LoText("ids_calibratedlgmagnification"), ui::Icon::Error, ui::Buttons::Ok, this);
    return;
  }
  const int used = table_.UsedCount();
  // The entry being edited is skipped, or keeping its own name would count as a duplicate. Case is
  // ignored, so "Oil" clashes with "oil".
  for (int i = 0; i < used; ++i)
    if (i != index_ && table_.Name(i).compare(magnification, Qt::CaseInsensitive) == 0) {
      name->setFocus();
      ui::MessageBox(LoText("ids_calibratedlgmagnificationexists").replace("%s", magnification), ui::Icon::Error,
                     ui::Buttons::Ok, this);
      return;
    }
  // A missing unit only moves the focus; no message is shown.
  if (unit->currentIndex() < 0) {
    unit->setFocus();
    return;
  }
  double value = 0;
  if (!MagWholeNumber(resolution->text().trimmed(), &value)) {
    resolution->setFocus();
    ui::MessageBox(LoText("ids_inputv"), ui::Icon::Error, ui::Buttons::Ok, this);
    return;
  }
  // NaN fails both comparisons and is refused with them.
  if (!(value < kMaxResolution && value > kMinResolution)) {
    resolution->setFocus();
    ui::MessageBox(LoText("ids_outofrange"), ui::Icon::Error, ui::Buttons::Ok, this);
    return;
  }
  core::MagnificationEntry& e = table_.entries[size_t(index_)];
  e.calibration = value;
  SetMagnificationUnit(e, unit->currentData().toString());
  // The name is zeroed in full first, so that "4X" written over "100X" leaves no old characters
  // and the ending zero is in place.
  std::memset(e.name, 0, sizeof e.name);
  const std::u16string wide = magnification.toStdU16String();
  std::copy_n(wide.data(), std::min<size_t>(wide.size(), kMagNameRoom - 1), e.name);
  QDialog::accept();
}
