/*
 * Provides the entry dialogs for gain, exposure time and automatic exposure options. The number
 * dialogs share one course: the constructor adds fields with AddEdit, fills them from the current
 * value and ends with Finish; accept reads the entry back, checks it against minimum and maximum,
 * and either reports the problem and stays open or stores the number in result and closes.
 * Fractional times stay in floating point until their range has been checked. The options dialog
 * lays out its own controls, loads them from the camera and writes to it when accepted.
 */
#include "app/camera/ExposureDialogs.h"

#include "app/camera/ExposureText.h"
#include "app/widgets/NumEdit.h"
#include "app/core/Profile.h"
#include "app/widgets/UpDownField.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "sdk/include/ICam.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Controls carry their decimal id as object name; Edit, UpDown and Static find them again by it.
QString Name(int id) { return QString::number(id); }

void Inform(QWidget* focus, const char* key) {
  focus->setFocus();
  ui::MessageBox(LoText(key), ui::Icon::Information, ui::Buttons::Ok, focus->window());
}

// Steps 1-3 of reading a millisecond text: false (after the message) when it is empty or
// has left-over characters.
bool ReadMilliseconds(QLineEdit* edit, double& ms) {
  const QString text = edit->text().trimmed();
  if (text.isEmpty()) {
    Inform(edit, "ids_exptimeempty");
    return false;
  }
  if (!ReadCNumber(text, ms)) {
    Inform(edit, "ids_exptimeinvalid");
    return false;
  }
  return true;
}

// A whole number of microseconds within [minimum, maximum], decided in floating point so that
// no negative, huge or undefined value is ever converted.
bool InRange(double whole, uint32_t minimum, uint32_t maximum) { return whole >= minimum && whole <= maximum; }

}  // namespace

// ---- common -----------------------------------------------------------------------------------

CEntryDialog::CEntryDialog(const char* templateName, const QString& title, QWidget* parent) : QDialog(parent) {
  // Must be set before Finish, which passes this name to lokyra_dialog.
  setObjectName(templateName);
  setWindowTitle(title);
  grid_ = new QGridLayout(this);
}

// findChild searches nested widgets too, so this also reaches the fields inside the group boxes of
// CAeOptionDlg. It returns null for an id that was not added.
QLineEdit* CEntryDialog::Edit(int id) const { return findChild<QLineEdit*>(Name(id)); }
CUpDownCtrl* CEntryDialog::UpDown(int id) const { return findChild<CUpDownCtrl*>(Name(id)); }
QLabel* CEntryDialog::Static(int id) const { return findChild<QLabel*>(Name(id)); }

// Each call fills the next pair of grid columns: the unit above the edit, and the up-down to its
// right. An upDownId of 0 leaves the up-down out, but the pair of columns is still used up.
QLineEdit* CEntryDialog::AddEdit(int editId, int upDownId, bool setsBuddy, const QString& unit, bool numbersOnly) {
  auto* edit = new QLineEdit(this);
  edit->setObjectName(Name(editId));
  edit->setAlignment(Qt::AlignRight);
  // The pattern also matches an empty text, so accept still has to deal with an empty field.
  if (numbersOnly) edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
  auto* unitLabel = new QLabel(unit, this);
  unitLabel->setObjectName("unit" + Name(editId));
  grid_->addWidget(unitLabel, 0, column_);
  grid_->addWidget(edit, 1, column_);
  if (upDownId) {
    auto* ud = new CUpDownCtrl(edit, setsBuddy, this);
    ud->setObjectName(Name(upDownId));
    grid_->addWidget(ud, 1, column_ + 1);
  }
  column_ += 2;
  return edit;
}

// Call it after the last AddEdit: the range line and the button row span the columns counted so
// far, and lokyra_dialog runs on the finished set of controls.
void CEntryDialog::Finish(const QString& range) {
  auto* label = new QLabel(range, this);
  label->setObjectName("1410");
  label->setAlignment(Qt::AlignCenter);
  grid_->addWidget(label, 2, 0, 1, std::max(column_, 2));
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  box->button(QDialogButtonBox::Ok)->setObjectName("1");
  box->button(QDialogButtonBox::Cancel)->setObjectName("2");
  grid_->addWidget(box, 3, 0, 1, std::max(column_, 2));
  // QDialog::accept is virtual, so OK runs the derived dialog's accept. That one keeps the dialog
  // open by returning without calling the base.
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  lokyra_dialog(this, objectName().toUtf8().constData());
}

