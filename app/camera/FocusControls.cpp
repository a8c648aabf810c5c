/*
 * Value labels, a held step button and the number entry dialogs of the focus sections. A dialog's
 * OK button runs its own accept, which parses the edit and checks it against min and max. A
 * refused entry shows a message and leaves the dialog open; an accepted one is stored in value
 * before QDialog::accept closes it, so the caller reads value only after OK. A process-wide
 * callback at the end marks focus actions.
 */
#include "app/camera/FocusControls.h"

#include "app/widgets/UpDownField.h"
#include "app/camera/SectionControls.h"
#include "app/shell/ThemedDialog.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyleHints>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

CAfButton::CAfButton(Align a, QWidget* parent) : QPushButton(parent), align(a) { setFlat(true); }

void CAfButton::enterEvent(QEnterEvent* e) {
  if (!hovered_) {
    hovered_ = true;
    setFlat(false);
    update();
  }
  QPushButton::enterEvent(e);
}

void CAfButton::leaveEvent(QEvent* e) {
  if (hovered_) {
    hovered_ = false;
    setFlat(true);
    update();
  }
  QPushButton::leaveEvent(e);
}

void CAfButton::paintEvent(QPaintEvent* e) {
  // A disabled label stays plain text even under the mouse; only an enabled, hovered one gets the
  // native button drawing.
  if (hovered_ && isEnabled()) return QPushButton::paintEvent(e);
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  const QString t = text().left(15);
  if (t.isEmpty()) return;
  const Qt::Alignment h = align == Left ? Qt::AlignLeft : align == Center ? Qt::AlignHCenter : Qt::AlignRight;
  p.setFont(parentWidget() ? parentWidget()->font() : font());
  p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
  p.drawText(rect(), int(h | Qt::AlignVCenter | Qt::TextSingleLine), t);
}

int KeyboardRepeatIntervalMs(int repeatsPerSecond) {
  // A rate of 30 gives 1000 / 30 = 33 ms. Rates above 1000 would divide to 0, so the result is
  // held at 1 ms.
  return repeatsPerSecond > 0 ? std::max(1, 1000 / repeatsPerSecond) : 250;
}

void CRepeatButton::SetInitialDelay(int ms) {
  setAutoRepeat(true);
  setAutoRepeatDelay(ms);
}

void CRepeatButton::RearmRepeat() {
  // Only a button still held down takes the new interval, so handlers may call this for single
  // clicks too.
  if (!isDown()) return;
  const QStyleHints* hints = QGuiApplication::styleHints();
  setAutoRepeatInterval(KeyboardRepeatIntervalMs(hints ? hints->keyboardAutoRepeatRate() : 0));
}

CFocusEntryDlg::CFocusEntryDlg(int mx, int mn, int v, const char* templateName, const char* caption, const char* unit,
                               QWidget* parent)
    : QDialog(parent), max(mx), min(mn), value(v) {
  setObjectName(templateName);
  setWindowTitle(caption);
  auto* box = new QVBoxLayout(this);
  row_ = new QHBoxLayout;
  edit_ = new QLineEdit(this);
  edit_->setObjectName("1039");
  row_->addWidget(edit_);
  if (unit) row_->addWidget(new QLabel(unit, this));
  box->addLayout(row_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  box->addWidget(buttons);
  // QDialog::accept is virtual, so this connection reaches the derived dialog's accept and its
  // checks.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  lokyra_dialog(this, templateName);
}

void CFocusEntryDlg::Refuse(const char* key) {
  edit_->setFocus();
  ui::MessageBox(LoText(key), ui::Icon::Information, ui::Buttons::Ok, this);
}

bool CFocusEntryDlg::ReadScaled(double scale) {
  // An empty entry reads as 0, as the wide-character conversion does.
  const QString t = edit_->text().trimmed();
  const std::optional<double> v = t.isEmpty() ? std::optional<double>(0) : ParseCNumber(t);
  if (!v) {
    Refuse("ids_inputv");
    return false;
  }
  // Checked in floating point: a value no integer holds is out of range.
  const double scaled = std::trunc(*v * scale);
  // Written as a negation so that NaN, which fails both comparisons, is refused too. With scale
  // 1000, an entry of 1.2345 becomes 1234.
  if (!(scaled >= min && scaled <= max)) {
    Refuse("ids_outofrange");
    return false;
  }
  value = int(scaled);
  return true;
}

CAf1Dlg::CAf1Dlg(int mx, int mn, int v, const QString& t, QWidget* parent)
    : CFocusEntryDlg(mx, mn, v, "IDD_AF", "Position", "mm", parent), text(t) {
  edit_->setText(text);
}

void CAf1Dlg::accept() {
  if (!ReadScaled(1000)) return;
  // Only the text is rounded to hundredths: 12346 gives "12.35mm" while value stays 12346.
  text = QString::asprintf("%.2fmm", value / 1000.0);
  QDialog::accept();
}

CAf2Dlg::CAf2Dlg(int mx, int mn, int v, QWidget* parent) : CFocusEntryDlg(mx, mn, v, "IDD_AF", "Position", nullptr, parent) {
  // The up-down steps the position within [min, max] and writes it into the edit.
  upDown_ = AttachUpDown(edit_, 1149, min, max);
  upDown_->SetPos(value);
  row_->addWidget(upDown_);
  edit_->setMaxLength(4);
  edit_->setText(QString::number(uint32_t(value)));
}

// Takes whole numbers only. An empty edit fails toInt and is refused, whereas ReadScaled takes it
// as 0.
void CAf2Dlg::accept() {
  bool ok = false;
  const int v = edit_->text().trimmed().toInt(&ok);
  if (!ok) return Refuse("ids_integerinvalid");
  if (v < min || v > max) return Refuse("ids_outofrange");
  value = v;
  QDialog::accept();
}

CZoomDlg::CZoomDlg(int mx, int mn, int v, QWidget* parent) : CFocusEntryDlg(mx, mn, v, "IDD_ZOOM", "Zoom", "X", parent) {
  edit_->setText(QString::asprintf("%.1f", value / 10.0));
}

void CZoomDlg::accept() {
  if (ReadScaled(10)) QDialog::accept();
}

// The function-local static is built on first use, so the callback can be installed at any point
// of startup. Callers assign through the returned reference.
std::function<void()>& MarkFocusActionSeam() {
  static std::function<void()> seam;
  return seam;
}

void MarkFocusAction() {
  if (MarkFocusActionSeam()) MarkFocusActionSeam()();
}
