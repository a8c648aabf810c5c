/*
 * Asks which channels to use, with four boxes that all start checked. Toggling a box runs
 * UpdateOk, which disables OK once none is left, so an accepted dialog has at least one channel
 * set.
 */
#include "app/imaging/ChannelDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/lokyra/Lokyra.h"

CChannelDlg::CChannelDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_CHANNEL");
  setWindowTitle("Select Color");
  auto* box = new QVBoxLayout(this);
  const struct {
    const char* id;
    const char* text;
  } rows[4] = {{"1059", "Red"}, {"1172", "Blue"}, {"1066", "Green"}, {"1064", "Brightness"}};
  for (int i = 0; i < 4; ++i) {
    boxes_[i] = new QCheckBox(rows[i].text, this);
    boxes_[i]->setObjectName(rows[i].id);
    boxes_[i]->setChecked(true);
    // Connected after setChecked, whose toggled signal would otherwise run UpdateOk before ok_ and
    // the remaining boxes are set.
    connect(boxes_[i], &QCheckBox::toggled, this, [this] { UpdateOk(); });
    box->addWidget(boxes_[i]);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  box->addWidget(buttons);
  lokyra_dialog(this, "IDD_CHANNEL");
}

void CChannelDlg::UpdateOk() {
  bool any = false;
  for (QCheckBox* b : boxes_) any = any || b->isChecked();
  ok_->setEnabled(any);
}

// The public results are written only here, so Cancel leaves them at their former values. The
// indexes follow the row order, with blue before green.
void CChannelDlg::accept() {
  red = boxes_[0]->isChecked();
  blue = boxes_[1]->isChecked();
  green = boxes_[2]->isChecked();
  brightness = boxes_[3]->isChecked();
  QDialog::accept();
}
