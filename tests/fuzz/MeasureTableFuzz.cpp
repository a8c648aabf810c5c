// The measurement list configuration (.jmt) reader over any bytes, as a user's import runs it:
// the lists and the list layout it replaces; a file it took, exported again, imports again.
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "app/measure/settings/Definitions.h"
#include "app/measure/settings/ListConfig.h"
#include "app/measure/settings/ListLayout.h"
#include "tests/fuzz/MeasureFuzzFolder.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  StartMeasureFuzzFolder(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ClearMeasureFuzzFolder();
  const std::filesystem::path in = MeasureFuzzFolder() / "in.jmt", out = MeasureFuzzFolder() / "out.jmt";
  {
    std::ofstream file(in, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  ResetDefinitionListsForTest();
  if (!ImportMeasureTableConfig(in)) return 0;
  if (!ExportMeasureTableConfig(measureListLayout, out) || !ImportMeasureTableConfig(out)) __builtin_trap();
  return 0;
}