// ---- gain -------------------------------------------------------------------------------------

CGainDlg::CGainDlg(uint16_t mn, uint16_t mx, uint16_t v, QWidget* parent)
    : CEntryDialog("IDD_GAIN", "Gain", parent), minimum(mn), maximum(mx), value(v), result(v) {
  QLineEdit* edit = AddEdit(1039, 1149, true, QString(), true);
  UpDown(1149)->SetRange(mn, mx);
  UpDown(1149)->SetPos(v);
  edit->setText(QString::number(v));
  Finish(QString::asprintf("%s: [%hu, %hu]", LoText("ids_range").toUtf8().constData(), mn, mx));
}

void CGainDlg::accept() {
  QLineEdit* edit = Edit(1039);
  uint32_t v = 0;
  if (!GetDlgItemUInt(edit, v, 10)) return;
  // Compared in 32 bits, before the narrowing below: 65636 cut to 16 bits would be 100 and could
  // pass as a valid gain.
  if (v < minimum || v > maximum) {
    Inform(edit, "ids_outofrange");
    return;
  }
  result = uint16_t(v);
  QDialog::accept();
}

// ---- exposure time in milliseconds --------------------------------------------------------------

CExposureTimeDlg::CExposureTimeDlg(uint32_t mn, uint32_t mx, uint32_t v, QWidget* parent)
    : CEntryDialog("IDD_EXPOSURETIME", "Exposure Time", parent), minimum(mn), maximum(mx), value(v), result(v) {
  // The up-down does not set its buddy, because its position is in microseconds and would appear
  // unscaled in a millisecond field; onScroll writes the text instead.
  QLineEdit* edit = AddEdit(1039, 1149, false, "ms", false);
  CUpDownCtrl* ud = UpDown(1149);
  // The up-down counts microseconds; the edit shows milliseconds.
  ud->SetRange(int(std::min<uint32_t>(mn, INT32_MAX)), int(std::min<uint32_t>(mx, INT32_MAX)));
  // An up-down position is an int, so larger times are capped at 2147483647 microseconds, about
  // 2147 seconds. The text below still shows the full value.
  ud->SetPos(int(std::min<uint32_t>(v, INT32_MAX)));
  edit->setText(QString::asprintf("%.3f", v / 1000.0));
  ud->onScroll = [edit](int p) {
    if (p != 0) edit->setText(QString::asprintf("%.3f", p / 1000.0));
  };
  // The edit's valid text (read without messages) becomes the up-down position.
  disconnect(edit, &QLineEdit::textChanged, ud, nullptr);
  // Text that does not read as a number leaves the position alone, since typing passes through
  // such states.
  connect(edit, &QLineEdit::textChanged, this, [ud](const QString& t) {
    double ms = 0;
    if (t.trimmed().isEmpty() || !ReadCNumber(t.trimmed(), ms)) return;
    // Rounds to the nearest microsecond: 12.3456 ms gives 12345.6, plus 0.5 is 12346.1, cut to
    // 12346.
    const double us = std::trunc(ms * 1000 + 0.5);
    // Checked before the cast, because converting a double that does not fit an int is undefined.
    if (us >= 0 && us <= INT32_MAX) ud->SetPos(int(us));
  });
  Finish(LoText("ids_range") + QString::asprintf(": [%.3f, %.3f] ms", mn / 1000.0, mx / 1000.0));
}

void CExposureTimeDlg::accept() {
  QLineEdit* edit = Edit(1039);
  double ms = 0;
  if (!ReadMilliseconds(edit, ms)) return;
  // The same rounding as in the text handler, so the result agrees with the position the up-down
  // was given.
  const double us = std::trunc(ms * 1000 + 0.5);
  if (!InRange(us, minimum, maximum)) {
    edit->setFocus();
    ShowExposureRangeError(minimum, maximum, this);
    return;
  }
  result = uint32_t(us);
  QDialog::accept();
}

// ---- seconds, milliseconds and microseconds -------------------------------------------------

