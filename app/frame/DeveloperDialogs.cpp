/*
 * Implements three small service dialogs whose controls carry decimal numbers as object names. The
 * first reads engine and library switches through a replaceable table of calls when it opens and
 * writes them back on OK. The second parses its fields, sends one request to the active camera and
 * shows the reply in the same fields. The third checks a number, writes it to the active camera
 * and stores it in the profile once the camera has taken it.
 */
#include "app/frame/DeveloperDialogs.h"

#include "app/camera/ExposureText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "app/core/ErrorReport.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/shell/LibraryBinding.h"
#include "app/core/Profile.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ViewEnv.h"
#include "platform/graventa/Graventa.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Prompter.h"
#include "sdk/include/ICam.h"

namespace {

// The object name is the decimal id, which is how CVenReqDlg::Field finds its edits again. A
// maxLength of 0 keeps the default limit of QLineEdit.
QLineEdit* NewEdit(QWidget* parent, int id, int maxLength = 0) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::number(id));
  if (maxLength) e->setMaxLength(maxLength);
  return e;
}

QDialogButtonBox* Buttons(QDialog* d, QDialogButtonBox::StandardButtons which) {
  auto* b = new QDialogButtonBox(which, d);
  // The names 1 and 2 are the Windows values of IDOK and IDCANCEL. A button that was not requested
  // comes back null and is passed over.
  if (QPushButton* ok = b->button(QDialogButtonBox::Ok)) ok->setObjectName("1");
  if (QPushButton* c = b->button(QDialogButtonBox::Cancel)) c->setObjectName("2");
  // Connected through the virtual functions of QDialog, so a dialog that overrides accept or
  // reject gets its own version called.
  QObject::connect(b, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(b, &QDialogButtonBox::rejected, d, &QDialog::reject);
  return b;
}

// The camera of the active capture window when it is one of the camera library's (kind 1).
ICam* ActiveLibraryCamera() {
  auto* f = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
  // The cast gives null for no frame or one of another class, and that is tested before the kind
  // is read.
  return f && f->SourceKind() == 1 ? f->Camera() : nullptr;
}

// Gives 0 to 15 for a hex digit in either case, such as 12 for "c". Other characters count as 0
// and raise no error.
int HexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  return 0;
}

// The camera libraries the program bound at start-up; null before (and in tests without them).
const LibraryBinding* BoundLibraries() { return g_mainFrame ? g_mainFrame->Context().binding : nullptr; }

}  // namespace

// The table is built on the first call and handed out by reference, so an entry replaced by a
// caller stays replaced for the rest of the process.
DeveloperCalls& TheDeveloperCalls() {
  // A library without the entry reads no flags and takes none.
  static DeveloperCalls calls{
      [](int enable) { return trelvo_factorymode(enable); },
      [] { return trelvo_get_framerate(); },
      [](unsigned rate) { return trelvo_set_framerate(rate); },
      [] {
        // The binding is looked up at each call and not kept, so libraries bound after the table
        // was built are still found.
        const LibraryBinding* b = BoundLibraries();
        return b && b->Kestrix().getPrivateFlag ? uint32_t(b->Kestrix().getPrivateFlag()) : 0u;
      },
      [](uint32_t value, uint32_t mask) {
        if (const LibraryBinding* b = BoundLibraries(); b && b->Kestrix().putPrivateFlag)
          b->Kestrix().putPrivateFlag(value, mask);
      },
      [](uint32_t value, uint32_t mask) {
        if (const LibraryBinding* b = BoundLibraries(); b && b->Harvex().priFlag) b->Harvex().priFlag(value, mask);
      },
      [] { return tarsk_get_ipp(); },
      [](int on) { tarsk_set_ipp(on); },
  };
  return calls;
}

bool& FactoryModeDisabled() {
  // Lives as long as the process, so the choice made in one dialog is what the next one shows.
  static bool disabled = true;
  return disabled;
}

// ---- Secret ---------------------------------------------------------------------------------

