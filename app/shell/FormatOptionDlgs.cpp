/*
 * Builds the option dialogs for FITS, SER and raw files from shared helpers for the lists and
 * buttons. A constructor creates the controls, loads the stored values into them and connects the
 * signals; accept takes the values back and stores them. FITS settings go to the profile, SER
 * settings to the engine's registry values, and raw settings to the profile and the global record
 * when they are saved as defaults. In the raw dialog settings.fields is the master copy of the
 * header: an edit changes it first and then rewrites the table rows.
 */
#include "app/shell/FormatOptionDlgs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/frame/FileFormatsPage.h"
#include "app/widgets/ControlId.h"
#include "app/core/Profile.h"
#include "app/shell/Settings.h"
#include "app/view/ViewEnv.h"
#include "app/view/CaptureEnv.h"
#include "platform/lokyra/Lokyra.h"

namespace {

// The position in the list is the value that is stored: 0 for the first text and 1 for the second.
QComboBox* TwoChoices(QWidget* parent, int id, const char* a, const char* b) {
  auto* box = WithControlId(new QComboBox(parent), id);
  box->addItems({LoText(a), LoText(b)});
  return box;
}

QDialogButtonBox* FormatOkCancel(QDialog* d, QVBoxLayout* layout) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  // accept is virtual, so OK reaches the accept of the dialog that was passed in, where the values
  // are stored.
  QObject::connect(buttons, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
  layout->addWidget(buttons);
  return buttons;
}

// The byte order and zero padding lists of the SER and raw dialogs.
void AddByteOrderRows(QDialog* d, QVBoxLayout* layout, QComboBox*& order, QComboBox*& padding) {
  auto* form = new QFormLayout;
  order = TwoChoices(d, 1143, "ids_littleend", "ids_bigend");
  padding = TwoChoices(d, 1046, "ids_hord", "ids_lord");
  form->addRow("Byte Order:", order);
  form->addRow("Zero Padding:", padding);
  layout->addLayout(form);
}

// "Save these settings as defaults" (ticked and fixed in defaults mode), "Defaults", OK and Cancel.
void AddDefaultsRow(QDialog* d, QVBoxLayout* layout, bool defaultsMode, QCheckBox*& save, QPushButton*& defaults) {
  save = WithControlId(new QCheckBox("Save these settings as defaults", d), 1087);
  defaults = WithControlId(new QPushButton("Defaults", d), 1019);
  layout->addWidget(save);
  layout->addWidget(defaults);
  FormatOkCancel(d, layout);
  lokyra_dialog(d, "IDD_FOPSA");
  if (defaultsMode) {
    // In defaults mode saving is the whole purpose, so the box is ticked and cannot be cleared.
    save->setChecked(true);
    save->setEnabled(false);
  }
}

// Keeps a stored number usable as an index into a list of two: -3 becomes 0 and 7 becomes 1.
int Flag(int64_t v) { return v < 0 ? 0 : (v > 1 ? 1 : int(v)); }

}  // namespace

// ---- FITS ----------------------------------------------------------------------------------------

CFitsDlg::CFitsDlg(bool defaultsMode, int bitDepth, QWidget* parent)
    : QDialog(parent), defaultsMode_(defaultsMode), bitDepth_(bitDepth) {
  setObjectName("548");
  setWindowTitle("FITS");
  // Without a profile, or without the entry in it, the setting is 1.
  zeroPadding = EnvProfile() ? Flag(EnvProfile()->GetInt("Settings", "FitsStretch", 1)) : 1;
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  compressionBox = WithControlId(new QComboBox(this), 1036);
  compressionBox->addItems({"None", "GZIP", "RICE", "HCOMPRESS"});
  paddingBox = TwoChoices(this, 1046, "ids_hord", "ids_lord");
  form->addRow("Compression:", compressionBox);
  form->addRow("Zero Padding:", paddingBox);
  layout->addLayout(form);
  AddDefaultsRow(this, layout, defaultsMode, saveDefaults, defaults);
  compressionBox->setCurrentIndex(0);
  // The list is shown with its first entry and cannot be changed; accept does not store it.
  compressionBox->setEnabled(false);
  paddingBox->setCurrentIndex(zeroPadding);
  paddingBox->setEnabled(HasZeroPaddingChoice(bitDepth));
  connect(defaults, &QPushButton::clicked, this, [this] {
    compressionBox->setCurrentIndex(0);
    // Defaults leaves the padding alone at a bit depth that offers no choice, just as the disabled
    // list does.
    if (HasZeroPaddingChoice(bitDepth_)) paddingBox->setCurrentIndex(1);
  });
}

void CFitsDlg::accept() {
  // Set on every OK, so the opener can read the choice even if it is not saved. The profile is
  // written only when the bit depth offers the choice, which keeps a disabled list from replacing
  // the stored default.
  zeroPadding = paddingBox->currentIndex();
  if ((defaultsMode_ || saveDefaults->isChecked()) && HasZeroPaddingChoice(bitDepth_) && EnvProfile())
    EnvProfile()->WriteInt("Settings", "FitsStretch", zeroPadding);
  NoteCaptureFormat();
  QDialog::accept();
}

