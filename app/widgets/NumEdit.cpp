/*
 * Keeps a line edit holding one number within a range. ValidateText classifies the text with
 * ReadCNumber; the key, menu and drop handlers save the text, let QLineEdit take the event and
 * hand the saved text to CheckEdit, which puts the old value back after a bad edit. SetValue
 * writes its text through FormatValue, whose decimals_ never shrinks. CNumSpinCtrl passes its
 * calls on to the buddy and changes nothing when that is no CNumEdit.
 */
#include "app/widgets/NumEdit.h"

#include <QHBoxLayout>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <locale.h>

#include "platform/ui/Prompter.h"

// The C locale makes the point the decimal mark: "1.5 " gives 1.5, while "1,5" stops at the comma
// and fails, as does "". value is written even on failure, so test the result first.
bool ReadCNumber(const QString& text, double& value) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  const QByteArray bytes = text.toUtf8();
  const char* s = bytes.constData();
  char* end = nullptr;
  value = strtod_l(s, &end, c);
  if (end == s) return false;
  // isspace takes no negative values, and UTF-8 bytes above 127 may be negative as char.
  for (; *end; ++end)
    if (!std::isspace(static_cast<unsigned char>(*end))) return false;
  return true;
}

CNumEdit::CNumEdit(QWidget* parent) : QLineEdit(parent) {}

// A lone sign gets its own code and no message, so that typing "-5" can begin. The range is tested
// on the float, the type of the limits.
int CNumEdit::ValidateText(const QString& text) {
  if (text == "+" || text == "-") return kSignOnly;
  double v = 0;
  int code = kValid;
  if (!ReadCNumber(text, v)) code = kNotANumber;
  else if (float(v) > max_ || float(v) < min_) code = kOutOfRange;
  if (showErrors_ && code == kOutOfRange)
    ui::MessageBox("Given value is out of range.\n", ui::Icon::Error, ui::Buttons::Ok, this);
  else if (showErrors_ && code == kNotANumber)
    ui::MessageBox("Characters must be a number.\n", ui::Icon::Error, ui::Buttons::Ok, this);
  return code;
}

float CNumEdit::GetValue() {
  if (Validate() != kValid) return min_;
  double v = 0;
  ReadCNumber(text(), v);
  return float(v);
}

// "%G" keeps six significant digits, so 0.1f counts as 0.1 without its float noise. For 1.25 two
// digits follow the point: decimals_ goes from 0 to 2 and the result is "%.2f".
QString CNumEdit::FormatValue(float value) {
  const QString g = QString::asprintf("%G", double(value));
  const qsizetype dot = g.indexOf('.');
  if (dot >= 0) {
    // "%G" may end in an exponent; only the digits after the point count.
    qsizetype d = 0;
    while (dot + 1 + d < g.size() && g[dot + 1 + d].isDigit()) ++d;
    if (d > decimals_) decimals_ = uint8_t(d);
  }
  return QString::asprintf("%%.%df", int(decimals_));
}

bool CNumEdit::SetValue(float value) {
  if (value > max_ || value < min_) return false;
  // QString::asprintf formats in the C locale, as ReadCNumber reads.
  const QString fmt = FormatValue(value);
  setText(QString::asprintf(fmt.toLatin1().constData(), double(value)));
  return true;
}

// Clamping first keeps SetValue from refusing the result: with maximum 10 and step 3, one step
// from 9 gives 10, not 12.
void CNumEdit::StepBy(double n) {
  double v = double(GetValue()) + n * double(step_);
  if (v > double(max_)) v = max_;
  if (v < double(min_)) v = min_;
  SetValue(float(v));
}

void CNumEdit::keyPressEvent(QKeyEvent* e) {
  // Blanks never belong in a number.
  if (e->text() == " ") {
    e->accept();
    return;
  }
  const QString before = text();
  QLineEdit::keyPressEvent(e);
  CheckEdit(before);
}

void CNumEdit::contextMenuEvent(QContextMenuEvent* e) {
  const QString before = text();
  QLineEdit::contextMenuEvent(e);
  CheckEdit(before);
}

void CNumEdit::dropEvent(QDropEvent* e) {
  const QString before = text();
  QLineEdit::dropEvent(e);
  CheckEdit(before);
}

void CNumEdit::CheckEdit(const QString& before) {
  if (text() == before) return;
  const int code = Validate();
  if (code == kValid) {
    // FormatValue is called here only to raise decimals_; the typed text stays as it is.
    double v = 0;
    ReadCNumber(text(), v);
    FormatValue(float(v));
  } else if (code == kOutOfRange || code == kNotANumber) {
    // Back to the value before this edit, selected; a paste is one edit, so all of it goes.
    double old = 0;
    // Erasing a lone "7" leaves "", which is no number, so 7 comes back. An old text that was
    // itself invalid gives the minimum.
    const bool ok = ReadCNumber(before, old) && float(old) <= max_ && float(old) >= min_;
    SetValue(ok ? float(old) : min_);
    selectAll();
  }
}

CNumSpinCtrl::CNumSpinCtrl(QWidget* parent) : QWidget(parent) {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  up_ = new QToolButton(this);
  up_->setObjectName("up");
  up_->setArrowType(Qt::UpArrow);
  up_->setAutoRepeat(true);
  down_ = new QToolButton(this);
  down_->setObjectName("down");
  down_->setArrowType(Qt::DownArrow);
  down_->setAutoRepeat(true);
  box->addWidget(up_);
  box->addWidget(down_);
  connect(up_, &QToolButton::clicked, this, [this] { Step(1); });
  connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
}

void CNumSpinCtrl::Step(int delta) {
  if (CNumEdit* e = Edit()) e->StepBy(delta);
}

void CNumSpinCtrl::SetStep(float step) {
  if (CNumEdit* e = Edit()) e->SetStep(step);
}

float CNumSpinCtrl::GetStep() const {
  const CNumEdit* e = Edit();
  return e ? e->GetStep() : 0;
}

void CNumSpinCtrl::SetBuddyEdit(QWidget* edit) {
  buddy_ = edit;
  if (CNumEdit* e = Edit()) e->SetValue(0);
}

void CNumSpinCtrl::GetRange(float& minimum, float& maximum) const {
  if (const CNumEdit* e = Edit()) e->GetRange(minimum, maximum);
}

void CNumSpinCtrl::SetRange(float minimum, float maximum) {
  if (CNumEdit* e = Edit()) e->SetRange(minimum, maximum);
}

float CNumSpinCtrl::GetValue() const {
  CNumEdit* e = Edit();
  return e ? e->GetValue() : 0;
}

bool CNumSpinCtrl::SetValue(float value) {
  CNumEdit* e = Edit();
  return e && e->SetValue(value);
}