CSecretDlg::CSecretDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_SECRET");
  setWindowTitle("Secret");
  auto* box = new QVBoxLayout(this);
  auto* group = new QGroupBox("Factory Mode", this);
  auto* row = new QHBoxLayout(group);
  disable_ = new QRadioButton("Disable", group);
  disable_->setObjectName("1197");
  enable_ = new QRadioButton("Enable", group);
  enable_->setObjectName("1207");
  row->addWidget(disable_);
  row->addWidget(enable_);
  box->addWidget(group);
  auto* form = new QFormLayout;
  rate_ = NewEdit(this, 1041, 5);
  form->addRow("Frame rate (%):", rate_);
  box->addLayout(form);
  ipp_ = new QCheckBox("IPP", this);
  ipp_->setObjectName("1059");
  simd_ = new QCheckBox("SIMD", this);
  simd_->setObjectName("1066");
  cvIpp_ = new QCheckBox("Image library acceleration", this);
  cvIpp_->setObjectName("1172");
  for (QCheckBox* c : {ipp_, simd_, cvIpp_}) box->addWidget(c);
  box->addWidget(Buttons(this, QDialogButtonBox::Ok | QDialogButtonBox::Cancel));
  lokyra_dialog(this, "IDD_SECRET");

  // An entry of the table may be empty; the control then starts at 0 or unchecked.
  const DeveloperCalls& c = TheDeveloperCalls();
  (FactoryModeDisabled() ? disable_ : enable_)->setChecked(true);
  rate_->setText(QString::number(c.getFrameRate ? c.getFrameRate() : 0u));
  const uint32_t flags = c.getPrivateFlag ? c.getPrivateFlag() : 0;
  // Both switches are bits of one word: 0x6000 checks both boxes, 0x4000 only the second.
  ipp_->setChecked(flags & 0x2000);
  simd_->setChecked(flags & 0x4000);
  cvIpp_->setChecked(c.getIpp && c.getIpp() != 0);
}

// Writes the settings whether or not they changed, skips empty entries of the table and then
// closes. Results of the calls are not examined.
void CSecretDlg::accept() {
  const DeveloperCalls& c = TheDeveloperCalls();
  if (c.setIpp) c.setIpp(cvIpp_->isChecked() ? 1 : 0);
  FactoryModeDisabled() = disable_->isChecked();
  // Derived after the flag is stored, so the engine call and the second library's flag both follow
  // the new choice.
  const bool enabled = !FactoryModeDisabled();
  if (c.factoryMode) c.factoryMode(enabled ? 1 : 0);
  if (c.putSecondPrivateFlag) c.putSecondPrivateFlag(enabled ? 0x20 : 0, 0x20);
  if (c.putPrivateFlag) {
    // Value and mask go together: the mask names the one bit meant, and the value is that bit or
    // 0. Each switch thus has its own call.
    c.putPrivateFlag(ipp_->isChecked() ? 0x2000 : 0, 0x2000);
    c.putPrivateFlag(simd_->isChecked() ? 0x4000 : 0, 0x4000);
  }
  // Blank or non-numeric text converts to 0, and that is what is passed on.
  if (c.setFrameRate) c.setFrameRate(unsigned(rate_->text().trimmed().toUInt()));
  QDialog::accept();
}

// ---- Vendor request -------------------------------------------------------------------------

CVenReqDlg::CVenReqDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_VENREQ");
  setWindowTitle("VenReq");
  auto* form = new QFormLayout(this);
  direction_ = new QComboBox(this);
  direction_->setObjectName("1143");
  direction_->addItems({"OUT", "IN"});
  form->addRow("Direction:", direction_);
  form->addRow("Request:", NewEdit(this, 1039));
  form->addRow("Index:", NewEdit(this, 1041));
  form->addRow("Value:", NewEdit(this, 1050));
  form->addRow("Length:", NewEdit(this, 1057));
  form->addRow("Buffer:", NewEdit(this, 1044));
  obscure_ = new QCheckBox("Obscure", this);
  obscure_->setObjectName("1059");
  form->addRow(obscure_);
  result_ = new QLabel("RESULT:", this);
  result_->setObjectName("1141");
  form->addRow(result_);
  QDialogButtonBox* b = Buttons(this, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  b->button(QDialogButtonBox::Ok)->setText("Send");
  form->addRow(b);
  lokyra_dialog(this, "IDD_VENREQ");
  direction_->setCurrentIndex(0);
}

// Null when the dialog has no edit with this id, so pass just the ids that the constructor
// creates.
QLineEdit* CVenReqDlg::Field(int id) const { return findChild<QLineEdit*>(QString::number(id)); }

