/*
 * Keeps one save setting for each of JPEG, PNG and TIFF in the user's store and lets the user
 * change it in a small dialog. A table gives each setting its value name, range and fallback, and
 * both the dialog and the defaults read through it. fopsa_init sets the store and key that the
 * other calls share; before it, and after fopsa_fini, reads give the fallbacks.
 */
#include "platform/florix/Fopsa.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>

#include "platform/registry/Registry.h"

namespace {

struct Option {
  uint32_t format;
  const char* value;  // name in the store
  const char* label;
  int minimum, maximum, fallback;
};

// JPEG quality 1..100; PNG zlib level 1..9 (0 = the library's default); TIFF 0 none, 1 LZW, 2 deflate.
constexpr Option kOptions[] = {
    {FLORIX_JPEG, "JpegQuality", "Quality", 1, 100, 90},
    {FLORIX_PNG, "PngLevel", "Compression level", 0, 9, 0},
    {FLORIX_TIFF, "TiffCompression", "Compression", 0, 2, 1},
};

// Borrowed, not owned: the store must outlive its use here, until fopsa_fini.
reg::Registry* g_store = nullptr;
std::string g_key;

const Option* Find(uint32_t format) {
  for (const Option& o : kOptions)
    if (o.format == format) return &o;
  return nullptr;
}

int Read(const Option& o) {
  if (!g_store) return o.fallback;
  auto v = g_store->Get(reg::Scope::User, g_key, o.value);
  auto d = v ? v->AsDword() : std::nullopt;
  // A missing value or one of another type gives the fallback.
  if (!d) return o.fallback;
  const int n = int(*d);
  // An out-of-range value is replaced, not clamped: a stored JPEG quality of 150 gives 90, not
  // 100.
  return n < o.minimum || n > o.maximum ? o.fallback : n;
}

}  // namespace

void fopsa_init(reg::Registry* store, const std::string& company, const std::string& product) {
  g_store = store;
  g_key = "Software\\" + company + "\\" + product + "\\florix";
}

void fopsa_fini() {
  g_store = nullptr;
  g_key.clear();
}

bool fopsa_bDlg(uint32_t format) { return Find(format) != nullptr; }

bool fopsa_get_default(uint32_t format, FlorixOptions* options) {
  const Option* o = Find(format);
  if (!o || !options) return false;
  // Quality is for JPEG alone; PNG and TIFF share the compression field with different meanings.
  if (format == FLORIX_JPEG) options->quality = Read(*o);
  else options->compression = Read(*o);
  return true;
}

int fopsa_Dlg(uint32_t format, QWidget* parent, int) {
  const Option* o = Find(format);
  if (!o) return -1;
  const FlorixFmtInfo* info = Florix_GetFmtInfo(format);
  QDialog dlg(parent);
  dlg.setObjectName("fopsa");
  dlg.setWindowTitle(QString::fromUtf8(info ? info->name : "Options"));
  auto* form = new QFormLayout(&dlg);
  QSpinBox* spin = nullptr;
  QComboBox* combo = nullptr;
  if (format == FLORIX_TIFF) {
    combo = new QComboBox(&dlg);
    combo->setObjectName("value");
    combo->addItems({"None", "LZW", "Deflate"});
    // The list index is itself the stored value, so the items must keep the order 0 none, 1 LZW, 2
    // deflate.
    combo->setCurrentIndex(Read(*o));
    form->addRow(o->label, combo);
  } else {
    spin = new QSpinBox(&dlg);
    spin->setObjectName("value");
    spin->setRange(o->minimum, o->maximum);
    spin->setValue(Read(*o));
    form->addRow(o->label, spin);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  form->addRow(buttons);
  if (dlg.exec() != QDialog::Accepted) return 0;
  // Only one of the two controls exists, so the null combo selects the spin box.
  const int value = combo ? combo->currentIndex() : spin->value();
  if (g_store) g_store->Set(reg::Scope::User, g_key, o->value, reg::Value::Dword(uint32_t(value)));
  return 1;
}
