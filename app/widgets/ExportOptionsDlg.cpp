/*
 * Lets the user set the font zoom and weight for an export, for either ordinary annotations or the
 * manual count. The constructor derives a base size from the image height and loads the saved zoom
 * and weight; moving the slider recomputes the effective size and Show displays it. Only accept
 * writes to the profile, so Defaults takes lasting effect only after OK.
 */
#include "app/widgets/ExportOptionsDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <algorithm>

#include "app/core/Profile.h"
#include "platform/lokyra/Lokyra.h"

namespace {

// The two variants use separate sections and value names, so their settings do not overwrite each
// other.
const char* ExportOptionsSection(bool manual) { return manual ? "ManualCountExport" : "ExportOptions"; }
const char* ExportZoomValue(bool manual) { return manual ? "zoom" : "fontzoom"; }
const char* ExportWeightValue(bool manual) { return manual ? "weight" : "fontweight"; }

}  // namespace

int CExportOptionsDlgBase::FontWeight(int choice) {
  static const int kWeights[3] = {400, 700, 900};
  // Choices outside the range take the nearest weight: -1 gives 400 and 5 gives 900.
  return kWeights[std::clamp(choice, 0, 2)];
}

CExportOptionsDlgBase::CExportOptionsDlgBase(int imageHeight, bool manual, Profile* profile, QWidget* parent)
    : QDialog(parent), manual_(manual), profile_(profile) {
  setObjectName(QStringLiteral("IDD_EXPORTOPTIONS"));
  // Integer division rounds down. A height of 2048 gives 32, or 200 percent for the manual count;
  // a height under 64 gives 0 in the ordinary case.
  base_ = manual ? imageHeight * 100 / 1024 : imageHeight * 16 / 1024;
  const char* section = ExportOptionsSection(manual);
  // Saved values are forced into the slider's range. Without a profile the zoom is 100 and the
  // weight choice 1.
  zoom_ = std::clamp(profile ? profile->GetInt(section, ExportZoomValue(manual), 100) : 100, 25, 400);
  weight_ = std::clamp(profile ? profile->GetInt(section, ExportWeightValue(manual), 1) : 1, 0, 2);
  // A base of 32 at zoom 150 gives 48.
  effective_ = zoom_ * base_ / 100;

  auto* form = new QFormLayout(this);
  if (!manual) {
    auto* base = new QLabel(QString::number(base_), this);
    base->setObjectName(QStringLiteral("1141"));
    form->addRow(LoText("IDD_EXPORTOPTIONS.1141"), base);
  }
  effectiveText_ = new QLabel(this);
  // The object name 1141 belongs to the base size in the ordinary dialog but to the effective size
  // in the manual one, which has no base row.
  effectiveText_->setObjectName(QString::fromLatin1(manual ? "1141" : "1177"));
  form->addRow(LoText(manual ? "IDD_EXPORTOPTIONS.size" : "IDD_EXPORTOPTIONS.1177"), effectiveText_);
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setObjectName(QStringLiteral("1409"));
  slider_->setRange(25, 400);
  slider_->setTickInterval(25);
  slider_->setTickPosition(QSlider::TicksBelow);
  // Set before valueChanged is connected, so the handler does not run during construction.
  slider_->setValue(zoom_);
  form->addRow(QStringLiteral("25%"), slider_);
  form->addRow(QString(), new QLabel(QStringLiteral("400%"), this));
  weights_ = new QComboBox(this);
  weights_->setObjectName(QStringLiteral("1156"));
  for (const char* key : {"ids_fontweightnormal", "ids_fontweightbold", "ids_fontweightheavy"}) weights_->addItem(LoText(key));
  weights_->setCurrentIndex(weight_);
  form->addRow(LoText("IDD_EXPORTOPTIONS.1156"), weights_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
  QPushButton* defaults = buttons->addButton(LoText("IDD_EXPORTOPTIONS.1092"), QDialogButtonBox::ResetRole);
  defaults->setObjectName(QStringLiteral("1092"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
  connect(slider_, &QSlider::valueChanged, this, [this](int position) {
    zoom_ = position;
    effective_ = position * base_ / 100;
    Show();
  });
  form->addRow(buttons);
  setWindowTitle(LoText("IDD_EXPORTOPTIONS"));
  lokyra_dialog(this, "IDD_EXPORTOPTIONS");
  Show();
}

void CExportOptionsDlgBase::Show() {
  effectiveText_->setText(manual_ ? QStringLiteral("%1%").arg(effective_) : QString::number(effective_));
}

void CExportOptionsDlgBase::OnDefaults() {
  slider_->setValue(100);
  // The slider sends no signal when it already stands at 100, so the values are also set directly.
  zoom_ = 100;
  effective_ = base_;
  Show();
  weight_ = 1;
  weights_->setCurrentIndex(1);
}

void CExportOptionsDlgBase::accept() {
  // An index of -1, meaning no selection, becomes 0.
  weight_ = std::clamp(weights_->currentIndex(), 0, 2);
  zoom_ = slider_->value();
  effective_ = zoom_ * base_ / 100;
  if (profile_) {
    profile_->WriteInt(ExportOptionsSection(manual_), ExportZoomValue(manual_), zoom_);
    profile_->WriteInt(ExportOptionsSection(manual_), ExportWeightValue(manual_), weight_);
  }
  // Comes last, so the final values are in place before the dialog closes and its caller goes on.
  QDialog::accept();
}