// Sends one request and leaves the dialog open. Without an active camera of kind 1 it returns
// without touching the result.
void CVenReqDlg::Send() {
  ICam* cam = ActiveLibraryCamera();
  if (!cam) return;
  const bool obscure = obscure_->isChecked();
  const bool in = direction_->currentIndex() == 1;
  uint32_t request = 0, index = 0, value = 0, length = 0;
  // The numbers are hexadecimal, so a length of 10 means 16 bytes. The tests run in order and the
  // first refused field ends the call before anything is sent.
  if (!GetDlgItemUInt(Field(1039), request, 16) || !GetDlgItemUInt(Field(1041), index, 16) ||
      !GetDlgItemUInt(Field(1050), value, 16) || !GetDlgItemUInt(Field(1057), length, 16, 0xFFFFFFFFu))
    return;
  // The length may be as large as 0xFFFFFFFF, so running out of memory is an expected outcome and
  // is reported as a length out of range.
  std::vector<uint8_t> buffer;
  try {
    buffer.assign(length, 0);
  } catch (const std::bad_alloc&) {
    RefuseDlgItem(Field(1057), "ids_outofrange");
    return;
  }
  // A request without data passes a null pointer with length 0.
  uint8_t* data = length ? buffer.data() : nullptr;
  unsigned transferred = 0;
  HRESULT hr;
  if (in) {
    hr = cam->VenReq(obscure, uint8_t(request), 1, uint16_t(index), uint16_t(value), data, length, &transferred);
    if (hr == S_OK) {
      Field(1057)->setText(QString::asprintf("%x", transferred));
      // The length field shows the count that the camera reported, but the bytes shown are limited
      // to the buffer, so a larger count cannot cause a read past its end.
      const size_t n = std::min<size_t>(transferred, buffer.size());
      Field(1044)->setText(QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(buffer.data()), qsizetype(n)).toHex()));
      result_->setText("HRESULT: OK");
      return;
    }
    // Clears old bytes after a failed read, so they are not taken for a reply.
    Field(1044)->clear();
  } else {
    if (length) {
      const QString text = Field(1044)->text().trimmed();
      // Two digits make a byte. Text that is too short leaves the remaining bytes 0, and digits
      // beyond the length are ignored. With length 3, "1a2" gives 1a, 20, 00: the lone last digit
      // becomes the high half.
      for (uint32_t i = 0; i < length && qsizetype(2 * i) < text.size(); ++i) {
        const int high = HexDigit(text[qsizetype(2 * i)]);
        const int low = qsizetype(2 * i + 1) < text.size() ? HexDigit(text[qsizetype(2 * i + 1)]) : 0;
        buffer[i] = uint8_t(high << 4 | low);
      }
    }
    hr = cam->VenReq(obscure, uint8_t(request), 0, uint16_t(index), uint16_t(value), data, length, &transferred);
  }
  if (hr == S_OK) result_->setText("HRESULT: OK");
  else if (hr == E_FAIL) result_->setText("HRESULT: FAIL");
  else result_->setText(QString::asprintf("HRESULT: 0x%08x", unsigned(hr)));
}

// ---- A/D offset -----------------------------------------------------------------------------

CAdOffsetDlg::CAdOffsetDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_ADOFFSET");
  setWindowTitle("A/D Offset");
  auto* box = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  // Four characters are just enough for "-255".
  edit_ = NewEdit(this, 1039, 4);
  row->addWidget(edit_);
  row->addWidget(new QLabel("[-255, 255]", this));
  box->addLayout(row);
  QDialogButtonBox* b = Buttons(this, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  QPushButton* apply = b->addButton("Apply", QDialogButtonBox::ApplyRole);
  apply->setObjectName("1092");
  // The apply button does not emit accepted, so it needs its own connection; it writes the offset
  // and leaves the dialog open.
  connect(apply, &QPushButton::clicked, this, [this] { ApplyAdOffset(); });
  box->addWidget(b);
  lokyra_dialog(this, "IDD_ADOFFSET");
  // The cast to 16 bits restores a negative value that comes back as unsigned: 65531 becomes -5.
  // The clamp then keeps the field within the range shown beside it.
  const int stored = Env().profile ? int(int16_t(Env().profile->GetInt("Settings", "AdOffset", 0))) : 0;
  edit_->setText(QString::number(std::clamp(stored, -255, 255)));
}

bool CAdOffsetDlg::ApplyAdOffset() {
  const QByteArray text = edit_->text().trimmed().toUtf8();
  // Stays in place when the field is empty. It is then sent to the camera, but the range test
  // before the profile write keeps it from being stored.
  int16_t value = -32768;
  if (!text.isEmpty()) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not reset it, so an older error would otherwise be
    // mistaken for one here.
    errno = 0;
    const long v = std::strtol(text.constData(), &end, 10);
    // Refuses text without a number as well as trailing characters, as in "12x".
    if (end == text.constData() || *end != '\0') return RefuseDlgItem(edit_, "ids_inputv");
    value = int16_t(v);
    // The range is tested on the long, not on the narrowed value: 65536 would narrow to 0 and
    // pass.
    if (errno == ERANGE || v < -255 || v > 255) return RefuseDlgItem(edit_, "ids_outofrange");
  }
  auto* f = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
  ICam* cam = f ? f->Camera() : nullptr;
  if (!cam) return false;
  // The size 2 is that of the int16_t passed, so the two must change together.
  const HRESULT hr = cam->WritePtr("~adoffset", &value, 2);
  if (hr < 0) {
    ShowErrorMessage(uint32_t(hr));
    return false;
  }
  if (value >= -255 && value <= 255 && Env().profile) Env().profile->WriteInt("Settings", "AdOffset", value);
  return true;
}

void CAdOffsetDlg::accept() {
  // The dialog stays open after a refused value, a missing camera or a failed write, so the entry
  // can be corrected.
  if (ApplyAdOffset()) QDialog::accept();
}
