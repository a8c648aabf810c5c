/*
 * Turns measured values, units and script results into text, decides which label items a shape
 * kind may show, and paints the line and arrow samples. Number texts share one path: the decimals
 * are clamped to 0..6 and the digits appended to a byte string, which the QString forms then
 * convert. Decimals, unit switches, the current length unit and the angle unit are shared settings
 * read at each call, so a text already built does not follow a later change.
 */
#include "app/measure/objects/Formatting.h"

#include "app/measure/settings/Definitions.h"
#include "app/core/LengthUnits.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/measure/layers/Layers.h"
#include "app/core/CaptureSizes.h"
#include "app/core/FixedText.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/win/Utf.h"

#include <QPainter>
#include <QPainterPath>
#include <QRect>

#include <algorithm>
#include <mutex>

namespace {

// The row is the number of decimals, the column the value of NumberForm: single number, point in
// brackets, pair, number with a trailing comma. A change in the order of either must be made on
// both sides.
const char16_t* const kDecimalFormats[7][4] = {
    {u"%.0f", u"(%.0f, %.0f)", u"%.0f, %.0f", u"%.0f, "}, {u"%.1f", u"(%.1f, %.1f)", u"%.1f, %.1f", u"%.1f, "},
    {u"%.2f", u"(%.2f, %.2f)", u"%.2f, %.2f", u"%.2f, "}, {u"%.3f", u"(%.3f, %.3f)", u"%.3f, %.3f", u"%.3f, "},
    {u"%.4f", u"(%.4f, %.4f)", u"%.4f, %.4f", u"%.4f, "}, {u"%.5f", u"(%.5f, %.5f)", u"%.5f, %.5f", u"%.5f, "},
    {u"%.6f", u"(%.6f, %.6f)", u"%.6f, %.6f", u"%.6f, "},
};

// The lists only refer to their elements, which live as long as the static table built from them.
struct KindItems {
  std::initializer_list<int> kinds;
  std::initializer_list<int> items;
};
// Each kind stands in one row, and item 11 is in every row. Items are bit numbers of a 64-bit
// mask, so a new one must stay below 64.
const KindItems kLabelItemSets[] = {
    {{0}, {11, 1}},
    {{1}, {11, 8}},
    {{2, 9, 16}, {11, 2}},
    {{3}, {11, 9, 3, 10, 19}},
    {{5}, {11, 9, 3, 5, 12, 19}},
    {{6, 26}, {11, 9, 3, 19}},
    {{8, 14, 27}, {11, 4}},
    {{10, 12}, {11, 9, 3, 7, 6, 19}},
    {{11}, {11, 2, 7, 6, 8}},
    {{13}, {11, 4, 19}},
    {{17, 19}, {11, 14, 13, 15}},
    {{18}, {11}},
    {{20}, {11, 16}},
    {{21, 22}, {11, 17}},
    {{23}, {11, 18}},
    {{25}, {11, 21, 22, 20}},
    {{28}, {11, 2, 21, 22, 20}},
    {{29, 30}, {11, 23}},
};

// Keeps a setting outside the range from indexing past the seven rows of formats.
int ClampedDecimals(int decimals) { return std::clamp(decimals, 0, 6); }

QString FormattingText(const char* key) { return LoText(key); }

// Factors from radians, by angle unit: unchanged, degrees, multiples of pi.
constexpr double kAngleFactor[3] = {1, 57.29577951308232, 0.3183098861837907};

}  // namespace

const char16_t* DecimalFormat(int decimals, NumberForm form) {
  return kDecimalFormats[ClampedDecimals(decimals)][static_cast<int>(form)];
}

// The texts are built as bytes first: one text object per cell, not one per number and join.
QString FormatDecimal(double value, int decimals) {
  std::string text;
  AppendFixed(text, value, ClampedDecimals(decimals));
  return QString::fromLatin1(text.data(), qsizetype(text.size()));
}
QString FormatDecimal(double value) { return FormatDecimal(value, measureDefaults.Decimal); }
QString FormatDecimalPoint(double x, double y) {
  std::string text;
  AppendDecimalPoint(text, x, y);
  return QString::fromLatin1(text.data(), qsizetype(text.size()));
}
QString FormatDecimalPair(double a, double b) {
  std::string text;
  AppendDecimalPair(text, a, b);
  return QString::fromLatin1(text.data(), qsizetype(text.size()));
}
void AppendDecimal(std::string& out, double value) { AppendFixed(out, value, ClampedDecimals(measureDefaults.Decimal)); }
// With two decimals, 1.5 and 2 give "(1.50, 2.00)".
void AppendDecimalPoint(std::string& out, double x, double y) {
  out += '(';
  AppendDecimalPair(out, x, y);
  out += ')';
}
void AppendDecimalPair(std::string& out, double a, double b) {
  const int decimals = ClampedDecimals(measureDefaults.Decimal);
  AppendFixed(out, a, decimals);
  out += ", ";
  AppendFixed(out, b, decimals);
}