CExposureTimeSecDlg::CExposureTimeSecDlg(uint32_t mn, uint32_t mx, uint32_t v, QWidget* parent)
    : CEntryDialog("IDD_EXPOSURETIME", "Exposure Time", parent), minimum(mn), maximum(mx), value(v), result(v) {
  QLineEdit* s = AddEdit(1434, 1431, true, "s", false);
  QLineEdit* ms = AddEdit(1039, 1149, true, "ms", false);
  QLineEdit* us = AddEdit(1435, 1154, true, "us", false);
  findChild<QLabel*>("unit1435")->setText(LoText("ids_us"));
  for (QLineEdit* e : {s, ms, us}) e->setMaxLength(6);
  // Up to 999999 rather than 999: accept adds the three fields up, so 1500 ms is as good an entry
  // as 1 s and 500 ms.
  UpDown(1154)->SetRange(0, 999999);
  UpDown(1149)->SetRange(0, 999999);
  // Whole seconds, rounded down: a maximum of 2500000 microseconds lets the up-down reach 2. The
  // rest has to come from the other two fields.
  UpDown(1431)->SetRange(0, int(mx / 1000000));
  // Splits the microseconds: 3204050 becomes 3 s, 204 ms and 50 us.
  const uint32_t sec = v / 1000000, msec = v % 1000000 / 1000, usec = v % 1000;
  UpDown(1431)->SetPos(int(sec));
  UpDown(1149)->SetPos(int(msec));
  UpDown(1154)->SetPos(int(usec));
  s->setText(QString::number(sec));
  ms->setText(QString::number(msec));
  us->setText(QString::number(usec));
  Finish(FillPlaceholders("%s: [%s, %s]", {LoText("ids_range"), FormatExposureTime(mn), FormatExposureTime(mx)}));
}

void CExposureTimeSecDlg::accept() {
  // Microseconds, then milliseconds, then seconds; an empty field is 0.
  double parts[3] = {0, 0, 0};
  // Same order as parts, which the sum below relies on.
  const int ids[3] = {1435, 1039, 1434};
  for (int i = 0; i < 3; ++i) {
    QLineEdit* e = Edit(ids[i]);
    const QString t = e->text().trimmed();
    if (t.isEmpty()) continue;
    bool ok;
    if (i == 0) {
      // Whole microseconds: digits only.
      ok = !t.isEmpty() && std::all_of(t.begin(), t.end(), [](QChar c) { return c >= '0' && c <= '9'; });
      if (ok) ReadCNumber(t, parts[i]);
    } else {
      // Seconds and milliseconds may have a fraction, unlike microseconds: "1.5" s with "20" ms
      // adds up to 1520000 microseconds.
      ok = ReadCNumber(t, parts[i]);
    }
    if (!ok) {
      Inform(e, "ids_exptimeinvalid");
      return;
    }
  }
  // A remaining part of a microsecond is cut off, not rounded: 1.2345 ms alone gives 1234.
  const double total = std::trunc(parts[2] * 1000000.0 + parts[1] * 1000.0 + parts[0]);
  // Three empty fields give a total of 0, which is refused here unless the minimum is 0.
  if (!InRange(total, minimum, maximum)) {
    ShowExposureRangeError(minimum, maximum, this);
    return;
  }
  result = uint32_t(total);
  QDialog::accept();
}

// ---- whole milliseconds -----------------------------------------------------------------------

CExposureTimeFbsHisDlg::CExposureTimeFbsHisDlg(uint32_t mn, uint32_t mx, uint32_t v, QWidget* parent)
    : CEntryDialog("IDD_EXPOSURETIME", "Exposure Time", parent), minimum(mn), maximum(mx), value(v), result(v) {
  // In this dialog minimum, maximum, value and result are whole milliseconds, not microseconds.
  QLineEdit* edit = AddEdit(1039, 1149, true, "ms", true);
  UpDown(1149)->SetRange(int(std::min<uint32_t>(mn, INT32_MAX)), int(std::min<uint32_t>(mx, INT32_MAX)));
  edit->setText(QString::number(v));
  UpDown(1149)->SetPos(int(std::min<uint32_t>(v, INT32_MAX)));
  Finish(LoText("ids_range") + QString::asprintf(": [%u, %u] ms", mn, mx));
}

