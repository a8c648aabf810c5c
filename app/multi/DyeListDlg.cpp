/*
 * Edits a table of dyes through one set of working values: excitation, emission and colour, with
 * `modified` telling whether they differ from the stored record. The name box is sorted while
 * table_ keeps its own order, so each row carries its record index as item data. LoadSelected
 * copies a record into the working values, UpdateView shows them, and the controls change them;
 * StoreSelected puts them back into table_, and SaveDyeTable writes the user's file. Code that
 * changes the name box blocks its signals and sets shownRow_ itself, so that OnSelectionChanged
 * answers the user's choices.
 */
#include "app/multi/DyeListDlg.h"

#include <QCollator>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

#include "app/widgets/ColorButton.h"
#include "app/multi/HslColor.h"
#include "app/multi/SelectColorDlg.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace {

QPushButton* DyeButton(QWidget* parent, int id, const char* key) {
  auto* b = new QPushButton(LoText(key), parent);
  b->setObjectName(QString::number(id));
  // None of these buttons becomes the dialog's default, so Enter in a wavelength field does not
  // trigger them.
  b->setAutoDefault(false);
  return b;
}

QScrollBar* DyeSpin(QWidget* parent, int id) {
  // Up raises the value, as a spin control does.
  auto* s = new QScrollBar(Qt::Vertical, parent);
  s->setObjectName(QString::number(id));
  // The same limits as in ReadControls, OnEditDone and the kWavelengths check of the file reader;
  // they have to change together.
  s->setRange(300, 800);
  s->setInvertedAppearance(true);
  s->setInvertedControls(true);
  s->setFixedHeight(22);
  return s;
}

}  // namespace

// The counter is held by reference, so the caller's variable must outlive the dialog.
CDialogDyeList::CDialogDyeList(int& newDyeNumber, QWidget* parent) : QDialog(parent), newDyeNumber_(newDyeNumber) {
  setObjectName(QStringLiteral("IDD_DIALOG_DYE_LIST"));
  setWindowTitle(LoText("IDD_DIALOG_DYE_LIST"));
  auto* grid = new QGridLayout;
  names_ = new QComboBox(this);
  names_->setObjectName(QStringLiteral("1003"));
  grid->addWidget(new QLabel(LoText("IDD_DIALOG_DYE_LIST.name"), this), 0, 0);
  grid->addWidget(names_, 0, 1, 1, 2);
  excitationEdit_ = new QLineEdit(this);
  excitationEdit_->setObjectName(QStringLiteral("1005"));
  excitationSpin_ = DyeSpin(this, 1008);
  emissionEdit_ = new QLineEdit(this);
  emissionEdit_->setObjectName(QStringLiteral("1011"));
  emissionSpin_ = DyeSpin(this, 1013);
  grid->addWidget(new QLabel(LoText("IDD_DIALOG_DYE_LIST.excitation"), this), 1, 0);
  grid->addWidget(excitationEdit_, 1, 1);
  grid->addWidget(excitationSpin_, 1, 2);
  grid->addWidget(new QLabel(LoText("IDD_DIALOG_DYE_LIST.emission"), this), 2, 0);
  grid->addWidget(emissionEdit_, 2, 1);
  grid->addWidget(emissionSpin_, 2, 2);
  gradient_ = new CGradient(0x0000FF, this);
  gradient_->setObjectName(QStringLiteral("1118"));
  hue_ = new QSlider(Qt::Horizontal, this);
  hue_->setObjectName(QStringLiteral("1264"));
  // Hue is a circle, so 360 would repeat 0.
  hue_->setRange(0, 359);
  grid->addWidget(gradient_, 3, 0, 1, 3);
  grid->addWidget(hue_, 4, 0, 1, 3);
  swatch_ = new CExtraColorButton(this);
  swatch_->setObjectName(QStringLiteral("1020"));
  colourText_ = new QLineEdit(this);
  colourText_->setObjectName(QStringLiteral("1272"));
  colourText_->setReadOnly(true);
  grid->addWidget(new QLabel(LoText("ids_color"), this), 5, 0);
  grid->addWidget(swatch_, 5, 1);
  grid->addWidget(colourText_, 6, 0, 1, 3);

  auto* buttons = new QVBoxLayout;
  QPushButton* add = DyeButton(this, 1022, "IDD_DIALOG_DYE_LIST.1022");
  QPushButton* remove = DyeButton(this, 1025, "IDD_DIALOG_DYE_LIST.1025");
  save_ = DyeButton(this, 1028, "IDD_DIALOG_DYE_LIST.1028");
  reset_ = DyeButton(this, 1032, "IDD_DIALOG_DYE_LIST.1032");
  QPushButton* reload = DyeButton(this, 1037, "IDD_DIALOG_DYE_LIST.1037");
  QPushButton* close = DyeButton(this, 1, "ids_close");
  for (QPushButton* b : {add, remove, save_, reset_, reload}) buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(close);
  auto* top = new QHBoxLayout(this);
  top->addLayout(grid, 1);
  top->addLayout(buttons);

  connect(add, &QPushButton::clicked, this, [this] { OnNew(); });
  connect(remove, &QPushButton::clicked, this, [this] { OnDelete(); });
  connect(save_, &QPushButton::clicked, this, [this] { OnSave(); });
  connect(reset_, &QPushButton::clicked, this, [this] { OnReset(); });
  connect(reload, &QPushButton::clicked, this, [this] { OnReloadAll(); });
  // Goes through the overridden reject(), as Escape and the window's close button do, so the
  // question about unsaved changes is asked each way.
  connect(close, &QPushButton::clicked, this, [this] { reject(); });
  connect(swatch_, &QPushButton::clicked, this, [this] { OnSwatch(); });
  connect(names_, &QComboBox::currentIndexChanged, this, [this](int row) { OnSelectionChanged(row); });
  connect(hue_, &QSlider::valueChanged, this, [this](int position) {
    // Takes over wavelengths still being typed, since UpdateView rewrites both edits from the
    // members.
    ReadControls();
    colour = gradient_->ColourAt(position);
    modified = true;
    UpdateView();
  });
  for (auto [spin, edit, member] : {std::tuple{excitationSpin_, excitationEdit_, &excitation},
                                    std::tuple{emissionSpin_, emissionEdit_, &emission}}) {
    connect(spin, &QScrollBar::valueChanged, this, [this, edit, member](int v) {
      *member = v;
      edit->setText(QString::number(v));
      modified = true;
      UpdateView();
    });
    // textEdited comes from typing, not from setText(), so UpdateView does not set it off. The
    // buttons go on at the first key; whether the value really changed is settled in OnEditDone.
    connect(edit, &QLineEdit::textEdited, this, [this] {
      save_->setEnabled(true);
      reset_->setEnabled(true);
    });
    connect(edit, &QLineEdit::editingFinished, this, [this, edit, member] { OnEditDone(edit, *member); });
  }

  // Fills the name box and the working values; the other controls follow in UpdateView. If no
  // table can be read, the defaults from the class (546, 647 and red) are shown.
  LoadDyeTable(false);
  UpdateView();
}