// A kind in no row, such as 4, gets an empty list, which FilterLabelMask turns into an empty mask.
std::vector<int> GetLabelItemSet(int shapeKind) {
  for (const auto& s : kLabelItemSets)
    if (std::find(s.kinds.begin(), s.kinds.end(), shapeKind) != s.kinds.end()) return std::vector<int>(s.items);
  return {};
}

// Items 0..31 are bits of the low half, 32..63 of the high half: item 33 is bit 1 of `maskHigh`.
// The range test also keeps the shifts below the width of a half.
bool HasLabelItem(int item, uint32_t maskLow, uint32_t maskHigh) {
  if (item < 0 || item >= 64) return false;
  return item < 32 ? (maskLow >> item) & 1 : (maskHigh >> (item - 32)) & 1;
}

// For kind 0 the items 11 and 1 allow 0x802, so a mask of 0x806 becomes 0x802.
void FilterLabelMask(uint64_t& mask, int shapeKind) {
  if (mask == 0) return;
  uint64_t allowed = 0;
  for (int item : GetLabelItemSet(shapeKind)) allowed |= uint64_t(1) << item;
  mask &= allowed;
}

// Item 10 counts as several by itself, items 11, 13 and 20 do not count, and each sub-label counts
// as one. One sub-label with item 2 makes two and gives true; items 11 and 2 make one and give
// false.
bool LabelHasSeveralItems(const std::vector<std::string>& subLabels, uint32_t maskLow, uint32_t maskHigh) {
  if (HasLabelItem(10, maskLow, maskHigh)) return true;
  size_t n = subLabels.size();
  for (int item = 1; item <= 23; ++item)
    if (item != 11 && item != 13 && item != 20 && HasLabelItem(item, maskLow, maskHigh)) ++n;
  return n >= 2;
}

// Counts entries, not distinct keys: {"name", "a"} gives false, {"a", "a"} gives true.
bool HasSeveralNonNameItems(const std::vector<std::string>& keys) {
  return std::count_if(keys.begin(), keys.end(), [](const std::string& k) { return k != "name"; }) >= 2;
}

bool ContainsNameItem(const std::vector<std::string>& keys) {
  return std::find(keys.begin(), keys.end(), "name") != keys.end();
}

bool StringListContains(std::string_view text, const std::vector<std::string>& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The first entry with the key wins. 0 stands for a missing key as well as for an entry whose flag
// is 0.
uint8_t FindNamedFlag(std::string_view key, const std::vector<std::pair<std::string, uint8_t>>& list) {
  for (const auto& [name, flag] : list)
    if (name == key) return flag;
  return 0;
}

// Takes the first of abbreviation, key and name that has text, the name being used even when
// empty. An index outside the unit table gives an empty text.
QString LengthUnitText(int unit) {
  if (unit < 0 || unit >= kLengthUnitCount) return {};
  const LengthUnitRecord& r = lengthUnits[unit];
  const char16_t* text = r.abbreviation[0] ? r.abbreviation : r.key[0] ? r.key : r.name;
  return QString::fromUtf16(text, qsizetype(win::U16LenBounded(text, 64)));
}

// An uncalibrated set is labelled with unit 0 whatever unit is current. With the unit switched off
// the separating space is left out too.
void AppendLengthUnitSuffix(bool calibrated, QString& text) {
  if (!measureDefaults.DrawSize_Unit) return;
  if (measureDefaults.DrawSize_Space) text += ' ';
  text += LengthUnitText(calibrated ? currentLengthUnit : 0);
}

// The switch is tested here as well, otherwise the square text would follow a number that has no
// unit.
void AppendAreaUnitSuffix(QString& text, bool calibrated) {
  if (!measureDefaults.DrawSize_Unit) return;
  AppendLengthUnitSuffix(calibrated, text);
  // Looked up at the first call that gets here and kept for the rest of the run, as are the angle
  // symbols below.
  static const QString square = FormattingText("ids_square");
  text += square;
}

void AppendAngleUnitSuffix(QString& text) {
  if (!measureDefaults.DrawSize_Unit) return;
  static const QString symbols[3] = {FormattingText("ids_anglesym0"), FormattingText("ids_anglesym1"), FormattingText("ids_anglesym2")};
  // Clamped as in FormatLuaResultWide, so that symbol and conversion factor agree for an angle
  // unit out of range.
  text += symbols[std::clamp(angleUnit, 0, 2)];
}

QString FormatIndexedCaption(const char* key, int n) { return QString("%1.%2").arg(FormattingText(key)).arg(n); }

// Choosing the current unit again does nothing, which spares the redraw. A unit without a positive
// ratio becomes current but leaves the live factor as it was. With `astronomy` set the unit
// changes without invalidating or notifying, so that is left to the caller.
void SelectLengthUnitByMenuIndex(int n, bool astronomy) {
  if (n < 0 || n >= UsedLengthUnitCount() || n == currentLengthUnit) return;
  currentLengthUnit = n;
  if (lengthUnits[n].ratio > 0) SetLiveLengthUnitFactor(lengthUnits[n].ratio);
  if (astronomy) return;
  // Every label shows the new unit.
  InvalidateAllLayerSets();
  NotifyMeasureChanged(18, nullptr, nullptr);
}

// Null only reads the setting; otherwise the old value comes back, so a caller can restore it
// later.
int32_t ExchangeCursorSetting(const int32_t* value) {
  const int32_t previous = measureDefaults.Cursor;
  if (value) measureDefaults.Cursor = *value;
  return previous;
}

namespace {
// A COLORREF holds red in its lowest byte: 0x0000FF is pure red, 0xFF0000 pure blue.
QColor Colour(COLORREF c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }
// GDI rectangles end before their right and bottom edges.
int Right(const QRect& r) { return r.left() + r.width(); }
// Top plus half the height, rounded down for positive values: top 10 and height 5 give 12.
int Middle(const QRect& r) { return (r.top() + r.top() + r.height()) / 2; }
}  // namespace

// A style outside 0..4 draws nothing, so the old background stays as well.
void DrawLineStyleSample(COLORREF colour, QPainter& painter, COLORREF background, int penStyle, const QRect& rect) {
  if (penStyle < 0 || penStyle > 4) return;
  static const Qt::PenStyle styles[5] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine, Qt::DashDotDotLine};
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillRect(rect, Colour(background));
  QPen pen(Colour(colour), 1, styles[penStyle]);
  // Keeps the sample one pixel wide under a scaled painter.
  pen.setCosmetic(true);
  painter.setPen(pen);
  const int y = Middle(rect);
  painter.drawLine(rect.left(), y, Right(rect) - 4, y);
  painter.restore();
}

