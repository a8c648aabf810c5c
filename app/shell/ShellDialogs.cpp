/*
 * Builds the shell's small modal dialogs in code and reads their input back. The constructors
 * create named child widgets and then call lokyra_dialog. The rename, resolution and DPI dialogs
 * override accept(), which checks the text, keeps the dialog open on bad input and otherwise
 * stores the result in a public field for the caller to read after exec(). The save prompt works
 * differently: its buttons write g_savePromptAnswer, and the installed hook returns that number.
 * Some choices are also written to the profile when Env() has one.
 */
#include "app/shell/ShellDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "app/widgets/UpDownField.h"
#include "app/measure/objects/Formatting.h"
#include "app/core/LengthUnits.h"
#include "app/shell/CaptureFiles.h"
#include "app/shell/SavePrompts.h"
#include "app/shell/Magnification.h"
#include "app/widgets/NameDlg.h"
#include "app/widgets/NumEdit.h"
#include "app/core/Profile.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "platform/win/Utf.h"

namespace {

// Both buttons are connected to virtual slots, so pressing OK runs the dialog's own accept()
// override. The OK button is handed back through ok for dialogs that enable and disable it.
QDialogButtonBox* OkCancel(QDialog* d, QPushButton** ok) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
  *ok = buttons->button(QDialogButtonBox::Ok);
  (*ok)->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  QObject::connect(buttons, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
  return buttons;
}

}  // namespace

// ---- Save prompt -------------------------------------------------------------------------------

CPromptSaveDlg::CPromptSaveDlg(const QString& question, QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_PROMTSAVE");
  setWindowTitle("Save Files");
  auto* box = new QVBoxLayout(this);
  // Yes and No answer for the window named here; the "to All" answers for every window.
  auto* text = new QLabel(question, this);
  text->setObjectName("question");
  text->setWordWrap(true);
  box->addWidget(text);
  auto* row = new QHBoxLayout;
  box->addLayout(row);
  // The id becomes the object name that Button() searches for, and the answer is what the hook
  // returns: pressing 1309 stores 4.
  const struct {
    int id, answer;
    const char* text;
  } buttons[] = {{1304, 1, "Yes"},         {1305, 2, "No"},         {1307, 3, "Cancel"},
                 {1309, 4, "Yes to All"}, {1311, 5, "No to All"}, {1312, 6, "Batch Save"}};
  for (const auto& b : buttons) {
    auto* button = new QPushButton(b.text, this);
    button->setObjectName(QString::number(b.id));
    // The click handler outlives this loop and the local array, so it captures a copy of the
    // number.
    const int answer = b.answer;
    connect(button, &QPushButton::clicked, this, [this, answer] {
      g_savePromptAnswer = answer;
      // No and Cancel finish as Accepted too. Only a dialog closed without a button, for example
      // with Escape, gives the hook's -1.
      done(QDialog::Accepted);
    });
    row->addWidget(button);
  }
  lokyra_dialog(this, "IDD_PROMTSAVE");
}

QPushButton* CPromptSaveDlg::Button(int id) const { return findChild<QPushButton*>(QString::number(id)); }

void InstallPromptSaveDialog() {
  // The question comes from the first view that needs saving and stays empty when none does.
  SetSaveFilesDialog([](const std::vector<CScopeView*>& views) {
    QString question;
    for (CScopeView* v : views)
      if (v->NeedsSaving()) {
        question = v->SaveQuestion();
        break;
      }
    CPromptSaveDlg dlg(question, QApplication::activeWindow());
    return dlg.exec() == QDialog::Accepted ? g_savePromptAnswer : -1;
  });
}

// ---- Rename prompts ----------------------------------------------------------------------------