// ---- SER -----------------------------------------------------------------------------------------

CSerDlg::CSerDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("569");
  setWindowTitle("SER");
  auto* layout = new QVBoxLayout(this);
  AddByteOrderRows(this, layout, orderBox, paddingBox);
  defaults = WithControlId(new QPushButton("Defaults", this), 1019);
  layout->addWidget(defaults);
  FormatOkCancel(this, layout);
  lokyra_dialog(this, "IDD_FOPSA");
  // The cast to a signed number makes 0xFFFFFFFF into -1, which Flag shows as the first entry.
  orderBox->setCurrentIndex(Flag(int32_t(ReadEngineRegistryValue("SerByteOrder"))));
  paddingBox->setCurrentIndex(Flag(int32_t(ReadEngineRegistryValue("SerStretch"))));
  connect(defaults, &QPushButton::clicked, this, [this] {
    orderBox->setCurrentIndex(1);
    paddingBox->setCurrentIndex(1);
  });
}

void CSerDlg::accept() {
  // There is no box for saving defaults here: OK writes both values every time.
  WriteEngineRegistryValue("SerByteOrder", uint32_t(orderBox->currentIndex()));
  WriteEngineRegistryValue("SerStretch", uint32_t(paddingBox->currentIndex()));
  QDialog::accept();
}

// ---- raw -----------------------------------------------------------------------------------------

CRawDlg::CRawDlg(bool defaultsMode, int bitDepth, QWidget* parent)
    : QDialog(parent), settings(g_rawFileSettings), defaultsMode_(defaultsMode), bitDepth_(bitDepth) {
  // The member settings is a working copy of the global raw settings, so Cancel leaves the global
  // ones untouched.
  setObjectName("1731");
  setWindowTitle("RAW");
  auto* layout = new QVBoxLayout(this);
  AddByteOrderRows(this, layout, orderBox, paddingBox);
  // Rows 0 to 5 are the header fields and row 6 is the total, which can be neither moved nor given
  // a width.
  list = WithControlId(new QTableWidget(7, 2, this), 1136);
  list->setHorizontalHeaderLabels({LoText("ids_type"), LoText("ids_bnum")});
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setShowGrid(true);
  list->verticalHeader()->hide();
  list->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(new QLabel("File Header:", this));
  layout->addWidget(list);
  auto* row = new QHBoxLayout;
  up = WithControlId(new QPushButton("Up", this), 1092);
  down = WithControlId(new QPushButton("Down", this), 1101);
  reset = WithControlId(new QPushButton("Reset", this), 1131);
  for (QPushButton* b : {up, down, reset}) row->addWidget(b);
  layout->addLayout(row);
  AddDefaultsRow(this, layout, defaultsMode, saveDefaults, defaults);
  orderBox->setCurrentIndex(Flag(settings.byteOrder));
  paddingBox->setCurrentIndex(Flag(settings.zeroPadding));
  paddingBox->setEnabled(HasZeroPaddingChoice(bitDepth));
  FillLayoutList();

  connect(list, &QTableWidget::itemSelectionChanged, this, [this] { UpdateMoveButtons(); });
  auto widthMenu = [this](int r, int c) {
    // The menu opens for the width column of the six field rows; the type column and the total row
    // do nothing.
    if (c != 1 || r < 0 || r > 5) return;
    QMenu* menu = BuildWidthMenu(r);
    // exec returns null when the menu is dismissed, and the width then stays.
    if (QAction* chosen = menu->exec(QCursor::pos())) SetWidth(r, chosen->data().toInt());
    menu->deleteLater();
  };
  connect(list, &QTableWidget::cellClicked, this, widthMenu);
  connect(list, &QWidget::customContextMenuRequested, this, [this, widthMenu](const QPoint& at) {
    const QModelIndex i = list->indexAt(at);
    if (i.isValid()) widthMenu(i.row(), i.column());
  });
  connect(up, &QPushButton::clicked, this, [this] { OnUp(); });
  connect(down, &QPushButton::clicked, this, [this] { OnDown(); });
  connect(reset, &QPushButton::clicked, this, [this] { OnReset(); });
  connect(defaults, &QPushButton::clicked, this, [this] {
    orderBox->setCurrentIndex(0);
    paddingBox->setCurrentIndex(1);
  });
}

// setItem deletes the item it replaces, so a row can be rewritten as often as needed. A width of 0
// is shown as disabled, and a kind without a caption leaves its cell empty.
void CRawDlg::WriteRow(int r) {
  const RawHeaderField& f = settings.fields[r];
  const char* caption = RawKindCaption(f.kind);
  list->setItem(r, 0, new QTableWidgetItem(caption ? LoText(caption) : QString()));
  list->setItem(r, 1, new QTableWidgetItem(f.width ? QString::number(f.width) : LoText("ids_dis")));
}

