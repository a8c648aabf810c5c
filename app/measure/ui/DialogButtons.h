// OK and Cancel of the measurement dialogs, named "1" and "2" as the dialog scripts find them.
#pragma once

#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

inline QDialogButtonBox* MeasureDlgButtons(QDialog* dialog, QBoxLayout* box) {
  auto* b = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  b->button(QDialogButtonBox::Ok)->setObjectName("1");
  b->button(QDialogButtonBox::Cancel)->setObjectName("2");
  QObject::connect(b, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(b, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  box->addWidget(b);
  return b;
}
