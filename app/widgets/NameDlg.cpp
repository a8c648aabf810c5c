/*
 * Asks for a name in a one-line dialog and provides the text helpers for cleaning and checking
 * names. Each edit runs OnEnChangeName, which stores the trimmed text and decides whether OK is
 * enabled.
 */
#include "app/widgets/NameDlg.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/lokyra/Lokyra.h"

namespace {
// The characters a file name may not hold.
const QString kFileNameForbidden = QStringLiteral("<>:\"/\\|?*");
}  // namespace

// Removes forbidden characters without a replacement, so the result can be empty; IsValidFileName
// accepts an empty text.
QString StripFileNameChars(const QString& s) {
  QString out;
  for (QChar c : s)
    if (!kFileNameForbidden.contains(c)) out += c;
  return out;
}

bool IsValidFileName(const QString& s) {
  for (QChar c : s)
    if (kFileNameForbidden.contains(c)) return false;
  return true;
}

QString TrimWide(const QString& text) {
  qsizetype end = text.size();
  while (end > 0 && text[end - 1].isSpace()) --end;
  // The start stops at the trimmed end, so text of blanks alone gives an empty string. Inner
  // spaces stay.
  qsizetype start = 0;
  while (start < end && text[start].isSpace()) ++start;
  return text.mid(start, end - start);
}

CNameDlg::CNameDlg(const QString& initial, int maximumLength, bool notEmpty, QWidget* parent)
    : QDialog(parent), maximumLength(maximumLength), notEmpty(notEmpty), name(initial) {
  setObjectName("IDD_NAME");
  setWindowTitle("Name");
  auto* box = new QVBoxLayout(this);
  edit_ = new QLineEdit(this);
  edit_->setObjectName("1039");
  box->addWidget(edit_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  box->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  lokyra_dialog(this, "IDD_NAME");
  edit_->setText(name);
  connect(edit_, &QLineEdit::textChanged, this, [this] { OnEnChangeName(); });
  // The initial text was set before the connection, so OK needs this first call.
  OnEnChangeName();
}

void CNameDlg::SetValidator(Validator v) {
  validator_ = std::move(v);
  // The text already entered has to be judged by the new validator at once.
  OnEnChangeName();
}

void CNameDlg::OnEnChangeName() {
  name = TrimWide(edit_->text());
  ok_->setEnabled((!notEmpty || !name.isEmpty()) && (!validator_ || validator_(name)));
}

void CNameDlg::ReadName() {
  name = TrimWide(edit_->text());
  // The limit counts one place more than the name may fill: 10 allows 9 characters. Zero or less
  // means no limit.
  if (maximumLength > 0 && name.size() >= maximumLength) name.truncate(maximumLength - 1);
}