void CRawDlg::WriteTotal() {
  list->setItem(6, 0, new QTableWidgetItem(LoText("ids_total")));
  list->setItem(6, 1, new QTableWidgetItem(QString::number(RawHeaderLength(settings.fields))));
}

void CRawDlg::FillLayoutList() {
  // With the list's signals blocked, clearing the selection does not reach UpdateMoveButtons, so
  // the two buttons are disabled by hand below.
  const QSignalBlocker block(list);
  list->clearSelection();
  for (int r = 0; r < 6; ++r) WriteRow(r);
  WriteTotal();
  up->setEnabled(false);
  down->setEnabled(false);
}

void CRawDlg::UpdateMoveButtons() {
  const QList<QTableWidgetItem*> items = list->selectedItems();
  const int r = items.isEmpty() ? -1 : items.first()->row();
  // The first field cannot go up nor the last one down. With no selection r is -1, which disables
  // both, and so does row 6.
  up->setEnabled(r >= 1 && r <= 5);
  down->setEnabled(r >= 0 && r <= 4);
}

QMenu* CRawDlg::BuildWidthMenu(int r) {
  auto* menu = new QMenu(this);
  menu->setObjectName("1732");
  // A row outside the fields gets kind -1, so the table is not read past its end.
  const int kind = r >= 0 && r < 6 ? settings.fields[r].kind : -1;
  const struct {
    int id, width;
    const char* text;
  } items[] = {{31680, 4, "&4 Bytes"}, {31681, 1, "&1 Byte"}, {31682, 0, "&Disable"}, {31683, 2, "&2 Bytes"}};
  for (const auto& i : items) {
    QAction* a = menu->addAction(i.text);
    a->setObjectName(QString::number(i.id));
    // The width travels in the action's data, where the click handler picks it up for SetWidth.
    // Widths that do not suit the field's kind stay in the menu but are disabled.
    a->setData(i.width);
    a->setEnabled(IsRawWidthAllowed(kind, i.width));
  }
  return menu;
}

void CRawDlg::SetWidth(int r, int width) {
  // The rule for allowed widths is tested here again, so it does not depend on the menu.
  if (r < 0 || r > 5 || !IsRawWidthAllowed(settings.fields[r].kind, width)) return;
  settings.fields[r].width = uint8_t(width);
  WriteRow(r);
  WriteTotal();
}

void CRawDlg::OnUp() {
  const QList<QTableWidgetItem*> items = list->selectedItems();
  const int r = items.isEmpty() ? -1 : items.first()->row();
  if (r < 1 || r > 5) return;
  // From row 3, fields 2 and 3 change places and the selection follows to row 2. Selecting that
  // row updates the buttons, so Up goes off on reaching row 0. The same widths are still there, so
  // the total is not rewritten.
  std::swap(settings.fields[r - 1], settings.fields[r]);
  WriteRow(r - 1);
  WriteRow(r);
  list->selectRow(r - 1);
  list->setFocus();
}

void CRawDlg::OnDown() {
  const QList<QTableWidgetItem*> items = list->selectedItems();
  const int r = items.isEmpty() ? -1 : items.first()->row();
  if (r < 0 || r > 4) return;
  std::swap(settings.fields[r], settings.fields[r + 1]);
  WriteRow(r);
  WriteRow(r + 1);
  // The selection moves with the field, so repeated clicks carry it down until row 5, where Down
  // is disabled.
  list->selectRow(r + 1);
  list->setFocus();
}

void CRawDlg::OnReset() {
  // Field k gets kind k and width 0: the first order is back and all six are disabled. Byte order
  // and padding keep their values.
  for (uint8_t k = 0; k < 6; ++k) settings.fields[k] = {k, 0};
  FillLayoutList();
}

void CRawDlg::accept() {
  settings.byteOrder = uint32_t(orderBox->currentIndex());
  const bool padding = HasZeroPaddingChoice(bitDepth_);
  // At a bit depth without the choice, the earlier padding value is kept, and it is not written to
  // the profile below either.
  if (padding) settings.zeroPadding = uint32_t(paddingBox->currentIndex());
  if (defaultsMode_ || saveDefaults->isChecked()) {
    if (Profile* p = EnvProfile()) {
      p->WriteInt("Settings", "RawByteOrder", int(settings.byteOrder));
      if (padding) p->WriteInt("Settings", "RawStretch", int(settings.zeroPadding));
      const std::vector<uint8_t> blob = BuildRawLayoutBlob(settings.fields, 6);
      p->WriteBinary("Settings", "traw", blob.data(), blob.size());
    }
    // The global settings follow even when there is no profile. Without the tick, the new values
    // stay in this dialog's settings, where the opener can read them.
    g_rawFileSettings = settings;
  }
  QDialog::accept();
}

void RunSerOptionsDialog(QWidget* parent) { CSerDlg(parent).exec(); }
// Defaults mode with a fixed bit depth of 12, which decides whether the padding list is enabled.
void RunFitsOptionsDialog(QWidget* parent) { CFitsDlg(true, 12, parent).exec(); }
void RunRawOptionsDialog(QWidget* parent) { CRawDlg(true, 12, parent).exec(); }
