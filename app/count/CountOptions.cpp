/*
 * Turns limit texts into numbers and moves the filter options and their presets to and from JSON.
 * The texts are the stored form of a limit: writers save only them, and readers parse them again
 * to get the numeric values. Readers build a local record and assign it last, so a throw leaves
 * the target unchanged. Parsing follows the C locale, and stored texts may use either decimal
 * separator.
 */
#include "app/count/CountOptions.h"

#include <nlohmann/json.hpp>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "app/core/Profile.h"
#include "platform/win/Utf.h"

namespace count {

// A text of blanks only ends with b equal to e and gives an empty string.
std::u16string TrimBlanks(const std::u16string& text) {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f'; };
  size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

namespace {

// strtod uses the C locale's decimal point and skips leading blanks. Text left over after the
// number, even a blank, is refused.
std::optional<double> ParseInLocale(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const char* begin = text.c_str();
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  if (end == begin || *end != '\0') return std::nullopt;
  // "nan", "inf" and overflowing exponents are no limit a comparison can use.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> ParseLimit(const std::u16string& text, bool bothSeparators) {
  const std::string utf8 = win::Utf16ToUtf8(text);
  // strtod would stop at an embedded zero character and take "5\0x" as 5, so such a text is
  // refused first.
  if (utf8.find('\0') != std::string::npos) return std::nullopt;
  if (auto v = ParseInLocale(utf8)) return v;
  if (!bothSeparators) return std::nullopt;
  // The other separator in place of the locale's one.
  const char* point = std::localeconv()->decimal_point;
  // The swap works byte by byte, so it needs a decimal point of exactly one byte.
  if (!point || std::string(point).size() != 1) return std::nullopt;
  const char own = point[0], other = own == '.' ? ',' : '.';
  // A text holding both separators is ambiguous and refused. With a point locale "1,5" becomes
  // "1.5", while "1,234.5" fails here.
  if (utf8.find(own) != std::string::npos) return std::nullopt;
  std::string swapped = utf8;
  for (char& c : swapped)
    if (c == other) c = own;
  return ParseInLocale(swapped);
}

// Empty texts, texts that already read and texts that read in neither form come back unchanged.
// Under a comma locale "2.5" becomes "2,5".
std::u16string LimitTextForLocale(const std::u16string& text) {
  if (text.empty() || ParseLimit(text) || !ParseLimit(text, true)) return text;
  const char* point = std::localeconv()->decimal_point;
  const char16_t own = point && point[0] == ',' ? u',' : u'.', other = own == u'.' ? u',' : u'.';
  std::u16string out = text;
  for (char16_t& c : out)
    if (c == other) c = own;
  return out;
}

int32_t JsonInt32NumberOnly(const nlohmann::json& j) {
  if (j.is_number_integer()) {
    const int64_t v = j.is_number_unsigned() ? int64_t(j.get<uint64_t>()) : j.get<int64_t>();
    // Keeps the low 32 bits: 4294967295 becomes -1, and a caller casting to uint32_t gets
    // 4294967295 back. Colours rely on this.
    return int32_t(uint32_t(uint64_t(v)));
  }
  if (j.is_number_float()) {
    const double d = std::trunc(j.get<double>());
    // 9.2e18 lies just below the largest 64-bit integer, so the cast that follows stays in range.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) throw std::runtime_error("number out of range");
    return int32_t(uint32_t(uint64_t(int64_t(d))));
  }
  throw std::runtime_error("not a number");
}

int32_t JsonInt32(const nlohmann::json& j) {
  if (j.is_boolean()) return j.get<bool>() ? 1 : 0;
  return JsonInt32NumberOnly(j);
}

std::u16string JsonText(const nlohmann::json& j) {
  if (!j.is_string()) throw std::runtime_error("not a string");
  const auto text = win::Utf8ToUtf16Strict(j.get_ref<const std::string&>());
  if (!text) throw std::runtime_error("bad text");
  return *text;
}

void SetJsonText(nlohmann::json& j, const std::u16string& text) { j = win::Utf16ToUtf8(text); }

namespace {

// Reads one range's texts and limits; off: empty texts, 0 and no limit.
void ReadRange(const nlohmann::json& j, int32_t on, const char* minKey, const char* maxKey, std::u16string& minText,
               std::u16string& maxText, double& minValue, double& maxValue) {
  minText.clear(), maxText.clear();
  minValue = 0, maxValue = kNoLimit;
  // The text keys of a range that is off are not looked up, so they may be missing.
  if (!on) return;
  minText = JsonText(j.at(minKey));
  maxText = JsonText(j.at(maxKey));
  if (!minText.empty()) {
    const auto v = ParseLimit(minText, true);
    if (!v) throw std::runtime_error("bad format");
    minValue = *v;
  }
  if (!maxText.empty()) {
    const auto v = ParseLimit(maxText, true);
    if (!v) throw std::runtime_error("bad format");
    maxValue = *v;
  }
}

}  // namespace

// The numeric limits are left out, as CountOptionsFromJson derives them from the texts.
void CountOptionsToJson(nlohmann::json& j, const CountOptions& o) {
  j = nlohmann::json::object();
  j["labelcolor"] = uint32_t(o.labelcolor);
  j["bEnableArea"] = int32_t(o.bEnableArea);
  SetJsonText(j["strminArea"], o.strminArea);
  SetJsonText(j["strmaxArea"], o.strmaxArea);
  j["bEnablePerimeter"] = int32_t(o.bEnablePerimeter);
  SetJsonText(j["strminPerimeter"], o.strminPerimeter);
  SetJsonText(j["strmaxPerimeter"], o.strmaxPerimeter);
}

void CountOptionsFromJson(const nlohmann::json& j, CountOptions& o) {
  if (!j.is_object()) throw std::runtime_error("not an object");
  CountOptions r;
  r.labelcolor = uint32_t(JsonInt32(j.at("labelcolor")));
  r.bEnableArea = JsonInt32(j.at("bEnableArea"));
  ReadRange(j, r.bEnableArea, "strminArea", "strmaxArea", r.strminArea, r.strmaxArea, r.minArea, r.maxArea);
  r.bEnablePerimeter = JsonInt32(j.at("bEnablePerimeter"));
  ReadRange(j, r.bEnablePerimeter, "strminPerimeter", "strmaxPerimeter", r.strminPerimeter, r.strmaxPerimeter,
            r.minPerimeter, r.maxPerimeter);
  o = std::move(r);
}

void CountOptionsSaveToJson(nlohmann::json& j, const CountOptionsSave& s) {
  j = nlohmann::json::object();
  SetJsonText(j["name"], s.name);
  j["color"] = uint32_t(s.color);
  CountOptionsToJson(j["extra"], s.extra);
}

void CountOptionsSaveFromJson(const nlohmann::json& j, CountOptionsSave& s) {
  if (!j.is_object()) throw std::runtime_error("not an object");
  CountOptionsSave r;
  r.name = JsonText(j.at("name"));
  r.color = uint32_t(JsonInt32(j.at("color")));
  CountOptionsFromJson(j.at("extra"), r.extra);
  s = std::move(r);
}

// Without a profile each entry takes its default: 255 is red, 65280 is green. The minimum area of
// 10 is set as number and text together, because the dialog shows the text while the filter value
// is the number; it is set even when the area range is off.
NewClassDefaults ReadNewClassDefaults(const Profile* profile) {
  NewClassDefaults d;
  auto get = [profile](const char* entry, int def) { return profile ? profile->GetInt("CountOption", entry, def) : def; };
  d.colour = uint32_t(get("ocolor", 255));
  d.options.labelcolor = uint32_t(get("color", 65280));
  d.options.bEnableArea = get("area", 1);
  d.options.minArea = 10.0;
  d.options.strminArea = u"10";
  d.options.bEnablePerimeter = get("perimeter", 0);
  return d;
}

}  // namespace count