// Gives the index into table_.dyes, not the row in the name box; -1 when nothing is selected.
int CDialogDyeList::SelectedRecord() const {
  const int row = names_->currentIndex();
  return row >= 0 ? names_->itemData(row).toInt() : -1;
}

// Walks to the first name that sorts after the new one, ignoring case. Equal names are passed as
// well, so "dapi" added to "Cy3", "DAPI", "FITC" lands at row 2, behind "DAPI".
void CDialogDyeList::AddSorted(const QString& name, int record) {
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  int at = 0;
  while (at < names_->count() && collator.compare(names_->itemText(at), name) <= 0) ++at;
  names_->insertItem(at, name, record);
}

// Parses into a separate table first, so a failed read leaves the current dyes and list in place.
bool CDialogDyeList::LoadDyeTable(bool shippedOnly) {
  DyeTable read;
  if (!ReadDyeTable(read, DyeRangeCheck::kWavelengths, shippedOnly)) {
    ui::MessageBox(LoText("ids_extraopenfail"), ui::Icon::Warning, ui::Buttons::Ok, this);
    return false;
  }
  table_ = std::move(read);
  // Clearing and refilling the box moves its current row, which would otherwise run
  // OnSelectionChanged against a half-built list.
  const QSignalBlocker hold(names_);
  names_->clear();
  for (size_t i = 0; i < table_.dyes.size(); ++i) AddSorted(table_.dyes[i].name, int(i));
  names_->setCurrentIndex(names_->count() > 0 ? 0 : -1);
  shownRow_ = names_->currentIndex();
  if (shownRow_ >= 0) {
    LoadSelected();
    modified = false;
  }
  return true;
}

// Builds a sorted copy for the file and leaves table_ alone, because reordering it would make the
// record indices in the name box wrong.
bool CDialogDyeList::SaveDyeTable() {
  DyeTable sorted;
  sorted.header = table_.header;
  for (int row = 0; row < names_->count(); ++row) {
    const int record = names_->itemData(row).toInt();
    if (record >= 0 && size_t(record) < table_.dyes.size()) sorted.dyes.push_back(table_.dyes[size_t(record)]);
  }
  if (!WriteUserDyeTable(sorted)) {
    ui::MessageBox(LoText("ids_extraopenfail"), ui::Icon::Warning, ui::Buttons::Ok, this);
    return false;
  }
  return true;
}

