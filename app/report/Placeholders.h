// The text placeholders: "{{...}}" tokens found in one pass over a text and looked up directly,
// so every container is scanned once whatever the number of values.
#pragma once

#include <QDateTime>
#include <QLocale>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/report/ReportData.h"

namespace report {

// The field placeholders' texts for this moment: date and time parts, the locale's short and
// long dates, the length unit (the pixel unit unless calibrated) and the angle unit.
struct UnitTexts {
  std::string name, abbreviation, square;  // square: the text after a unit for areas
  std::string angleName, angleSymbol;      // both empty: the angle placeholders are removed
};
std::map<std::string, std::string> FieldTexts(const QDateTime& now, const QLocale& locale, const UnitTexts& units);

// One token found in a text and its replacement.
struct TokenMatch {
  size_t begin, end;  // bytes of the token in the text
  std::string replacement;
};

class PlaceholderResolver {
 public:
  explicit PlaceholderResolver(const ReportData& data) : data_(data) {}
  // The replacement of a whole token ("{{SD}}", "{{MT.1.-1.2}}"); none when it stays.
  std::optional<std::string> Lookup(std::string_view token) const;
  // Every token of the text that has a replacement, left to right, none overlapping.
  std::vector<TokenMatch> Scan(std::string_view text) const;
  // The text with its tokens replaced; false when nothing changed.
  bool Replace(std::string& text) const;

 private:
  const ReportData& data_;
};

// A decimal number as "%u" writes it: digits only, no leading zero (0 alone); false otherwise.
bool ParseUnsignedExact(std::string_view text, uint32_t& value);
// The table placeholders of cells: "{{MT.n}}" and "{{MT.n.r}}" (positive numbers as "%u" writes).
// Kind 0 "{{MT}}", 1 "{{MT.n}}", 2 "{{MT.n.r}}", 3 "{{MH}}"; -1 not one.
struct TableToken {
  int kind = -1;
  uint32_t image = 0, row = 0;
};
TableToken ParseTableToken(std::string_view text);

// Characters XML 1.0 forbids dropped (and broken UTF-8 bytes).
std::string XmlSafe(std::string_view utf8);

}  // namespace report
