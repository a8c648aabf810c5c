/*
 * Converts exposure times between microseconds, slider positions and text, and reads numbers typed
 * into dialogs. The readers share one parser that sorts the text into empty, valid or invalid;
 * each then applies its own limits and reports a refusal through RefuseDlgItem. The process-wide
 * settings are function-local statics handed out by reference, so an assignment through one
 * accessor is seen by later callers, such as FormatGain.
 */
#include "app/camera/ExposureText.h"

#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QLineEdit>

#include <cerrno>
#include <cmath>
#include <cstdlib>

// Solves the cubic for the position of min, then adds one and truncates. For 100 to 1000000 us,
// cbrt(100 x 10^12) / 1000 is 46.4, so the slider starts at 47 of 1000.
uint32_t ExposureSliderMinimum(uint32_t min, uint32_t max) {
  if (max < 1000) return 0;
  // At most cbrt(2^96) / 1000 + 1: always representable.
  return uint32_t(std::cbrt(double(min) * double(max) * double(max)) / 1000.0 + 1.0);
}

uint32_t ExposureTimeToSlider(uint32_t time, uint32_t min, uint32_t max) {
  const uint32_t top = max / 1000;
  if (top == 0) return 0;
  const uint32_t low = ExposureSliderMinimum(min, max);
  // With max 1000000, a time of 125000 is an eighth of the range; its cube root 0.5 gives position
  // 500, and ExposureSliderToTime(500) gives 125000 back.
  const double raw = std::trunc(std::cbrt(double(time) / (double(top) * 1000.0)) * top);
  if (raw < low) return low;
  return raw > top ? top : uint32_t(raw);
}

uint32_t ExposureSliderToTime(uint32_t position, uint32_t min, uint32_t max) {
  const uint32_t top = max / 1000;
  // The ends are answered directly because the cubic misses them: in the range 100 to 1000000,
  // position 47 would give 103, not 100.
  if (top == 0 || position == ExposureSliderMinimum(min, max)) return min;
  // Keeps the part of max below a millisecond: for 1000500 the formula would give only 1000000 at
  // the top.
  if (position == top) return max;
  const double r = double(position) / top;
  const double t = std::trunc(r * r * top * 1000.0 * r);
  if (t < min) return min;
  if (t > max) return max;
  return uint32_t(t);
}

QString FormatExposureMs(uint32_t t) {
  // Whole milliseconds leave here, so the loop below strips zeros only after the point: 20000
  // stays "20", while 1500 goes from "1.500" to "1.5".
  if (t % 1000 == 0) return QString::number(t / 1000);
  QString text = QString::asprintf("%u.%03u", t / 1000, t % 1000);
  while (text.endsWith('0')) text.chop(1);
  return text;
}

QString FillPlaceholders(QString text, std::initializer_list<QString> args) {
  qsizetype from = 0;
  for (const QString& a : args) {
    const qsizetype at = text.indexOf("%s", from);
    if (at < 0) break;
    text.replace(at, 2, a);
    // The search goes on behind the inserted text, so a "%s" inside an argument is not filled in
    // turn.
    from = at + a.size();
  }
  return text;
}

int ShowExposureRangeError(uint32_t minimum, uint32_t maximum, QWidget* parent) {
  const QString text =
      FillPlaceholders(LoText("ids_exptimeoutofrange"), {FormatExposureTime(minimum), FormatExposureTime(maximum)});
  return ui::MessageBox(text, ui::Icon::Information, ui::Buttons::Ok, parent);
}

bool RefuseDlgItem(QLineEdit* field, const char* key) {
  field->setFocus();
  ui::MessageBox(LoText(key), ui::Icon::Information, ui::Buttons::Ok, field->window());
  return false;
}

namespace {

enum class Read { Empty, Ok, Invalid };

// An unsigned number with nothing after it; no sign, no white space inside.
Read ReadUnsigned(QLineEdit* field, int base, unsigned long long& v) {
  const QByteArray text = field->text().trimmed().toUtf8();
  v = 0;
  if (text.isEmpty()) return Read::Empty;
  const char* s = text.constData();
  // strtoull accepts a sign and would turn "-1" into a huge number, so signs are refused first.
  if (*s == '-' || *s == '+') return Read::Invalid;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would look
  // like a failure.
  errno = 0;
  v = std::strtoull(s, &end, base);
  if (end == s || *end != '\0' || errno == ERANGE) return Read::Invalid;
  return Read::Ok;
}

}  // namespace

bool GetDlgItemUInt(QLineEdit* field, uint32_t& value, int base, uint32_t max) {
  unsigned long long v = 0;
  value = 0;
  const Read r = ReadUnsigned(field, base, v);
  if (r == Read::Invalid || v > max) return RefuseDlgItem(field, "ids_inputv");
  value = uint32_t(v);
  return true;
}

bool GetDlgItemUIntInRange(QLineEdit* field, uint32_t& value, uint32_t low, uint32_t high) {
  unsigned long long v = 0;
  value = 0;
  const Read r = ReadUnsigned(field, 10, v);
  // Returns before the range test, so a blank field gives 0 even when low is 100.
  if (r == Read::Empty) return true;
  if (r == Read::Invalid || v > 0xFFFFFFFFull) return RefuseDlgItem(field, "ids_inputv");
  if (v < low || v > high) return RefuseDlgItem(field, "ids_outofrange");
  value = uint32_t(v);
  return true;
}

bool GetDlgItemGainInRange(QWidget* dialog, uint16_t& value, uint16_t maximum) {
  auto* field = dialog->findChild<QLineEdit*>("1041");
  if (!field) return false;
  uint32_t v = 0;
  if (!GetDlgItemUIntInRange(field, v, 100, maximum)) return false;
  // Loses nothing: the number is at most maximum, itself 16 bits wide.
  value = uint16_t(v);
  return true;
}

int& GainDisplayMode() {
  static int mode = 0;
  return mode;
}

uint16_t& DefaultAeGainSetting() {
  static uint16_t gain = 500;
  return gain;
}

char& AppDecimalSeparator() {
  static char separator = '.';
  return separator;
}

QString FormatGain(uint32_t g, uint32_t m) {
  const int mode = GainDisplayMode();
  // Without a minimum there is no ratio to show, so the raw number appears, with a percent sign
  // only in mode 0.
  if (m == 0) return mode == 0 ? QString::asprintf("%u%%", g) : QString::number(g);
  switch (mode) {
    case 1: return QString::asprintf("%.2f", double(g) / m);
    case 2: return QString::asprintf("%.2fdB", 20.0 * std::log10(double(g) / m));
    // Multiplying first keeps the fraction: 350 over 200 gives 175%, where dividing first would
    // give 100%.
    default: return QString::asprintf("%u%%", g * 100 / m);
  }
}
