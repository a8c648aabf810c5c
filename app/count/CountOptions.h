// The object filter options of one count class: label colour, area and perimeter ranges with
// the limits as the user typed them, their JSON object and the options presets.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

class Profile;

namespace count {

// The largest single-precision value: no upper limit.
constexpr double kNoLimit = 3.4028234663852886e38;

struct CountOptions {
  uint32_t labelcolor = 0x00FF00;  // 0x00BBGGRR
  int32_t bEnableArea = 0;
  double minArea = 0, maxArea = kNoLimit;
  std::u16string strminArea, strmaxArea;
  int32_t bEnablePerimeter = 0;
  double minPerimeter = 0, maxPerimeter = kNoLimit;
  std::u16string strminPerimeter, strmaxPerimeter;
};

// One options preset.
struct CountOptionsSave {
  std::u16string name;
  uint32_t color = 0x0000FF;
  CountOptions extra;
};

// A limit text as a number in the current locale: leading blanks skipped, nothing may follow
// the number. With bothSeparators the decimal point and the decimal comma are both taken (texts
// read back from stored presets, which may have been typed under another locale).
std::optional<double> ParseLimit(const std::u16string& text, bool bothSeparators = false);

// A stored limit text as the current locale writes it: a text that reads only with the other
// decimal separator gets the locale's own; others stay as they are.
std::u16string LimitTextForLocale(const std::u16string& text);

// Trims blanks at both ends.
std::u16string TrimBlanks(const std::u16string& text);

// The JSON object; readers throw std::runtime_error (or the JSON library's errors) on a
// missing key, a wrong type or a limit text that is no number ("bad format").
void CountOptionsToJson(nlohmann::json& j, const CountOptions& o);
void CountOptionsFromJson(const nlohmann::json& j, CountOptions& o);
void CountOptionsSaveToJson(nlohmann::json& j, const CountOptionsSave& s);
void CountOptionsSaveFromJson(const nlohmann::json& j, CountOptionsSave& s);

// Numbers of the preset texts: any JSON number or boolean, a fraction cut toward zero, 64 bits
// cut to 32.
int32_t JsonInt32(const nlohmann::json& j);
// Numbers only (no booleans).
int32_t JsonInt32NumberOnly(const nlohmann::json& j);
// A string value as UTF-16; throws when it is no string.
std::u16string JsonText(const nlohmann::json& j);
void SetJsonText(nlohmann::json& j, const std::u16string& text);

// The starting colour and options of a new class from the profile section CountOption.
struct NewClassDefaults {
  uint32_t colour = 0x0000FF;
  CountOptions options;
};
NewClassDefaults ReadNewClassDefaults(const Profile* profile);

}  // namespace count
