/*
 * Asks for a scale bar's real length, its pixel count or an annotation's text. Each Ask function
 * copies the caller's value into a modal dialog and writes it back only after OK, so Cancel leaves
 * it unchanged. The two number dialogs check their input in accept(): bad input brings a warning
 * and the dialog stays open, because QDialog::accept is not reached.
 */
#include "app/measure/ui/ScalebarDialogs.h"
#include "app/measure/ui/DialogButtons.h"

#include "app/core/LengthUnits.h"
#include "app/measure/shapes/ScalebarObject.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include <cstdlib>
#include <cwchar>

namespace {

// The spacing of doubles at 1.0; a length not above it counts as no length.
constexpr double kLengthEpsilon = 2.220446049250313e-16;
constexpr int kMinBarPixels = 10, kMaxBarPixels = 10000;

// A whole number in the C locale: the trimmed text read completely.
bool ParseWholeDouble(const QString& text, double& out) {
  const QByteArray bytes = text.trimmed().toUtf8();
  // Without this check strtod would stop at the start of an empty text, which is also its end, and
  // the text would pass as read.
  if (bytes.isEmpty()) return false;
  char* end = nullptr;
  // strtod follows the C locale the program keeps for numbers: '.' is the separator.
  out = std::strtod(bytes.constData(), &end);
  // The whole text must be used up: "2.5" and "1e3" pass, while "2,5" stops at the comma and
  // fails. Words such as "inf" pass here, so the caller tests for a finite value.
  return end == bytes.constData() + bytes.size();
}

}  // namespace

// ---- length ----

CScalebarlenDlg::CScalebarlenDlg(double value, QWidget* parent) : QDialog(parent), length(value) {
  setObjectName("IDD_SCALEBARLEN");
  setWindowTitle(LoText("ids_scalebar"));
  auto* box = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  edit = new QLineEdit(this);
  edit->setObjectName("1039");
  units = new QComboBox(this);
  units->setObjectName("1143");
  row->addWidget(edit);
  row->addWidget(units);
  box->addLayout(row);
  ok = MeasureDlgButtons(this, box)->button(QDialogButtonBox::Ok);
  // Listing starts at unit 1 and stops at the first unused entry, which keeps list index and unit
  // number exactly one apart.
  for (int u = 1; u < kLengthUnitCount && lengthUnits[u].used; ++u)
    units->addItem(QStringLiteral("%1 (%2)").arg(LengthUnitText(lengthUnits[u].name, 64),
                                                  LengthUnitText(lengthUnits[u].abbreviation, 16)));
  int unit = -1;
  // The current unit wins if it is listed. Otherwise an existing length takes the first unit in
  // which it reads at least 1, or unit 1 if there is none. With ratios of 1 and 100, a length of
  // 0.02 gives 0.02 and then 2, so the second is taken. A new bar without a current unit keeps -1,
  // and nothing is chosen.
  if (currentLengthUnit > 0 && currentLengthUnit <= units->count()) {
    unit = currentLengthUnit;
  } else if (length > kLengthEpsilon && units->count() > 0) {
    unit = 1;
    for (int u = 1; u <= units->count(); ++u)
      if (length * lengthUnits[u].ratio >= 1) {
        unit = u;
        break;
      }
  }
  units->setCurrentIndex(unit - 1);
  if (length > kLengthEpsilon && unit > 0) edit->setText(FormatScalebarLength(unit, length));
  connect(edit, &QLineEdit::textChanged, this, [this] { UpdateOkButton(); });
  connect(units, &QComboBox::currentIndexChanged, this, [this] { UpdateOkButton(); });
  // The signals were connected after the fields were filled, so the first state of OK has to be
  // set by hand.
  UpdateOkButton();
}

void CScalebarlenDlg::UpdateOkButton() { ok->setEnabled(units->currentIndex() >= 0 && !edit->text().trimmed().isEmpty()); }

