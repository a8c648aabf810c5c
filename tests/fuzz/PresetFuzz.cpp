// Fuzz target of the preset-table reader: any bytes, against a fixed and a suffixed model name.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/pipeline/PresetFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> records;
  for (const char16_t* model : {u"Cam", u"Cam(USB3.0)@WBRGB"}) {
    const int r = presetfile::Read(data, size, model, presetfile::kNameUnits, records);
    if (r == 0 && records.size() % presetfile::kRecordSize != 0) __builtin_trap();
    if (r > 0 || r < presetfile::kOtherWbMode) __builtin_trap();
  }
  return 0;
}