CRenameDlgBase::CRenameDlgBase(const QString& initial, QWidget* parent) : QDialog(parent), name(initial) {
  setObjectName("IDD_QUICKSAVERENAME");
  setWindowTitle("Rename");
  auto* box = new QVBoxLayout(this);
  edit_ = new QLineEdit(this);
  edit_->setObjectName("1412");
  box->addWidget(edit_);
  check_ = new QCheckBox("Don't show the rename dialog later", this);
  check_->setObjectName("1059");
  box->addWidget(check_);
  box->addWidget(OkCancel(this, &ok_));
  lokyra_dialog(this, "IDD_QUICKSAVERENAME");
  connect(edit_, &QLineEdit::textChanged, this, [this] { ok_->setEnabled(!TrimWide(edit_->text()).isEmpty()); });
  edit_->setText(name);
  // Setting an empty initial name changes no text and so emits no textChanged; the OK button needs
  // its first state set here.
  ok_->setEnabled(!TrimWide(edit_->text()).isEmpty());
}

// The trimmed text is stored in name before OnAccepted() runs, so an override can read it while
// the dialog is still open. Blank text returns without a message.
void CRenameDlgBase::accept() {
  const QString text = TrimWide(edit_->text());
  if (text.isEmpty()) return;
  if (!IsValidFileName(text)) {
    edit_->setFocus();
    ui::MessageBox(LoText("ids_filenr"), ui::Icon::Information, ui::Buttons::Ok, this);
    return;
  }
  name = text;
  OnAccepted();
  QDialog::accept();
}

bool& CQuicksaveRenameDlg::ShowRenamePrompt() { return TheCaptureFileSettings().quickSaveRename; }

// Runs only for an accepted name, so ticking the box and then cancelling leaves the prompt on.
// Without a profile only the switch in memory changes.
void CQuicksaveRenameDlg::OnAccepted() {
  if (!DontShowAgain()->isChecked()) return;
  ShowRenamePrompt() = false;
  if (Env().profile) Env().profile->WriteInt("QuickSave", "ShowRenameDlg", 0);
}

// ---- Resolution ----------------------------------------------------------------------------------

CResDlg::CResDlg(double res, QWidget* parent) : QDialog(parent), resolution(res) {
  setObjectName("IDD_RES");
  setWindowTitle("Resolution");
  auto* grid = new QGridLayout(this);
  mags_ = new QComboBox(this);
  mags_->setObjectName("1147");
  edit_ = new QLineEdit(this);
  edit_->setObjectName("1039");
  label_ = new QLabel(this);
  label_->setObjectName("1138");
  units_ = new QComboBox(this);
  units_->setObjectName("1143");
  grid->addWidget(mags_, 0, 0, 1, 3);
  grid->addWidget(edit_, 1, 0);
  grid->addWidget(label_, 1, 1);
  grid->addWidget(units_, 1, 2);
  grid->addWidget(OkCancel(this, &ok_), 2, 0, 1, 3);
  lokyra_dialog(this, "IDD_RES");

  filling_ = true;
  const int used = UsedLengthUnitCount();
  // Starting at 1 shifts the indexes: combo item 3 stands for lengthUnits[4].
  for (int i = 1; i < used; ++i)
    units_->addItem(QString("%1 (%2)").arg(LengthUnitText(lengthUnits[i].name, 64),
                                           LengthUnitText(lengthUnits[i].abbreviation, 16)));
  const int stored = Env().profile ? Env().profile->GetInt("Settings", "ResDlgCombo", 3) : 3;
  // A stored index may not fit the present list: 9 with five items becomes 4. The empty list is
  // handled apart because std::clamp needs a low bound no greater than the high one.
  units_->setCurrentIndex(units_->count() ? std::clamp(stored, 0, units_->count() - 1) : -1);
  // This item takes index 0, so table entry k sits at combo index k + 1.
  mags_->addItem(LoText("ids_custom"));
  const MagnificationTable& t = TheMagnificationTable();
  for (int i = 0, n = t.UsedCount(); i < n; ++i) mags_->addItem(t.Name(i));
  mags_->setCurrentIndex(0);
  label_->setText(QString("%1 /").arg(LoText("ids_px")));
  ShowValue();
  filling_ = false;
  ok_->setEnabled(false);

  // A new unit reshows the stored resolution, replacing typed text that was not accepted yet. With
  // a custom value OK then waits for another edit.
  connect(units_, &QComboBox::currentIndexChanged, this, [this] {
    if (filling_) return;
    filling_ = true;
    ShowValue();
    filling_ = false;
    if (mags_->currentIndex() <= 0) ok_->setEnabled(false);
  });
  // A table entry sets the resolution at once and locks the field, while the custom item unlocks
  // it and keeps OK off until something is typed.
  connect(mags_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (filling_) return;
    if (i <= 0) {
      edit_->setEnabled(true);
      ok_->setEnabled(false);
      return;
    }
    entry = i - 1;
    resolution = TheMagnificationTable().entries[size_t(entry)].calibration;
    filling_ = true;
    ShowValue();
    filling_ = false;
    ok_->setEnabled(true);
    edit_->setEnabled(false);
  });
  // textEdited reports only the user's typing, not setText(), so ShowValue() cannot reset the
  // chosen entry.
  connect(edit_, &QLineEdit::textEdited, this, [this] {
    entry = -1;
    ok_->setEnabled(true);
  });
}