void CExposureTimeFbsHisDlg::accept() {
  // Takes the up-down's position, not the text. A negative one is refused first, since the
  // unsigned cast would turn it into a huge number.
  const int p = UpDown(1149)->Pos();
  if (p < 0 || uint32_t(p) < minimum || uint32_t(p) > maximum) {
    // The range message takes microseconds. The product is formed in 64 bits and capped: 5000000
    // ms would be 5000000000, more than 32 bits can hold.
    auto us = [](uint32_t ms) { return uint32_t(std::min<uint64_t>(uint64_t(ms) * 1000, UINT32_MAX)); };
    ShowExposureRangeError(us(minimum), us(maximum), this);
    return;
  }
  result = uint32_t(p);
  QDialog::accept();
}

// ---- milliseconds, truncated ------------------------------------------------------------------

CExposureTimeSamDlg::CExposureTimeSamDlg(uint32_t mn, uint32_t mx, uint32_t v, QWidget* parent)
    : CEntryDialog("IDD_EXPOSURETIME", "Exposure Time", parent), minimum(mn), maximum(mx), value(v), result(v) {
  QLineEdit* edit = AddEdit(1039, 0, false, "ms", false);
  edit->setText(FormatExposureMs(v));
  Finish(FillPlaceholders("%s: [%s, %s] ms", {LoText("ids_range"), FormatExposureMs(mn), FormatExposureMs(mx)}));
}

void CExposureTimeSamDlg::accept() {
  QLineEdit* edit = Edit(1039);
  double ms = 0;
  if (!ReadMilliseconds(edit, ms)) return;
  // A signed 32-bit number of microseconds, compared unsigned (a negative time is huge).
  const double us = std::trunc(ms * 1000);
  // The microseconds were cut, not rounded: 1.2349 ms gives 1234, where CExposureTimeDlg would
  // give 1235. The range test has to come before the cast to int32_t, which is undefined for a
  // double that does not fit.
  bool ok = us >= double(INT32_MIN) && us <= double(INT32_MAX);
  const uint32_t u = ok ? uint32_t(int32_t(us)) : 0;
  ok = ok && u >= minimum && u <= maximum;
  if (!ok) {
    edit->setFocus();
    ShowExposureRangeError(minimum, maximum, this);
    return;
  }
  result = u;
  QDialog::accept();
}

// ---- automatic exposure options ---------------------------------------------------------------

namespace {
// The index is the policy number that option 16 holds: 1197 stands for 0, 1207 for 1, 1206 for 2
// and 1029 for 3. accept maps the buttons back the same way.
constexpr int kPolicyRadios[4] = {1197, 1207, 1206, 1029};
}

