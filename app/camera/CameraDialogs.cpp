/*
 * Two small modal dialogs check their input when OK is pressed and stay open on bad input.
 * CGigenetDlg edits a caller's record by reference through two four-part address fields, and
 * replaces that record in one step once the address is accepted. CAddressDlg hands its text to
 * ParseEepromAddress and leaves the result in its public member for the caller to read after the
 * dialog is accepted.
 */
#include "app/camera/CameraDialogs.h"

#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdlib>
#include <cstring>

CIpAddressCtrl::CIpAddressCtrl(QWidget* parent) : QWidget(parent) {
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(2);
  for (int i = 0; i < 4; ++i) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QString("part%1").arg(i));
    e->setValidator(new QIntValidator(0, 255, e));
    e->setMaxLength(3);
    e->setFixedWidth(36);
    e->setAlignment(Qt::AlignCenter);
    parts_[size_t(i)] = e;
    h->addWidget(e);
    if (i < 3) h->addWidget(new QLabel(".", this));
  }
}

// The first part takes the top byte: 0xC0A8010A shows as 192.168.1.10.
void CIpAddressCtrl::SetAddress(uint32_t a) {
  for (int i = 0; i < 4; ++i) parts_[size_t(i)]->setText(QString::number((a >> (24 - 8 * i)) & 0xFF));
}

std::optional<uint32_t> CIpAddressCtrl::Address() const {
  bool any = false;
  uint32_t a = 0;
  for (int i = 0; i < 4; ++i) {
    const QString t = parts_[size_t(i)]->text().trimmed();
    any |= !t.isEmpty();
    a = a << 8 | (uint32_t(t.toUInt()) & 0xFF);
  }
  if (!any) return std::nullopt;
  return a;
}

// Offsets 1 and 33 are not multiples of four, hence memcpy instead of a pointer cast. The word is
// in the machine's byte order, and the offset may be at most 45 in the 49 bytes.
uint32_t GigeAddressRecord::Word(int offset) const {
  uint32_t v;
  std::memcpy(&v, bytes + offset, 4);
  return v;
}

void GigeAddressRecord::SetWord(int offset, uint32_t v) { std::memcpy(bytes + offset, &v, 4); }

CGigenetDlg::CGigenetDlg(GigeAddressRecord& record, QWidget* parent) : QDialog(parent), record_(record) {
  setObjectName("IDD_GIGENET");
  auto* grid = new QGridLayout(this);
  lla_ = new QRadioButton("LLA", this);
  lla_->setObjectName("1197");
  manual_ = new QRadioButton("Manual", this);
  manual_->setObjectName("1207");
  grid->addWidget(lla_, 0, 0);
  grid->addWidget(manual_, 0, 1);
  auto* l1 = new QLabel("IP Address:", this);
  address_ = new CIpAddressCtrl(this);
  address_->setObjectName("2003");
  auto* l2 = new QLabel("Subnet Mask:", this);
  mask_ = new CIpAddressCtrl(this);
  mask_->setObjectName("2004");
  grid->addWidget(l1, 1, 0);
  grid->addWidget(address_, 1, 1);
  grid->addWidget(l2, 2, 0);
  grid->addWidget(mask_, 2, 1);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  grid->addWidget(box, 3, 0, 1, 2);
  // accept is virtual, so this connection reaches the override below, which may refuse to close.
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  setWindowTitle("Network");
  lokyra_dialog(this, "IDD_GIGENET");
  (record_.Mode() == 2 ? manual_ : lla_)->setChecked(true);
  // A zero word leaves its field blank instead of showing 0.0.0.0.
  if (uint32_t a = record_.Word(1)) address_->SetAddress(a);
  if (uint32_t m = record_.Word(33)) mask_->SetAddress(m);
}

void CGigenetDlg::accept() {
  GigeAddressRecord r{};
  r.bytes[0] = manual_->isChecked() ? 2 : 0;
  const uint32_t a = address_->Address().value_or(0);
  if (a == 0) {
    address_->Part(0)->setFocus();
    ui::MessageBox(LoText("ids_inputv"), ui::Icon::Information, ui::Buttons::Ok, this);
    return;
  }
  r.SetWord(1, a);
  if (auto m = mask_->Address()) r.SetWord(33, *m);
  // The caller's record changes here and nowhere earlier, so Cancel or a refused address leaves it
  // as it was.
  record_ = r;
  QDialog::accept();
}

std::optional<uint32_t> ParseEepromAddress(const QString& text) {
  const QByteArray t = text.trimmed().toUtf8();
  const char* s = t.constData();
  const bool hex = t.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (hex ? t.size() == 2 : t.isEmpty()) return std::nullopt;
  // strtoull would itself skip spaces and take a sign, turning "-1" into a huge number, so both
  // are refused first.
  if (s[hex ? 2 : 0] == '-' || s[hex ? 2 : 0] == '+' || std::isspace(uint8_t(s[hex ? 2 : 0]))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  // The base is fixed, so a leading zero does not mean octal: "010" is 10, while "0x10" is 16.
  const unsigned long long v = std::strtoull(hex ? s + 2 : s, &end, hex ? 16 : 10);
  // Left-over characters, or a number beyond 32 bits, are refused alike.
  if (*end != '\0' || errno == ERANGE || v > 0xFFFFFFFFull) return std::nullopt;
  return uint32_t(v);
}

CAddressDlg::CAddressDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_ADDRESS");
  auto* v = new QVBoxLayout(this);
  edit_ = new QLineEdit(this);
  edit_->setObjectName("1039");
  v->addWidget(edit_);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  v->addWidget(box);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  setWindowTitle("Address");
  lokyra_dialog(this, "IDD_ADDRESS");
  edit_->setText("0x0");
}

void CAddressDlg::accept() {
  const auto v = ParseEepromAddress(edit_->text());
  if (!v) {
    ui::MessageBox(LoText("ids_inputv"), ui::Icon::Warning, ui::Buttons::Ok, this);
    return;
  }
  // After a refusal the member still holds its earlier value.
  address = *v;
  QDialog::accept();
}