void CDialogDyeList::LoadSelected() {
  const int record = SelectedRecord();
  if (record < 0) return;
  const DyeRecord& d = table_.dyes[size_t(record)];
  excitation = d.excitation, emission = d.emission, colour = d.colour;
}

// Changes the table in memory; SaveDyeTable has to follow for the change to reach the file.
void CDialogDyeList::StoreSelected() {
  const int record = SelectedRecord();
  if (record < 0) return;
  DyeRecord& d = table_.dyes[size_t(record)];
  d.excitation = excitation, d.emission = emission, d.colour = colour;
}

// Text that is no number, or one out of range, is passed over: "900" leaves an excitation of 546
// as it is. It does not set `modified`.
void CDialogDyeList::ReadControls() {
  bool ok = false;
  int v = excitationEdit_->text().trimmed().toInt(&ok);
  if (ok && v >= 300 && v <= 800) excitation = v;
  v = emissionEdit_->text().trimmed().toInt(&ok);
  if (ok && v >= 300 && v <= 800) emission = v;
}

void CDialogDyeList::UpdateView() {
  // Without the blocks, setValue() would run the handlers of these controls, marking the dye as
  // modified and replacing a colour picked from the dialog with the gradient's colour at the
  // nearest hue.
  const QSignalBlocker h1(hue_), h2(excitationSpin_), h3(emissionSpin_);
  hue_->setValue(NearestHue(colour));
  swatch_->SetColor(colour);
  colourText_->setText(ColourBytesText(colour));
  save_->setEnabled(modified);
  reset_->setEnabled(modified);
  excitationEdit_->setText(QString::number(excitation));
  emissionEdit_->setText(QString::number(emission));
  excitationSpin_->setValue(excitation);
  emissionSpin_->setValue(emission);
}

// Takes a valid number into the member, else goes back to the old one: from 546, "560" gives 560
// and sets `modified`, while "900" gives 546 again. UpdateView then corrects the text and puts the
// save and reset buttons back in line with `modified`.
void CDialogDyeList::OnEditDone(QLineEdit* edit, int32_t& member) {
  const int32_t remembered = std::clamp(member, 300, 800);
  bool ok = false;
  const int v = edit->text().trimmed().toInt(&ok);
  member = ok && v >= 300 && v <= 800 ? v : remembered;
  if (member != remembered) modified = true;
  UpdateView();
}

void CDialogDyeList::OnSelectionChanged(int row) {
  if (row == shownRow_) return;
  const int previous = shownRow_;
  if (modified) {
    modified = false;
    const int answer = ui::MessageBox(LoText("ids_extrasaveit"), ui::Icon::Question, ui::Buttons::YesNoCancel, this);
    if (answer == ui::IDYES && previous >= 0) {
      // The box has already moved to the new row, so the edited record is found through the
      // previous row; StoreSelected would write to the newly chosen dye.
      const int record = names_->itemData(previous).toInt();
      DyeRecord& d = table_.dyes[size_t(record)];
      d.excitation = excitation, d.emission = emission, d.colour = colour;
      SaveDyeTable();
    } else if (answer == ui::IDCANCEL) {
      const QSignalBlocker hold(names_);
      names_->setCurrentIndex(previous);
      modified = true;
    }
  }
  shownRow_ = names_->currentIndex();
  LoadSelected();
  UpdateView();
}