// Builds the controls first and then loads them from the camera, which is used without a null
// check and so must be given. The profile may be null. Without a policy, the other three policy
// buttons and the gain limit are switched off.
CAeOptionDlg::CAeOptionDlg(ICam* camera, bool hasPolicy, Profile* profile, QWidget* parent)
    : CEntryDialog("IDD_AEOPTION", "Auto Exposure Options", parent),
      camera_(camera),
      hasPolicy_(hasPolicy),
      profile_(profile) {
  // The default gain limit, 500 when none is set. It also fixes the highest limit that may be
  // entered, ten times as much.
  g_ = DefaultAeGainSetting() ? DefaultAeGainSetting() : 500;
  auto label = [this](int id, const QString& text, int row, int col, int span = 1) {
    auto* l = new QLabel(text, this);
    l->setObjectName(Name(id));
    l->setWordWrap(true);
    grid_->addWidget(l, row, col, 1, span);
    return l;
  };
  auto radio = [this](int id, const QString& text, QWidget* parent, QLayout* into) {
    auto* r = new QRadioButton(text, parent);
    r->setObjectName(Name(id));
    into->addWidget(r);
    return r;
  };
  auto* policy = new QGroupBox(LoText("ids_policy"), this);
  policy->setObjectName("1145");
  auto* pv = new QVBoxLayout(policy);
  radio(1197, LoText("ids_ae0"), policy, pv);
  radio(1207, hasPolicy ? FillPlaceholders("%s (%s)", {LoText("ids_ae1"), LoText("ids_default")}) : LoText("ids_ae1"),
        policy, pv);
  radio(1206, LoText("ids_ae2"), policy, pv);
  radio(1029, LoText("ids_ae3"), policy, pv);
  grid_->addWidget(policy, 0, 0, 1, 4);

  // Qt makes radio buttons exclusive among those with the same parent. This widget of their own
  // keeps Enable and Disable apart from the four policy buttons.
  auto* peak = new QWidget(this);
  auto* ph = new QHBoxLayout(peak);
  radio(1221, "Enable", peak, ph);
  radio(1209, "Disable", peak, ph);
  auto* percent = new QLineEdit(peak);
  percent->setObjectName("1057");
  percent->setMaxLength(2);
  ph->addWidget(percent);
  auto* percentUd = new CUpDownCtrl(percent, true, peak);
  percentUd->setObjectName("1353");
  percentUd->SetRange(1, 99);
  ph->addWidget(percentUd);
  grid_->addWidget(peak, 1, 0, 1, 4);
  label(1186, LoText("ids_aeotip"), 2, 0, 4);

  auto* range = new QGroupBox(LoText("ids_range"), this);
  range->setObjectName("1336");
  auto* rg = new QGridLayout(range);
  struct Row {
    int labelId;
    QString labelText;
    int editId, upDownId, maxLength, lo, hi, helpId;
    QString help;
  };
  const QString rangeText = LoText("ids_range"), defText = LoText("ids_default");
  // For a default of 500 this is 5000. The up-down, the help text and the check in accept use the
  // same cast, so they agree on the limit.
  const int gainTop = uint16_t(10 * g_);  // the range message takes the low 16 bits
  const Row rows[3] = {
      {1055, QString("%1:").arg(LoText("ids_aeexpmax")), 1039, 1149, 5, 10, 5000, 1141,
       QString("(%1:[%2, %3], %4:%5ms)").arg(rangeText).arg(10).arg(5000).arg(defText).arg(350)},
      {1327, QString("%1:").arg(LoText("ids_aegainmax")), 1041, 1167, 5, 100, gainTop, 1177,
       QString("(%1:[%2, %3], %4:%5)").arg(rangeText).arg(100).arg(uint16_t(10 * g_)).arg(defText).arg(g_)},
      {0, QString(), 1050, 1448, 2, 2, 15, 1182, QString("(%1:[%2, %3], %4:%5)").arg(rangeText).arg(2).arg(15).arg(defText).arg(5)},
  };
  int r = 0;
  for (const Row& row : rows) {
    auto* l = new QLabel(row.labelText, range);
    if (row.labelId) l->setObjectName(Name(row.labelId));
    rg->addWidget(l, r, 0);
    auto* e = new QLineEdit(range);
    e->setObjectName(Name(row.editId));
    e->setMaxLength(row.maxLength);
    e->setAlignment(Qt::AlignRight);
    rg->addWidget(e, r, 1);
    auto* ud = new CUpDownCtrl(e, true, range);
    ud->setObjectName(Name(row.upDownId));
    ud->SetRange(row.lo, row.hi);
    rg->addWidget(ud, r, 2);
    auto* h = new QLabel(row.help, range);
    h->setObjectName(Name(row.helpId));
    rg->addWidget(h, r, 3);
    ++r;
  }
  grid_->addWidget(range, 3, 0, 1, 4);
  auto* defaults = new QPushButton("Defaults", this);
  defaults->setObjectName("1092");
  grid_->addWidget(defaults, 4, 0);
  connect(defaults, &QPushButton::clicked, this, &CAeOptionDlg::OnDefaults);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  box->button(QDialogButtonBox::Ok)->setObjectName("1");
  box->button(QDialogButtonBox::Cancel)->setObjectName("2");
  grid_->addWidget(box, 4, 1, 1, 3);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  lokyra_dialog(this, "IDD_AEOPTION");

  // Without a policy p stays 0, which checks the first button, the one that is left enabled below.
  int p = 0;
  if (hasPolicy_) {
    p = 1;
    camera_->get_Option(16, &p);
  }
  for (int i = 0; i < 4; ++i) findChild<QRadioButton*>(Name(kPolicyRadios[i]))->setChecked(i == p);
  int q = 0;
  camera_->get_Option(74, &q);
  // Option 74 holds both the switch and the percentage: 1 to 99 means on, and 0 is what accept
  // writes for off.
  const bool peakOn = q >= 1 && q <= 99;
  findChild<QRadioButton*>(peakOn ? "1221" : "1209")->setChecked(true);
  // While the option is off, the field shows the percentage last saved in the profile. The clamp
  // keeps it within 1 to 99, the range that accept demands.
  const int shown = peakOn ? q : std::clamp(profile_ ? profile_->GetInt("Settings", "AePercent", 1) : 1, 1, 99);
  percent->setText(QString::number(shown));
  percentUd->SetPos(shown);
  unsigned t = 350;
  unsigned short g = g_;
  camera_->get_MaxAutoExpoTimeAGain(&t, &g);
  // The camera counts microseconds and the field milliseconds: 350000 is shown as 350. accept
  // multiplies by 1000 again.
  Edit(1039)->setText(QString::number(t / 1000));
  Edit(1041)->setText(QString::number(g));
  int threshold = 5;
  camera_->get_Option(41, &threshold);
  Edit(1050)->setText(QString::number(threshold));
  if (!hasPolicy_) {
    for (int id : {1207, 1206, 1029}) findChild<QWidget*>(Name(id))->setEnabled(false);
    Edit(1041)->setEnabled(false);
    UpDown(1167)->setEnabled(false);
  }
}