void CScalebarlenDlg::accept() {
  const int index = units->currentIndex();
  // Without a choice the index would lead to table entry 0, which the list does not offer.
  if (index < 0) return;
  double number = 0;
  const bool read = ParseWholeDouble(edit->text(), number);
  const double ratio = lengthUnits[index + 1].ratio;
  // The ratio is units per metre, so dividing gives metres: 50 at a ratio of 100 becomes 0.5. A
  // ratio that is not positive gives 0, which the next test refuses.
  const double value = ratio > 0 ? number / ratio : 0;
  if (read && value > kLengthEpsilon && std::isfinite(value)) {
    length = value;
    QDialog::accept();
    return;
  }
  edit->setFocus();
  ui::MessageBox(LoText("ids_inputv"), ui::Icon::Warning, ui::Buttons::Ok, this);
}

// ---- pixels ----

CScalebarpxdlg::CScalebarpxdlg(int value, QWidget* parent) : QDialog(parent), pixels(value) {
  setObjectName("IDD_SCALEBARPX");
  setWindowTitle(LoText("ids_scalebar"));
  auto* box = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  edit = new QLineEdit(QString::number(pixels), this);
  edit->setObjectName("1039");
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
  // The arrows step the typed count within the range; what is typed is checked on OK.
  auto* spin = new QSpinBox(this);
  spin->setObjectName("1149");
  spin->setRange(kMinBarPixels, kMaxBarPixels);
  spin->setValue(std::clamp(pixels, kMinBarPixels, kMaxBarPixels));
  // As wide as it is high, the spin box serves for its arrows while the number is read in the
  // edit.
  spin->setFixedWidth(spin->sizeHint().height());
  spin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  connect(spin, &QSpinBox::valueChanged, edit, [this](int v) { edit->setText(QString::number(v)); });
  row->addWidget(edit);
  row->addWidget(spin);
  row->addWidget(new QLabel(LoText("ids_pixel"), this));
  box->addLayout(row);
  MeasureDlgButtons(this, box);
}

void CScalebarpxdlg::accept() {
  bool read = false;
  // The validator lets an empty field through, but toUInt fails on it, as it does on a number too
  // large for its type. Both get the same warning as a count out of range.
  const uint value = edit->text().toUInt(&read);
  if (read && value >= uint(kMinBarPixels) && value <= uint(kMaxBarPixels)) {
    pixels = int(value);
    QDialog::accept();
    return;
  }
  edit->setFocus();
  // The text takes the two bounds for its two "%d".
  QString text = LoText("ids_intminmax");
  for (int bound : {kMinBarPixels, kMaxBarPixels}) {
    // Each pass fills the first "%d" that is left, so 10 goes in before 10000.
    const qsizetype at = text.indexOf("%d");
    if (at >= 0) text.replace(at, 2, QString::number(bound));
  }
  ui::MessageBox(text, ui::Icon::Warning, ui::Buttons::Ok, this);
}

// ---- text ----

CTextDlg::CTextDlg(const QString& value, QWidget* parent) : QDialog(parent), text(value) {
  setObjectName("IDD_TEXT");
  setWindowTitle(LoText("ids_text"));
  auto* box = new QVBoxLayout(this);
  edit = new QPlainTextEdit(text, this);
  edit->setObjectName("1048");
  box->addWidget(edit);
  MeasureDlgButtons(this, box);
  edit->setFocus();
  // textCursor() returns a copy, so the moved cursor has to be set back on the edit to take
  // effect.
  QTextCursor c = edit->textCursor();
  c.movePosition(QTextCursor::End);
  edit->setTextCursor(c);
  edit->ensureCursorVisible();
}

// The text is taken as it stands, empty or not; there is no check here.
void CTextDlg::accept() {
  text = edit->toPlainText();
  QDialog::accept();
}

// The value passed in also fills the dialog: a length of 0 opens it with an empty number field.
bool AskScalebarLength(QWidget* parent, double& metres) {
  CScalebarlenDlg dlg(metres, parent);
  if (dlg.exec() != QDialog::Accepted) return false;
  metres = dlg.length;
  return true;
}

bool AskScalebarPixels(QWidget* parent, int& pixels) {
  CScalebarpxdlg dlg(pixels, parent);
  if (dlg.exec() != QDialog::Accepted) return false;
  pixels = dlg.pixels;
  return true;
}

bool AskAnnotationText(QWidget* parent, QString& text) {
  CTextDlg dlg(text, parent);
  if (dlg.exec() != QDialog::Accepted) return false;
  text = dlg.text;
  return true;
}