// With a ratio of 1000, a stored 5000 is shown as 5, and a typed 5 becomes 5000 again. The
// fallback of 1.0 covers an empty selection and keeps ShowValue() from dividing by zero.
double CResDlg::UnitFactor() const {
  const int i = units_->currentIndex() + 1;  // the combo leaves out the pixel unit
  return i >= 1 && i < kLengthUnitCount && lengthUnits[i].ratio > 0 ? lengthUnits[i].ratio : 1.0;
}

void CResDlg::ShowValue() { edit_->setText(FormatDecimal(resolution / UnitFactor())); }

void CResDlg::accept() {
  if (units_->currentIndex() < 0) {
    ok_->setEnabled(false);
    return;
  }
  // The unit is remembered before the number is checked, so it is kept even when the number is
  // refused.
  if (Env().profile) Env().profile->WriteInt("Settings", "ResDlgCombo", units_->currentIndex());
  // The resolution already holds the entry's calibration; taking it directly avoids the rounding
  // of the displayed text.
  if (mags_->currentIndex() > 0 && entry >= 0) {
    QDialog::accept();
    return;
  }
  double value = 0;
  if (!ReadCNumber(edit_->text().trimmed(), value) || !std::isfinite(value)) {
    edit_->setFocus();
    ui::MessageBox(LoText("ids_inputv"), ui::Icon::Error, ui::Buttons::Ok, this);
    return;
  }
  const double r = value * UnitFactor();
  // The limits are single precision's: what rounds to 0 there is uncalibrated, the range up to
  // the smallest normal float is not representable.
  if (float(r) == 0.0f) {
    // For example, 1e-50 ends here as 0, while 1e-40 is refused below because it is under FLT_MIN,
    // about 1.18e-38.
    resolution = 0;
  } else if (std::fabs(r) >= double(FLT_MAX) || std::fabs(r) <= double(FLT_MIN) || r < 0) {
    edit_->setFocus();
    ui::MessageBox(LoText("ids_outofrange"), ui::Icon::Error, ui::Buttons::Ok, this);
    return;
  } else {
    resolution = r;
  }
  entry = -1;
  QDialog::accept();
}

// ---- DPI -------------------------------------------------------------------------------------

CDpiDlg::CDpiDlg(int value, QWidget* parent) : QDialog(parent), dpi(value) {
  setObjectName("IDD_DPI");
  setWindowTitle("DPI");
  auto* box = new QVBoxLayout(this);
  edit_ = new QLineEdit(QString::number(dpi), this);
  edit_->setObjectName("1039");
  box->addLayout(EditWithUpDown(edit_, AttachUpDown(edit_, 1149, 0, 2147483647)));
  QPushButton* ok = nullptr;
  box->addWidget(OkCancel(this, &ok));
  lokyra_dialog(this, "IDD_DPI");
}

void CDpiDlg::accept() {
  bool ok = false;
  const uint v = edit_->text().trimmed().toUInt(&ok);
  // 2147483648 still parses as unsigned but would not fit the int field, so it is refused here; 0
  // is accepted.
  if (!ok || v > 2147483647u) {
    edit_->setFocus();
    ui::MessageBox(LoText("ids_integerinvalid"), ui::Icon::Information, ui::Buttons::Ok, this);
    return;
  }
  dpi = int(v);
  QDialog::accept();
}