// Changes the controls alone; the camera and the profile get the values when the dialog is
// accepted. Without a policy, the policy buttons and the gain field, which are switched off, keep
// what they show.
void CAeOptionDlg::OnDefaults() {
  if (hasPolicy_)
    for (int i = 0; i < 4; ++i) findChild<QRadioButton*>(Name(kPolicyRadios[i]))->setChecked(i == 1);
  findChild<QRadioButton*>("1209")->setChecked(true);
  Edit(1057)->setText("1");
  Edit(1039)->setText("350");
  if (hasPolicy_) Edit(1041)->setText(QString::number(g_));
  Edit(1050)->setText("5");
}

void CAeOptionDlg::accept() {
  // Stays 1 when none of the three buttons tested below is checked, which is the case when 1207
  // is.
  int policy = 1;
  if (hasPolicy_) {
    if (findChild<QRadioButton*>("1197")->isChecked()) policy = 0;
    else if (findChild<QRadioButton*>("1206")->isChecked()) policy = 2;
    else if (findChild<QRadioButton*>("1029")->isChecked()) policy = 3;
  }
  // Every limit must be given: an empty field would write 0, which the camera refuses.
  auto read = [this](int id, uint32_t low, uint32_t high, uint32_t& v) {
    QLineEdit* e = Edit(id);
    if (e->text().trimmed().isEmpty()) {
      Inform(e, "ids_outofrange");
      return false;
    }
    return GetDlgItemUIntInRange(e, v, low, high);
  };
  uint32_t time = 0, threshold = 0, percent = 0, gain = g_;
  // The fields are read and checked before the first put below, so a refused entry leaves the
  // camera with its old settings.
  if (!read(1039, 10, 5000, time)) return;
  if (hasPolicy_) {
    uint16_t g16 = 0;
    if (Edit(1041)->text().trimmed().isEmpty()) {
      Inform(Edit(1041), "ids_outofrange");
      return;
    }
    if (!GetDlgItemGainInRange(this, g16, uint16_t(10 * g_))) return;
    gain = g16;
  }
  // The percentage must be valid even with Disable checked, because it is saved in the profile
  // either way.
  if (!read(1050, 2, 15, threshold) || !read(1057, 1, 99, percent)) return;
  // At most 5000 ms passed the check, so the product is at most 5000000 and fits easily.
  camera_->put_MaxAutoExpoTimeAGain(time * 1000, uint16_t(gain));
  if (hasPolicy_) camera_->put_Option(16, policy);
  camera_->put_Option(41, int(threshold));
  camera_->put_Option(74, findChild<QRadioButton*>("1209")->isChecked() ? 0 : int(percent));
  // Saved even when the option is off, so that the next dialog can show the number again.
  if (profile_) profile_->WriteInt("Settings", "AePercent", int(percent));
  QDialog::accept();
}
