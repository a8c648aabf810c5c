// Turning measurement values into texts: number formats of the decimals setting, unit
// suffixes, indexed captions, script results, label item tables and style samples.
#pragma once

#include "app/measure/settings/MeasureDefaults.h"

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QPainter;
class QRect;
struct ScriptObjectDefinition;

// The four number formats of one row of the decimals table: value, point "(x, y)", pair
// "x, y" and list element "x, ".
enum class NumberForm { Value, Point, Pair, ListElement };
// The printf-style format of the table (row = decimals 0..6).
const char16_t* DecimalFormat(int decimals, NumberForm form);
// Formats in the C locale whatever the process's number locale: "%.Nf" of the current
// Decimal setting, and the point and pair forms.
QString FormatDecimal(double value);
QString FormatDecimal(double value, int decimals);
QString FormatDecimalPoint(double x, double y);
QString FormatDecimalPair(double a, double b);
// The same texts appended as bytes (tables of many rows build their cells in one block).
void AppendDecimal(std::string& out, double value);
void AppendDecimalPoint(std::string& out, double x, double y);
void AppendDecimalPair(std::string& out, double a, double b);

// Label items allowed for a shape kind, in the order lists offer them.
std::vector<int> GetLabelItemSet(int shapeKind);
bool HasLabelItem(int item, uint32_t maskLow, uint32_t maskHigh);
void FilterLabelMask(uint64_t& mask, int shapeKind);
bool LabelHasSeveralItems(const std::vector<std::string>& subLabels, uint32_t maskLow, uint32_t maskHigh);
bool HasSeveralNonNameItems(const std::vector<std::string>& keys);
bool ContainsNameItem(const std::vector<std::string>& keys);
bool StringListContains(std::string_view text, const std::vector<std::string>& list);
uint8_t FindNamedFlag(std::string_view key, const std::vector<std::pair<std::string, uint8_t>>& list);

// The unit text of a length unit: abbreviation, else key, else display name.
QString LengthUnitText(int unit);
void AppendLengthUnitSuffix(bool calibrated, QString& text);
void AppendAreaUnitSuffix(QString& text, bool calibrated);
void AppendAngleUnitSuffix(QString& text);

// "%s.%d" with the localised text of the key.
QString FormatIndexedCaption(const char* key, int n);

// Makes unit n (counted among the used units) current and tells the panes and the application
// (change code 18). Nothing when n is out of range or already current.
// The edition decides whether the measurement windows hear of the change.
void SelectLengthUnitByMenuIndex(int n, bool astronomy);
// Returns the Cursor setting; stores *value as the new one when value is not null.
int32_t ExchangeCursorSetting(const int32_t* value);

// Style samples of combo boxes and property rows.
void DrawLineStyleSample(COLORREF colour, QPainter& painter, COLORREF background, int penStyle, const QRect& rect);
void DrawArrowStyleSample(QPainter& painter, QRect& rect, COLORREF colour, COLORREF background, int arrowStyle);

// What a script returns: nothing, a boolean, a number or a UTF-8 string.
struct LuaResult {
  enum class Kind { None, Bool, Number, String } kind = Kind::None;
  bool boolean = false;
  double number = 0;
  std::string text;
};
// The text of a result: the buffer form keeps at most 127 units and a terminator.
void FormatLuaResult(char16_t buffer[128], const ScriptObjectDefinition& script, const LuaResult& result);
void FormatLuaResultWide(std::u16string& out, const ScriptObjectDefinition& script, const LuaResult& result);