// Settles unsaved changes of the current dye first, then asks for a name until one is accepted or
// the prompt is cancelled.
void CDialogDyeList::OnNew() {
  if (modified && SelectedRecord() >= 0) {
    ReadControls();
    if (ui::MessageBox(LoText("ids_extrasaveit"), ui::Icon::Question, ui::Buttons::YesNo, this) == ui::IDYES) {
      StoreSelected();
      SaveDyeTable();
    } else {
      // Without saving, the working values return to the stored record.
      LoadSelected();
    }
  }
  modified = false;
  UpdateView();
  for (;;) {
    // The number goes up with each prompt, even after a refused or cancelled name: if "New Dye 1"
    // is turned down, the next proposal is "New Dye 2".
    CDialogNewDye ask(QString::asprintf("New Dye %d", ++newDyeNumber_), this);
    if (ask.exec() != QDialog::Accepted) return;
    if (ask.name.size() > kMaxDyeNameLength) {
      ui::MessageBox(LoText("ids_nametolong"), ui::Icon::Warning, ui::Buttons::Ok, this);
      continue;
    }
    // The comparison is exact, so names that differ only in case can stand side by side.
    if (names_->findText(ask.name, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0) {
      ui::MessageBox(LoText("ids_extradyeexist"), ui::Icon::Warning, ui::Buttons::Ok, this);
      continue;
    }
    DyeRecord d;
    d.name = ask.name;
    // Appending keeps the record indices of the existing rows valid.
    table_.dyes.push_back(d);
    {
      const QSignalBlocker hold(names_);
      AddSorted(d.name, int(table_.dyes.size() - 1));
      // The sorted position is not known here, so the row is looked up by its record index.
      names_->setCurrentIndex(names_->findData(int(table_.dyes.size() - 1)));
      shownRow_ = names_->currentIndex();
    }
    LoadSelected();
    SaveDyeTable();
    modified = false;
    UpdateView();
    return;
  }
}

void CDialogDyeList::OnDelete() {
  const int row = names_->currentIndex();
  if (row < 0) return;
  if (ui::MessageBox(LoText("ids_extradeleteitem"), ui::Icon::Question, ui::Buttons::YesNo, this) != ui::IDYES) return;
  const int record = names_->itemData(row).toInt();
  table_.dyes.erase(table_.dyes.begin() + record);
  const QSignalBlocker hold(names_);
  names_->removeItem(row);
  // Records behind the erased one have moved down by one: after deleting record 1, rows holding 2
  // and 3 must hold 1 and 2. This has to come before SaveDyeTable and LoadSelected, which index
  // the table with these numbers.
  for (int i = 0; i < names_->count(); ++i)
    if (const int r = names_->itemData(i).toInt(); r > record) names_->setItemData(i, r - 1);
  SaveDyeTable();
  modified = false;
  // Selects the dye that moved into the gap, or the new last one: deleting row 4 of five gives
  // min(4, 3) = 3. An emptied list gives -1, and LoadSelected then does nothing.
  names_->setCurrentIndex(std::min(row, names_->count() - 1));
  shownRow_ = names_->currentIndex();
  LoadSelected();
  UpdateView();
}

void CDialogDyeList::OnSave() {
  if (SelectedRecord() < 0 || !modified) return;
  ReadControls();
  if (ui::MessageBox(LoText("ids_extrasavedata"), ui::Icon::Question, ui::Buttons::YesNo, this) != ui::IDYES) return;
  StoreSelected();
  SaveDyeTable();
  modified = false;
  UpdateView();
}

// Goes back to the record in table_; the file is not read again.
void CDialogDyeList::OnReset() {
  if (SelectedRecord() < 0 || !modified) return;
  LoadSelected();
  modified = false;
  UpdateView();
}

void CDialogDyeList::OnReloadAll() {
  if (ui::MessageBox(LoText("ids_extrareloaddata"), ui::Icon::Question, ui::Buttons::YesNo, this) != ui::IDYES) return;
  // Reads the shipped table and writes it over the user's copy, so dyes the user added or changed
  // are gone. If it cannot be read, both the list and the file stay as they are.
  if (LoadDyeTable(true)) SaveDyeTable();
  UpdateView();
}

void CDialogDyeList::OnSwatch() {
  CMFCColorDialogEx dlg(colour, this);
  if (dlg.exec() != QDialog::Accepted) return;
  const QColor c = dlg.selectedColor();
  // Packs the colour as 0x00BBGGRR: red 255, green 128, blue 0 give 0x0080FF. The exact colour is
  // kept, even though the slider can show only the nearest hue.
  colour = uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16;
  modified = true;
  UpdateView();
}

// Both answers close the editor; No drops the working values.
void CDialogDyeList::reject() {
  if (modified && SelectedRecord() >= 0) {
    ReadControls();
    if (ui::MessageBox(LoText("ids_extrasaveit"), ui::Icon::Question, ui::Buttons::YesNo, this) == ui::IDYES) {
      StoreSelected();
      SaveDyeTable();
    }
  }
  QDialog::reject();
}

CDialogNewDye::CDialogNewDye(const QString& proposal, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("IDD_DIALOG_NEW_DYE"));
  setWindowTitle(LoText("IDD_DIALOG_NEW_DYE"));
  auto* layout = new QVBoxLayout(this);
  edit_ = new QLineEdit(proposal, this);
  edit_->setObjectName(QStringLiteral("1031"));
  layout->addWidget(edit_);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(box);
}

// Takes any text; OnNew checks length and duplicates after the prompt has closed.
void CDialogNewDye::accept() {
  name = edit_->text();
  QDialog::accept();
}
