/*
 * Edits a settings record that belongs to the caller and is held by reference, so it has to
 * outlive the dialog. The constructor fills the controls from the record, a change of scenario
 * switches the label controls on or off, and accept is the one place that writes the record back,
 * with a copy to the profile if there is one. Cancelling therefore changes nothing. Each combo box
 * index is the stored value itself, so the order of the entries is part of the stored format.
 */
#include "app/count/CountGlobalDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/Profile.h"
#include "platform/lokyra/Lokyra.h"

namespace count {

namespace {

// A stored value outside the list selects the nearest entry: with three keys, 7 selects index 2
// and -4 selects index 0. The key list must not be empty, as the clamp would then have an upper
// bound below its lower one.
QComboBox* Choices(QWidget* parent, const char* name, std::initializer_list<const char*> keys, int selected) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  for (const char* key : keys) box->addItem(LoText(key));
  box->setCurrentIndex(std::clamp(selected, 0, box->count() - 1));
  return box;
}

// A box without a selection reports -1, which is stored as 0.
int Clamped(const QComboBox* box) { return std::clamp(box->currentIndex(), 0, 2); }

}  // namespace

CCountGlobalDlg::CCountGlobalDlg(CountGlobalSettings& settings, Profile* profile, QWidget* parent)
    : QDialog(parent), settings_(settings), profile_(profile) {
  setObjectName(QStringLiteral("IDD_COUNT_OPTION"));
  scenario_ = Choices(this, "1143", {"ids_grc", "ids_pta", "ids_phc"}, settings.scene);
  outline_ = Choices(this, "1061", {"ids_objcountosoutline", "ids_objcountosfilled", "ids_none"}, settings.os);
  holes_ = new QCheckBox(LoText("IDD_COUNT_OPTION.1447"), this);
  holes_->setObjectName(QStringLiteral("1447"));
  holes_->setChecked(settings.withholes != 0);
  borders_ = new QCheckBox(LoText("IDD_COUNT_OPTION.1484"), this);
  borders_->setObjectName(QStringLiteral("1484"));
  borders_->setChecked(settings.border != 0);
  method_ = Choices(this, "1070", {"ids_xor", "ids_true", "ids_false"}, settings.label);
  type_ = Choices(this, "1072", {"ids_index", "ids_sheet4", "ids_perimeter"}, settings.labeltype);

  auto* form = new QFormLayout;
  form->addRow(LoText("IDD_COUNT_OPTION.scenario"), scenario_);
  form->addRow(LoText("IDD_COUNT_OPTION.outline"), outline_);
  form->addRow(holes_);
  form->addRow(borders_);
  auto* label = new QGroupBox(LoText("IDD_COUNT_OPTION.label"), this);
  auto* labelForm = new QFormLayout(label);
  labelForm->addRow(LoText("IDD_COUNT_OPTION.method"), method_);
  labelForm->addRow(LoText("IDD_COUNT_OPTION.type"), type_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(label);
  layout->addWidget(buttons);
  lokyra_dialog(this, "IDD_COUNT_OPTION");
  connect(scenario_, &QComboBox::currentIndexChanged, this, [this] { OnScenarioChange(); });
  // The connection only reacts to later changes, so the state for the initial scenario is set by
  // this direct call.
  OnScenarioChange();
}

// Disabling leaves the contents of the controls alone, so switching away from the last scenario
// and back brings the same choices up again.
void CCountGlobalDlg::OnScenarioChange() {
  const bool labels = scenario_->currentIndex() != 2;
  type_->setEnabled(labels);
  method_->setEnabled(labels);
  borders_->setEnabled(labels);
}

// The record is updated first and the profile gets the values from it, so both hold the same
// clamped numbers.
void CCountGlobalDlg::accept() {
  settings_.scene = Clamped(scenario_);
  settings_.os = Clamped(outline_);
  settings_.withholes = holes_->isChecked() ? 1 : 0;
  if (profile_) {
    profile_->WriteInt("CountGlobal", "scene", settings_.scene);
    profile_->WriteInt("CountGlobal", "os", settings_.os);
    profile_->WriteInt("CountGlobal", "withholes", settings_.withholes);
  }
  // Phase fractions have no labels and no clean borders: those keep their values.
  if (settings_.scene != 2) {
    settings_.border = borders_->isChecked() ? 1 : 0;
    settings_.label = Clamped(method_);
    settings_.labeltype = Clamped(type_);
    if (profile_) {
      profile_->WriteInt("CountGlobal", "border", settings_.border);
      profile_->WriteInt("CountGlobal", "label", settings_.label);
      profile_->WriteInt("CountGlobal", "labeltype", settings_.labeltype);
    }
  }
  QDialog::accept();
}

}  // namespace count