// `rect` belongs to the caller and comes back 4 pixels narrower; pass a copy where the full cell
// is still needed. Style 0 or an unknown one shows the plain line.
void DrawArrowStyleSample(QPainter& painter, QRect& rect, COLORREF colour, COLORREF background, int arrowStyle) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillRect(rect, Colour(background));
  rect.setRight(rect.right() - 4);
  // Taken after the narrowing, so the tip lies 4 pixels inside the filled background: a cell from
  // 0 with width 60 puts it at 56.
  const int x = Right(rect), y = Middle(rect);
  const QColor c = Colour(colour);
  painter.setPen(QPen(c, 1));
  painter.drawLine(rect.left(), y, x, y);
  if (arrowStyle == 1 || arrowStyle == 4) {
    painter.drawLine(x - 16, y - 4, x, y);
    painter.drawLine(x - 16, y + 4, x, y);
  } else if (arrowStyle == 2 || arrowStyle == 5) {
    QPainterPath head;
    head.moveTo(x, y);
    head.lineTo(x - 16, y - 4);
    head.lineTo(x - 16, y + 4);
    head.closeSubpath();
    painter.setBrush(c);
    painter.drawPath(head);
  }
  // Styles 4 and 5 get this bar on top of the head drawn above; style 3 has the bar alone.
  if (arrowStyle >= 3 && arrowStyle <= 5) painter.drawLine(x, y - 4, x, y + 4);
  painter.restore();
}

// Only number results of an angle script are converted, from radians to the current angle unit:
// 3.14159 becomes 180 under unit 1. Text passes through uncut, which is how Lua's error messages
// reach a cell. A script that returned no usable value shows the type mismatch text.
void FormatLuaResultWide(std::u16string& out, const ScriptObjectDefinition& script, const LuaResult& result) {
  switch (result.kind) {
    case LuaResult::Kind::String: out = win::Utf8ToUtf16(result.text); return;
    case LuaResult::Kind::Number: {
      double v = result.number;
      if (script.valueType == MV_ANGLE) v *= kAngleFactor[std::clamp(angleUnit, 0, 2)];
      out = FormatDecimal(v).toStdU16String();
      return;
    }
    case LuaResult::Kind::Bool: out = FormattingText(result.boolean ? "ids_true" : "ids_false").toStdU16String(); return;
    case LuaResult::Kind::None: break;
  }
  out = FormattingText("ids_typemis").toStdU16String();
}

// For callers with a fixed cell buffer; the size passed on must match the 128 of the parameter,
// which the compiler does not check for an array argument.
void FormatLuaResult(char16_t buffer[128], const ScriptObjectDefinition& script, const LuaResult& result) {
  std::u16string text;
  FormatLuaResultWide(text, script, result);
  win::U16Copy(buffer, 128, text);
}
