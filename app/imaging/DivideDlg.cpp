/*
 * Asks for a number and a unit, and closes with OK only once they give a usable spacing. The
 * constructor builds the widgets once, while each exec refills the unit list from the shared table
 * of length units, so the caller sets noCalibration and integerMode beforehand. On OK, accept
 * parses the text as an integer or a real number and leaves the result in value or length.
 */
#include "app/imaging/DivideDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <cfloat>

#include "app/core/LengthUnits.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

CDivideDlg::CDivideDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_DIVIDE");
  setWindowTitle("Divide");
  auto* box = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  edit_ = new QLineEdit(this);
  edit_->setObjectName("1039");
  units_ = new QComboBox(this);
  units_->setObjectName("1143");
  row->addWidget(edit_);
  row->addWidget(units_);
  box->addLayout(row);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  box->addWidget(buttons);
  connect(edit_, &QLineEdit::textChanged, this, [this] { OnTextChanged(); });
}

int CDivideDlg::exec() {
  Initialise();
  return QDialog::exec();
}

void CDivideDlg::Initialise() {
  lokyra_dialog(this, "IDD_DIVIDE");
  auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit_);
  units_->clear();
  if (Env().astronomy) {
    units_->hide();
    edit_->setValidator(digits);
    // Centred horizontally in the dialog, its row unchanged.
    static_cast<QHBoxLayout*>(layout()->itemAt(0)->layout())->setAlignment(edit_, Qt::AlignHCenter);
  } else {
    if (noCalibration) edit_->setValidator(digits);
    // Stopping at the first unused record keeps list positions equal to indices into lengthUnits,
    // which accept relies on. Without calibration only entry 0 is offered.
    for (int i = 0; i < kLengthUnitCount && lengthUnits[i].used; ++i) {
      const LengthUnitRecord& u = lengthUnits[i];
      units_->addItem(QString("%1 (%2)").arg(QString::fromStdU16String(u.name), QString::fromStdU16String(u.abbreviation)));
      if (noCalibration) break;
    }
    units_->setCurrentIndex(noCalibration ? 0 : currentLengthUnit);
  }
  // textChanged fires only on a change, so the OK button has to be set here for the text already
  // present.
  OnTextChanged();
}

void CDivideDlg::OnTextChanged() { ok_->setEnabled(!edit_->text().trimmed().isEmpty()); }

void CDivideDlg::Refuse(const char* key) {
  edit_->setFocus();
  ui::MessageBox(LoText(key), ui::Icon::Error, ui::Buttons::Ok, this);
}

void CDivideDlg::accept() {
  int unit = 0;
  if (!noCalibration && !Env().astronomy) {
    unit = units_->currentIndex();
    if (unit < 0) {
      ok_->setEnabled(false);
      return;
    }
    // Entry 0 means a whole number, any other entry a length. Without calibration or in astronomy
    // mode this is skipped and the caller's integerMode stands.
    integerMode = unit == 0 ? 1 : 0;
  }
  const QString text = edit_->text().trimmed();
  if (text.isEmpty()) return Refuse("ids_inputv");
  bool ok = false;
  if (integerMode) {
    const qlonglong v = text.toLongLong(&ok, 10);
    if (!ok) return Refuse("ids_inputv");
    if (v < 2 || v > 32767) return Refuse("ids_outofrange");
    value = int32_t(v);
  } else {
    const double v = text.toDouble(&ok);
    if (!ok) return Refuse("ids_inputv");
    // The ratio counts units per metre: 50 at a ratio of 100 gives 0.5. A zero ratio gives length
    // 0, which the range test refuses.
    const double ratio = unit >= 0 && unit < kLengthUnitCount ? lengthUnits[unit].ratio : 0;
    const double l = ratio != 0 ? v / ratio : 0;
    // The negated comparisons also refuse NaN, which fails both of them.
    if (!(l < double(FLT_MAX)) || !(l > double(FLT_MIN))) return Refuse("ids_outofrange");
    length = l;
  }
  QDialog::accept();
}
