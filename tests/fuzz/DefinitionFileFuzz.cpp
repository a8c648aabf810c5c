// The readers of the measurement definition files (label items, measurement types, columns,
// statistic rows, scripts, column presets) over any bytes: each reader meets every input, so
// the others' layouts reach it too; what a reader takes, written and read again, stays the same.
#include <cstdint>
#include <string_view>

#include "app/measure/settings/Definitions.h"

namespace {

template <class Parse, class Serialize>
void RoundTrip(std::string_view image, Parse parse, Serialize serialize) {
  const auto list = parse(image);
  if (list.empty()) return;
  const std::string once = serialize(list);
  const auto again = parse(once);
  if (again.size() != list.size() || serialize(again) != once) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view image(reinterpret_cast<const char*>(data), size);
  RoundTrip(image, ParseLabelDefaults, SerializeLabelDefaults);
  RoundTrip(image, ParseMeasureTypes, SerializeMeasureTypes);
  RoundTrip(image, ParseColumnTypes, SerializeColumnTypes);
  RoundTrip(image, ParseRowTypes, SerializeRowTypes);
  RoundTrip(image, ParseLuaObjects, SerializeLuaObjects);
  RoundTrip(image, ParseColumnPresets, SerializeColumnPresets);
  return 0;
}
